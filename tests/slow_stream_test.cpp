// forEachRow over inputs far larger than its memory bound: a gigabyte through
// a named pipe and from a regular file, on one thread and on all cores, each
// read in a child process whose peak resident memory must stay below 64 MiB;
// forEachRow stopping early, on an endless pipe and on a file; and a 10 MB
// line of empty cells, whose row must not keep room for every comma.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "CSVReader.h"
#include "csvio/TableReader.h"
#include "test_support.h"

namespace {

using namespace csvio_test;

constexpr long boundKiB = 64 * 1024;
constexpr std::uint64_t streamBytes = std::uint64_t{1} << 30;

// About a mebibyte of lines of ten numbers, and the values they hold.
struct Block {
    std::string bytes;
    std::vector<double> values;
    std::uint64_t lines = 0;
};

const Block& block() {
    static const Block made = [] {
        Block b;
        std::mt19937_64 random(3);
        std::uniform_real_distribution<double> value(-1000, 1000);
        char cell[64];
        while (b.bytes.size() < (1u << 20)) {
            for (int column = 0; column < 10; ++column) {
                const char* pattern = column % 3 == 0 ? "%.6f" : column % 3 == 1 ? "%.0f" : "%.9g";
                std::snprintf(cell, sizeof cell, pattern, value(random) * (column + 1));
                b.bytes += cell;
                b.bytes += column == 9 ? '\n' : ',';
                b.values.push_back(std::strtod(cell, nullptr));
            }
            ++b.lines;
        }
        return b;
    }();
    return made;
}

std::uint64_t blocksIn(std::uint64_t bytes) {
    return (bytes + block().bytes.size() - 1) / block().bytes.size();
}

// The sum forEachRow must find, added in the same order.
double expectedSum(std::uint64_t blocks) {
    double sum = 0;
    for (std::uint64_t i = 0; i < blocks; ++i) {
        for (double value : block().values) {
            sum += value;
        }
    }
    return sum;
}

// Writes the block `blocks` times to `fd`; stops early when the reader has
// gone (EPIPE) or has not taken anything for ten seconds.
struct Feed {
    std::uint64_t bytes = 0;
    bool readerGone = false;
    bool stalled = false;
};

Feed feed(int fd, std::uint64_t blocks) {
    Feed result;
    const std::string& bytes = block().bytes;
    for (std::uint64_t i = 0; i < blocks && !result.readerGone && !result.stalled; ++i) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            pollfd ready{fd, POLLOUT, 0};
            if (poll(&ready, 1, 10'000) == 0) {
                result.stalled = true;
                break;
            }
            const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (wrote < 0) {
                if (errno == EINTR) {
                    continue;
                }
                (errno == EPIPE ? result.readerGone : result.stalled) = true;
                break;
            }
            done += static_cast<std::size_t>(wrote);
            result.bytes += static_cast<std::uint64_t>(wrote);
        }
    }
    return result;
}

// When a read failed before opening the pipe, lets its writer's open return
// and its next write fail, so that the writer's thread ends.
void releaseWriter(const std::string& fifo) {
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
    }
}

// Runs `work` in a child process; returns the child's peak resident KiB and
// what `work` found wrong ("" when nothing). The parent stays single-threaded,
// so forking it is safe, and nothing it holds counts in the child's peak.
struct ChildResult {
    long peakKiB = -1;
    std::string failure;
};

ChildResult inChild(const std::function<std::string()>& work) {
    int channel[2];
    if (pipe(channel) != 0) {
        return {-1, "pipe failed"};
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        ::close(channel[0]);
        std::signal(SIGPIPE, SIG_IGN);
        std::string failure;
        try {
            failure = work();
        } catch (const std::exception& e) {
            failure = std::string("exception: ") + e.what();
        }
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const std::string message = std::to_string(usage.ru_maxrss) + "\n" + failure;
        std::size_t done = 0;
        while (done < message.size()) {
            const ssize_t wrote = ::write(channel[1], message.data() + done, message.size() - done);
            if (wrote <= 0) {
                break;
            }
            done += static_cast<std::size_t>(wrote);
        }
        _exit(0);
    }
    ::close(channel[1]);
    std::string message;
    char buffer[4096];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
        message.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || message.empty()) {
        return {-1, "the child process died (status " + std::to_string(status) + ")"};
    }
    const std::size_t lineEnd = message.find('\n');
    return {std::stol(message.substr(0, lineEnd)), message.substr(lineEnd + 1)};
}

