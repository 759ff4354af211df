// How csvio::readTable (double precision) scales with threads: MB/s at 1, 2,
// 4, 8 threads and at all cores, fastest of interleaved repetitions, on the
// three benchmark files, beside the time the table alone takes (its rows
// allocated and filled, nothing parsed: the floor of any read into that
// shape), and the peak resident memory and the time of a read on all cores in
// a fresh process, beside the size of the table it returns.
//
//   read_scaling [--repeat R] [--tsv] [--no-peak | --no-speed] [FILE...]
//       reads FILE..., or generates the three files (CSVIO_BENCH_MB megabytes
//       each, 100 by default) in a temporary folder and removes them after
//   read_scaling --write FOLDER         generates the three files and stops
//   read_scaling --peak FILE THREADS    one read; prints "peak_kib table_bytes value_bytes
//                                       seconds"
//
// --tsv adds one line per measurement for scripts:
//   readTable <TAB> name <TAB> bytes <TAB> threads <TAB> fastest seconds
//   tableAlone <TAB> name <TAB> bytes <TAB> threads <TAB> fastest seconds
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_files.h"
#include "csvio/TableReader.h"

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#define CSVIO_HAVE_RUSAGE 1
#endif

namespace {

namespace fs = std::filesystem;

struct Input {
    std::string name;
    std::string path;
    std::uintmax_t bytes = 0;
};

unsigned allCores() { return std::max(1u, std::thread::hardware_concurrency()); }

csvio::Table read(const std::string& path, unsigned threads) {
    csvio::ReadOptions options;
    options.precision = csvio::Precision::Double;
    options.threads = threads;
    return csvio::readTable(path, options);
}

// The cost of the table alone: rows of the given sizes allocated and filled
// in place on `threads` threads, each its own stretch of rows, as the reader
// fills them but without a byte parsed. No read of that table shape can be
// faster; the rows are freed after the clock stops, as a read's table is.
double secondsToBuildRows(const std::vector<std::size_t>& sizes, unsigned threads) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::vector<double>> rows(sizes.size());
    const auto fill = [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            std::vector<double>& row = rows[i];
            row.reserve(sizes[i]);
            for (std::size_t j = 0; j < sizes[i]; ++j) {
                row.push_back(static_cast<double>(i + j));
            }
        }
    };
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t) {
        workers.emplace_back(fill, sizes.size() * t / threads, sizes.size() * (t + 1) / threads);
    }
    fill(0, sizes.size() / threads);
    for (std::thread& worker : workers) {
        worker.join();
    }
    const auto stop = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(stop - start).count();
}

std::vector<std::size_t> rowSizes(const Input& input) {
    const csvio::Table table = read(input.path, allCores());
    std::vector<std::size_t> sizes;
    sizes.reserve(table.rows.size());
    for (const auto& row : table.rows) {
        sizes.push_back(row.size());
    }
    return sizes;
}

double secondsToRead(const Input& input, unsigned threads) {
    const auto start = std::chrono::steady_clock::now();
    const csvio::Table table = read(input.path, threads);
    const auto stop = std::chrono::steady_clock::now();
    if (table.rows.empty()) {
        std::fprintf(stderr, "%s: no rows\n", input.path.c_str());
        std::exit(1);
    }
    return std::chrono::duration<double>(stop - start).count();
}

// The table's heap: the row array and every row's values, as allocated.
std::uint64_t tableBytes(const csvio::Table& table) {
    std::uint64_t bytes = table.rows.capacity() * sizeof(std::vector<double>);
    for (const auto& row : table.rows) {
        bytes += row.capacity() * sizeof(double);
    }
    return bytes;
}

std::uint64_t valueBytes(const csvio::Table& table) {
    std::uint64_t bytes = 0;
    for (const auto& row : table.rows) {
        bytes += row.size() * sizeof(double);
    }
    return bytes;
}

#ifdef CSVIO_HAVE_RUSAGE
long peakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
#ifdef __APPLE__
    return usage.ru_maxrss / 1024;  // bytes there
#else
    return usage.ru_maxrss;  // KiB on Linux and the BSDs
#endif
}

