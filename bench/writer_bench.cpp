// Times writeTable on a table of 1,000,000 rows of ten doubles (about 180 MB)
// against the plain way: std::to_chars into one buffer, written by one
// std::ofstream. Prints the fastest repetition of each and its ratio; also
// the formatting alone, the writers' formatter against std::to_chars.
//
//   writer_bench [--benchmark_...]
//   CSVIO_BENCH_ROWS     rows of the table (default 1000000)
//   CSVIO_BENCH_MB       or the table's size in MB, a row being about 180 bytes
//   CSVIO_BENCH_TABLE    also saves the table there as raw doubles, row after
//                        row, so that bench/compare_writers.sh times other
//                        writers on the same values
//   CSVIO_BENCH_SECONDS  also writes "<name> <seconds> <bytes>" lines of the
//                        fastest repetitions there
//
// Each repetition writes a file that does not exist yet (the one before is
// removed untimed), so that the file system's cost of freeing the old file
// does not blur the figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "csvio/NumberFormat.h"
#include "csvio/TableWriter.h"

namespace {

namespace fs = std::filesystem;

using Table = std::vector<std::vector<double>>;

constexpr int columns = 10;

Table makeTable(std::size_t rows) {
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> value(0, 1);
    Table table(rows, std::vector<double>(columns));
    for (auto& row : table) {
        for (double& cell : row) {
            cell = value(random);
        }
    }
    return table;
}

struct Setup {
    Table table;
    fs::path path;
    std::size_t bytes = 0;  // of the file that writeTable writes
};

void removeUntimed(benchmark::State& state, const fs::path& path) {
    state.PauseTiming();
    std::error_code ignored;
    fs::remove(path, ignored);
    state.ResumeTiming();
}

// The obvious fast code: every value through std::to_chars into one string,
// then one write through one stream.
void plainBaseline(benchmark::State& state, const Setup* setup) {
    for (auto _ : state) {
        removeUntimed(state, setup->path);
        std::string out;
        char text[64];
        for (const auto& row : setup->table) {
            for (std::size_t i = 0; i < row.size(); ++i) {
                if (i != 0) {
                    out += ',';
                }
                out.append(text, std::to_chars(text, text + sizeof text, row[i]).ptr);
            }
            out += '\n';
        }
        std::ofstream file(setup->path, std::ios::binary);
        file.write(out.data(), static_cast<std::streamsize>(out.size()));
        file.close();
        if (!file) {
            state.SkipWithError("the baseline could not write its file");
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * setup->bytes));
}

// Every value formatted into one reused buffer, no file: std::to_chars or
// the writers' own formatter.
template <bool own>
void formatOnly(benchmark::State& state, const Setup* setup) {
    std::vector<char> out(setup->bytes + csvio::detail::maxShortestChars);
    for (auto _ : state) {
        char* cursor = out.data();
        for (const auto& row : setup->table) {
            for (const double value : row) {
                if constexpr (own) {
                    cursor = csvio::detail::formatShortest(cursor, value);
                } else {
                    cursor =
                        std::to_chars(cursor, cursor + csvio::detail::maxShortestChars, value).ptr;
                }
                *cursor++ = ',';
            }
        }
        benchmark::DoNotOptimize(cursor);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * setup->bytes));
}

void timeWriteTable(benchmark::State& state, const Setup* setup, bool atomic, unsigned threads) {
    csvio::WriteOptions options;
    options.atomic = atomic;
    options.threads = threads;
    for (auto _ : state) {
        removeUntimed(state, setup->path);
        csvio::writeTable(setup->path.string(), setup->table, options);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * setup->bytes));
}

double fastest(const std::vector<double>& repetitions) {
    return *std::min_element(repetitions.begin(), repetitions.end());
}

struct Entry {
    const char* name;
    const char* label;
};

