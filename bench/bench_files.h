#pragma once
// The three files every reader benchmark reads: ten columns of mixed numbers,
// of small integers, of full-precision doubles. The same seed gives the same
// bytes in every program, so their figures compare.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

namespace csvio_bench {

using CellWriter = void (*)(std::mt19937_64&, int column, std::string&);

inline void append(std::string& out, const char* pattern, double value) {
    char text[64];
    out.append(text, static_cast<std::size_t>(std::snprintf(text, sizeof text, pattern, value)));
}

// Fixed-point, integers, %.9g and scientific values.
inline void mixedCell(std::mt19937_64& random, int column, std::string& out) {
    std::uniform_real_distribution<double> value(-1000, 1000);
    switch (column % 4) {
        case 0: append(out, "%.6f", value(random)); break;
        case 1: append(out, "%.0f", value(random) * 1000); break;
        case 2: append(out, "%.9g", value(random) / 7); break;
        default: append(out, "%.3e", value(random) * 1e6); break;
    }
}

inline void smallIntegerCell(std::mt19937_64& random, int, std::string& out) {
    append(out, "%.0f", static_cast<double>(random() % 1000));
}

inline void fullPrecisionCell(std::mt19937_64& random, int, std::string& out) {
    append(out, "%.16g", std::uniform_real_distribution<double>(0, 1)(random));
}

struct FileKind {
    const char* name;
    CellWriter cell;
};

constexpr FileKind fileKinds[] = {{"mixed", mixedCell},
                                  {"small_integers", smallIntegerCell},
                                  {"full_precision", fullPrecisionCell}};

/// One line of ten cells, its line feed included.
inline void appendLine(const FileKind& kind, std::mt19937_64& random, std::string& out) {
    for (int column = 0; column < 10; ++column) {
        if (column != 0) {
            out += ',';
        }
        kind.cell(random, column, out);
    }
    out += '\n';
}

/// Writes whole lines until at least `targetBytes`; returns the size written.
inline std::size_t writeFile(const FileKind& kind, const std::string& path,
                             std::size_t targetBytes) {
    std::mt19937_64 random(42);
    std::ofstream file(path, std::ios::binary);
    std::string block;
    std::size_t bytes = 0;
    while (bytes < targetBytes) {
        block.clear();
        while (block.size() < (1u << 20) && bytes + block.size() < targetBytes) {
            appendLine(kind, random, block);
        }
        file << block;
        bytes += block.size();
    }
    file.close();
    if (!file) {
        std::fprintf(stderr, "could not write %s\n", path.c_str());
        std::exit(1);
    }
    return bytes;
}

/// The file size the benchmarks generate: CSVIO_BENCH_MB megabytes, 100 by default.
inline std::size_t benchBytes() {
    const char* setting = std::getenv("CSVIO_BENCH_MB");
    const std::size_t megabytes = setting != nullptr ? std::strtoul(setting, nullptr, 10) : 100;
    return megabytes * 1000 * 1000;
}

}  // namespace csvio_bench
