// Times parse2DCsvFile, the literal getline/stringstream/stof algorithm and
// csvio::readTable (double precision, one thread) on three generated files and
// prints the speed of each and their ratios.
//
//   reader_bench [--benchmark_...]      file size: CSVIO_BENCH_MB (default 100)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "CSVReader.h"
#include "bench_files.h"
#include "csvio/TableReader.h"
#include "literal_reader.h"

namespace {

namespace fs = std::filesystem;
using csvio_bench::FileKind;
using csvio_bench::fileKinds;

// Times three CSV readers on generated files and prints MB/s and ratios. The program writes the
// files, fills the shared list of inputs, then registers one benchmark per reader and file under
// the name side plus file kind. While the benchmarks run, the reporter stores each "min" aggregate
// under that same name. The closing table looks the figures up by rebuilding the names, so it has
// to be printed after the run.
struct Input {
    const FileKind* kind;
    std::string path;
    std::size_t bytes = 0;
};

std::vector<Input> inputs;

// The rows are moved out of the temporary table, so the adapter adds no copy to the timed work.
std::vector<std::vector<double>> readTableDouble(const std::string& path) {
    csvio::ReadOptions options;
    options.precision = csvio::Precision::Double;
    options.threads = 1;
    return csvio::readTable(path, options).rows;
}

template <typename Reader>
void readFile(benchmark::State& state, Reader reader, const Input* input) {
    for (auto _ : state) {
        try {
            auto table = reader(input->path);
            // Keeps the optimizer from dropping a read whose result is unused. The table is
            // destroyed inside the loop body, so freeing it is part of the measured time.
            benchmark::DoNotOptimize(table.data());
        } catch (const std::exception& e) {
            // Marks the run as failed; the loop still has to be left by hand.
            state.SkipWithError(e.what());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input->bytes));
}

// Needs at least one value, since the result of min_element is dereferenced.
double fastest(const std::vector<double>& repetitions) {
    return *std::min_element(repetitions.begin(), repetitions.end());
}

// Keeps the fastest repetition of each benchmark: on a shared machine other
// load only ever adds time, so the minimum is the steadiest figure.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min" &&
                !run.error_occurred) {
                // function_name is the registered name without the suffixes for iterations and
                // repetitions, which is what speed() searches for. The time is in the benchmark's
                // unit, milliseconds here.
                seconds_[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatios() const {
        std::printf("\nfastest repetition of each (MB/s; readTable: Double, 1 thread)\n");
        std::printf("%-16s %10s %10s %10s %14s %16s\n", "file", "fast", "literal", "readTable",
                    "fast/literal", "readTable/fast");
        for (const Input& input : inputs) {
            const double fast = speed("fast/", input);
            const double literal = speed("literal/", input);
            const double table = speed("table/", input);
            std::printf("%-16s %10s %10s %10s %14s %16s\n", input.kind->name,
                        number(fast, "%.1f").c_str(), number(literal, "%.1f").c_str(),
                        number(table, "%.1f").c_str(), number(fast / literal, "%.2fx").c_str(),
                        number(table / fast, "%.2fx").c_str());
        }
    }

private:
    // MB/s of the fastest repetition, 0 when it did not run or failed.
    double speed(const char* side, const Input& input) const {
        const auto found = seconds_.find(side + std::string(input.kind->name));
        const double msPerSecond = 1e3;  // the runs report milliseconds
        // For example, 100,000,000 bytes in 500 ms give 100 / 500 * 1000 = 200 MB/s.
        return found == seconds_.end() ? 0 : input.bytes / 1e6 / found->second * msPerSecond;
    }

    static std::string number(double value, const char* pattern) {
        // The negated test also catches NaN, from 0 / 0 when both sides are missing; the upper
        // limit catches the infinity from dividing by a missing side's 0.
        if (!(value > 0) || value > 1e300) {
            return "-";
        }
        char text[32];
        std::snprintf(text, sizeof text, pattern, value);
        return text;
    }

    std::map<std::string, double> seconds_;
};

// Stores the address of input, which must stay valid until the benchmarks have run. With one
// iteration per repetition, each repetition times a single read.
template <typename Reader>
void add(const char* side, Reader reader, const Input& input, int repetitions) {
    benchmark::RegisterBenchmark((side + std::string(input.kind->name)).c_str(), readFile<Reader>,
                                 reader, &input)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(repetitions)
        ->ComputeStatistics("min", fastest);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder = fs::temp_directory_path() / "csvio-bench";
    fs::create_directories(folder);
    inputs.reserve(std::size(fileKinds));
    for (const FileKind& kind : fileKinds) {
        Input input{&kind, (folder / (std::string(kind.name) + ".csv")).string(), 0};
        input.bytes = csvio_bench::writeFile(kind, input.path, csvio_bench::benchBytes());
        inputs.push_back(input);
    }
    // Registers only once the vector is complete, as a later push_back could move the elements.
    for (const Input& input : inputs) {
        add("fast/", &parse2DCsvFile, input, 5);
        add("literal/", &csvio_test::literalParse2DCsvFile, input, 3);
        add("table/", &readTableDouble, input, 5);
    }

    // Repetitions of all sides take turns, so a change in load hits each.
    std::vector<char*> arguments(argv, argv + argc);
    // A writable array, because the argument list holds char*. It goes right after the program
    // name, ahead of the user's own flags.
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave);
    int argumentCount = static_cast<int>(arguments.size());
    benchmark::Initialize(&argumentCount, arguments.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    fs::remove_all(folder);
}
