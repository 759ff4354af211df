// Streams a file through csvio::forEachRow, summing its values, and prints the
// peak resident memory: a read of any size stays within its buffers.
//
//   stream_sum FILE THREADS      one pass; prints rows, sum, seconds, peak
//   stream_sum --write FILE MB   writes MB megabytes of the benchmark's mixed
//                                numbers (a 64 MiB block repeated) and stops
//   stream_sum                   writes CSVIO_STREAM_MB megabytes (2200 by
//                                default) in a temporary folder, streams it
//                                with 1 thread and with all cores (each in a
//                                fresh process), removes it
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_files.h"
#include "csvio/TableReader.h"

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#endif

namespace {

namespace fs = std::filesystem;

long peakResidentKiB() {
#if defined(__unix__) || defined(__APPLE__)
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
#ifdef __APPLE__
    return usage.ru_maxrss / 1024;
#else
    return usage.ru_maxrss;
#endif
#else
    return 0;
#endif
}

std::uintmax_t write(const std::string& path, std::uintmax_t megabytes) {
    std::mt19937_64 random(42);
    std::string block;
    while (block.size() < (std::size_t{64} << 20)) {
        csvio_bench::appendLine(csvio_bench::fileKinds[0], random, block);
    }
    const std::uintmax_t target = megabytes * 1000 * 1000;
    std::ofstream file(path, std::ios::binary);
    std::uintmax_t bytes = 0;
    for (; bytes < target; bytes += block.size()) {
        file.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    file.close();
    if (!file) {
        throw std::runtime_error("could not write " + path);
    }
    return bytes;
}

void stream(const std::string& path, unsigned threads) {
    csvio::ReadOptions options;
    options.threads = threads;
    std::uint64_t rows = 0;
    double sum = 0;
    const auto start = std::chrono::steady_clock::now();
    csvio::forEachRow(path, options, [&](std::int64_t, const std::vector<double>& values) {
        ++rows;
        for (double value : values) {
            sum += value;
        }
        return true;
    });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double megabytes = static_cast<double>(fs::file_size(path)) / 1e6;
    std::printf("threads=%u: %llu rows, sum %.17g, %.2f s (%.0f MB/s), peak resident %.1f MiB\n",
                threads, static_cast<unsigned long long>(rows), sum, seconds, megabytes / seconds,
                peakResidentKiB() / 1024.0);
}

}  // namespace

int main(int argc, char** argv) try {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 3 && arguments[0] == "--write") {
        const std::uintmax_t bytes = write(arguments[1], std::stoull(arguments[2]));
        std::printf("%s\t%ju\n", arguments[1].c_str(), bytes);
        return 0;
    }
    if (arguments.size() == 2) {
        stream(arguments[0], static_cast<unsigned>(std::stoul(arguments[1])));
        return 0;
    }
    if (!arguments.empty()) {
        std::fprintf(stderr,
                     "usage: stream_sum FILE THREADS | stream_sum --write FILE MB | stream_sum\n");
        return 2;
    }
    const char* setting = std::getenv("CSVIO_STREAM_MB");
    const std::uintmax_t megabytes = setting != nullptr ? std::stoull(setting) : 2200;
    const fs::path folder =
        fs::temp_directory_path() / ("csvio-stream-" + std::to_string(std::random_device()()));
    fs::create_directories(folder);
    const std::string path = (folder / "stream.csv").string();
    int status = 0;
    try {
        const std::uintmax_t bytes = write(path, megabytes);
        std::printf("%s: %.1f MB, each read in a fresh process\n", path.c_str(), bytes / 1e6);
        std::fflush(stdout);
        // A fresh process per read, so that writing the file counts in no peak.
        for (const char* threads : {"1", "0"}) {
            const std::string command = "'" + std::string(argv[0]) + "' '" + path + "' " + threads;
            if (std::system(command.c_str()) != 0) {
                throw std::runtime_error("the read with threads=" + std::string(threads) +
                                         " failed");
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "stream_sum: %s\n", e.what());
        status = 1;
    }
    fs::remove_all(folder);
    return status;
} catch (const std::exception& e) {
    std::fprintf(stderr, "stream_sum: %s\n", e.what());
    return 1;
}
