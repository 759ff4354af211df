// readMatrix and readTable (double precision) on one thread and on all cores,
// each as the first read of a fresh process and warm (the fastest of repeated
// reads in one process), on the three benchmark files read from the page
// cache; with the peak resident memory of each first read beside the bytes of
// its values and the bound "values + 16 MiB + 2 MiB per thread".
// bench/compare_fread.sh runs it beside R's data.table::fread.
//
//   read_compare [--rounds R] [--repeat N] [--tsv] [FILE...]
//       R rounds (default 3, taking turns over files, readers and thread
//       counts), each first read in a process of its own and each warm
//       figure the fastest of N reads (default 3) after an untimed one; the
//       median of the rounds is printed. Without FILE it generates the three
//       files (CSVIO_BENCH_MB megabytes each, 100 by default) in a temporary
//       folder and removes them after.
//   read_compare --first READER THREADS FILE    one read in this process;
//       prints "seconds peak_kib value_bytes"
//   read_compare --warm READER THREADS N FILE   an untimed read, then the
//       fastest of N; prints "seconds"
// READER is matrix or table; THREADS 0 means all cores.
//
// --tsv adds one line per round and measurement for scripts:
//   first <TAB> reader <TAB> name <TAB> threads <TAB> seconds <TAB> peak_kib <TAB> value_bytes
//   warm <TAB> reader <TAB> name <TAB> threads <TAB> seconds
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "bench_files.h"
#include "csvio/TableReader.h"
#if __has_include("csvio/MatrixReader.h")
#include "csvio/MatrixReader.h"
#define CSVIO_BENCH_HAVE_MATRIX 1
#endif

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#define CSVIO_HAVE_RUSAGE 1
#endif
#ifdef _WIN32
#define popen _popen
#define pclose _pclose
#endif

namespace {

namespace fs = std::filesystem;

constexpr double mebibyte = 1024.0 * 1024.0;
// The bound on a fresh process's peak: the values' own bytes, plus this, plus
// perThreadAllowance for every thread.
constexpr double fixedAllowance = 16 * mebibyte;
constexpr double perThreadAllowance = 2 * mebibyte;

struct Input {
    std::string name;
    std::string path;
    std::uintmax_t bytes = 0;
};

unsigned allCores() { return std::max(1u, std::thread::hardware_concurrency()); }

csvio::ReadOptions optionsFor(unsigned threads) {
    csvio::ReadOptions options;
    options.precision = csvio::Precision::Double;
    options.threads = threads;
    return options;
}

std::vector<std::string> readers() {
#ifdef CSVIO_BENCH_HAVE_MATRIX
    return {"matrix", "table"};
#else
    return {"table"};
#endif
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Read {
    double seconds = 0;  // the read alone: the clock stops before the result is freed
    std::uint64_t valueBytes = 0;
};

// One read by the named reader.
Read readOnce(const std::string& reader, const std::string& path, unsigned threads) {
    const auto start = std::chrono::steady_clock::now();
#ifdef CSVIO_BENCH_HAVE_MATRIX
    if (reader == "matrix") {
        const csvio::Matrix matrix = csvio::readMatrix(path, optionsFor(threads));
        const double seconds = secondsSince(start);
        return {seconds,
                static_cast<std::uint64_t>(matrix.rows()) * matrix.cols() * sizeof(double)};
    }
#endif
    if (reader != "table") {
        throw std::invalid_argument("unknown reader " + reader);
    }
    const csvio::Table table = csvio::readTable(path, optionsFor(threads));
    const double seconds = secondsSince(start);
    std::uint64_t bytes = 0;
    for (const auto& row : table.rows) {
        bytes += row.size() * sizeof(double);
    }
    return {seconds, bytes};
}

long peakResidentKiB() {
#ifdef CSVIO_HAVE_RUSAGE
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
#ifdef __APPLE__
    return usage.ru_maxrss / 1024;  // bytes there
#else
    return usage.ru_maxrss;  // KiB on Linux and the BSDs
#endif
#else
    return 0;
#endif
}

int firstRead(const std::string& reader, unsigned threads, const std::string& path) {
    const Read read = readOnce(reader, path, threads);
    std::printf("%.6f %ld %llu\n", read.seconds, peakResidentKiB(),
                static_cast<unsigned long long>(read.valueBytes));
    return 0;
}

int warmRead(const std::string& reader, unsigned threads, int repeat, const std::string& path) {
    readOnce(reader, path, threads);
    double best = 1e300;
    for (int i = 0; i < repeat; ++i) {
        best = std::min(best, readOnce(reader, path, threads).seconds);
    }
    std::printf("%.6f\n", best);
    return 0;
}

// Runs this program again with `arguments` and returns what it printed.
std::string runChild(const std::string& self, const std::string& arguments) {
    const std::string command = "'" + self + "' " + arguments;
    FILE* child = popen(command.c_str(), "r");
    if (child == nullptr) {
        throw std::runtime_error("could not start " + command);
    }
    std::string output;
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, child) != nullptr) {
        output += chunk;
    }
    if (pclose(child) != 0) {
        throw std::runtime_error("failed: " + command);
    }
    return output;
}

