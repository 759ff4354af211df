// readFrame against the reference reader over generated files with every
// type, missing markers, leading zeros, int64, date and timestamp edges, and
// types that change late in large files, on one thread and on several with
// small ranges, from a text, a stream and a path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "csvio/Frame.h"
#include "frame_outcome.h"
#include "parallel_knobs.h"
#include "readers/FrameReader.h"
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

// A range's column keeps the bits of its first 64 rows in itself and the
// rest in a block, and counts its values by the range's rows: a column's
// first value, an Int64 column's widening to Double and a record that adds
// a column (the records before it short) come on either side of a word of
// bits, with a Bool and a Text column beside them.
TEST(FrameDifferential, ColumnsThatStartOrWidenAtTheEdgesOfAWordOfBits) {
    struct Case {
        int rows;
        int firstValue;  // the rows before it miss the first column and lack the last
        int widenAt;     // the first column's decimal; -1: none
    };
    const Case cases[] = {{64, 0, -1},     {65, 63, -1},  {65, 64, -1},
                          {66, 65, 65},    {129, 64, 64}, {129, 65, 128},
                          {130, 127, 129}, {200, 0, 127}, {200, 128, 190}};
    for (const Case& c : cases) {
        Generated input;
        input.options.header = true;
        input.text = "a,b,t,late\n";
        for (int r = 0; r < c.rows; ++r) {
            const bool present = r >= c.firstValue;
            input.text += !present ? "NA" : r == c.widenAt ? "2.5" : std::to_string(r);
            input.text += r % 7 == 0 ? ",NA" : r % 3 == 0 ? ",true" : ",false";
            input.text += r % 5 == 0 ? ",NA" : ",t" + std::to_string(r);
            input.text += present ? "," + std::to_string(r) + "\n" : "\n";
        }
        checkEveryWay(input, std::to_string(c.rows) + " rows, the first value at " +
                                 std::to_string(c.firstValue) + ", a decimal at " +
                                 std::to_string(c.widenAt));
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

// Records of plain numbers are read in one pass while every column is Int64
// or Double; any record that pass cannot take whole goes the general way,
// from its start. A numeric file (an Int64 column, a Double one, a column of
// long integers, a Double column of mostly integers) with one odd cell or
// record deep inside, read on one thread, on several in small ranges, and
// from a stream.
struct NumericFile {
    std::size_t rows = 4000;
    std::string newline = "\n";
    std::size_t oddRow = 3000;
    int oddColumn = -1;         // the odd cell's column; -1: the record is odd
    std::string odd;            // that cell, or the whole odd record (its line end added)
    bool lastLineEnd = true;    // the last record ends with a line end
    bool decimalComma = false;  // cells split by ';', numbers written 1,5
    csvio::ReadOptions options;
};

std::string numericRecord(std::size_t row) {
    const auto value = static_cast<std::int64_t>(row * 7919 % 200003) - 100000;
    std::string record = std::to_string(value);
    record += ',' + std::to_string(value / 7) + '.' + std::to_string(row % 1000) + "25";
    record += ',' + std::to_string(1000000000000000 + row * 104729);
    record += ',' + (row % 50 == 1 ? std::string("0.5") : std::to_string(row % 977));
    return record;
}

std::string numericText(const NumericFile& file) {
    std::string text;
    for (std::size_t r = 0; r < file.rows; ++r) {
        if (r == file.oddRow && file.oddColumn < 0) {
            text += file.odd + file.newline;
            continue;
        }
        std::string record = numericRecord(r);
        const char delimiter = file.decimalComma ? ';' : ',';
        if (file.decimalComma) {
            for (char& c : record) {
                c = c == ',' ? ';' : c == '.' ? ',' : c;
            }
        }
        if (r == file.oddRow) {
            std::size_t start = 0;
            for (int c = 0; c < file.oddColumn; ++c) {
                start = record.find(delimiter, start) + 1;
            }
            const std::size_t end = std::min(record.find(delimiter, start), record.size());
            record.replace(start, end - start, file.odd);
        }
        text += record + file.newline;
    }
    if (!file.lastLineEnd) {
        text.resize(text.size() - file.newline.size());
    }
    return text;
}

void checkNumericFile(const NumericFile& file, const std::string& what) {
    const std::string text = numericText(file);
    const auto expected = csvio_test::reference::referenceFrame(text, file.options);
    const auto fromText = [&](const csvio::ReadOptions& chosen) {
        return csvio::parseFrame(text, chosen);
    };
    csvio::ReadOptions one = file.options;
    one.threads = 1;
    expectSameOutcome(libraryFrame(one, fromText), expected, what + ", one thread");
    csvio::ReadOptions many = file.options;
    many.threads = 6;
    const RangeBytes ranges(6000);
    expectSameOutcome(libraryFrame(many, fromText), expected, what + ", ranges of 6000");
    const auto fromStream = [&](const csvio::ReadOptions& chosen) {
        std::istringstream in(text);
        return csvio::readFrame(in, chosen);
    };
    expectSameOutcome(libraryFrame(many, fromStream), expected, what + ", stream");
}

TEST(FrameDifferential, OddCellsAmongPlainNumbers) {
    const char* const cells[] = {"",
                                 "\"12\"",
                                 "\"1\n2\"",
                                 "007",
                                 "-01",
                                 "00.5",
                                 "0",
                                 "-0",
                                 "9223372036854775807",
                                 "-9223372036854775808",
                                 "9223372036854775808",
                                 "-9223372036854775809",
                                 "18446744073709551616",
                                 "1.5",
                                 "1.",
                                 ".5",
                                 "1e5",
                                 "1.e5",
                                 "1e",
                                 "12345678901234567.5",
                                 "0.1234567890123456789",
                                 "4.9e-324",
                                 "1e999",
                                 "-1e999",
                                 "1e-999",
                                 "nan",
                                 "inf",
                                 "-inf",
                                 "0x10",
                                 "+5",
                                 " 12",
                                 "12 ",
                                 "12\r",
                                 "NA",
                                 "x",
                                 "12x",
                                 "2020-01-01"};
    for (const std::string newline : {"\n", "\r\n"}) {
        for (const char* const cell : cells) {
            for (const int column : {0, 1, 3}) {
                if (newline != "\n" && column != 0) {
                    continue;  // CR LF lines: the cell's end is the same in every column
                }
                NumericFile file;
                file.newline = newline;
                file.oddColumn = column;
                file.odd = cell;
                file.options.outOfRange = csvio::OutOfRange::Saturate;
                checkNumericFile(file, std::string("cell '") + cell + "' in column " +
                                           std::to_string(column) +
                                           (newline == "\n" ? "" : ", CR LF"));
                if (::testing::Test::HasFatalFailure()) {
                    return;
                }
            }
        }
    }
}

TEST(FrameDifferential, OddRecordsAmongPlainNumbers) {
    struct Case {
        const char* name;
        std::string record;  // the odd record, in place of one
        bool atTheLastRecord = false;
    };
    const Case cases[] = {
        {"a short record", "1,2.5,3"},
        {"a long record", "1,2.5,3,4,5"},
        {"a comment", "# 1,2,3,4"},
        {"an empty line", ""},
        {"a trailing delimiter", "1,2.5,3,4,"},
        {"a record of one cell", "7"},
        {"a quoted cell with a line feed", "1,\"2\n3\",4,5"},
        {"a bare CR inside", "1,2\r5,3,4"},
        {"the last record without its line end", "1,2.5,3,4", true},
    };
    for (const Case& c : cases) {
        for (const std::string newline : {"\n", "\r\n"}) {
            NumericFile file;
            file.newline = newline;
            file.odd = c.record;
            std::string what = std::string(c.name) + (newline == "\n" ? "" : ", CR LF");
            if (c.atTheLastRecord) {
                file.oddRow = file.rows - 1;
                file.lastLineEnd = false;
            }
            checkNumericFile(file, what);
            if (::testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }
}

// Options under which the one pass of plain numbers must not take a record
// as it stands: a marker that is a number, a column fixed to a type, a fixed
// Int64 column's leading zeros, and the out-of-range policy that fails.
TEST(FrameDifferential, PlainNumbersUnderOptions) {
    struct Case {
        const char* name;
        int oddColumn;
        const char* odd;
        void (*set)(csvio::ReadOptions&);
    };
    const Case cases[] = {
        {"a marker that is a number", 0, "-999",
         [](csvio::ReadOptions& o) {
             o.missing = {"-999", "NA"};
         }},
        {"a marker that is a decimal", 1, "0.5",
         [](csvio::ReadOptions& o) { o.missing = {"0.5"}; }},
        {"a fixed Int64 column and a leading zero", 0, "007",
         [](csvio::ReadOptions& o) {
             o.columnTypes = {{0, ColumnType::Int64}};
         }},
        {"a fixed Int64 column and a decimal", 0, "2.5",
         [](csvio::ReadOptions& o) {
             o.columnTypes = {{0, ColumnType::Int64}};
         }},
        {"a fixed Double column and an integer past int64", 0, "9223372036854775808",
         [](csvio::ReadOptions& o) {
             o.columnTypes = {{0, ColumnType::Double}};
         }},
        {"a fixed Text column", 2, "12",
         [](csvio::ReadOptions& o) {
             o.columnTypes = {{2, ColumnType::Text}};
         }},
        {"a fixed Date column and bad cells", 3, "2020-01-01",
         [](csvio::ReadOptions& o) {
             o.columnTypes = {{3, ColumnType::Date}};
         }},
        {"out of range that fails", 1, "1e999", [](csvio::ReadOptions&) {}},
        {"a fixed Int64 column and a bad cell that fails", 0, "x",
         [](csvio::ReadOptions& o) {
             o.columnTypes = {{0, ColumnType::Int64}};
             o.badCell = csvio::BadCell::Fail;
         }},
    };
    for (const Case& c : cases) {
        NumericFile file;
        file.oddColumn = c.oddColumn;
        file.odd = c.odd;
        c.set(file.options);
        checkNumericFile(file, c.name);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

// Numbers written with a decimal comma between semicolons: a comma is the
// point of a number, a point makes the cell a text, and the pass of plain
// numbers stands aside.
TEST(FrameDifferential, DecimalComma) {
    const std::pair<int, const char*> cases[] = {
        {-1, "-5;0,25;7;1"}, {1, "1.5"},   {1, "00,5"}, {0, "2,5"},
        {3, "-0,0"},         {1, "1,5e3"}, {1, "nan"},  {0, "1,"},
    };
    for (const auto& [column, odd] : cases) {
        NumericFile file;
        file.decimalComma = true;
        file.oddColumn = column;
        file.odd = odd;
        file.options.delimiter = ';';
        file.options.decimalPoint = ',';
        checkNumericFile(file, std::string("decimal comma, odd ") + odd);
        file.options.columnTypes = {{1, ColumnType::Double}};
        checkNumericFile(file, std::string("decimal comma, fixed Double, odd ") + odd);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

// Millions of Int64 values, then one decimal in each column near the end:
// the ranges before it widen at the join, the one that holds it in place.
TEST(FrameDifferential, ADoubleAfterMillionsOfInt64) {
    std::string text;
    const std::size_t rows = 1000000;
    for (std::size_t r = 0; r < rows; ++r) {
        const std::string a = std::to_string(r * 7919 % 1000003);
        const std::string b = std::to_string(static_cast<std::int64_t>(r) - 500000);
        text += (r == rows - 10 ? "2.5" : a) + ',' + (r == rows - 3 ? "-0" : b) + '\n';
    }
    const csvio::ReadOptions options;
    const auto expected = csvio_test::reference::referenceFrame(text, options);
    const auto fromText = [&](const csvio::ReadOptions& chosen) {
        return csvio::parseFrame(text, chosen);
    };
    for (const unsigned threads : {1U, 6U}) {
        csvio::ReadOptions chosen = options;
        chosen.threads = threads;
        expectSameOutcome(libraryFrame(chosen, fromText), expected,
                          std::to_string(threads) + " threads");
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
