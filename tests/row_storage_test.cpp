// A row's storage stays within about twice what its values need, however many
// cells its line has: a line of millions of commas yields an empty row and
// needs no room for millions of values.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include "CSVReader.h"
#include "csvio/TableReader.h"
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

}  // namespace
