// What csvio::detectDialect costs on files of any size: it reads a sample
// (the head and ten points), not the file, so the time must not grow with it.
//
//   detect_bench [FILE...]
//       times detection on each FILE, or on a generated file of CSVIO_BENCH_MB
//       megabytes (2 by default) in a temporary folder, removed after
//
// Prints per file its size, the first detection's time and the fastest of
// repeated ones, and what was found.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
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

}  // namespace

int main(int argc, char** argv) {
    try {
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