struct FirstReadFigures {
    double seconds = 0;
    long peakKiB = 0;
    unsigned long long valueBytes = 0;
};

using Key = std::tuple<std::string, std::string, unsigned>;  // reader, file, threads

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void printTable(const std::vector<Input>& inputs, const std::vector<unsigned>& threadCounts,
                std::map<Key, std::vector<FirstReadFigures>>& first,
                std::map<Key, std::vector<double>>& warm, int rounds, int repeat) {
    std::printf(
        "MB/s, median of %d rounds; first = the first read of a fresh process, warm = the "
        "fastest of %d reads in one process; all = %u cores\n%-16s %-7s %7s %10s %10s %10s "
        "%10s\n",
        rounds, repeat, allCores(), "file", "reader", "MB", "first 1", "first all", "warm 1",
        "warm all");
    for (const Input& input : inputs) {
        for (const std::string& reader : readers()) {
            std::printf("%-16s %-7s %7.1f", input.name.c_str(), reader.c_str(), input.bytes / 1e6);
            for (const bool isFirst : {true, false}) {
                for (const unsigned threads : threadCounts) {
                    const Key key{reader, input.name, threads};
                    std::vector<double> seconds;
                    if (isFirst) {
                        for (const FirstReadFigures& read : first[key]) {
                            seconds.push_back(read.seconds);
                        }
                    } else {
                        seconds = warm[key];
                    }
                    std::printf(" %10.0f", input.bytes / 1e6 / median(seconds));
                }
            }
            std::printf("\n");
        }
    }
    std::printf(
        "\npeak resident memory of the first read on all %u cores, in a fresh process, against "
        "values + 16 MiB + 2 MiB per thread\n%-16s %-7s %12s %12s %12s %8s\n",
        allCores(), "file", "reader", "values MiB", "peak MiB", "bound MiB", "within");
    for (const Input& input : inputs) {
        for (const std::string& reader : readers()) {
            const std::vector<FirstReadFigures>& reads = first[Key{reader, input.name, allCores()}];
            const auto highest =
                std::max_element(reads.begin(), reads.end(),
                                 [](const FirstReadFigures& a, const FirstReadFigures& b) {
                                     return a.peakKiB < b.peakKiB;
                                 });
            const double values = static_cast<double>(highest->valueBytes);
            const double peak = static_cast<double>(highest->peakKiB) * 1024.0;
            const double bound = values + fixedAllowance + perThreadAllowance * allCores();
            std::printf("%-16s %-7s %12.1f %12.1f %12.1f %8s\n", input.name.c_str(), reader.c_str(),
                        values / mebibyte, peak / mebibyte, bound / mebibyte,
                        peak <= bound ? "yes" : "NO");
        }
    }
}