// A fresh process per file, so that no earlier read counts in its peak. Its
// time is that of a program's first read, which also pays for the growth of
// the heap that the table needs (the speed table's repeated reads reuse it).
void printPeaks(const char* self, const std::vector<Input>& inputs) {
    std::printf(
        "\npeak resident memory and time of one read on all %u cores (threads = 0), each in a "
        "fresh process\n%-16s %10s %12s %12s %12s %13s\n",
        allCores(), "file", "file MB", "peak MiB", "table MiB", "values MiB", "first read s");
    for (const Input& input : inputs) {
        const std::string command = "'" + std::string(self) + "' --peak '" + input.path + "' 0";
        FILE* child = popen(command.c_str(), "r");
        long peakKiB = 0;
        unsigned long long table = 0;
        unsigned long long values = 0;
        double seconds = 0;
        const bool ok = child != nullptr && std::fscanf(child, "%ld %llu %llu %lf", &peakKiB,
                                                        &table, &values, &seconds) == 4;
        if (child != nullptr && pclose(child) != 0) {
            std::printf("%-16s the measuring process failed\n", input.name.c_str());
            continue;
        }
        if (!ok) {
            std::printf("%-16s no figure from the measuring process\n", input.name.c_str());
            continue;
        }
        const double mib = 1 << 20;
        std::printf("%-16s %10.1f %12.1f %12.1f %12.1f %13.3f\n", input.name.c_str(),
                    input.bytes / 1e6, peakKiB / 1024.0, table / mib, values / mib, seconds);
    }
}
#endif

void measureSpeed(const std::vector<Input>& inputs, int repeat, bool tsv) {
    std::vector<unsigned> threadCounts = {1, 2, 4, 8};
    threadCounts.push_back(allCores());
    // Warm-up: every file is read once, so that all runs read it from the page cache.
    std::vector<std::vector<std::size_t>> sizes;
    for (const Input& input : inputs) {
        sizes.push_back(rowSizes(input));
    }
    const std::vector<unsigned> buildCounts = {1, allCores()};
    const double unmeasured = std::numeric_limits<double>::max();
    std::vector<std::vector<double>> best(inputs.size(),
                                          std::vector<double>(threadCounts.size(), unmeasured));
    std::vector<std::vector<double>> bestBuild(inputs.size(),
                                               std::vector<double>(buildCounts.size(), unmeasured));
    // Repetitions take turns across files and thread counts, so a change in load hits each.
    for (int round = 0; round < repeat; ++round) {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            for (std::size_t t = 0; t < threadCounts.size(); ++t) {
                best[i][t] = std::min(best[i][t], secondsToRead(inputs[i], threadCounts[t]));
            }
            for (std::size_t t = 0; t < buildCounts.size(); ++t) {
                bestBuild[i][t] =
                    std::min(bestBuild[i][t], secondsToBuildRows(sizes[i], buildCounts[t]));
            }
        }
    }

    std::printf(
        "readTable, Double precision, MB/s of the fastest of %d interleaved runs; "
        "all cores = %u (std::thread::hardware_concurrency)\n%-16s %8s",
        repeat, allCores(), "file", "MB");
    for (std::size_t t = 0; t + 1 < threadCounts.size(); ++t) {
        std::printf(" %7u", threadCounts[t]);
    }
    std::printf(" %5s %2u %9s\n", "all", allCores(), "all/1");
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::printf("%-16s %8.1f", inputs[i].name.c_str(), inputs[i].bytes / 1e6);
        for (double seconds : best[i]) {
            std::printf(" %7.0f", inputs[i].bytes / 1e6 / seconds);
        }
        std::printf(" %8.2fx\n", best[i][0] / best[i].back());
    }
    std::printf(
        "\nthe table alone: its rows allocated and filled in place, nothing parsed, MB of the "
        "file per second\n%-16s %8s %7u %7u\n",
        "file", "MB", buildCounts[0], buildCounts[1]);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::printf("%-16s %8.1f %7.0f %7.0f\n", inputs[i].name.c_str(), inputs[i].bytes / 1e6,
                    inputs[i].bytes / 1e6 / bestBuild[i][0],
                    inputs[i].bytes / 1e6 / bestBuild[i][1]);
    }
    if (tsv) {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            for (std::size_t t = 0; t < threadCounts.size(); ++t) {
                std::printf("readTable\t%s\t%ju\t%u\t%.6f\n", inputs[i].name.c_str(),
                            inputs[i].bytes, threadCounts[t], best[i][t]);
            }
            for (std::size_t t = 0; t < buildCounts.size(); ++t) {
                std::printf("tableAlone\t%s\t%ju\t%u\t%.6f\n", inputs[i].name.c_str(),
                            inputs[i].bytes, buildCounts[t], bestBuild[i][t]);
            }
        }
    }
}

