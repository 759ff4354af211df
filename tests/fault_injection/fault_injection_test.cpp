// Reads that fail midway, at every byte of small files: run under the
// failing_read wrapper (LD_PRELOAD, set by CTest), which makes the reads of one
// file deliver the bytes before offset N and then fail with EIO.
//
// - parse2DCsvFile must do what the literal algorithm does over libstdc++'s
//   filebuf: handle every complete line delivered before the failure (its NaN
//   lines printed, a 1e99 in it raising out_of_range), then print "Could not
//   read file" and raise invalid_argument.
// - csvio::readTable (over the path and over an ifstream) and forEachRow must
//   raise ReadError kind Read naming the line of byte N, after the reports and
//   rows of every record that ends before N, and the same on one thread and
//   on several.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "CSVReader.h"
#include "compression_support.h"
#include "csvio/Frame.h"
#include "csvio/MatrixReader.h"
#include "csvio/TableReader.h"
#include "csvio/TableWriter.h"
#include "literal_reader.h"
#include "outcome.h"
#include "parallel_knobs.h"
#include "table_outcome.h"
#include "test_support.h"

namespace {

using namespace csvio_test;

// The wrapper's `variable` set to `value` for the reads of `path`, while it
// lives: the one setting each of the classes below makes.
class WrappedReads {
public:
    WrappedReads(const std::string& path, const char* variable, const std::string& value)
        : variable_(variable) {
        setenv("CSVIO_FAIL_PATH", path.c_str(), 1);
        setenv(variable, value.c_str(), 1);
    }
    ~WrappedReads() {
        unsetenv("CSVIO_FAIL_PATH");
        unsetenv(variable_);
    }
    WrappedReads(const WrappedReads&) = delete;
    WrappedReads& operator=(const WrappedReads&) = delete;

private:
    const char* variable_;
};

// Reads of `path` fail from byte `at` on, while it lives.
class FailingReads : WrappedReads {
public:
    FailingReads(const std::string& path, std::uint64_t at)
        : WrappedReads(path, "CSVIO_FAIL_AT", std::to_string(at)) {}
};

struct Case {
    const char* name;
    std::string bytes;
};

std::string longFile() {
    std::string bytes;
    for (int line = 1; bytes.size() < 40'000; ++line) {
        bytes += line % 7 == 0    ? "x" + std::to_string(line) + ",2.5,,4\n"
                 : line % 11 == 0 ? "#comment " + std::to_string(line) + "\n"
                 : line % 13 == 0 ? "\n"
                                  : std::to_string(line) + ",0.125,-3e5,1e-7\n";
    }
    return bytes + "last,1";
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"bad_cells", "1,2,3\nx,4\n#c,y\n5,,6\n7,z\n"},
        {"1e99", "1,2\nbad\n3,1e99\n4,q\n5\n"},
        {"comments", "#x\n1\n# y,z\n\nw\n#\n2,v\n"},
        {"crlf", "1,2\r\na,3\r\n\r\n4,b\r\n"},
        {"no_final_line_feed", "1,a\n2,b\nc,3"},
        {"quoted_line_breaks", "\"a\nb\",1\n2,\"x,\"\"y\"\n\"3\"\n"},
        {"long", longFile()},
    };
    return all;
}

// Every failure offset of a small file; of the long one, those around the
// usual buffer sizes and a sample of the rest.
std::vector<std::size_t> failureOffsets(const std::string& bytes) {
    if (bytes.size() < 1000) {
        std::vector<std::size_t> all(bytes.size());
        for (std::size_t i = 0; i < all.size(); ++i) {
            all[i] = i;
        }
        return all;
    }
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < bytes.size(); i += 61) {
        offsets.push_back(i);
    }
    for (std::size_t block : {512u, 4096u, 8191u, 8192u}) {
        for (std::size_t edge = block; edge < bytes.size(); edge += block) {
            for (std::size_t i = edge - 3; i <= edge + 3 && i < bytes.size(); ++i) {
                offsets.push_back(i);
            }
        }
    }
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    return offsets;
}

