// Inputs too big for the default run: a 100 MB line, and more lines than a
// 32-bit counter can number.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include "CSVReader.h"
#include "outcome.h"
#include "test_support.h"

namespace {

using namespace csvio_test;

long peakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;  // KiB on Linux
}

TEST(SlowReader, HundredMegabyteLine) {
    TempDir dir;
    const std::string path = dir.file("long-line.csv");
    const std::size_t cells = 50'000'000;
    {
        std::ofstream file(path, std::ios::binary);
        std::string chunk;
        for (int i = 0; i < 500'000; ++i) {
            chunk += "1,";
        }
        for (std::size_t written = 0; written < cells; written += 500'000) {
            file << chunk;
        }
        file << '\n';
    }
    const std::size_t lineBytes = 2 * cells;

    StreamCapture out(std::cout);
    const Table table = parse2DCsvFile(path);
    EXPECT_EQ(out.text(), "");
    ASSERT_EQ(table.size(), 1u);
    ASSERT_EQ(table[0].size(), cells);
    EXPECT_TRUE(std::all_of(table[0].begin(), table[0].end(), [](double v) { return v == 1; }));

    const double tableMiB = static_cast<double>(table[0].capacity() * sizeof(double)) / (1 << 20);
    const double lineMiB = static_cast<double>(lineBytes) / (1 << 20);
    const double peakMiB = static_cast<double>(peakResidentKiB()) / 1024;
    RecordProperty("peak_MiB", static_cast<int>(peakMiB));
    std::printf("peak %.0f MiB for a table of %.0f MiB and a line of %.0f MiB\n", peakMiB, tableMiB,
                lineMiB);
    // The line buffer grows by doubling, but only the part that holds the line is resident.
    EXPECT_LT(peakMiB, tableMiB + 1.5 * lineMiB + 32);
}

// 2^31 comment lines reach the reader through a named pipe, so nothing of the
// 4 GB is stored; the cell after them must be reported with its true number.
TEST(SlowReader, LineNumbersPastTwoToThe31) {
    TempDir dir;
    const std::string path = dir.file("lines.fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const std::uint64_t commentLines = std::uint64_t{1} << 31;
    std::thread feeder([&] {
        std::ofstream pipe(path, std::ios::binary);
        std::string chunk;
        for (int i = 0; i < (1 << 19); ++i) {
            chunk += "#\n";
        }
        for (std::uint64_t written = 0; written < commentLines; written += 1 << 19) {
            pipe << chunk;
        }
        pipe << "x,1\n";
    });

    const Outcome outcome = runReader(parse2DCsvFile, path);
    feeder.join();
    EXPECT_EQ(outcome.exception, "");
    EXPECT_EQ(outcome.out, "NaN found in file " + path + " line 2147483649\n");
    EXPECT_EQ(outcome.bits, tableBits({{1}}));
}

}  // namespace
