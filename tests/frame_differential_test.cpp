// readFrame against the reference reader over generated files with every
// type, missing markers, leading zeros, int64, date and timestamp edges, and
// types that change late in large files, on one thread and on several with
// small ranges, from a text, a stream and a path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "csvio/Frame.h"
#include "frame/FrameReader.h"
#include "frame_outcome.h"
#include "parallel_knobs.h"
#include "reference_frame_reader.h"
#include "test_support.h"

namespace {

using csvio::ColumnType;
using csvio_test::expectSameOutcome;
using csvio_test::libraryFrame;

// The test-only range length, restored when the guard goes.
class RangeBytes {
public:
    explicit RangeBytes(std::size_t bytes) { csvio::detail::setFrameRangeBytesForTesting(bytes); }
    ~RangeBytes() { csvio::detail::setFrameRangeBytesForTesting(0); }
    RangeBytes(const RangeBytes&) = delete;
    RangeBytes& operator=(const RangeBytes&) = delete;
};

// The test-only room for rows in the 8-byte columns, restored when the
// guard goes.
class RowRoom {
public:
    explicit RowRoom(int skew) { csvio::detail::setFrameRowRoomForTesting(skew); }
    ~RowRoom() { csvio::detail::setFrameRowRoomForTesting(0); }
    RowRoom(const RowRoom&) = delete;
    RowRoom& operator=(const RowRoom&) = delete;
};

int scale() {
    const char* value = std::getenv("CSVIO_DIFFERENTIAL_SCALE");
    return value != nullptr ? std::max(1, std::atoi(value)) : 1;
}

// Cells of one kind, with now and then one of another kind or an edge.
class CellMaker {
public:
    explicit CellMaker(std::uint64_t seed) : random_(seed) {}

    std::string cell(int kind) {
        if (chance(0.05)) {
            return pick(missing_);
        }
        if (chance(0.01)) {
            return pick(odd_);
        }
        switch (kind) {
            case 0: return pick({"true", "false", "True", "FALSE", "TRUE", "False"});
            case 1: return integer();
            case 2: return chance(0.3) ? integer() : decimal();
            case 3: return date();
            case 4: return timestamp();
            default: return text();
        }
    }

    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

private:
    std::string pick(const std::vector<std::string>& from) {
        return from[static_cast<std::size_t>(below(static_cast<int>(from.size())))];
    }
    std::string integer() {
        if (chance(0.05)) {
            return pick({"9223372036854775807", "-9223372036854775808", "0", "-1", "+5"});
        }
        return std::to_string(
            std::uniform_int_distribution<std::int64_t>(-100000, 100000)(random_));
    }
    std::string decimal() {
        if (chance(0.05)) {
            return pick({"nan", "inf", "-inf", "-0", "0.5", "1e300", "4.9e-324", " 2.5", "0x1p3",
                         "1.7976931348623157e308"});
        }
        return std::to_string(std::uniform_real_distribution<double>(-1e6, 1e6)(random_));
    }
    std::string twoDigits(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }
    std::string date() {
        if (chance(0.05)) {
            return pick({"2000-02-29", "1970-01-01", "0000-01-01", "9999-12-31", "1969-12-31"});
        }
        return std::to_string(1900 + below(300)) + "-" + twoDigits(1 + below(12)) + "-" +
               twoDigits(1 + below(28));
    }
    std::string timestamp() {
        if (chance(0.05)) {
            return pick({"2262-04-11T23:47:16.854775807Z", "1677-09-21T00:12:43.145224192Z",
                         "1970-01-01 00:00", "2023-06-30T23:59:59.999999999+14:00",
                         "2000-01-01T00:00-0130"});
        }
        std::string text = std::to_string(1700 + below(500)) + "-" + twoDigits(1 + below(12)) +
                           "-" + twoDigits(1 + below(28)) + (chance(0.5) ? "T" : " ") +
                           twoDigits(below(24)) + ":" + twoDigits(below(60));
        if (chance(0.7)) {
            text += ":" + twoDigits(below(60));
            if (chance(0.5)) {
                text += "." + std::to_string(below(1000000));
            }
        }
        return text + pick({"", "", "Z", "+01:00", "-0530"});
    }
    std::string text() {
        return pick({"abc", "x y", "\"a,b\"", "\"line\nbreak\"", "\"q\"\"uote\"", "007", "\"\"",
                     "\"NA\"", "zip 01234", "#hash", "1.2.3"});
    }