bool wrapperLoaded(const std::string& path) {
    writeFile(path, "abcdef\n");
    const FailingReads failing(path, 2);
    const int fd = ::open(path.c_str(), O_RDONLY);
    char buffer[16];
    const bool readWorks = ::read(fd, buffer, sizeof buffer) == 2 &&
                           ::read(fd, buffer, sizeof buffer) == -1 && errno == EIO;
    const bool preadWorks = ::pread(fd, buffer, sizeof buffer, 1) == 1 &&
                            ::pread(fd, buffer, sizeof buffer, 2) == -1 && errno == EIO &&
                            ::pread(fd, buffer, sizeof buffer, 7) == 0;
    ::lseek(fd, 0, SEEK_SET);
    iovec vectors[2] = {{buffer, 1}, {buffer + 1, 8}};
    const bool readvWorks = ::readv(fd, vectors, 2) == 2 && ::readv(fd, vectors, 2) == -1;
    ::close(fd);
    return readWorks && preadWorks && readvWorks;
}

// A test that needs the wrapper loaded, with a folder of its own.
template <typename Test>
class UnderTheWrapper : public Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(wrapperLoaded(dir_.file("probe")))
            << "reads do not fail where asked: run this program under LD_PRELOAD=<build>/tests/"
               "libcsvio_failing_read.so (ctest sets it)";
    }
    TempDir dir_;
};

class FaultInjection : public UnderTheWrapper<::testing::TestWithParam<Case>> {
protected:
    std::string write(const Case& c) {
        const std::string path = dir_.file(c.name + std::string(".csv"));
        writeFile(path, c.bytes);
        return path;
    }
};

TEST_P(FaultInjection, Parse2DCsvFileDoesWhatTheLiteralAlgorithmDoes) {
    const Case& c = GetParam();
    const std::string path = write(c);
    int differ = 0;
    const std::vector<std::size_t> offsets = failureOffsets(c.bytes);
    for (std::size_t at : offsets) {
        const FailingReads failing(path, at);
        const Outcome literal = runReader(csvio_test::literalParse2DCsvFile, path);
        const Outcome fast = runReader(parse2DCsvFile, path);
        ASSERT_TRUE(literal.err == "Could not read file " + path + "\n" ||
                    literal.exception.rfind("out_of_range", 0) == 0)
            << c.name << " failing at " << at << ": the literal algorithm did not fail\n"
            << describe(literal);
        if (fast != literal && ++differ <= 3) {
            ADD_FAILURE() << c.name << ": reads failing from byte " << at << "\nparse2DCsvFile:\n"
                          << describe(fast) << "literal:\n"
                          << describe(literal);
        }
    }
    EXPECT_EQ(differ, 0) << c.name << ": " << differ << " of " << offsets.size()
                         << " failure offsets differ";
}

// What the rules give for a file: its records, and for each cell where it ends.
struct Cell {
    std::uint64_t offset = 0;
    std::uint64_t end = 0;  // offset of the delimiter or line feed after it, or the file's size
};
struct Record {
    std::uint64_t end = 0;  // offset of its line feed, or the file's size
    std::vector<Cell> cells;
};

// The default options' records: ',' between cells, '#' comment lines, '"'
// quotes, empty lines (CR LF included) yield none.
std::vector<Record> records(const std::string& bytes) {
    std::vector<Record> all;
    std::size_t i = 0;
    const std::size_t size = bytes.size();
    while (i < size) {
        if (bytes[i] == '#') {
            const std::size_t lineFeed = bytes.find('\n', i);
            i = lineFeed == std::string::npos ? size : lineFeed + 1;
            continue;
        }
        if (bytes[i] == '\n' || (bytes[i] == '\r' && (i + 1 == size || bytes[i + 1] == '\n'))) {
            i += bytes[i] == '\n' ? 1 : 2;
            continue;
        }
        Record record;
        for (;;) {
            Cell cell{i, i};
            bool quoted = i < size && bytes[i] == '"';
            std::size_t j = quoted ? i + 1 : i;
            while (j < size) {
                if (quoted) {
                    if (bytes[j] == '"') {
                        if (j + 1 < size && bytes[j + 1] == '"') {
                            j += 2;
                            continue;
                        }
                        quoted = false;
                    }
                    ++j;
                    continue;
                }
                if (bytes[j] == ',' || bytes[j] == '\n') {
                    break;
                }
                ++j;
            }
            cell.end = j;
            record.cells.push_back(cell);
            if (j < size && bytes[j] == ',') {
                i = j + 1;
                continue;
            }
            record.end = j;
            i = j + 1;
            break;
        }
        all.push_back(record);
    }
    return all;
}

struct Report {
    std::int64_t line;
    std::size_t column;
    std::uint64_t offset;
    std::string text;
    csvio::CellReport::Reason reason;
    std::uint64_t valueBits;
    bool operator==(const Report& o) const {
        return line == o.line && column == o.column && offset == o.offset && text == o.text &&
               reason == o.reason && valueBits == o.valueBits;
    }
};

