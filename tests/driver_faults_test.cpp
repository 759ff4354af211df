// The drivers where the system does not behave: a file whose size reads as 0
// while it holds data.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "csvio/TableReader.h"
#include "parallel_knobs.h"

namespace {

using csvio_test::ChunkBytes;
using Rows = std::vector<std::vector<double>>;

// Every thread count a caller may ask for, the default among them.
const unsigned threadCounts[] = {0, 1, 2, 4, 16};

Rows rowsByForEachRow(const std::string& path, const csvio::ReadOptions& options) {
    Rows rows;
    csvio::forEachRow(path, options, [&](std::int64_t, const std::vector<double>& row) {
        rows.push_back(row);
        return true;
    });
    return rows;
}

// procfs gives every file the size 0, whatever it holds.
TEST(DriverFaults, FileWhoseSizeReadsAsZeroReadsWhole) {
    const std::string path = "/proc/sys/kernel/pid_max";
    if (!std::filesystem::exists(path)) {
        GTEST_SKIP() << path << " is Linux's";
    }
    csvio::ReadOptions options;
    options.threads = 1;
    const Rows expected = csvio::readTable(path, options).rows;
    ASSERT_EQ(expected.size(), 1u);
    ASSERT_EQ(expected[0].size(), 1u);
    EXPECT_GT(expected[0][0], 0);
    for (const bool smallRanges : {false, true}) {
        const ChunkBytes chunk(smallRanges ? 1 : 0);
        for (const unsigned threads : threadCounts) {
            options.threads = threads;
            EXPECT_EQ(csvio::readTable(path, options).rows, expected) << threads << " threads";
            EXPECT_EQ(rowsByForEachRow(path, options), expected) << threads << " threads";
        }
    }
}

}  // namespace
