// What csvio::detectDialect costs on files of any size: it reads a sample
// (the head and ten points), not the file, so the time must not grow with it.
//
//   detect_bench [FILE...]
//       times detection on each FILE, or on a generated file of CSVIO_BENCH_MB
//       megabytes (2 by default) in a temporary folder, removed after
//   detect_bench --accuracy [TABLES [SEED]]
//       detects the dialect of TABLES (2000) generated tables and prints how
//       many it got right: delimiter, quote and comment, header, all of them
//
// Prints per file its size, the first detection's time and the fastest of
// repeated ones, and what was found.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench_files.h"
#include "csvio/DetectDialect.h"

namespace {

namespace fs = std::filesystem;

constexpr int repeats = 20;
constexpr double millisecondsPerSecond = 1e3;

double secondsOf(const std::string& path, csvio::DetectedDialect& found) {
    const auto start = std::chrono::steady_clock::now();
    found = csvio::detectDialect(path);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void measure(const std::string& path) {
    csvio::DetectedDialect found;
    const double first = secondsOf(path, found);
    double best = first;
    for (int i = 0; i < repeats; ++i) {
        best = std::min(best, secondsOf(path, found));
    }
    std::printf("%-40s %10.1f MB %9.2f ms %9.2f ms   delimiter %s, %zu columns, header %s\n",
                fs::path(path).filename().string().c_str(),
                static_cast<double>(fs::file_size(path)) / 1e6, first * millisecondsPerSecond,
                best * millisecondsPerSecond, csvio::describeByte(found.options.delimiter).c_str(),
                found.winner.columns, found.options.header ? "yes" : "no");
}

// A table as people write them: a delimiter, columns of numbers (decimal
// commas under semicolons), dates, booleans, words with spaces, quoted cells
// holding the delimiter; a header or not, a comment line on top, now and then
// a ragged record.
struct Generated {
    std::string text;
    char delimiter = ',';
    char comment = '\0';
    bool header = false;
    bool quoted = false;
};

std::string cellOf(int kind, std::mt19937& random, char delimiter) {
    static const char* const words[] = {"alpha", "beta",     "gamma delta", "eps", "zeta eta",
                                        "Oslo",  "New York", "t",           "tt",  "x y z"};
    const auto pick = [&random](std::size_t count) { return random() % count; };
    switch (kind) {
        case 0: return std::to_string(static_cast<int>(pick(2000)) - 1000);
        case 1: {
            std::string number = std::to_string(pick(100000) / 100.0);
            number.resize(number.find('.') + 3);
            if (delimiter == ';') {
                number[number.find('.')] = ',';  // a decimal comma
            }
            return number;
        }
        case 2: return "2024-0" + std::to_string(1 + pick(9)) + "-1" + std::to_string(pick(10));
        case 3: return pick(2) != 0 ? "true" : "false";
        case 4: return words[pick(10)];
        default:
            return std::string("\"") + words[pick(10)] + delimiter + " " + words[pick(10)] + "\"";
    }
}

Generated generate(std::mt19937& random) {
    const char delimiters[] = {',', '\t', ';', '|'};
    Generated g;
    g.delimiter = delimiters[random() % 4];
    const int columns = 2 + static_cast<int>(random() % 7);
    const int rows = 2 + static_cast<int>(random() % 60);
    g.header = random() % 2 != 0;
    std::vector<int> kinds;
    for (int column = 0; column < columns; ++column) {
        kinds.push_back(static_cast<int>(random() % 6));
        g.quoted = g.quoted || kinds.back() == 5;
    }
    const std::string delimiter(1, g.delimiter);
    if (random() % 5 == 0) {
        g.comment = '#';
        g.text += "# exported by a logger, version 2\n";
    }
    if (g.header) {
        for (int column = 0; column < columns; ++column) {
            g.text += (column != 0 ? delimiter : "") + "field " + std::to_string(column);
        }
        g.text += '\n';
    }
    for (int row = 0; row < rows; ++row) {
        // One short record in thirty at most: within the 5% that detection allows.
        const bool ragged = rows >= 30 && row == rows / 2;
        for (int column = 0; column < columns - (ragged ? 1 : 0); ++column) {
            g.text += (column != 0 ? delimiter : "") + cellOf(kinds[column], random, g.delimiter);
        }
        g.text += '\n';
    }
    return g;
}

void measureAccuracy(int tables, unsigned seed) {
    std::mt19937 random(seed);
    int dialects = 0;
    int headers = 0;
    int all = 0;
    for (int table = 0; table < tables; ++table) {
        const Generated g = generate(random);
        const csvio::DetectedDialect found = csvio::parseDialect(g.text);
        const bool dialect = found.options.delimiter == g.delimiter &&
                             found.options.comment == g.comment &&
                             (!g.quoted || found.options.quote == '"');
        const bool header = found.options.header == g.header;
        dialects += dialect ? 1 : 0;
        headers += header ? 1 : 0;
        all += dialect && header ? 1 : 0;
    }
    const auto percent = [tables](int right) { return 100.0 * right / tables; };
    std::printf(
        "%d generated tables (seed %u): delimiter, quote and comment %.1f%%, header "
        "%.1f%%, all %.1f%%\n",
        tables, seed, percent(dialects), percent(headers), percent(all));
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc >= 2 && std::string(argv[1]) == "--accuracy") {
            constexpr int defaultTables = 2000;
            measureAccuracy(argc >= 3 ? std::atoi(argv[2]) : defaultTables,
                            argc >= 4 ? static_cast<unsigned>(std::atol(argv[3])) : 1);
            return 0;
        }
        std::vector<std::string> files(argv + 1, argv + argc);
        fs::path folder;
        if (files.empty()) {
            const char* megabytes = std::getenv("CSVIO_BENCH_MB");
            const std::size_t bytes =
                static_cast<std::size_t>(megabytes != nullptr ? std::atof(megabytes) : 2) << 20;
            folder = fs::temp_directory_path() /
                     ("csvio-detect-" +
                      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
            fs::create_directories(folder);
            const std::string path = (folder / "mixed.csv").string();
            csvio_bench::writeFile(csvio_bench::fileKinds[0], path, bytes);
            files.push_back(path);
        }
        std::printf("%-40s %13s %12s %12s\n", "file", "size", "first", "fastest");
        for (const std::string& path : files) {
            measure(path);
        }
        if (!folder.empty()) {
            fs::remove_all(folder);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "detect_bench: %s\n", error.what());
        return 1;
    }
}