int measure(const std::string& self, const std::vector<Input>& inputs, int rounds, int repeat,
            bool tsv) {
    const std::vector<unsigned> threadCounts = {1, allCores()};
    std::map<Key, std::vector<FirstReadFigures>> first;
    std::map<Key, std::vector<double>> warm;
    // The rounds take turns over everything, so that a change in the machine's load hits each.
    for (int round = 0; round < rounds; ++round) {
        for (const Input& input : inputs) {
            for (const std::string& reader : readers()) {
                for (const unsigned threads : threadCounts) {
                    const std::string what = reader + " " + std::to_string(threads);
                    FirstReadFigures read;
                    const std::string printed =
                        runChild(self, "--first " + what + " '" + input.path + "'");
                    if (std::sscanf(printed.c_str(), "%lf %ld %llu", &read.seconds, &read.peakKiB,
                                    &read.valueBytes) != 3) {
                        throw std::runtime_error("no figure from the first read of " + what);
                    }
                    const double warmSeconds =
                        std::stod(runChild(self, "--warm " + what + " " + std::to_string(repeat) +
                                                     " '" + input.path + "'"));
                    first[Key{reader, input.name, threads}].push_back(read);
                    warm[Key{reader, input.name, threads}].push_back(warmSeconds);
                    if (tsv) {
                        std::printf("first\t%s\t%s\t%u\t%.6f\t%ld\t%llu\n", reader.c_str(),
                                    input.name.c_str(), threads, read.seconds, read.peakKiB,
                                    read.valueBytes);
                        std::printf("warm\t%s\t%s\t%u\t%.6f\n", reader.c_str(), input.name.c_str(),
                                    threads, warmSeconds);
                    }
                }
            }
        }
    }
    printTable(inputs, threadCounts, first, warm, rounds, repeat);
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
                 "usage: read_compare [--rounds R] [--repeat N] [--tsv] [FILE...]\n"
                 "       read_compare --first matrix|table THREADS FILE\n"
                 "       read_compare --warm matrix|table THREADS N FILE\n");
    return 2;
}

unsigned threadsOf(const std::string& text) {
    const auto threads = static_cast<unsigned>(std::stoul(text));
    return threads == 0 ? allCores() : threads;
}

}  // namespace

int main(int argc, char** argv) try {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 4 && arguments[0] == "--first") {
        return firstRead(arguments[1], threadsOf(arguments[2]), arguments[3]);
    }
    if (arguments.size() == 5 && arguments[0] == "--warm") {
        return warmRead(arguments[1], threadsOf(arguments[2]), std::max(1, std::stoi(arguments[3])),
                        arguments[4]);
    }
    int rounds = 3;
    int repeat = 3;
    bool tsv = false;
    std::vector<Input> inputs;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--rounds" && i + 1 < arguments.size()) {
            rounds = std::max(1, std::stoi(arguments[++i]));
        } else if (arguments[i] == "--repeat" && i + 1 < arguments.size()) {
            repeat = std::max(1, std::stoi(arguments[++i]));
        } else if (arguments[i] == "--tsv") {
            tsv = true;
        } else if (arguments[i].rfind("--", 0) == 0) {
            return usage();
        } else {
            const fs::path path = arguments[i];
            inputs.push_back({path.stem().string(), path.string(), fs::file_size(path)});
        }
    }
    if (!inputs.empty()) {
        return measure(argv[0], inputs, rounds, repeat, tsv);
    }
    const RemovedAtExit folder(fs::temp_directory_path() /
                               ("csvio-compare-" + std::to_string(std::random_device()())));
    inputs = generate(folder.path);
    return measure(argv[0], inputs, rounds, repeat, tsv);
} catch (const std::exception& e) {
    std::fprintf(stderr, "read_compare: %s\n", e.what());
    return 1;
}
