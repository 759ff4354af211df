// csvio::readTable and csvio::forEachRow on compressed files: the fastest of
// a few reads of each file on all cores, for bench/compare_compressed.sh.
//
//   compressed_read [--repeat R] [--threads T] FILE...
//                                          two lines per file, readTable's and
//                                          forEachRow's: reader <TAB> file <TAB>
//                                          fastest seconds (T threads, all cores
//                                          by default)
//   compressed_read                        a short run on a small gzip and zstd file
//                                          that it writes in a temporary folder
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_files.h"
#include "csvio/TableReader.h"
#include "csvio/TableWriter.h"

namespace {

namespace fs = std::filesystem;

unsigned threads = 0;

// readTable keeps the table (a gzip file is then decompressed whole, with
// libdeflate where built in); forEachRow streams the rows, summed here, so
// that the text comes in blocks.
double secondsToRead(const std::string& path, bool streamed) {
    csvio::ReadOptions options;
    options.threads = threads;
    const auto start = std::chrono::steady_clock::now();
    std::size_t rows = 0;
    double sum = 0;
    csvio::Table table;  // freed after the clock stops, as the other benchmarks do
    if (streamed) {
        csvio::forEachRow(path, options, [&](std::int64_t, const std::vector<double>& row) {
            ++rows;
            sum += row.empty() ? 0 : row[0];
            return true;
        });
    } else {
        table = csvio::readTable(path, options);
        rows = table.rows.size();
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (rows == 0 || std::isnan(sum)) {
        std::fprintf(stderr, "%s: no rows\n", path.c_str());
        std::exit(1);
    }
    return took.count();
}

void measure(const std::vector<std::string>& paths, int repeat) {
    for (const bool streamed : {false, true}) {
        for (const std::string& path : paths) {
            double best = secondsToRead(path, streamed);
            for (int i = 1; i < repeat; ++i) {
                best = std::min(best, secondsToRead(path, streamed));
            }
            std::printf("%s\t%s\t%.6f\n", streamed ? "forEachRow" : "readTable", path.c_str(),
                        best);
        }
    }
}

// A small table of mixed numbers written as gzip and as zstd by the writer.
std::vector<std::string> writeSmallFiles(const fs::path& folder) {
    constexpr std::size_t smallBytes = std::size_t{2} << 20;
    const std::string plain = (folder / "mixed.csv").string();
    csvio_bench::writeFile(csvio_bench::fileKinds[0], plain, smallBytes);
    const csvio::Table table = csvio::readTable(plain);
    std::vector<std::string> paths;
    for (const char* suffix : {".csv.gz", ".csv.zst"}) {
        paths.push_back((folder / ("mixed" + std::string(suffix))).string());
        csvio::writeTable(paths.back(), table.rows);
    }
    return paths;
}

}  // namespace

int main(int argc, char** argv) try {
    std::vector<std::string> paths;
    int repeat = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--repeat" && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "--threads" && i + 1 < argc) {
            threads = static_cast<unsigned>(std::max(0, std::atoi(argv[++i])));
        } else {
            paths.push_back(argument);
        }
    }
    if (!paths.empty()) {
        measure(paths, repeat);
        return 0;
    }
    std::random_device seed;
    const fs::path folder =
        fs::temp_directory_path() / ("csvio-compressed-" + std::to_string(seed()));
    fs::create_directory(folder);
    try {
        measure(writeSmallFiles(folder), 1);
    } catch (...) {
        fs::remove_all(folder);
        throw;
    }
    fs::remove_all(folder);
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "compressed_read: %s\n", e.what());
    return 1;
}
