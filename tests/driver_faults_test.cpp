// The drivers where the system does not behave: a file whose size reads as 0
// while it holds data, threads that cannot start, a file that changes while
// it is read on several threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "csvio/MatrixReader.h"
#include "csvio/TableReader.h"
#include "csvio/TableWriter.h"
#include "parallel_knobs.h"
#include "test_support.h"

namespace {

using csvio_test::ChunkBytes;
using csvio_test::TempDir;
using csvio_test::ThreadStarts;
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

// A text of `count` rows "i,i+0.5", with a header.
std::string numberedRows(int count) {
    std::string text = "a,b\n";
    for (int i = 0; i < count; ++i) {
        text += std::to_string(i) + ',' + std::to_string(i) + ".5\n";
    }
    return text;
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

// The system refuses a thread after the first few (as with EAGAIN from
// pthread_create): the read goes on with the threads that started, the
// calling thread at least, and gives what one thread gives.
TEST(DriverFaults, ReadOnTheThreadsThatStarted) {
    const TempDir dir;
    const std::string path = dir.file("rows.csv");
    const std::string text = numberedRows(2000);
    csvio_test::writeFile(path, text);
    csvio::ReadOptions options;
    options.header = true;
    options.threads = 1;
    const csvio::Table expected = csvio::parseTable(text, options);
    const ChunkBytes chunk(512);
    options.threads = 4;
    for (const int starts : {0, 1, 2, 3, 5}) {
        const ThreadStarts limit(starts);
        EXPECT_EQ(csvio::readTable(path, options).rows, expected.rows) << starts << " started";
        EXPECT_EQ(csvio::parseTable(text, options).rows, expected.rows) << starts << " started";
        EXPECT_EQ(rowsByForEachRow(path, options), expected.rows) << starts << " started";
        const csvio::Matrix matrix = csvio::readMatrix(path, options);
        ASSERT_EQ(matrix.rows(), expected.rows.size()) << starts << " started";
        for (std::size_t r = 0; r < matrix.rows(); ++r) {
            EXPECT_EQ(std::vector<double>(matrix.row(r).begin(), matrix.row(r).end()),
                      expected.rows[r])
                << starts << " started, row " << r;
        }
    }
}

TEST(DriverFaults, WriteOnTheThreadsThatStarted) {
    const TempDir dir;
    Rows rows;
    for (int i = 0; i < 3000; ++i) {
        rows.push_back({static_cast<double>(i), i * 0.25, -i / 3.0});
    }
    csvio::WriteOptions options;
    options.threads = 1;
    csvio::writeTable(dir.file("one.csv"), rows, options);
    const std::string expected = csvio_test::readFile(dir.file("one.csv"));
    const csvio_test::BlockBytes blocks(256);
    options.threads = 4;
    for (const int starts : {0, 1, 3}) {
        const ThreadStarts limit(starts);
        csvio::writeTable(dir.file("many.csv"), rows, options);
        EXPECT_TRUE(csvio_test::readFile(dir.file("many.csv")) == expected) << starts << " started";
    }
}

// The file loses its second half while the first range's report is handed
// over, after the plan counted the rows of every range and before the later
// ranges are parsed.
TEST(DriverFaults, FileThatShrinksWhileReadOnThreads) {
    const TempDir dir;
    const std::string path = dir.file("shrinks.csv");
    const std::string text = "a,b\nx,1\n" + numberedRows(4000).substr(4);
    const auto half = static_cast<std::uintmax_t>(text.size() / 2);
    const ChunkBytes chunk(256);
    for (const bool byRow : {false, true}) {
        csvio_test::writeFile(path, text);
        bool truncated = false;
        const auto truncateOnce = [&] {
            if (!truncated) {
                truncated = true;
                std::filesystem::resize_file(path, half);
            }
        };
        csvio::ReadOptions options;
        options.header = true;
        options.threads = 2;
        options.onBadCell = [&](const csvio::CellReport&) { truncateOnce(); };
        try {
            if (byRow) {
                csvio::forEachRow(path, options, [&](std::int64_t, const std::vector<double>&) {
                    truncateOnce();
                    return true;
                });
            } else {
                (void)csvio::readTable(path, options);
            }
            ADD_FAILURE() << "no error" << (byRow ? " by row" : "");
        } catch (const csvio::ReadError& error) {
            EXPECT_EQ(error.kind(), csvio::ReadError::Kind::Read);
            EXPECT_EQ(error.path(), path);
            EXPECT_NE(std::string(error.what()).find("changed while it was read"),
                      std::string::npos)
                << error.what();
        }
        EXPECT_TRUE(truncated);
    }
}

}  // namespace
