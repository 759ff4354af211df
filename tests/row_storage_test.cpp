// A row's storage stays within about twice what its values need, however many
// cells its line has: a line of millions of commas yields an empty row and
// needs no room for millions of values.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "CSVReader.h"
#include "csvio/Frame.h"
#include "csvio/MatrixReader.h"
#include "csvio/TableReader.h"
#include "parallel/Threads.h"
#include "parallel_knobs.h"
#include "platform/Platform.h"
#include "test_support.h"

namespace {

using namespace csvio_test;

std::string commaFile(const TempDir& dir, std::size_t commas) {
    const std::string path = dir.file("commas.csv");
    std::ofstream(path, std::ios::binary) << std::string(commas, ',') << "\n1,2\n";
    return path;
}

// Takes whatever is written and keeps none of it.
class Discard : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// parse2DCsvFile reports each empty cell on standard output: a million lines.
class QuietOutput {
public:
    QuietOutput() : saved_(std::cout.rdbuf(&discard_)) {}
    ~QuietOutput() { std::cout.rdbuf(saved_); }
    QuietOutput(const QuietOutput&) = delete;
    QuietOutput& operator=(const QuietOutput&) = delete;

private:
    Discard discard_;
    std::streambuf* saved_;
};

bool withinTwiceItsValues(const std::vector<double>& row) {
    return row.capacity() <= 2 * row.size() + 16;
}

TEST(RowStorage, LineOfCommasKeepsNoRoom) {
    TempDir dir;
    const std::string path = commaFile(dir, 1'000'000);

    const QuietOutput quiet;
    const std::vector<std::vector<double>> legacy = parse2DCsvFile(path);
    ASSERT_EQ(legacy.size(), 2u);
    EXPECT_TRUE(legacy[0].empty());
    EXPECT_TRUE(withinTwiceItsValues(legacy[0])) << legacy[0].capacity();
    EXPECT_EQ(legacy[1], (std::vector<double>{1, 2}));

    csvio::ReadOptions options;
    options.badCell = csvio::BadCell::Skip;
    for (unsigned threads : {1u, 4u}) {
        options.threads = threads;
        const csvio::Table table = csvio::readTable(path, options);
        ASSERT_EQ(table.rows.size(), 2u);
        EXPECT_TRUE(table.rows[0].empty());
        EXPECT_TRUE(withinTwiceItsValues(table.rows[0])) << table.rows[0].capacity();
    }
}

// The address space the process holds now, in bytes.
long addressSpace() {
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1) {
            pages = 0;
        }
        std::fclose(statm);
    }
    return pages * sysconf(_SC_PAGESIZE);
}