std::uint64_t bitsOf(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

struct Read {
    std::vector<Report> reports;
    std::vector<std::int64_t> rowLines;  // forEachRow only
    std::vector<std::vector<std::uint64_t>> rows;
    std::string error;  // "" or a description of the exception
    std::optional<csvio::ReadError> readError;
    bool operator==(const Read& o) const {
        return reports == o.reports && rowLines == o.rowLines && rows == o.rows && error == o.error;
    }
    bool operator!=(const Read& o) const { return !(*this == o); }
};

std::string describe(const csvio::ReadError& e) {
    std::ostringstream text;
    text << "ReadError kind " << static_cast<int>(e.kind()) << " line " << e.line() << " column "
         << (e.column() ? std::to_string(*e.column()) : "none") << " errno " << e.systemError()
         << ": " << e.what();
    return text.str();
}

std::string describe(const Read& read) {
    std::ostringstream text;
    text << "reports:";
    for (const Report& r : read.reports) {
        text << " (line " << r.line << " column " << r.column << " offset " << r.offset << " \""
             << r.text << "\")";
    }
    text << "\nrows: " << read.rows.size() << "\nerror: " << read.error << '\n';
    return text.str();
}

// readTable over the path, forEachRow over the path, readTable over an ifstream.
enum class Entry { Table, Rows, Istream };

Read readWith(Entry entry, const std::string& path, csvio::ReadOptions options) {
    Read read;
    options.onBadCell = [&](const csvio::CellReport& r) {
        read.reports.push_back({r.line, r.column, r.offset, r.text, r.reason, bitsOf(r.value)});
    };
    try {
        if (entry == Entry::Table) {
            read.rows = tableBits(csvio::readTable(path, options).rows);
        } else if (entry == Entry::Istream) {
            std::ifstream in(path, std::ios::binary);
            read.rows = tableBits(csvio::readTable(in, options).rows);
        } else {
            csvio::forEachRow(path, options, [&](std::int64_t line, const std::vector<double>& v) {
                read.rowLines.push_back(line);
                read.rows.push_back(tableBits({v})[0]);
                return true;
            });
        }
    } catch (const csvio::ReadError& e) {
        read.error = describe(e);
        read.readError = e;
    } catch (const std::exception& e) {
        read.error = exceptionText(e);
    }
    return read;
}

// readMatrix over the path with nobody listening: the rows as a table.
Read readMatrixOf(const std::string& path, const csvio::ReadOptions& options) {
    Read read;
    try {
        const csvio::Matrix matrix = csvio::readMatrix(path, options);
        std::vector<std::vector<double>> rows;
        for (std::size_t r = 0; r < matrix.rows(); ++r) {
            rows.emplace_back(matrix.row(r).begin(), matrix.row(r).end());
        }
        read.rows = tableBits(rows);
    } catch (const csvio::ReadError& e) {
        read.error = describe(e);
    } catch (const std::exception& e) {
        read.error = exceptionText(e);
    }
    return read;
}

std::int64_t lineOf(const std::string& bytes, std::size_t at) {
    return 1 + std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at), '\n');
}

// The read again on 4 threads, in ranges of a few bytes (a small input) or of
// 100 and 4096 bytes: the same read exactly as `one`, on one thread.
template <typename ReadOnThreads>
void expectSameOnFourThreads(bool small, const Read& one, ReadOnThreads readOn) {
    for (std::size_t chunk :
         small ? std::vector<std::size_t>{3, 7, 64} : std::vector<std::size_t>{100, 4096}) {
        const ChunkBytes cut(chunk);
        const Read several = readOn(4U);
        if (several != one) {
            ADD_FAILURE() << "4 threads, chunks of " << chunk
                          << " bytes, differ from 1 thread\n1 thread:\n"
                          << describe(one) << "4 threads:\n"
                          << describe(several);
        }
    }
}