const Entry entries[] = {
    {"baseline/to_chars_one_ofstream", "to_chars into one buffer + one ofstream write"},
    {"writeTable/atomic=false/threads=1", "writeTable atomic=false threads=1"},
    {"writeTable/atomic=false/threads=all", "writeTable atomic=false threads=all"},
    {"writeTable/atomic=true/threads=1", "writeTable atomic=true threads=1"},
    {"writeTable/atomic=true/threads=all", "writeTable atomic=true threads=all"},
    {"format/to_chars", "formatting only: std::to_chars"},
    {"format/own", "formatting only: the writers' formatter"},
};

// Keeps the fastest repetition of each: on a shared machine other load only
// ever adds time.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min") {
                seconds_[run.run_name.function_name] = run.GetAdjustedRealTime() / 1e3;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatios(const Setup& setup, unsigned cores) const {
        const auto baseline = seconds_.find(entries[0].name);
        if (baseline == seconds_.end()) {
            return;
        }
        std::printf("\nfastest repetition of each: %zu rows x %d doubles, %.1f MB, %u cores\n",
                    setup.table.size(), columns, setup.bytes / 1e6, cores);
        std::printf("%-46s %9s %9s %14s\n", "writer", "seconds", "MB/s", "baseline/this");
        for (const Entry& entry : entries) {
            const auto found = seconds_.find(entry.name);
            if (found == seconds_.end()) {
                continue;
            }
            std::printf("%-46s %9.3f %9.0f %13.2fx\n", entry.label, found->second,
                        setup.bytes / 1e6 / found->second, baseline->second / found->second);
        }
    }

    void save(const char* path, std::size_t bytes) const {
        std::ofstream out(path);
        for (const auto& [name, seconds] : seconds_) {
            out << name << ' ' << seconds << ' ' << bytes << '\n';
        }
    }

private:
    std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
    std::size_t rows = 1'000'000;
    if (const char* setting = std::getenv("CSVIO_BENCH_ROWS")) {
        rows = std::strtoull(setting, nullptr, 10);
    } else if (const char* megabytes = std::getenv("CSVIO_BENCH_MB")) {
        rows = std::max<std::size_t>(1, std::strtoull(megabytes, nullptr, 10) * 1'000'000 / 180);
    }
    const fs::path folder = fs::temp_directory_path() / "csvio-writer-bench";
    fs::create_directories(folder);

    Setup setup;
    setup.table = makeTable(rows);
    setup.path = folder / "table.csv";
    csvio::writeTable(setup.path.string(), setup.table);
    setup.bytes = fs::file_size(setup.path);
    if (const char* tablePath = std::getenv("CSVIO_BENCH_TABLE")) {
        std::ofstream raw(tablePath, std::ios::binary);
        for (const auto& row : setup.table) {
            raw.write(reinterpret_cast<const char*>(row.data()),
                      static_cast<std::streamsize>(row.size() * sizeof(double)));
        }
    }

    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    auto add = [](benchmark::internal::Benchmark* benchmark) {
        benchmark->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->Repetitions(5)
            ->ComputeStatistics("min", fastest)
            ->UseRealTime();
    };
    add(benchmark::RegisterBenchmark(entries[0].name, plainBaseline, &setup));
    add(benchmark::RegisterBenchmark(entries[1].name, timeWriteTable, &setup, false, 1u));
    add(benchmark::RegisterBenchmark(entries[2].name, timeWriteTable, &setup, false, 0u));
    add(benchmark::RegisterBenchmark(entries[3].name, timeWriteTable, &setup, true, 1u));
    add(benchmark::RegisterBenchmark(entries[4].name, timeWriteTable, &setup, true, 0u));
    add(benchmark::RegisterBenchmark(entries[5].name, formatOnly<false>, &setup));
    add(benchmark::RegisterBenchmark(entries[6].name, formatOnly<true>, &setup));

    // Repetitions of all sides take turns, so a change in load hits them all.
    std::vector<char*> arguments(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave);
    int argumentCount = static_cast<int>(arguments.size());
    benchmark::Initialize(&argumentCount, arguments.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios(setup, cores);
    if (const char* secondsPath = std::getenv("CSVIO_BENCH_SECONDS")) {
        reporter.save(secondsPath, setup.bytes);
    }
    benchmark::Shutdown();
    fs::remove_all(folder);
}
