// One line of 100 MB: read correctly, with peak memory near the table plus the line.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <string>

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
    // The line buffer grows by doubling, so it may hold up to twice the line.
    EXPECT_LT(peakMiB, tableMiB + 1.5 * lineMiB + 32);
}

}  // namespace