// Runs `read` in a child whose address space may grow by `bytes` at most;
// returns whether it completed.
bool completesWithin(long bytes, const std::function<void()>& read) {
    const pid_t child = fork();
    if (child == 0) {
        const rlimit limit{static_cast<rlim_t>(addressSpace() + bytes),
                           static_cast<rlim_t>(addressSpace() + bytes)};
        setrlimit(RLIMIT_AS, &limit);
        try {
            read();
        } catch (...) {
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool addressSpaceIsMeasurable = false;  // the sanitizers reserve terabytes
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool addressSpaceIsMeasurable = false;
#else
constexpr bool addressSpaceIsMeasurable = true;
#endif
#else
constexpr bool addressSpaceIsMeasurable = true;
#endif

// The obvious getline loop needs about 40 MB for this file; the engine needs
// its line buffer and little more.
TEST(RowStorage, LineOfCommasReadsInLittleMemory) {
    if (!addressSpaceIsMeasurable) {
        GTEST_SKIP() << "a sanitizer build reserves address space of its own";
    }
    TempDir dir;
    const std::string path = commaFile(dir, 10'000'000);
    const long limit = 40L << 20;
    EXPECT_TRUE(completesWithin(limit, [&] {
        const QuietOutput quiet;
        parse2DCsvFile(path);
    }));
    EXPECT_TRUE(completesWithin(limit, [&] {
        csvio::ReadOptions options;
        options.badCell = csvio::BadCell::Skip;
        options.threads = 1;
        csvio::readTable(path, options);
    }));
}

// A matrix of one wide row holds about that row's room in address space, on
// any thread count: not room for 64 such rows before a second one comes
// (which for ten million cells was 5 GB of address space, though untouched).
TEST(RowStorage, WideRowOfAMatrixReservesLittleMoreThanItsValues) {
    if (!addressSpaceIsMeasurable) {
        GTEST_SKIP() << "a sanitizer build reserves address space of its own";
    }
    TempDir dir;
    constexpr std::size_t cells = 2'000'000;
    const std::string path = dir.file("wide.csv");
    {
        std::string line = "1";
        for (std::size_t i = 1; i < cells; ++i) {
            line += ",1";
        }
        std::ofstream(path, std::ios::binary) << line << "\n" << line << "\n";
    }
    for (const unsigned threads : {1U, 4U}) {
        // Two rows of values, the first row's cells while the width is not
        // known, the input's buffers, and each thread's stack and heap arena.
        const long limit = static_cast<long>(3 * cells * sizeof(double)) + (48L << 20) +
                           static_cast<long>(threads) * (64L << 20);
        EXPECT_TRUE(completesWithin(limit,
                                    [&] {
                                        csvio::ReadOptions options;
                                        options.threads = threads;
                                        const csvio::Matrix matrix =
                                            csvio::readMatrix(path, options);
                                        if (matrix.rows() != 2 || matrix.cols() != cells) {
                                            throw std::logic_error("a wrong matrix");
                                        }
                                    }))
            << threads << " threads";
    }
}

// The most memory that `read` made resident, in a child: the growth of its
// peak resident set over the read. -1 when the child failed.
long peakGrowthOf(const std::function<void()>& read) {
    int channel[2];
    if (pipe(channel) != 0) {
        return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        long grown = -1;
        try {
            read();
            rusage after{};
            getrusage(RUSAGE_SELF, &after);
            grown = (after.ru_maxrss - before.ru_maxrss) * 1024L;  // KiB on Linux
        } catch (...) {
        }
        const ssize_t written = write(channel[1], &grown, sizeof grown);
        _exit(written == static_cast<ssize_t>(sizeof grown) ? 0 : 1);
    }
    close(channel[1]);
    long grown = -1;
    if (::read(channel[0], &grown, sizeof grown) != static_cast<ssize_t>(sizeof grown)) {
        grown = -1;
    }
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? grown : -1;
}

// Wide records: each column costs its values and about 80 bytes at the peak
// of a read, whatever the thread count (the record layer's cell and place,
// 40, beside a range's state of the column, 40, which keeps neither a count
// of its rows nor of its values and whose bits of its first 64 rows lie in
// it; then the frame's column, 56, which comes as the range's state goes),
// instead of a range's state of 88 bytes with its rows, a block of 24 bytes
// for its values, bits of 16 and their first word in the range's first
// room, and room for a Bool's or a Text's bytes in every column; a range's
// state with a pointer to its slots and where its texts start in every
// column, a name of 32 bytes for every column that has none, a range's
// state for every column in each of many short ranges, five blocks of the
// heap for each, values grown by doubling, a builder and a target beside
// each frame's column, or (for a matrix's width) the texts of all of the
// first record's cells.
TEST(RowStorage, WideRecordsCostLittleMorePerColumnThanTheirValues) {
    if (!addressSpaceIsMeasurable) {
        GTEST_SKIP() << "a sanitizer build's memory is not the reader's";
    }
    struct Case {
        const char* reader;
        std::size_t cells;
        std::size_t lines;
        unsigned threads;
        long bytesPerColumn;  // at most, beside 8 bytes a value
    };
    const Case cases[] = {
        {"readFrame", 200'000, 1, 1, 90},    {"readFrame", 200'000, 1, 4, 90},
        {"readFrame", 200'000, 24, 4, 120},  {"readMatrix", 2'000'000, 1, 4, 24},
        {"readMatrix", 2'000'000, 1, 1, 24},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.file("wide.csv");
        {
            std::string line;
            for (std::size_t i = 0; i < c.cells; ++i) {
                line += i == 0 ? "1" : ",1";
            }
            line += '\n';
            std::ofstream out(path, std::ios::binary);
            for (std::size_t l = 0; l < c.lines; ++l) {
                out << line;
            }
        }
        csvio::ReadOptions options;
        options.threads = c.threads;
        const std::string reader = c.reader;
        const long grown = peakGrowthOf([&] {
            if (reader == "readFrame") {
                const csvio::Frame frame = csvio::readFrame(path, options);
                if (frame.cols() != c.cells || frame.rows() != c.lines) {
                    throw std::logic_error("a wrong frame");
                }
            } else {
                const csvio::Matrix matrix = csvio::readMatrix(path, options);
                if (matrix.cols() != c.cells || matrix.rows() != c.lines) {
                    throw std::logic_error("a wrong matrix");
                }
            }
        });
        const long values = static_cast<long>(8 * c.cells * c.lines);
        const long bound = values + c.bytesPerColumn * static_cast<long>(c.cells) + (4L << 20);
        EXPECT_GE(grown, 0) << c.reader;
        EXPECT_LE(grown, bound) << c.reader << " of " << c.lines << " lines of " << c.cells
                                << " cells on " << c.threads << " threads: " << grown / c.cells
                                << " bytes a column";
    }
}

// Whether the page at `at` is mapped: mincore fails with ENOMEM on one that
// is not.
bool mapped(void* at) {
    unsigned char resident = 0;
    return ::mincore(at, 4096, &resident) == 0;
}

// Every block given to a returner is unmapped once the returner is gone, on
// its thread or, where that thread could not start, on the giver's.
TEST(PageReturner, UnmapsEveryBlockGiven) {
    if (!addressSpaceIsMeasurable) {
        // Its runtime maps pages of its own as threads start, also at the
        // addresses just given back, which then read as still mapped.
        GTEST_SKIP() << "a sanitizer build maps pages of its own";
    }
    constexpr std::size_t bytes = std::size_t{64} << 10;
    for (const int starts : {-1, 0}) {
        std::vector<char*> blocks;
        {
            const ThreadStarts limit(starts);
            csvio::detail::PageReturner returner;
            for (int i = 0; i < 16; ++i) {
                auto* const block = static_cast<char*>(csvio::detail::mapPages(bytes));
                ASSERT_NE(block, nullptr);
                block[0] = block[bytes - 1] = 1;
                blocks.push_back(block);
                returner.give(block, bytes);
            }
            returner.give(nullptr, 0);  // nothing to give back
        }
        for (char* const block : blocks) {
            EXPECT_FALSE(mapped(block)) << "threads that may start: " << starts;
            EXPECT_FALSE(mapped(block + bytes - 4096)) << "threads that may start: " << starts;
        }
    }
}

}  // namespace