int measure(const char* self, const std::vector<Input>& inputs, int repeat, bool tsv, bool speed,
            bool peak) {
    if (speed) {
        measureSpeed(inputs, repeat, tsv);
    }
#ifdef CSVIO_HAVE_RUSAGE
    if (peak) {
        std::fflush(stdout);
        printPeaks(self, inputs);
    }
#else
    (void)self;
    (void)peak;
#endif
    return 0;
}

std::vector<Input> generate(const fs::path& folder) {
    fs::create_directories(folder);
    std::vector<Input> inputs;
    for (const csvio_bench::FileKind& kind : csvio_bench::fileKinds) {
        Input input{kind.name, (folder / (std::string(kind.name) + ".csv")).string(), 0};
        input.bytes = csvio_bench::writeFile(kind, input.path, csvio_bench::benchBytes());
        inputs.push_back(input);
    }
    return inputs;
}

// The generated files go even when a read fails.
struct RemovedAtExit {
    explicit RemovedAtExit(fs::path folder) : path(std::move(folder)) {}
    ~RemovedAtExit() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    RemovedAtExit(const RemovedAtExit&) = delete;
    RemovedAtExit& operator=(const RemovedAtExit&) = delete;
    fs::path path;
};

int usage() {
    std::fprintf(stderr,
                 "usage: read_scaling [--repeat R] [--tsv] [--no-peak | --no-speed] [FILE...]\n"
                 "       read_scaling --write FOLDER\n"
                 "       read_scaling --peak FILE THREADS\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) try {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 2 && arguments[0] == "--write") {
        for (const Input& input : generate(arguments[1])) {
            std::printf("%s\t%ju\n", input.path.c_str(), input.bytes);
        }
        return 0;
    }
    if (arguments.size() == 3 && arguments[0] == "--peak") {
#ifdef CSVIO_HAVE_RUSAGE
        const auto started = std::chrono::steady_clock::now();
        const csvio::Table table =
            read(arguments[1], static_cast<unsigned>(std::stoul(arguments[2])));
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
        std::printf("%ld %llu %llu %.6f\n", peakResidentKiB(),
                    static_cast<unsigned long long>(tableBytes(table)),
                    static_cast<unsigned long long>(valueBytes(table)), seconds.count());
        return 0;
#else
        return usage();
#endif
    }
    int repeat = 5;
    bool tsv = false;
    bool peak = true;
    bool speed = true;
    std::vector<Input> inputs;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--repeat" && i + 1 < arguments.size()) {
            repeat = std::max(1, std::stoi(arguments[++i]));
        } else if (arguments[i] == "--tsv") {
            tsv = true;
        } else if (arguments[i] == "--no-peak") {
            peak = false;
        } else if (arguments[i] == "--no-speed") {
            speed = false;
        } else if (arguments[i].rfind("--", 0) == 0) {
            return usage();
        } else {
            const fs::path path = arguments[i];
            inputs.push_back({path.stem().string(), path.string(), fs::file_size(path)});
        }
    }
    if (!inputs.empty()) {
        return measure(argv[0], inputs, repeat, tsv, speed, peak);
    }
    const RemovedAtExit folder(fs::temp_directory_path() /
                               ("csvio-scaling-" + std::to_string(std::random_device()())));
    inputs = generate(folder.path);
    return measure(argv[0], inputs, repeat, tsv, speed, peak);
} catch (const std::exception& e) {
    std::fprintf(stderr, "read_scaling: %s\n", e.what());
    return 1;
}