// Checks one read failing at `at` against the intact read of the same file.
void checkFailedRead(const std::string& bytes, const std::string& path, std::size_t at,
                     const Read& whole, Entry entry, const Read& failed) {
    // Under OutOfRange::Fail the first out-of-range cell ends the read.
    Read intact = whole;
    const auto firstOutOfRange = std::find_if(
        intact.reports.begin(), intact.reports.end(),
        [](const Report& r) { return r.reason == csvio::CellReport::Reason::OutOfRange; });
    if (firstOutOfRange != intact.reports.end()) {
        intact.reports.erase(firstOutOfRange + 1, intact.reports.end());
    }
    const std::vector<Record> all = records(bytes);
    std::size_t completeRecords = 0;
    while (completeRecords < all.size() && all[completeRecords].end < at) {
        ++completeRecords;
    }
    // Reports of cells in complete records must come; those of the record cut
    // by the failure may, for the cells whose delimiter arrived.
    std::size_t required = 0;
    std::size_t allowed = 0;
    for (const Report& report : intact.reports) {
        const auto record = std::find_if(all.begin(), all.end(),
                                         [&](const Record& r) { return r.end >= report.offset; });
        ASSERT_NE(record, all.end());
        const auto index = static_cast<std::size_t>(record - all.begin());
        if (index < completeRecords) {
            ++required;
            ++allowed;
        } else if (index == completeRecords && report.column < record->cells.size() &&
                   record->cells[report.column].end < at &&
                   bytes[record->cells[report.column].end] == ',') {
            ++allowed;
        }
    }
    const std::string where = "failing from byte " + std::to_string(at) + "\nintact:\n" +
                              describe(intact) + "failed:\n" + describe(failed);
    ASSERT_GE(failed.reports.size(), required) << "reports before the failure lost, " << where;
    ASSERT_LE(failed.reports.size(), allowed) << "reports past the failure, " << where;
    ASSERT_TRUE(std::equal(failed.reports.begin(), failed.reports.end(), intact.reports.begin()))
        << "reports differ from the intact read's, " << where;
    ASSERT_TRUE(failed.readError.has_value()) << "no ReadError, " << where;
    const csvio::ReadError& error = *failed.readError;

    const auto outOfRange = std::find_if(
        failed.reports.begin(), failed.reports.end(),
        [](const Report& r) { return r.reason == csvio::CellReport::Reason::OutOfRange; });
    if (outOfRange != failed.reports.end()) {
        // Reported under OutOfRange::Fail: that cell stops the read, nothing after it.
        EXPECT_EQ(error.kind(), csvio::ReadError::Kind::OutOfRange) << where;
        EXPECT_EQ(error.line(), outOfRange->line) << where;
        EXPECT_EQ(error.column(), outOfRange->column) << where;
        EXPECT_EQ(outOfRange + 1, failed.reports.end()) << where;
    } else {
        EXPECT_EQ(error.kind(), csvio::ReadError::Kind::Read) << where;
        EXPECT_EQ(error.line(), lineOf(bytes, at)) << where;
        if (entry != Entry::Istream) {  // a stream tells neither its path nor errno
            EXPECT_EQ(error.systemError(), EIO) << where;
            EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << where;
            EXPECT_NE(std::string(error.what()).find(std::strerror(EIO)), std::string::npos)
                << where;
        }
    }
    if (entry == Entry::Rows) {
        // Rows come only for complete records, and all of them do (unless a
        // range error stopped the read first).
        std::size_t rows = completeRecords;
        if (outOfRange != failed.reports.end()) {
            rows = static_cast<std::size_t>(
                std::find_if(all.begin(), all.end(),
                             [&](const Record& r) { return r.end >= outOfRange->offset; }) -
                all.begin());
        }
        ASSERT_EQ(failed.rows.size(), rows) << where;
        ASSERT_LE(rows, intact.rows.size()) << where;
        EXPECT_TRUE(std::equal(failed.rows.begin(), failed.rows.end(), intact.rows.begin()))
            << where;
        EXPECT_TRUE(
            std::equal(failed.rowLines.begin(), failed.rowLines.end(), intact.rowLines.begin()))
            << where;
    } else {
        EXPECT_TRUE(failed.rows.empty()) << "a partial table, " << where;
    }
}

struct Setting {
    const char* name;
    csvio::Precision precision;
};