// Streams `path` summing every value; "" when rows, lines and sum are right.
std::string streamAndCheck(const std::string& path, unsigned threads, std::uint64_t blocks) {
    csvio::ReadOptions options;
    options.threads = threads;
    std::uint64_t rows = 0;
    std::string wrongLine;
    double sum = 0;
    csvio::forEachRow(path, options, [&](std::int64_t line, const std::vector<double>& values) {
        ++rows;
        if (line != static_cast<std::int64_t>(rows) && wrongLine.empty()) {
            wrongLine = "row " + std::to_string(rows) + " said line " + std::to_string(line);
        }
        for (double value : values) {
            sum += value;
        }
        return true;
    });
    if (!wrongLine.empty()) {
        return wrongLine;
    }
    if (rows != blocks * block().lines) {
        return std::to_string(rows) + " rows instead of " + std::to_string(blocks * block().lines);
    }
    if (sum != expectedSum(blocks)) {
        return "the values differ: sum " + std::to_string(sum) + " instead of " +
               std::to_string(expectedSum(blocks));
    }
    return "";
}

class SlowStream : public ::testing::Test {
protected:
    // One gigabyte file for every test of the suite, written once.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        file_ = dir_->file("large.csv");
        std::ofstream out(file_, std::ios::binary);
        for (std::uint64_t i = 0; i < blocksIn(streamBytes); ++i) {
            out << block().bytes;
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    static void expectWithinBound(const ChildResult& result, const std::string& what) {
        EXPECT_EQ(result.failure, "") << what;
        ASSERT_GT(result.peakKiB, 0) << what;
        std::printf("%s: peak resident %.1f MiB\n", what.c_str(), result.peakKiB / 1024.0);
        EXPECT_LT(result.peakKiB, boundKiB)
            << what << " kept more than 64 MiB resident: " << result.peakKiB / 1024 << " MiB";
    }

    static TempDir* dir_;
    static std::string file_;
};

TempDir* SlowStream::dir_ = nullptr;
std::string SlowStream::file_;

TEST_F(SlowStream, PeakResidentFromARegularFile) {
    for (unsigned threads : {1u, 0u}) {
        const ChildResult result =
            inChild([&] { return streamAndCheck(file_, threads, blocksIn(streamBytes)); });
        expectWithinBound(
            result, "forEachRow over a 1 GiB file, threads = " + std::to_string(threads) + " (" +
                        std::to_string(std::thread::hardware_concurrency()) + " cores)");
    }
}

TEST_F(SlowStream, PeakResidentThroughANamedPipe) {
    const std::string fifo = dir_->file("stream.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (unsigned threads : {1u, 0u}) {
        const ChildResult result = inChild([&] {
            std::thread feeder([&] {
                const int fd = ::open(fifo.c_str(), O_WRONLY);
                feed(fd, blocksIn(streamBytes));
                ::close(fd);
            });
            std::string failure;
            try {
                failure = streamAndCheck(fifo, threads, blocksIn(streamBytes));
            } catch (const std::exception& e) {
                failure = std::string("exception: ") + e.what();
                releaseWriter(fifo);
            }
            feeder.join();
            return failure;
        });
        expectWithinBound(result, "forEachRow over 1 GiB through a named pipe, threads = " +
                                      std::to_string(threads));
    }
}

// Discards what is written to it.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// "1" and ten million commas: one value and ten million cells that yield
// none. The row holds one value; its storage must stay within about twice
// what its values need, and the read within about what the line takes.
TEST_F(SlowStream, LongLineOfEmptyCells) {
    const std::string path = dir_->file("commas.csv");
    constexpr std::size_t commas = 10'000'000;
    writeFile(path, "1" + std::string(commas, ',') + "\n");
    constexpr long lineBoundKiB = 58 * 1024;  // the 60,000 KB of `ulimit -v 60000`

    const auto checkRow = [](const std::vector<std::vector<double>>& rows) -> std::string {
        if (rows.size() != 1 || rows[0].size() != 1 || rows[0][0] != 1) {
            return "the table is not [[1]]";
        }
        if (rows[0].capacity() > 2 * rows[0].size() + 8) {
            return "the row keeps room for " + std::to_string(rows[0].capacity()) + " values";
        }
        return "";
    };
    struct Reader {
        const char* name;
        std::function<std::string()> read;
    };
    const Reader readers[] = {
        {"parse2DCsvFile",
         [&] {
             NullBuffer discard;
             std::streambuf* saved = std::cout.rdbuf(&discard);
             std::string failure;
             try {
                 failure = checkRow(parse2DCsvFile(path));
             } catch (...) {
                 std::cout.rdbuf(saved);
                 throw;
             }
             std::cout.rdbuf(saved);
             return failure;
         }},
        {"readTable, BadCell::Skip, 1 thread",
         [&] {
             csvio::ReadOptions options;
             options.badCell = csvio::BadCell::Skip;
             options.threads = 1;
             return checkRow(csvio::readTable(path, options).rows);
         }},
        {"readTable, BadCell::Skip, all cores",
         [&] {
             csvio::ReadOptions options;
             options.badCell = csvio::BadCell::Skip;
             options.threads = 0;
             return checkRow(csvio::readTable(path, options).rows);
         }},
        {"readTable, BadCell::Skip, all cores, every report counted",
         [&] {
             // The reports pass what a range may hold: they go out as they come.
             csvio::ReadOptions options;
             options.badCell = csvio::BadCell::Skip;
             options.threads = 0;
             std::size_t reports = 0;
             std::int64_t wrongLine = 0;
             options.onBadCell = [&](const csvio::CellReport& report) {
                 ++reports;
                 wrongLine = report.line != 1 ? report.line : wrongLine;
             };
             const std::string failure = checkRow(csvio::readTable(path, options).rows);
             if (!failure.empty()) {
                 return failure;
             }
             if (reports != commas || wrongLine != 0) {
                 return std::to_string(reports) + " reports instead of " + std::to_string(commas) +
                        (wrongLine != 0 ? ", one on a wrong line" : "");
             }
             return std::string();
         }},
        {"forEachRow, BadCell::Skip",
         [&] {
             csvio::ReadOptions options;
             options.badCell = csvio::BadCell::Skip;
             std::vector<std::vector<double>> rows;
             csvio::forEachRow(path, options, [&](std::int64_t, const std::vector<double>& v) {
                 rows.push_back(v);
                 return true;
             });
             return rows.size() == 1 && rows[0].size() == 1 ? "" : "not one row of one value";
         }},
    };
    for (const Reader& reader : readers) {
        const ChildResult result = inChild(reader.read);
        EXPECT_EQ(result.failure, "") << reader.name;
        std::printf("%s over a 10 MB line of commas: peak resident %.1f MiB\n", reader.name,
                    result.peakKiB / 1024.0);
        EXPECT_LT(result.peakKiB, lineBoundKiB)
            << reader.name << ": " << result.peakKiB / 1024 << " MiB resident for a 10 MB line";
    }
}

// Returning false stops the read at once: no row after it, no report past it,
// and the input is released (an endless pipe's writer sees the reader go).
TEST_F(SlowStream, StopsEarly) {
    std::signal(SIGPIPE, SIG_IGN);
    constexpr std::int64_t stopAt = 1000;
    const std::string badCells = dir_->file("bad-cells.csv");
    {
        std::ofstream out(badCells, std::ios::binary);
        for (int i = 0; i < 32; ++i) {
            for (std::size_t start = 0, end; start < block().bytes.size(); start = end + 1) {
                end = block().bytes.find('\n', start);
                out << block().bytes.substr(start, end - start) << ",x\n";
            }
        }
    }
    const std::string fifo = dir_->file("endless.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    struct Source {
        const char* name;
        std::string path;
        unsigned threads;
        bool endless;
    };
    const Source sources[] = {{"endless pipe, 1 thread", fifo, 1, true},
                              {"endless pipe, all cores", fifo, 0, true},
                              {"file with a bad cell a line, 1 thread", badCells, 1, false},
                              {"file with a bad cell a line, all cores", badCells, 0, false}};
    for (const Source& source : sources) {
        SCOPED_TRACE(source.name);
        Feed fed;
        std::thread feeder;
        if (source.endless) {
            feeder = std::thread([&] {
                const int fd = ::open(fifo.c_str(), O_WRONLY);
                fed = feed(fd, ~std::uint64_t{0});
                ::close(fd);
            });
        }
        csvio::ReadOptions options;
        options.threads = source.threads;
        std::vector<std::int64_t> reportLines;
        options.onBadCell = [&](const csvio::CellReport& r) { reportLines.push_back(r.line); };
        std::vector<std::int64_t> rowLines;
        try {
            csvio::forEachRow(source.path, options,
                              [&](std::int64_t line, const std::vector<double>&) {
                                  rowLines.push_back(line);
                                  return line < stopAt;
                              });
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            releaseWriter(fifo);
        }
        if (source.endless) {
            feeder.join();
            EXPECT_TRUE(fed.readerGone) << "the pipe was not closed after the stop";
            EXPECT_FALSE(fed.stalled);
            EXPECT_LT(fed.bytes, std::uint64_t{256} << 20) << "read far past the stop";
        }
        ASSERT_EQ(rowLines.size(), static_cast<std::size_t>(stopAt));
        for (std::int64_t i = 0; i < stopAt; ++i) {
            ASSERT_EQ(rowLines[static_cast<std::size_t>(i)], i + 1);
        }
        if (!source.endless) {
            // One report a line, in order, none past the row that stopped the read.
            ASSERT_GE(reportLines.size(), static_cast<std::size_t>(stopAt - 1));
            ASSERT_LE(reportLines.size(), static_cast<std::size_t>(stopAt));
            for (std::size_t i = 0; i < reportLines.size(); ++i) {
                ASSERT_EQ(reportLines[i], static_cast<std::int64_t>(i) + 1);
            }
        }
    }
}

}  // namespace