    std::mt19937_64 random_;
    const std::vector<std::string> missing_ = {"",     "NA",   "N/A",  "n/a",
                                               "#N/A", "NULL", "null", "None"};
    const std::vector<std::string> odd_ = {"007",
                                           "-01",
                                           "00.5",
                                           "18446744073709551616",
                                           "1e999",
                                           "2023-02-29",
                                           "2023-02-28T24:00",
                                           "x",
                                           "\"5\"",
                                           "1.5",
                                           "12",
                                           "true",
                                           "2023-01-01"};
};

struct Generated {
    std::string text;
    csvio::ReadOptions options;
};

Generated generate(std::uint64_t seed, int rows) {
    CellMaker maker(seed);
    Generated input;
    const int cols = 1 + maker.below(8);
    std::vector<int> kinds;
    input.options.header = maker.chance(0.7);
    const std::string newline = maker.chance(0.2) ? "\r\n" : "\n";
    if (maker.chance(0.2)) {
        input.text += maker.chance(0.5) ? "\xEF\xBB\xBF" : "";
        input.text += "# a preamble longer than a range" + newline + newline;
    }
    if (input.options.header) {
        for (int c = 0; c < cols; ++c) {
            input.text += (c != 0 ? "," : "") + std::string("c") + std::to_string(c);
        }
        input.text += newline;
    }
    for (int c = 0; c < cols; ++c) {
        kinds.push_back(maker.below(6));
    }
    const int lateRow = rows - 1 - maker.below(3);
    for (int r = 0; r < rows; ++r) {
        if (maker.chance(0.01)) {
            input.text += maker.chance(0.5) ? "# a comment" + newline : newline;
        }
        int cells = cols;
        if (maker.chance(0.01) && cols > 1) {
            cells = cols - 1;  // a short record
        } else if (maker.chance(0.001)) {
            cells = cols + 1;  // a long one: an error
        }
        for (int c = 0; c < cells; ++c) {
            input.text += c != 0 ? "," : "";
            const int kind = r == lateRow && c == 0 ? 5 : c < cols ? kinds[c] : 0;
            input.text += maker.cell(kind);
        }
        input.text += newline;
    }
    if (maker.chance(0.03)) {
        input.text += "1,\"open" + newline;  // an unterminated quote
    }
    if (maker.chance(0.3)) {
        input.options.outOfRange = csvio::OutOfRange::Saturate;
    }
    if (maker.chance(0.3)) {
        input.options.columnTypes = {{maker.below(cols), static_cast<ColumnType>(maker.below(6))}};
        input.options.badCell = maker.chance(0.2) ? csvio::BadCell::Fail : csvio::BadCell::NaN;
    }
    return input;
}

void checkEveryWay(const Generated& input, const std::string& what) {
    const auto expected = csvio_test::reference::referenceFrame(input.text, input.options);
    const auto fromText = [&](const csvio::ReadOptions& options) {
        return csvio::parseFrame(input.text, options);
    };
    csvio::ReadOptions one = input.options;
    one.threads = 1;
    expectSameOutcome(libraryFrame(one, fromText), expected, what + " one thread");
    csvio::ReadOptions many = input.options;
    many.threads = 4;
    for (const std::size_t bytes : {std::size_t{7}, std::size_t{64}, std::size_t{4096}}) {
        const RangeBytes ranges(bytes);
        expectSameOutcome(libraryFrame(many, fromText), expected,
                          what + " ranges of " + std::to_string(bytes));
    }
    const auto fromStream = [&](const csvio::ReadOptions& options) {
        std::istringstream in(input.text);
        return csvio::readFrame(in, options);
    };
    expectSameOutcome(libraryFrame(one, fromStream), expected, what + " stream");
}

TEST(FrameDifferential, GeneratedTables) {
    const int inputs = 60 * scale();
    for (int i = 0; i < inputs; ++i) {
        const Generated input = generate(static_cast<std::uint64_t>(i), 1 + i % 40);
        checkEveryWay(input, "seed " + std::to_string(i) + ":\n" + input.text);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

TEST(FrameDifferential, LateTypeChangesDeepInLargeFiles) {
    for (int i = 0; i < 3 * scale(); ++i) {
        const Generated input = generate(1000 + static_cast<std::uint64_t>(i), 20000);
        checkEveryWay(input, "large seed " + std::to_string(i));
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

// The ranges write the 8-byte values straight into the frame's columns, each
// from the slot that the records before it give; with room for more rows
// than a range holds the join moves its rows down, with room for fewer it
// copies them all. Either way the frame is the same.
TEST(FrameDifferential, RowRoomOtherThanTheRecords) {
    for (const int skew : {1, -1}) {
        const RowRoom room(skew);
        for (int i = 0; i < 20 * scale(); ++i) {
            const Generated input = generate(500 + static_cast<std::uint64_t>(i), 1 + i * 7 % 60);
            checkEveryWay(input, "room skew " + std::to_string(skew) + ", seed " +
                                     std::to_string(i) + ":\n" + input.text);
            if (::testing::Test::HasFatalFailure()) {
                return;
            }
        }
        const Generated large = generate(1500 + static_cast<std::uint64_t>(skew), 20000);
        checkEveryWay(large, "room skew " + std::to_string(skew) + ", large");
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

// One column whose cells are all of one kind for megabytes, then one cell of
// another kind, beside a column that never changes: the column widens in
// its range (and the ranges before it widen at the join), at the start, the
// middle and the end of a range, read on several threads.
struct LateWidening {
    const char* name;
    std::string (*cell)(std::size_t row);  // the column's usual cell
    const char* late;                      // the cell that widens it
    bool inLargeFile = false;              // read in 5 MB too
};

std::string integerCell(std::size_t row) { return std::to_string(row * 7919 % 100003); }
std::string decimalCell(std::size_t row) { return std::to_string(row % 1000) + ".25"; }
std::string boolCell(std::size_t row) { return row % 3 == 0 ? "true" : "False"; }
std::string dateCell(std::size_t row) {
    return "2020-0" + std::to_string(1 + row % 9) + "-1" + std::to_string(row % 10);
}
std::string timestampCell(std::size_t row) {
    return dateCell(row) + "T12:30:0" + std::to_string(row % 10) + "Z";
}
std::string mostlyMissingCell(std::size_t row) { return row % 1000 == 999 ? "12" : "NA"; }

void checkLateWidening(const LateWidening& widening, std::size_t rows, std::size_t lateRow) {
    std::string text = "a,b\n";
    for (std::size_t r = 0; r < rows; ++r) {
        text += std::to_string(r) + ',' + (r == lateRow ? widening.late : widening.cell(r));
        text += '\n';
    }
    csvio::ReadOptions options;
    options.header = true;
    options.outOfRange = csvio::OutOfRange::Saturate;
    const auto expected = csvio_test::reference::referenceFrame(text, options);
    const std::string what = std::string(widening.name) + " at row " + std::to_string(lateRow) +
                             " of " + std::to_string(rows);
    const auto fromText = [&](const csvio::ReadOptions& chosen) {
        return csvio::parseFrame(text, chosen);
    };
    csvio::ReadOptions one = options;
    one.threads = 1;
    expectSameOutcome(libraryFrame(one, fromText), expected, what + ", one thread");
    csvio::ReadOptions many = options;
    many.threads = 6;
    for (const std::size_t bytes : {std::size_t{0}, std::size_t{50000}}) {
        const RangeBytes ranges(bytes);
        expectSameOutcome(libraryFrame(many, fromText), expected,
                          what + ", ranges of " + std::to_string(bytes));
    }
}

TEST(FrameDifferential, LateWideningOnSeveralThreads) {
    const LateWidening cases[] = {
        {"Int64 then one Double", integerCell, "1.5", true},
        {"Int64 then one negative zero", integerCell, "-0"},
        {"Int64 then one leading zero", integerCell, "007"},
        {"Int64 then one integer past int64", integerCell, "18446744073709551616"},
        {"Int64 then one Text", integerCell, "x"},
        {"Double then one Text", decimalCell, "abc", true},
        {"Double then one out of range", decimalCell, "1e999"},
        {"Bool then one Int64", boolCell, "1", true},
        {"Date then one Timestamp", dateCell, "2020-01-01T00:00"},
        {"Timestamp then one Date", timestampCell, "2020-01-01"},
        {"missing, then Int64, then one Double", mostlyMissingCell, "2.5"},
        {"missing, then Int64, then one quoted", mostlyMissingCell, "\"7\""},
    };
    // Ranges of 50000 bytes cut a file of 700 KB in a dozen; one of 5 MB is
    // cut as the file's size and the threads say.
    for (const LateWidening& widening : cases) {
        for (const std::size_t lateRow : {std::size_t{2}, std::size_t{30000}, std::size_t{59999}}) {
            checkLateWidening(widening, 60000, lateRow);
        }
        if (widening.inLargeFile) {
            checkLateWidening(widening, 400000, 399990);
        }
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

// A thread that cannot start leaves the work to those that did, the calling
// thread at least, with the same frame.
TEST(FrameDifferential, ThreadsThatCannotStart) {
    const Generated input = generate(3000, 500);
    const auto expected = csvio_test::reference::referenceFrame(input.text, input.options);
    csvio::ReadOptions many = input.options;
    many.threads = 4;
    const RangeBytes ranges(64);
    for (const int starts : {0, 1}) {
        const csvio_test::ThreadStarts refused(starts);
        expectSameOutcome(libraryFrame(many,
                                       [&](const csvio::ReadOptions& options) {
                                           return csvio::parseFrame(input.text, options);
                                       }),
                          expected, "threads that started: " + std::to_string(starts));
    }
}

TEST(FrameDifferential, PathGivesTheSameFrame) {
    csvio_test::TempDir dir;
    for (int i = 0; i < 5; ++i) {
        const Generated input = generate(2000 + static_cast<std::uint64_t>(i), 300);
        const std::string path = dir.file("in.csv");
        csvio_test::writeFile(path, input.text);
        const auto expected = csvio_test::reference::referenceFrame(input.text, input.options);
        const auto fromPath = [&](const csvio::ReadOptions& options) {
            return csvio::readFrame(path, options);
        };
        csvio::ReadOptions one = input.options;
        one.threads = 1;
        expectSameOutcome(libraryFrame(one, fromPath), expected,
                          "path " + std::to_string(i) + " one thread");
        csvio::ReadOptions many = input.options;
        many.threads = 3;
        // The file is read by ranges where it lies: cuts anywhere, a few bytes apart too.
        for (const std::size_t bytes : {std::size_t{7}, std::size_t{100}}) {
            const RangeBytes ranges(bytes);
            expectSameOutcome(libraryFrame(many, fromPath), expected,
                              "path " + std::to_string(i) + " ranges of " + std::to_string(bytes));
        }
    }
}

}  // namespace