// Stops at the first failing offset of each file: one minimal input shows the fault.
TEST_P(FaultInjection, ConfigurableReaderNamesTheFailingLine) {
    const Setting settings[] = {{"Double", csvio::Precision::Double},
                                {"Single", csvio::Precision::Single}};
    const Case& c = GetParam();
    const std::string path = write(c);
    const bool small = c.bytes.size() < 1000;
    for (const Setting& setting : settings) {
        for (const Entry entry : {Entry::Table, Entry::Rows, Entry::Istream}) {
            csvio::ReadOptions options;
            options.precision = setting.precision;
            options.threads = 1;
            // Saturate only for the intact read: it lists every report.
            csvio::ReadOptions all = options;
            all.outOfRange = csvio::OutOfRange::Saturate;
            const Read intact = readWith(entry, path, all);
            ASSERT_EQ(intact.error, "") << c.name << " read intact";

            for (std::size_t at : failureOffsets(c.bytes)) {
                SCOPED_TRACE(std::string(c.name) + " " + setting.name +
                             (entry == Entry::Table  ? " readTable"
                              : entry == Entry::Rows ? " forEachRow"
                                                     : " readTable(istream)") +
                             ", reads failing from byte " + std::to_string(at));
                const FailingReads failing(path, at);
                const Read one = readWith(entry, path, options);
                checkFailedRead(c.bytes, path, at, intact, entry, one);
                expectSameOnFourThreads(small, one, [&](unsigned threads) {
                    csvio::ReadOptions threaded = options;
                    threaded.threads = threads;
                    return readWith(entry, path, threaded);
                });
                if (HasFailure()) {
                    return;
                }
            }
        }
        // A matrix read on several threads meets the failure as one thread does.
        for (std::size_t at : failureOffsets(c.bytes)) {
            SCOPED_TRACE(std::string(c.name) + " " + setting.name +
                         " readMatrix, reads failing from byte " + std::to_string(at));
            const FailingReads failing(path, at);
            csvio::ReadOptions options;
            options.precision = setting.precision;
            options.threads = 1;
            const Read one = readMatrixOf(path, options);
            expectSameOnFourThreads(small, one, [&](unsigned threads) {
                csvio::ReadOptions threaded = options;
                threaded.threads = threads;
                return readMatrixOf(path, threaded);
            });
            if (HasFailure()) {
                return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, FaultInjection, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// Reads of `path` find its end at byte `at`, as if it was cut there after it
// was opened, while it lives.
class CutFile : WrappedReads {
public:
    CutFile(const std::string& path, std::uint64_t at)
        : WrappedReads(path, "CSVIO_END_AT", std::to_string(at)) {}
};

// Every reader by path, and what it read as text.
struct PathReader {
    const char* name;
    std::function<std::string(const std::string& path, const csvio::ReadOptions& options)> read;
};

const std::vector<PathReader>& pathReaders() {
    static const std::vector<PathReader> readers = {
        {"readTable",
         [](const std::string& path, const csvio::ReadOptions& o) {
             return tableText(csvio::readTable(path, o));
         }},
        {"forEachRow",
         [](const std::string& path, const csvio::ReadOptions& o) {
             std::string text;
             csvio::forEachRow(path, o, [&](std::int64_t line, const std::vector<double>& row) {
                 text += std::to_string(line) + ": " + rowsText({row});
                 return true;
             });
             return text;
         }},
        {"forEachRecord",
         [](const std::string& path, const csvio::ReadOptions& o) {
             std::string text;
             csvio::forEachRecord(
                 path, o, [&](std::int64_t line, const std::vector<std::string_view>& cells) {
                     text += std::to_string(line) + ":";
                     for (const std::string_view cell : cells) {
                         text += std::string(cell) + '|';
                     }
                     text += '\n';
                     return true;
                 });
             return text;
         }},
        {"readMatrix",
         [](const std::string& path, const csvio::ReadOptions& o) {
             const csvio::Matrix matrix = csvio::readMatrix(path, o);
             std::vector<std::vector<double>> rows;
             for (std::size_t r = 0; r < matrix.rows(); ++r) {
                 const double* row = matrix.data() + r * matrix.cols();
                 rows.emplace_back(row, row + matrix.cols());
             }
             return rowsText(rows);
         }},
        {"readFrame",
         [](const std::string& path, const csvio::ReadOptions& o) {
             const std::string copy = path + ".frame.csv";
             csvio::writeTable(copy, csvio::readFrame(path, o));
             return readFile(copy);
         }},
        {"readRange, second half",
         [](const std::string& path, const csvio::ReadOptions& o) {
             return tableText(csvio::readRange(path, 20'000, 1U << 30, o));
         }},
    };
    return readers;
}

template <typename Read>
std::optional<csvio::ReadError> errorOf(Read&& read) {
    try {
        read();
    } catch (const csvio::ReadError& error) {
        return error;
    }
    return std::nullopt;
}

class ShortReads : public UnderTheWrapper<::testing::Test> {};

// A file that ends before the size it had when it was opened was cut while
// it was read: every reader says so, on every thread count, instead of
// returning the rows before the cut.
TEST_F(ShortReads, AFileCutWhileReadIsAnErrorForEveryReader) {
    const std::string bytes = longFile();
    const std::string path = dir_.file("cut.csv");
    writeFile(path, bytes);
    for (const PathReader& reader : pathReaders()) {
        for (const std::uint64_t at :
             {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{4095},
              std::uint64_t{bytes.size() / 2}, std::uint64_t{bytes.size() - 1}}) {
            for (const unsigned threads : {1U, 4U}) {
                const ChunkBytes ranges(threads == 1 ? 0 : 997);
                csvio::ReadOptions options;
                options.threads = threads;
                const CutFile cut(path, at);
                const std::optional<csvio::ReadError> error =
                    errorOf([&] { reader.read(path, options); });
                const std::string what = std::string(reader.name) + ", cut at " +
                                         std::to_string(at) + ", " + std::to_string(threads) +
                                         " threads";
                ASSERT_TRUE(error.has_value()) << what << ": no error";
                EXPECT_EQ(error->kind(), csvio::ReadError::Kind::Read) << what;
                EXPECT_NE(std::string(error->what()).find("the file changed while it was read"),
                          std::string::npos)
                    << what << ": " << error->what();
            }
        }
    }
}

// A read that fails is reported at the line of the failing byte, whatever
// the thread count, by every reader.
TEST_F(ShortReads, AFailedReadNamesItsLineOnEveryThreadCount) {
    const std::string bytes = longFile();
    const std::string path = dir_.file("failing.csv");
    writeFile(path, bytes);
    for (const PathReader& reader : pathReaders()) {
        for (const std::uint64_t at :
             {std::uint64_t{0}, std::uint64_t{4097}, std::uint64_t{bytes.size() / 2},
              std::uint64_t{bytes.size() - 2}}) {
            for (const unsigned threads : {1U, 4U}) {
                const ChunkBytes ranges(threads == 1 ? 0 : 997);
                csvio::ReadOptions options;
                options.threads = threads;
                const FailingReads failing(path, at);
                const std::optional<csvio::ReadError> error =
                    errorOf([&] { reader.read(path, options); });
                const std::string what = std::string(reader.name) + ", failing at " +
                                         std::to_string(at) + ", " + std::to_string(threads) +
                                         " threads";
                ASSERT_TRUE(error.has_value()) << what << ": no error";
                EXPECT_EQ(error->kind(), csvio::ReadError::Kind::Read) << what;
                EXPECT_EQ(error->systemError(), EIO) << what << ": " << error->what();
                if (std::string(reader.name).rfind("readRange", 0) != 0) {  // its own lines
                    EXPECT_EQ(error->line(), lineOf(bytes, at)) << what << ": " << error->what();
                }
            }
        }
    }
}

// The same in a file of many ranges of the default size.
TEST_F(ShortReads, AFailedReadInALargeFileNamesItsLineOnEveryThreadCount) {
    std::string bytes;
    for (int line = 0; bytes.size() < (std::size_t{24} << 20); ++line) {
        bytes += std::to_string(line) + ",0.125,-3e5,1e-7\n";
    }
    const std::string path = dir_.file("large.csv");
    writeFile(path, bytes);
    for (const PathReader& reader : pathReaders()) {
        if (std::string(reader.name).rfind("readRange", 0) == 0) {
            continue;
        }
        for (const std::uint64_t at : {bytes.size() / 7, bytes.size() * 3 / 4}) {
            for (const unsigned threads : {1U, 4U}) {
                csvio::ReadOptions options;
                options.threads = threads;
                const FailingReads failing(path, at);
                const std::optional<csvio::ReadError> error =
                    errorOf([&] { reader.read(path, options); });
                const std::string what = std::string(reader.name) + ", failing at " +
                                         std::to_string(at) + ", " + std::to_string(threads) +
                                         " threads";
                ASSERT_TRUE(error.has_value()) << what << ": no error";
                EXPECT_EQ(error->systemError(), EIO) << what << ": " << error->what();
                EXPECT_EQ(error->line(), lineOf(bytes, at)) << what << ": " << error->what();
            }
        }
    }
    // Compressed, the failure is met where the text stops: the same line on
    // every thread count.
    const csvio::Table table = csvio::readTable(path);
    for (const csvio::Compression codec : {csvio::Compression::Gzip, csvio::Compression::Zstd}) {
        const std::string packed = dir_.file("large.data");
        csvio::WriteOptions options;
        options.compression = codec;
        try {
            csvio::writeTable(packed, table.rows, options);
        } catch (const std::invalid_argument&) {
            continue;  // not in this build
        }
        const std::uint64_t size = std::filesystem::file_size(packed);
        for (const PathReader& reader : pathReaders()) {
            if (std::string(reader.name).rfind("readRange", 0) == 0) {
                continue;
            }
            for (const std::uint64_t at : {size / 7, size * 3 / 4}) {
                const FailingReads failing(packed, at);
                std::int64_t lines[2] = {};
                for (const unsigned threads : {1U, 4U}) {
                    csvio::ReadOptions read;
                    read.threads = threads;
                    const std::optional<csvio::ReadError> error =
                        errorOf([&] { reader.read(packed, read); });
                    ASSERT_TRUE(error.has_value()) << reader.name << " " << threads;
                    lines[threads == 1 ? 0 : 1] = error->line();
                }
                EXPECT_EQ(lines[0], lines[1]) << reader.name << ", compressed, failing at " << at;
                EXPECT_GT(lines[0], 1) << reader.name;
            }
        }
    }
}

// Reads of `path` fail once `variable`'s count runs out (the calls or the
// bytes counted by the wrapper from now on), while it lives.
class CountedFailures : WrappedReads {
public:
    // The counts start again once the variable is set, before any read.
    CountedFailures(const std::string& path, const char* variable, long long count)
        : WrappedReads(path, variable, std::to_string(count)) {
        restart();
    }

    static void restart() { call<void>("csvio_failing_read_restart"); }
    static long long firstFailure() { return call<long long>("csvio_failing_read_first_failure"); }
    static long long calls() { return call<long long>("csvio_failing_read_calls"); }

private:
    template <typename Result>
    static Result call(const char* name) {
        const auto function = reinterpret_cast<Result (*)()>(dlsym(RTLD_DEFAULT, name));
        if (function == nullptr) {
            throw std::logic_error(std::string("the failing-read wrapper has no ") + name);
        }
        return function();
    }
};

// A failure that comes after some reads, whatever their offsets: from the
// given share of the calls of an intact read on, or once the given share of
// the bytes it reads were read (on several threads, every byte twice: once
// to plan the ranges, once to parse them). The shares put the failure in the
// middle of the plan's reads or of the parses', where the first range is
// long read.
struct CountedFailure {
    const char* name;
    const char* variable;
    double share;
};

// A read of a file of several ranges that fails after many good reads is
// reported where it failed, not at the line where the read started: on one
// thread the line of the failing read's first byte, on several a line past
// the first and no later than that one (the threads read other places at the
// same time), also when the parallel read re-reads on one thread after a
// failure in its first pass.
TEST_F(ShortReads, AReadThatFailsAfterGoodReadsNamesTheLineWhereItFailed) {
    std::string bytes;
    for (int line = 0; bytes.size() < (std::size_t{8} << 20); ++line) {
        bytes += std::to_string(line) + ",0.125,-3e5,1e-7\n";
    }
    const std::string path = dir_.file("failing_later.csv");
    writeFile(path, bytes);
    const std::vector<CountedFailure> failures = {
        {"from a third of the calls", "CSVIO_FAIL_FROM_CALL", 1.0 / 3},
        {"from three quarters of the calls", "CSVIO_FAIL_FROM_CALL", 0.75},
        {"after two fifths of the bytes", "CSVIO_FAIL_AFTER_BYTES", 0.4},
        {"after three quarters of the bytes", "CSVIO_FAIL_AFTER_BYTES", 0.75},
    };
    for (const PathReader& reader : pathReaders()) {
        const std::string name = reader.name;
        if (name != "readTable" && name != "readMatrix" && name != "readFrame" &&
            name != "forEachRow") {
            continue;
        }
        for (const unsigned threads : {1U, 4U}) {
            csvio::ReadOptions options;
            options.threads = threads;
            // The calls and the bytes of an intact read on this thread count.
            long long calls = 0;
            {
                const CountedFailures counting(path, "CSVIO_FAIL_FROM_CALL", 1LL << 60);
                reader.read(path, options);
                calls = CountedFailures::calls();
            }
            const long long totals[] = {
                calls, static_cast<long long>(bytes.size()) * (threads == 1 ? 1 : 2)};
            for (const CountedFailure& failure : failures) {
                const bool byCalls = std::string(failure.variable) == "CSVIO_FAIL_FROM_CALL";
                const auto count = static_cast<long long>(
                    static_cast<double>(totals[byCalls ? 0 : 1]) * failure.share);
                const std::string what = name + ", reads failing " + failure.name + ", " +
                                         std::to_string(threads) + " threads";
                // On several threads, a thread that started late may make
                // the first read of the first range only once the reads fail:
                // line 1 is then where they failed first. Another try then
                // finds it read in time.
                for (int attempt = 0; attempt < 4; ++attempt) {
                    const CountedFailures failing(path, failure.variable, std::max(count, 2LL));
                    const std::optional<csvio::ReadError> error =
                        errorOf([&] { reader.read(path, options); });
                    ASSERT_TRUE(error.has_value()) << what << ": no error";
                    const long long first = CountedFailures::firstFailure();
                    ASSERT_GE(first, 0) << what;
                    EXPECT_EQ(error->kind(), csvio::ReadError::Kind::Read) << what;
                    EXPECT_EQ(error->systemError(), EIO) << what << ": " << error->what();
                    const std::int64_t failedLine = lineOf(bytes, static_cast<std::size_t>(first));
                    if (threads == 1) {
                        EXPECT_EQ(error->line(), failedLine) << what << ": " << error->what();
                        break;
                    }
                    EXPECT_LE(error->line(), failedLine) << what << ": " << error->what();
                    if (error->line() > 1 || attempt == 3) {
                        EXPECT_GT(error->line(), 1) << what << ": " << error->what();
                        break;
                    }
                }
            }
        }
    }
}

// Reads of `path` find the bytes of `growth` appended to it at their first
// call, as a writer that appends to it right after it was opened makes them,
// while it lives.
class GrowingFile : WrappedReads {
public:
    GrowingFile(const std::string& path, const std::string& growth)
        : WrappedReads(path, "CSVIO_GROW_FROM", growth) {
        CountedFailures::restart();
    }
};

// A regular file that grows while it is read is read as large as it was when
// it was opened, by every reader on every thread count, compressed or not:
// the bytes that come after the open are not read, and a last record that
// they continue ends where the file ended then, as a read of the file before
// it grew gives it. (A pipe has no size: it is read to its end.)
TEST_F(ShortReads, AFileThatGrowsWhileReadIsReadAsLargeAsItWasOpened) {
    std::string text = "a,b\n";
    for (int line = 0; text.size() < 40'000; ++line) {
        text += std::to_string(line) + "," + std::to_string(line % 97) + ".5\n";
    }
    text += "7,8";  // no line feed: the growth continues this record
    const std::string growth = "9\n10,11\n";
    struct Form {
        const char* name;
        std::function<std::string(const std::string&)> bytes;
    };
    std::vector<Form> forms = {{"plain", [](const std::string& plain) { return plain; }}};
    for (const TestCodec codec : {TestCodec::Gzip, TestCodec::Zstd}) {
        if (testCodecBuilt(codec)) {
            // The growth is a member or frame of its own, as `cat more.gz >> file.gz` makes.
            forms.push_back({nameOf(codec), [codec](const std::string& plain) {
                                 return compressed(codec, plain);
                             }});
        }
    }
    const auto ending = [](const std::string& read) {
        return read.substr(read.size() - std::min<std::size_t>(read.size(), 120));
    };
    const std::string path = dir_.file("growing.data");
    const std::string more = dir_.file("growth.data");
    for (const Form& form : forms) {
        const std::string bytes = form.bytes(text);
        writeFile(more, form.bytes(growth));
        for (const PathReader& reader : pathReaders()) {
            for (const unsigned threads : {1U, 4U}) {
                const ChunkBytes ranges(threads == 1 ? 0 : 997);
                csvio::ReadOptions options;
                options.header = true;
                options.threads = threads;
                const std::string what = std::string(reader.name) + ", " + form.name + ", " +
                                         std::to_string(threads) + " threads";
                writeFile(path, bytes);
                const std::string asOpened = reader.read(path, options);
                std::string read;
                {
                    const GrowingFile growing(path, more);
                    read = reader.read(path, options);
                }
                EXPECT_GT(std::filesystem::file_size(path), bytes.size()) << what << ": no growth";
                EXPECT_TRUE(read == asOpened) << what << ": read, at its end,\n"
                                              << ending(read) << "\ninstead of\n"
                                              << ending(asOpened);
            }
        }
    }
}

}  // namespace
