// What threads gain on a file of millions of bad cells, with onBadCell set
// (every report built and handed to the calling thread in file order) and
// without: readTable on one thread and on all cores, fastest of interleaved
// repetitions, and the ratio.
//
//   bad_cells_scaling [--repeat R] [FILE]
//       reads FILE, or generates one (CSVIO_BENCH_MB megabytes, 100 by
//       default: rows of numbers where every other cell is "NA") in a
//       temporary folder and removes it after
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>

#include "csvio/TableReader.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t defaultMegabytes = 100;
constexpr int defaultRepeat = 3;
constexpr int cellsPerRow = 8;

std::uintmax_t megabytes() {
    const char* text = std::getenv("CSVIO_BENCH_MB");
    return text != nullptr && std::atoi(text) > 0 ? static_cast<std::uintmax_t>(std::atoi(text))
                                                  : defaultMegabytes;
}

// Rows of eight cells, every other one a bad cell.
void writeBadCellFile(const std::string& path, std::uintmax_t bytes) {
    std::ofstream out(path, std::ios::binary);
    std::string row;
    for (int cell = 0; cell < cellsPerRow; ++cell) {
        row += cell % 2 == 0 ? "12.5" : "NA";
        row += cell + 1 < cellsPerRow ? ',' : '\n';
    }
    for (std::uintmax_t written = 0; written < bytes; written += row.size()) {
        out << row;
    }
}

double secondsOfRead(const std::string& path, unsigned threads, bool listen,
                     std::uint64_t& reports) {
    csvio::ReadOptions options;
    options.threads = threads;
    reports = 0;
    if (listen) {
        options.onBadCell = [&reports](const csvio::CellReport&) { ++reports; };
    }
    const auto start = std::chrono::steady_clock::now();
    const csvio::Table table = csvio::readTable(path, options);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!listen) {
        reports = table.badCells.total();
    }
    return took.count();
}

}  // namespace

int main(int argc, char** argv) {
    int repeat = defaultRepeat;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--repeat" && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else {
            path = argument;
        }
    }
    fs::path folder;
    if (path.empty()) {
        folder = fs::temp_directory_path() / ("csvio-bad-cells-" + std::to_string(std::rand()));
        fs::create_directories(folder);
        path = (folder / "bad_cells.csv").string();
        writeBadCellFile(path, megabytes() << 20);
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::printf("cores %u, file %s, %.0f MB\n", cores, path.c_str(),
                static_cast<double>(fs::file_size(path)) / 1e6);
    std::printf("%-22s %12s %12s %14s %8s\n", "", "1 thread s", "all cores s", "bad cells",
                "ratio");
    for (const bool listen : {true, false}) {
        double fastest[2] = {std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::max()};
        std::uint64_t reports = 0;
        for (int round = 0; round < repeat; ++round) {  // interleaved: one, then all
            fastest[0] = std::min(fastest[0], secondsOfRead(path, 1, listen, reports));
            fastest[1] = std::min(fastest[1], secondsOfRead(path, 0, listen, reports));
        }
        std::printf("%-22s %12.3f %12.3f %14llu %7.2fx\n",
                    listen ? "onBadCell set" : "nobody listening", fastest[0], fastest[1],
                    static_cast<unsigned long long>(reports), fastest[0] / fastest[1]);
    }
    if (!folder.empty()) {
        fs::remove_all(folder);
    }
}
