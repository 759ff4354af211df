// The configurable reader's rules, one case per line with its table, row lines,
// reports and error written out. Each case also runs through every entry
// point of the engine (text, path, stream, rows from a path and a stream, the
// whole file as one range), each compared with the reference.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "TestingKnobs.h"
#include "csvio/TableReader.h"
#include "reference_table_reader.h"
#include "table_outcome.h"
#include "test_support.h"

namespace {

using namespace csvio_test;
using namespace std::string_literals;
using Kind = csvio::ReadError::Kind;

// Expected and read values are compared as 64-bit patterns through rowBits and bitsOf, so this NaN
// matches a NaN read from a bad cell, which == on doubles would refuse. It also means the exact
// NaN pattern matters, not just that the value is some NaN.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();
const auto NotANumber = csvio::CellReport::Reason::NotANumber;
const auto OutOfRange = csvio::CellReport::Reason::OutOfRange;

// Builds a double from its exact bit pattern, for NaNs whose sign or payload a plain constant
// cannot state. The expected value for nan(123) is 0x7ff800000000007b, whose low bits 0x7b are
// 123. The bytes are copied because reading an integer through a double pointer is undefined
// behaviour.
double fromBits(std::uint64_t bits) {
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// ReadOptions one change at a time: Options().delimiter(';').header().
struct Options {
    // The real options. The tests pass this member to the capture functions, since the entry
    // points take a csvio::ReadOptions and not this wrapper.
    csvio::ReadOptions o;
    Options delimiter(char c) const {
        return with([c](auto& x) { x.delimiter = c; });
    }
    // A zero byte turns quoting off: "1","a,b" then splits at both commas into three cells that
    // keep their quote characters, and the quote character becomes free to serve as the delimiter.
    Options quote(char c) const {
        return with([c](auto& x) { x.quote = c; });
    }
    // A zero byte turns comments off, so the line #1 becomes a record with one bad cell instead of
    // being passed over.
    Options comment(char c) const {
        return with([c](auto& x) { x.comment = c; });
    }
    Options header() const {
        return with([](auto& x) { x.header = true; });
    }
    // Cells are rounded to float and then widened, so 16777217 is expected as 16777216. The range
    // shrinks as well: 1e39 is an ordinary double but out of range here.
    Options single() const {
        return with([](auto& x) { x.precision = csvio::Precision::Single; });
    }
    // NaN keeps a bad cell's place, Skip drops the cell from its row, and Fail ends the read at
    // the first one. For "1,x,3" that means {1, nan, 3}, {1, 3} or an error at column 1.
    Options badCell(csvio::BadCell b) const {
        return with([b](auto& x) { x.badCell = b; });
    }
    // An out-of-range cell becomes an infinity or a zero of its own sign instead of ending the
    // read, and it is still reported: -1e-400 gives -0.0 along with a report.
    Options saturate() const {
        return with([](auto& x) { x.outOfRange = csvio::OutOfRange::Saturate; });
    }
    // The mark's three bytes then belong to the first cell, so a file that starts with the mark
    // and "1,2" has a bad first cell.
    Options keepByteOrderMark() const {
        return with([](auto& x) { x.skipByteOrderMark = false; });
    }
    // A carriage return before the line feed then stays in the cell. "2\r" still reads as 2,
    // because white space around a number is accepted, but a line holding just "\r" is no longer
    // empty and gives a row with one bad cell.
    Options keepCarriageReturn() const {
        return with([](auto& x) { x.carriageReturnEndsLine = false; });
    }
    // Applies one change to a copy and returns the copy. Because the methods that call it are
    // const, a chain such as defaults.delimiter(';').header() builds a new value at each step and
    // leaves the shared constants below untouched.
    template <typename Change>
    Options with(Change change) const {
        Options copy = *this;
        change(copy.o);
        return copy;
    }
};

// These constants, and bom further down, must stay above the case arrays. Objects in one source
// file are initialised in the order they are written, and the arrays copy from them while being
// built.
const Options defaults;
const Options skip = defaults.badCell(csvio::BadCell::Skip);
const Options failBad = defaults.badCell(csvio::BadCell::Fail);

// One expected cell report. Lines count from 1; columns and byte offsets count from 0.
struct Report {
    std::int64_t line;
    std::size_t column;
    // Counted from the start of the input, byte-order mark included, and pointing at the opening
    // quote of a quoted cell. With the mark (3 bytes), "#c\n" (3) and the cell "1" with its quotes
    // and comma (4), the next cell is at 10.
    std::uint64_t offset;
    // The cell after its quotes are undone: a doubled quote inside quotes appears here once, and
    // text after the closing quote is joined on, so "ab"c is reported as abc.
    std::string text;
    // The defaults describe a cell that is not a number, so a case spells out the reason and value
    // just for out-of-range cells, where the value is the saturated one even when the read then
    // fails.
    csvio::CellReport::Reason reason = NotANumber;
    double value = nan;
};

// Where and why a read is expected to stop, with lines and columns counted as in Report. For an
// unterminated quote the position is the cell that opens it, not the end of the input.
struct Error {
    Kind kind;
    std::int64_t line;
    std::optional<std::size_t> column;
};

// One input with the results expected from it. A case with an error serves two kinds of read: a
// table read throws and yields no rows, while a row-by-row read has already passed on the rows
// before the error. expectedTable and expectedRows derive the two outcomes from the same fields.
struct Case {
    // Becomes the last part of the test's name, so it must be unique within its array and made of
    // letters and digits, as GoogleTest requires.
    const char* name;
    std::string text;
    Options options;
    std::vector<std::string> header;
    std::vector<std::vector<double>> rows;  // the rows read before the error, if any
    std::vector<std::int64_t> rowLines;
    // In the order in which the cells are met. The list includes the cell that ends the read, so a
    // failing case has its fatal cell as both the last report and the error.
    std::vector<Report> reports = {};
    std::optional<Error> error = std::nullopt;
};

const std::string bom = "\xEF\xBB\xBF";

// clang-format off
const Case cases[] = {
    // Delimiters
    {"Semicolons", "1;2;3\n", defaults.delimiter(';'), {}, {{1, 2, 3}}, {1}},
    {"Tabs", "1\t2\t3\n4\t5\t6", defaults.delimiter('\t'), {}, {{1, 2, 3}, {4, 5, 6}}, {1, 2}},
    {"Pipes", "1|-2|3\n", defaults.delimiter('|'), {}, {{1, -2, 3}}, {1}},
    {"SpacesTwoInARowMakeAnEmptyCell", "1 2  3\n", defaults.delimiter(' '), {},
     {{1, 2, nan, 3}}, {1}, {{1, 2, 4, ""}}},
    {"QuotedDecimalCommaIsOneBadCell", "\"1,5\",2\n", defaults, {}, {{nan, 2}}, {1},
     {{1, 0, 0, "1,5"}}},
    {"TrailingDelimiterGivesAnEmptyCell", "1,2,\n", defaults, {}, {{1, 2, nan}}, {1},
     {{1, 2, 4, ""}}},
    {"LoneDelimiterGivesTwoEmptyCells", ",\n", defaults, {}, {{nan, nan}}, {1},
     {{1, 0, 0, ""}, {1, 1, 1, ""}}},
    {"DelimitersThatNumbersUse", "3.4\n", defaults.delimiter('.'), {}, {{3, 4}}, {1}},
    {"MinusAsDelimiter", "-5-1e-2\n", defaults.delimiter('-'), {}, {{nan, 5, nan, 2}}, {1},
     {{1, 0, 0, ""}, {1, 2, 3, "1e"}}},
    {"LetterAsDelimiter", "3e4\n", defaults.delimiter('e'), {}, {{3, 4}}, {1}},
    {"EmptyAndNaCellsKeepTheColumns", "1,,3\nNA,2,\n", defaults, {}, {{1, nan, 3}, {nan, 2, nan}},
     {1, 2}, {{1, 1, 2, ""}, {2, 0, 5, "NA"}, {2, 2, 10, ""}}},

    // Lines
    {"EmptyInput", "", defaults, {}, {}, {}},
    {"EmptyLinesGiveNoRowButCount", "1\n\n2\n\r\n\n3", defaults, {}, {{1}, {2}, {3}}, {1, 3, 6}},
    {"BlankLineIsARecord", "  \n1\n", defaults, {}, {{nan}, {1}}, {1, 2}, {{1, 0, 0, "  "}}},
    {"CrLf", "1,2\r\n3,\r\n", defaults, {}, {{1, 2}, {3, nan}}, {1, 2}, {{2, 1, 7, ""}}},
    {"CrBeforeTheEndOfTheInput", "1,\r", defaults, {}, {{1, nan}}, {1}, {{1, 1, 2, ""}}},
    {"CrAloneAtTheEndIsAnEmptyLine", "1\n\r", defaults, {}, {{1}}, {1}},
    {"CrNotBeforeALineFeedIsData", "1\r2,3\r\r\n", defaults, {}, {{nan, 3}}, {1},
     {{1, 0, 0, "1\r2"}}},
    {"CrKeptWhenAsked", "1,\r\n\r\n2\r", defaults.keepCarriageReturn(), {}, {{1, nan}, {nan}, {2}},
     {1, 2, 3}, {{1, 1, 2, "\r"}, {2, 0, 4, "\r"}}},

    // Header
    {"Header", "a,b,c\n1,2,3\n", defaults.header(), {"a", "b", "c"}, {{1, 2, 3}}, {2}},
    {"HeaderAfterCommentsAndEmptyLines", "#x\n\n name ,\"b,1\"\r\n1,2\n", defaults.header(),
     {" name ", "b,1"}, {{1, 2}}, {4}},
    {"HeaderIsNeitherConvertedNorReported", "1e999,x\n", failBad.header(), {"1e999", "x"}, {}, {}},
    {"HeaderOnlyTheFirstRecord", "a\nb\n", defaults.header(), {"a"}, {{nan}}, {2},
     {{2, 0, 2, "b"}}},

    // Byte-order mark
    {"ByteOrderMark", bom + "1,2\n", defaults, {}, {{1, 2}}, {1}},
    {"ByteOrderMarkBeforeAHeader", bom + "x,y\n1,2\n", defaults.header(), {"x", "y"}, {{1, 2}},
     {2}},
    {"ByteOrderMarkBeforeACommentAndAQuote", bom + "#c\n\"1\",x\n", defaults, {}, {{1, nan}}, {2},
     {{2, 1, 10, "x"}}},
    {"ByteOrderMarkBeforeAQuote", bom + "\"1\"\n", defaults, {}, {{1}}, {1}},
    {"ByteOrderMarkKeptWhenAsked", bom + "1,2\n", defaults.keepByteOrderMark(), {}, {{nan, 2}},
     {1}, {{1, 0, 0, bom + "1"}}},
    {"ByteOrderMarkOnlyAtTheStart", "1\n" + bom + "2\n", defaults, {}, {{1}, {nan}}, {1, 2},
     {{2, 0, 2, bom + "2"}}},

    // Numbers
    {"DoubleIsExact", "16777217,0.1,1e-300,1e39,-0\n", defaults, {},
     {{16777217, 0.1, 1e-300, 1e39, -0.0}}, {1}},
    {"SingleRoundsToFloat", "16777217,0.1,3.4028235e38\n", defaults.single(), {},
     {{16777216, 0.1f, 3.4028235e38f}}, {1}},
    {"AsStrtodReadsThem", " 1.5 ,\t-2\v,\f+3\r,0x1.8p3,inf,-Infinity,1e5,.5,5.,0X.8P1\n", defaults,
     {}, {{1.5, -2, 3, 12, inf, -inf, 1e5, 0.5, 5, 1}}, {1}},
    {"NotNumbers", "3.5abc,1e,0x,-,.,NA,1 2,nan(\n", defaults, {},
     {{nan, nan, nan, nan, nan, nan, nan, nan}}, {1},
     {{1, 0, 0, "3.5abc"}, {1, 1, 7, "1e"}, {1, 2, 10, "0x"}, {1, 3, 13, "-"}, {1, 4, 15, "."},
      {1, 5, 17, "NA"}, {1, 6, 20, "1 2"}, {1, 7, 24, "nan("}}},
    {"NanPayloadsAndSigns", "nan,-nan,nan(123)\n", defaults, {},
     {{fromBits(0x7ff8000000000000), fromBits(0xfff8000000000000), fromBits(0x7ff800000000007b)}},
     {1}},
    {"SingleNanPayloadWidened", "nan(123)\n", defaults.single(), {}, {{fromBits(0x7ff8000f60000000)}},
     {1}},
    {"ZeroByteInACell", "1\0002,3\n"s, defaults, {}, {{nan, 3}}, {1}, {{1, 0, 0, "1\0002"s}}},
    {"LongCell", "1." + std::string(100000, '0') + "1," + std::string(100000, ' ') + "2\n",
     defaults, {}, {{1, 2}}, {1}},
    {"DoubleSubnormalsKept", "4.9e-324,1e-310,0x1p-1074,2.2250738585072011e-308\n", defaults, {},
     {{4.9e-324, 1e-310, 0x1p-1074, 2.2250738585072011e-308}}, {1}},
    {"SingleSubnormalsKept", "1e-40,1e-45,0x1p-149\n", defaults.single(), {},
     {{1e-40f, 1e-45f, 0x1p-149f}}, {1}},

    // Out of range
    {"DoubleOverflowFails", "1\n2,1e309,x\n", defaults, {}, {{1}}, {1},
     {{2, 1, 4, "1e309", OutOfRange, inf}}, Error{Kind::OutOfRange, 2, 1}},
    {"DoubleSaturates", "1e309\n-1e400\n1e-400\n-1e-400\n", defaults.saturate(), {},
     {{inf}, {-inf}, {0.0}, {-0.0}}, {1, 2, 3, 4},
     {{1, 0, 0, "1e309", OutOfRange, inf}, {2, 0, 6, "-1e400", OutOfRange, -inf},
      {3, 0, 13, "1e-400", OutOfRange, 0.0}, {4, 0, 20, "-1e-400", OutOfRange, -0.0}}},
    {"SingleOverflowFails", "1,1e39\n", defaults.single(), {}, {}, {},
     {{1, 1, 2, "1e39", OutOfRange, inf}}, Error{Kind::OutOfRange, 1, 1}},
    {"SingleUnderflowFails", "1e-300\n", defaults.single(), {}, {}, {},
     {{1, 0, 0, "1e-300", OutOfRange, 0.0}}, Error{Kind::OutOfRange, 1, 0}},
    {"SingleSaturates", "1e39,-1e39,1e-50,-1e-300\n", defaults.single().saturate(), {},
     {{inf, -inf, 0.0, -0.0}}, {1},
     {{1, 0, 0, "1e39", OutOfRange, inf}, {1, 1, 5, "-1e39", OutOfRange, -inf},
      {1, 2, 11, "1e-50", OutOfRange, 0.0}, {1, 3, 17, "-1e-300", OutOfRange, -0.0}}},
    {"SaturatedCellInAQuote", "\"1e309\"\n", defaults.saturate(), {}, {{inf}}, {1},
     {{1, 0, 0, "1e309", OutOfRange, inf}}},

    // Bad-cell policies
    {"BadCellsAsNan", "1,x,3\n,\n", defaults, {}, {{1, nan, 3}, {nan, nan}}, {1, 2},
     {{1, 1, 2, "x"}, {2, 0, 6, ""}, {2, 1, 7, ""}}},
    {"BadCellsSkippedAllBadIsAnEmptyRow", "1,x,3\n,\n", skip, {}, {{1, 3}, {}}, {1, 2},
     {{1, 1, 2, "x"}, {2, 0, 6, ""}, {2, 1, 7, ""}}},
    {"BadCellFailsAtTheFirst", "1\n2,x,y\n", failBad, {}, {{1}}, {1}, {{2, 1, 4, "x"}},
     Error{Kind::BadCell, 2, 1}},
    {"BadCellBeforeAnOutOfRangeOne", "x,1e309\n", skip, {}, {}, {},
     {{1, 0, 0, "x"}, {1, 1, 2, "1e309", OutOfRange, inf}}, Error{Kind::OutOfRange, 1, 1}},

    // Quotes
    {"QuotedCells", "\"1.5\",\" 2 \",\"\"\n", defaults, {}, {{1.5, 2, nan}}, {1},
     {{1, 2, 12, ""}}},
    {"DoubledQuotes", "\"a\"\"b\",\"\"\"\"\n", defaults, {}, {{nan, nan}}, {1},
     {{1, 0, 0, "a\"b"}, {1, 1, 7, "\""}}},
    {"LineBreaksInsideQuotes", "\"1\n\",\"x\r\ny\",z\n3\n", defaults, {}, {{1, nan, nan}, {3}},
     {1, 4}, {{2, 1, 5, "x\r\ny"}, {3, 2, 12, "z"}}},
    {"TextAfterAClosingQuote", "\"ab\"c,\"a\"b\"c\",\"1\"5\n", defaults, {}, {{nan, nan, 15}}, {1},
     {{1, 0, 0, "abc"}, {1, 1, 6, "ab\"c\""}}},
    {"QuoteInsideACellIsOrdinary", "1\"2,x\"y\"\n", defaults, {}, {{nan, nan}}, {1},
     {{1, 0, 0, "1\"2"}, {1, 1, 4, "x\"y\""}}},
    {"SpaceBeforeAQuote", " \"1\"\n", defaults, {}, {{nan}}, {1}, {{1, 0, 0, " \"1\""}}},
    {"CrInsideQuotesIsData", "\"1\r\"\r\n\"a\r\",x\n", defaults, {}, {{1}, {nan, nan}}, {1, 2},
     {{2, 0, 6, "a\r"}, {2, 1, 11, "x"}}},
    {"QuotingOff", "\"1\",\"a,b\"\n", defaults.quote('\0'), {}, {{nan, nan, nan}}, {1},
     {{1, 0, 0, "\"1\""}, {1, 1, 4, "\"a"}, {1, 2, 7, "b\""}}},
    {"OtherQuote", "'a,b',\"2\"\n", defaults.quote('\''), {}, {{nan, nan}}, {1},
     {{1, 0, 0, "a,b"}, {1, 1, 6, "\"2\""}}},
    {"QuoteAsDelimiterWhenQuotingIsOff", "\"1\"\n", defaults.quote('\0').delimiter('"'), {},
     {{nan, 1, nan}}, {1}, {{1, 0, 0, ""}, {1, 2, 3, ""}}},
    {"UnterminatedQuote", "1,2\n3,\"4\n5\n", defaults, {}, {{1, 2}}, {1}, {},
     Error{Kind::UnterminatedQuote, 2, 1}},
    {"UnterminatedQuoteAfterABadCell", "x,\"abc", defaults, {}, {}, {}, {{1, 0, 0, "x"}},
     Error{Kind::UnterminatedQuote, 1, 1}},
    {"BadCellBeforeAnUnterminatedQuoteFailsFirst", "x,\"abc", failBad, {}, {}, {},
     {{1, 0, 0, "x"}}, Error{Kind::BadCell, 1, 0}},
    {"UnterminatedQuoteInTheHeader", "\"a,b\n", defaults.header(), {}, {}, {}, {},
     Error{Kind::UnterminatedQuote, 1, 0}},
    {"DoubledQuoteAtTheEndIsUnterminated", "1\n\"\"\"", defaults, {}, {{1}}, {1}, {},
     Error{Kind::UnterminatedQuote, 2, 0}},

    // Comments
    {"CommentsCountAsLines", "#a,\"b\n1\n# x\n2\n", defaults, {}, {{1}, {2}}, {2, 4}},
    {"CommentOnlyAtALineStart", "1,#2\n #3\n", defaults, {}, {{1, nan}, {nan}}, {1, 2},
     {{1, 1, 2, "#2"}, {2, 0, 5, " #3"}}},
    {"CommentInsideAQuotedCellIsData", "\"a\n#b\",1\n#c\n2", defaults, {}, {{nan, 1}, {2}}, {1, 4},
     {{1, 0, 0, "a\n#b"}}},
    {"CommentAtTheEndWithoutALineFeed", "1\n#x", defaults, {}, {{1}}, {1}},
    {"CommentsOff", "#1\n", defaults.comment('\0'), {}, {{nan}}, {1}, {{1, 0, 0, "#1"}}},
    {"OtherCommentByte", "%x\n#1\n", defaults.comment('%'), {}, {{nan}}, {2}, {{2, 0, 3, "#1"}}},
};
// clang-format on

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Turns a case into the outcome of a read that returns a whole table. The header and rows are
// filled in just for a case without an error, since a read that throws returns nothing, but the
// reports are expected either way because they are made while reading.
TableOutcome expectedTable(const Case& c) {
    TableOutcome outcome;
    if (!c.error) {
        outcome.header = c.header;
        for (const auto& row : c.rows) {
            // Rows are stored as bits, which keeps NaN comparable and tells -0.0 from 0.0.
            outcome.rows.push_back(rowBits(row));
        }
    }
    for (const Report& r : c.reports) {
        outcome.reports.push_back({r.line, r.column, r.offset, r.text, r.reason, bitsOf(r.value)});
    }
    if (c.error) {
        outcome.error.type = "ReadError";
        outcome.error.kind = c.error->kind;
        outcome.error.line = c.error->line;
        outcome.error.column = c.error->column;
    } else {  // a table counts the cells it reports
        // Slot 0 counts cells that are not numbers and slot 1 those out of range. The last slot
        // stays 0 because no case has a report with another reason. DoubleSaturates, with four
        // out-of-range cells, gives {0, 4, 0}.
        outcome.badCells.assign(3, 0);
        for (const Report& r : c.reports) {
            ++outcome.badCells[r.reason == NotANumber ? 0 : 1];
        }
    }
    return outcome;
}

// forEachRow passes the rows before an error, with their lines, and no header.
TableOutcome expectedRows(const Case& c, const TableOutcome& got) {
    // Starts from the table outcome to reuse its reports and error, then replaces the parts in
    // which a row-by-row read differs.
    TableOutcome outcome = expectedTable(c);
    outcome.header.clear();
    // Needed before the refill: for a case without an error expectedTable has already put the rows
    // in, and they would appear twice. For a case with an error it left them out, and the loop
    // adds those read before the failure.
    outcome.rows.clear();
    for (const auto& row : c.rows) {
        outcome.rows.push_back(rowBits(row));
    }
    outcome.rowLines = c.rowLines;
    outcome.badCells.clear();  // forEachRow has no result to count on
    // Where the reports fall between the rows is the reference's to show.
    outcome.reportsBeforeRow = got.reportsBeforeRow;
    return outcome;
}

::testing::AssertionResult same(const TableOutcome& expected, const TableOutcome& got,
                                Match match) {
    // An empty account means the outcomes agree. Otherwise the text goes into the assertion
    // result, so a failing test prints what differs and not just that something did.
    const std::string account = difference(expected, got, match);
    if (account.empty()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << account;
}

class TableReaderCase : public ::testing::TestWithParam<Case> {};

// Ties the reference reader to the tables written out above. The engine test below compares with
// the reference and not with the case, so its result means what the case says just as long as this
// test passes.
TEST_P(TableReaderCase, ReferenceMatchesTheCase) {
    const Case& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("in.csv");
    // The text goes to a file as well, because the row-by-row reference read used below takes a
    // path.
    writeFile(path, c.text);
    // The lambda must read with the options it is handed and not with c.options.o. The cases set
    // no onBadCell of their own, so the reports can be collected only through what the capture
    // function passes in.
    const TableOutcome table = captureTable(
        [&](const csvio::ReadOptions& o) { return reference::parseTable(c.text, o); }, c.options.o);
    // The expected outcome is built without any message text, so messages are left out of the
    // comparison.
    EXPECT_TRUE(same(expectedTable(c), table, Match::IgnoreMessage));
    const TableOutcome rows =
        captureRows([&](const csvio::ReadOptions& o,
                        const csvio::RowCallback& onRow) { reference::forEachRow(path, o, onRow); },
                    c.options.o);
    // The outcome under test is passed in as well, and its reportsBeforeRow is copied into the
    // expected one. That field therefore matches itself here; the engine test compares it for
    // real.
    EXPECT_TRUE(same(expectedRows(c, rows), rows, Match::IgnoreMessage));
}

// Runs the same input through each way into the engine and compares each with one reference result
// per style of reading. The label after each check names the entry point that differs.
TEST_P(TableReaderCase, EngineMatchesTheReferenceThroughEveryEntryPoint) {
    const Case& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("in.csv");
    writeFile(path, c.text);
    const csvio::ReadOptions& options = c.options.o;
    const TableOutcome expected = captureTable(
        [&](const csvio::ReadOptions& o) { return reference::readTable(path, o); }, options);

    const TableOutcome fromText = captureTable(
        [&](const csvio::ReadOptions& o) { return csvio::parseTable(c.text, o); }, options);
    EXPECT_TRUE(same(expected, fromText, Match::IgnoreMessage)) << "parseTable";
    const TableOutcome fromPath = captureTable(
        [&](const csvio::ReadOptions& o) { return csvio::readTable(path, o); }, options);
    EXPECT_TRUE(same(expected, fromPath, Match::IgnoreMessage)) << "readTable(path)";
    const TableOutcome fromStream = captureTable(
        [&](const csvio::ReadOptions& o) {
            // A stream is used up by reading, so the lambda builds a fresh one for its read.
            std::istringstream in(c.text);
            return csvio::readTable(in, o);
        },
        options);
    EXPECT_TRUE(same(expected, fromStream, Match::IgnoreMessage)) << "readTable(stream)";
    // A range from 0 to the size of the text takes in every record start, so header, rows, reports
    // and errors must equal those of a plain read.
    const TableOutcome wholeRange = captureTable(
        [&](const csvio::ReadOptions& o) { return csvio::readRange(path, 0, c.text.size(), o); },
        options);
    EXPECT_TRUE(same(expected, wholeRange, Match::IgnoreMessage)) << "readRange";
    // Runs just for cases that end in an error. Messages are skipped by the comparisons above, so
    // this is where the engine's path and text are checked.
    if (!expected.error.type.empty()) {
        // A file's errors name it and the line.
        EXPECT_EQ(fromPath.error.path, path);
        EXPECT_NE(fromPath.error.what.find(path), std::string::npos) << fromPath.error.what;
        EXPECT_NE(fromPath.error.what.find(std::to_string(expected.error.line)), std::string::npos)
            << fromPath.error.what;
    }

    // Within this test the local variable hides the function of the same name. It comes from the
    // reference, so the comparisons below also cover where the reports fall between the rows.
    const TableOutcome expectedRows =
        captureRows([&](const csvio::ReadOptions& o,
                        const csvio::RowCallback& onRow) { reference::forEachRow(path, o, onRow); },
                    options);
    const TableOutcome rowsFromPath =
        captureRows([&](const csvio::ReadOptions& o,
                        const csvio::RowCallback& onRow) { csvio::forEachRow(path, o, onRow); },
                    options);
    EXPECT_TRUE(same(expectedRows, rowsFromPath, Match::IgnoreMessage)) << "forEachRow(path)";
    const TableOutcome rowsFromStream = captureRows(
        [&](const csvio::ReadOptions& o, const csvio::RowCallback& onRow) {
            std::istringstream in(c.text);
            csvio::forEachRow(in, o, onRow);
        },
        options);
    EXPECT_TRUE(same(expectedRows, rowsFromStream, Match::IgnoreMessage)) << "forEachRow(stream)";
}

// Makes one test per case and names it after the case, so a single rule can be picked with a test
// filter.
INSTANTIATE_TEST_SUITE_P(TableReader, TableReaderCase, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

// readRange takes the records that start in [begin, end) and counts lines
// from the line of `begin`; each case's table is written out, its reports and
// errors come from the reference. On threads, a cut falls after every byte.
struct RangeCase {
    const char* name;
    std::string text;
    Options options;
    // The range is in bytes and half open. A record belongs to it by its first byte and is then
    // read whole: for "1,2\n3,4\n", range [0, 2) gives {1, 2} and [2, 8) gives {3, 4}. Starting
    // inside a quoted cell does not begin a record at the next line break, because quotes are
    // followed from the start of the file; with quoting off, it does.
    std::uint64_t begin;
    std::uint64_t end;
    // Filled when the header record starts inside the range. When it starts before the range this
    // is empty, yet the header still counts as the file's first record, so the first record in the
    // range is an ordinary row.
    std::vector<std::string> header;
    // Not compared for a case whose read ends in an error, such as UnterminatedQuoteInTheRange.
    // There the reference's error is the expectation.
    std::vector<std::vector<double>> rows;
};

// clang-format off
const RangeCase rangeCases[] = {
    {"HeaderBeforeTheRange", "a\n1\n2\n", defaults.header(), 2, 6, {}, {{1}, {2}}},
    {"HeaderOfCarriageReturnsBeforeTheRange", "\r\r\n1\n", defaults.header(), 1, 5, {}, {{1}}},
    {"HeaderStartsInTheRange", "#c\na\n1\n", defaults.header(), 1, 7, {"a"}, {{1}}},
    {"RecordAcrossTheEndBelongsHere", "1,2\n3,4\n", defaults, 0, 2, {}, {{1, 2}}},
    {"RecordAcrossTheBeginBelongsBefore", "1,2\n3,4\n", defaults, 2, 8, {}, {{3, 4}}},
    {"BeginInsideAQuotedLineBreak", "\"a\n1\",2\n3\n", defaults, 2, 10, {}, {{3}}},
    {"BeginInsideAQuotedLineBreakQuotingOff", "\"a\n1\",2\n3\n", defaults.quote('\0'), 2, 10, {},
     {{nan, 2}, {3}}},
    {"BeginInsideTheByteOrderMark", bom + "1\n2\n", defaults, 1, 7, {}, {{1}, {2}}},
    {"RangeBeforeTheFirstRecord", bom + "1\n", defaults, 0, 3, {}, {}},
    {"EmptyRange", "1\n", defaults, 1, 1, {}, {}},
    {"EndPastTheEndOfTheFile", "1\n2\n", defaults, 2, 100, {}, {{2}}},
    {"LinesCountFromTheLineOfBegin", "x\ny\n\"z\n\",\"1\n", defaults, 3, 13, {}, {{nan}, {nan, nan}}},
    {"UnterminatedQuoteInTheRange", "1\n2\n\"3\n", defaults, 1, 7, {}, {}},
    {"RecordStartingWithACarriageReturnAtTheEnd", "1\n\rx\n", defaults, 0, 3, {}, {{1}, {nan}}},
    {"HeaderStartingWithACarriageReturn", "\rx\n1\n", defaults.header(), 0, 1, {"\rx"}, {}},
    {"HeaderStartingWithACarriageReturnBeforeTheRange", "\rx\n1\n", defaults.header(), 1, 5, {},
     {{1}}},
};
// clang-format on

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class TableReaderRange : public ::testing::TestWithParam<RangeCase> {};

// Checks the reference's header and rows against the case, then the engine's full outcome against
// the reference, on one thread and on three.
TEST_P(TableReaderRange, MatchesTheCaseAndTheReference) {
    const RangeCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("in.csv");
    writeFile(path, c.text);
    // The variable shares its name with the namespace. The call in its own initialiser still
    // compiles because a name before :: is looked up just among namespaces, types and templates.
    const TableOutcome reference = captureTable(
        [&](const csvio::ReadOptions& o) { return reference::readRange(path, c.begin, c.end, o); },
        c.options.o);
    if (reference.error.type.empty()) {
        // Starts as a copy of the reference's outcome, so the reports and counts match by
        // construction and the check is about the header and rows, which are replaced from the
        // case.
        TableOutcome expected = reference;
        expected.header = c.header;
        expected.rows.clear();
        for (const auto& row : c.rows) {
            expected.rows.push_back(rowBits(row));
        }
        EXPECT_TRUE(same(expected, reference, Match::IgnoreMessage)) << "the reference";
    }
    // One thread gives the plain sequential result. With three, cuts land inside quoted cells,
    // between the bytes of a CR LF pair and inside the byte-order mark, and the outcome must not
    // change.
    for (unsigned threads : {1u, 3u}) {
        csvio::ReadOptions options = c.options.o;
        options.threads = threads;
        csvio::detail::setChunkBytesForTesting(1);  // a cut after every byte on threads
        const TableOutcome engine = captureTable(
            [&](const csvio::ReadOptions& o) { return csvio::readRange(path, c.begin, c.end, o); },
            options);
        // The chunk size is not part of the options and stays set between reads. It is put back to
        // 0 before the check, so that later tests do not run with one-byte chunks.
        csvio::detail::setChunkBytesForTesting(0);
        EXPECT_TRUE(same(reference, engine, Match::IgnoreMessage)) << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(TableReader, TableReaderRange, ::testing::ValuesIn(rangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty view may have no storage behind it at all.
TEST(TableReader, EmptyViewWithoutStorage) {
    const std::string_view none;
    // Confirms the premise: a default-constructed view has a null data pointer, unlike a view of
    // an empty string literal, so the read below really gets no storage.
    ASSERT_EQ(none.data(), nullptr);
    // One thread and several may take different ways through the engine, and neither may depend on
    // the data pointer being non-null.
    for (unsigned threads : {1u, 4u}) {
        csvio::ReadOptions options;
        options.threads = threads;
        const csvio::Table table = csvio::parseTable(none, options);
        EXPECT_TRUE(table.rows.empty());
        EXPECT_TRUE(table.header.empty());
    }
}

// Each read stops at the row whose callback returns false: no later row,
// report or error.
TEST(TableReader, ForEachRowStopsEarly) {
    TempDir dir;
    const std::string path = dir.file("in.csv");
    const std::string text = "1\n2,x\n3\ny\n";
    writeFile(path, text);
    const std::vector<std::vector<std::uint64_t>> all = {rowBits({1}), rowBits({2, nan}),
                                                         rowBits({3})};
    // stop is the number of the row whose callback returns false. That row has been delivered, so
    // the expected outcome holds exactly stop rows.
    for (std::size_t stop = 1; stop <= 3; ++stop) {
        TableOutcome expected;
        expected.rows.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(stop));
        expected.rowLines.assign({1, 2, 3});
        expected.rowLines.resize(stop);
        // For each row, how many reports had been made by the time it arrived. The report for x
        // comes before its own row, the second, and none is added before the third, hence 0, 1, 1.
        expected.reportsBeforeRow.assign({0, 1, 1});
        expected.reportsBeforeRow.resize(stop);
        if (stop >= 2) {
            expected.reports.push_back({2, 1, 4, "x", NotANumber, bitsOf(nan)});
        }
        for (const Options& options : {defaults, failBad.delimiter(';')}) {
            const bool semicolons = options.o.delimiter == ';';
            TableOutcome want = expected;
            if (semicolons) {  // "2,x" is then one bad cell, which fails
                want.rows.resize(1);
                want.rowLines.resize(1);
                want.reportsBeforeRow.resize(1);
                want.reports.clear();
                if (stop >= 2) {
                    want.reports.push_back({2, 0, 2, "2,x", NotANumber, bitsOf(nan)});
                    want.error.type = "ReadError";
                    want.error.kind = Kind::BadCell;
                    want.error.line = 2;
                    want.error.column = 0;
                }
            }
            const auto reference = captureRows(
                [&](const csvio::ReadOptions& o, const csvio::RowCallback& onRow) {
                    reference::forEachRow(path, o, onRow);
                },
                options.o, stop);
            EXPECT_TRUE(same(want, reference, Match::IgnoreMessage)) << stop;
            const auto engine = captureRows(
                [&](const csvio::ReadOptions& o, const csvio::RowCallback& onRow) {
                    csvio::forEachRow(path, o, onRow);
                },
                options.o, stop);
            EXPECT_TRUE(same(want, engine, Match::IgnoreMessage)) << stop;
        }
    }
}

// Files that cannot be opened: a ReadError that names the path and the
// system's reason, from every entry point that takes a path.
TEST(TableReader, UnopenableFiles) {
    TempDir dir;
    // An ordinary file used as if it were a folder: a path that goes through it fails with
    // ENOTDIR, where a folder that does not exist gives ENOENT.
    const std::string notAFolder = dir.file("file");
    writeFile(notAFolder, "1\n");
    // Each path with the errno expected from it. On Linux a folder can be opened for reading and
    // it is the read that gives EISDIR, but the reader is still expected to report it as a failure
    // to open.
    const struct {
        std::string path;
        int error;
    } paths[] = {{dir.file("missing.csv"), ENOENT},
                 {dir.path().string(), EISDIR},
                 {dir.file("missing") + "/in.csv", ENOENT},
                 {notAFolder + "/in.csv", ENOTDIR},
                 {"", ENOENT}};
    for (const auto& p : paths) {
        // Just the type, kind and system error are set. No line or column is given, since nothing
        // has been read when a file cannot be opened.
        TableOutcome expected;
        expected.error.type = "ReadError";
        expected.error.kind = Kind::Open;
        expected.error.systemError = p.error;
        const auto reference = captureTable(
            [&](const csvio::ReadOptions& o) { return reference::readTable(p.path, o); }, {});
        EXPECT_TRUE(same(expected, reference, Match::IgnoreMessage)) << p.path;
        // The three entry points that take a path. The range 0 to 10 is arbitrary, as the read
        // must fail before it matters.
        const TableOutcome engine[] = {
            captureTable([&](const csvio::ReadOptions& o) { return csvio::readTable(p.path, o); },
                         {}),
            captureRows(
                [&](const csvio::ReadOptions& o, const csvio::RowCallback& onRow) {
                    csvio::forEachRow(p.path, o, onRow);
                },
                {}),
            captureTable(
                [&](const csvio::ReadOptions& o) { return csvio::readRange(p.path, 0, 10, o); },
                {})};
        for (const TableOutcome& got : engine) {
            EXPECT_TRUE(same(expected, got, Match::IgnoreMessage)) << p.path;
            EXPECT_EQ(got.error.path, p.path);
            EXPECT_NE(got.error.what.find(p.path), std::string::npos) << got.error.what;
            // The reason is compared with strerror in the same process, so the check does not
            // depend on the wording of one system or language.
            EXPECT_NE(got.error.what.find(std::strerror(p.error)), std::string::npos)
                << got.error.what;
        }
    }
}

// A file that opens but whose first read fails (reading address 0 of the
// process's own memory): an error, never an empty table.
TEST(TableReader, ReadFailingAtTheStart) {
    // On Linux this file opens normally, but reading at offset 0 asks for an address that is not
    // mapped and gives EIO. That separates a read error from an open error without a faulty disk.
    const std::string path = "/proc/self/mem";
    TableOutcome expected;
    expected.error.type = "ReadError";
    expected.error.kind = Kind::Read;
    expected.error.line = 1;
    expected.error.systemError = EIO;
    const auto reference = captureTable(
        [&](const csvio::ReadOptions& o) { return reference::readTable(path, o); }, {});
    EXPECT_TRUE(same(expected, reference, Match::IgnoreMessage));
    // The failure must surface the same way whether one thread reads the file or several are
    // allowed.
    for (unsigned threads : {1u, 4u}) {
        csvio::ReadOptions options;
        options.threads = threads;
        const auto engine = captureTable(
            [&](const csvio::ReadOptions& o) { return csvio::readTable(path, o); }, options);
        EXPECT_TRUE(same(expected, engine, Match::IgnoreMessage)) << threads;
        EXPECT_NE(engine.error.what.find(std::strerror(EIO)), std::string::npos)
            << engine.error.what;
    }
}

// Options that contradict each other are refused by every entry point.
// A missing marker is NaN in a table's row under every bad-cell policy (a
// table's row keeps its place, as for a selected column past a record's end),
// reported as missing, and counted as missing.
TEST(TableReader, MissingMarkersKeepTheirPlace) {
    // Under Skip a missing marker and a bad cell part ways, so both policies run on the same
    // input. Fail is left out because x would end the read.
    for (const csvio::BadCell policy : {csvio::BadCell::NaN, csvio::BadCell::Skip}) {
        csvio::ReadOptions options;
        options.missing = {"NA"};
        options.badCell = policy;
        std::vector<csvio::CellReport> reports;
        options.onBadCell = [&](const csvio::CellReport& r) { reports.push_back(r); };
        // One cell of each sort: a missing marker, a number and a bad cell.
        const csvio::Table table = csvio::parseTable("NA,1,x\n", options);
        // ASSERT and not EXPECT, because the next lines index into the row and must not run if it
        // is absent.
        ASSERT_EQ(table.rows.size(), 1U);
        const std::vector<double>& row = table.rows[0];
        // Skip removes x but not NA, giving {nan, 1}. Under NaN both stay, giving {nan, 1, nan}.
        ASSERT_EQ(row.size(), policy == csvio::BadCell::Skip ? 2U : 3U);
        EXPECT_TRUE(std::isnan(row[0]));
        EXPECT_EQ(row[1], 1.0);
        // The policy changes the row and not the reporting: both cells are reported, in the order
        // they stand, under either policy.
        ASSERT_EQ(reports.size(), 2U);
        EXPECT_EQ(reports[0].reason, csvio::CellReport::Reason::Missing);
        EXPECT_EQ(reports[0].text, "NA");
        EXPECT_EQ(reports[1].reason, csvio::CellReport::Reason::NotANumber);
        EXPECT_EQ(table.badCells.missing, 1U);
        EXPECT_EQ(table.badCells.notANumber, 1U);
    }
}

TEST(TableReader, InvalidOptions) {
    TempDir dir;
    const std::string path = dir.file("in.csv");
    // The content is valid under the default options, so an error from any entry point comes from
    // the options and not from the data.
    writeFile(path, "1,2\n");
    // The first three use a line feed as a marker. The next ones give one byte two roles,
    // sometimes against a default: the delimiter is a comma, the quote a double quote. The others
    // concern the decimal point, white space as separator and the choice of columns.
    const Options invalid[] = {defaults.delimiter('\n'),
                               defaults.quote('\n'),
                               defaults.comment('\n'),
                               defaults.delimiter('"'),
                               defaults.quote(','),
                               defaults.delimiter(';').comment(';'),
                               defaults.comment('"'),
                               defaults.with([](csvio::ReadOptions& o) { o.decimalPoint = ','; }),
                               defaults.with([](csvio::ReadOptions& o) { o.decimalPoint = 'x'; }),
                               defaults.delimiter(';').with([](csvio::ReadOptions& o) {
                                   // With the delimiter moved to a semicolon, a comma is free to
                                   // be the decimal point, so the clash tested here is the one
                                   // with the quote character.
                                   o.decimalPoint = ',';
                                   o.quote = ',';
                               }),
                               defaults.with([](csvio::ReadOptions& o) {
                                   // Tab separates cells in this mode, so it cannot also start a
                                   // comment.
                                   o.whitespaceSeparated = true;
                                   o.comment = '\t';
                               }),
                               defaults.with([](csvio::ReadOptions& o) { o.columns = {"a"}; }),
                               defaults.with([](csvio::ReadOptions& o) {
                                   // Column 1 is chosen twice. The case above it selects a column
                                   // by name while no header is read, so there is no name to
                                   // match.
                                   o.columns = {1, 0, 1};
                               })};
    for (const Options& options : invalid) {
        const std::string what = describe(options.o);
        TableOutcome expected;
        // Not a ReadError: contradictory options are the caller's mistake, so no kind, path or
        // position is expected.
        expected.error.type = "invalid_argument";
        // Returns true so that the callback itself is never a reason for the read to end.
        const auto noRows = [](std::int64_t, const std::vector<double>&) { return true; };
        const auto reference = captureTable(
            [&](const csvio::ReadOptions& o) { return reference::parseTable("1,2\n", o); },
            options.o);
        EXPECT_TRUE(same(expected, reference, Match::IgnoreMessage)) << what;
        const TableOutcome engine[] = {
            captureTable([&](const csvio::ReadOptions& o) { return csvio::parseTable("1,2\n", o); },
                         options.o),
            captureTable([&](const csvio::ReadOptions& o) { return csvio::readTable(path, o); },
                         options.o),
            captureTable(
                [&](const csvio::ReadOptions& o) {
                    std::istringstream in("1,2\n");
                    return csvio::readTable(in, o);
                },
                options.o),
            captureTable(
                [&](const csvio::ReadOptions& o) {
                    csvio::forEachRow(path, o, noRows);
                    // captureTable expects a table back, so the row-by-row calls return an empty
                    // one. This line is reached only if the options were accepted, and the missing
                    // error then fails the comparison.
                    return csvio::Table{};
                },
                options.o),
            captureTable(
                [&](const csvio::ReadOptions& o) {
                    std::istringstream in("1,2\n");
                    csvio::forEachRow(in, o, noRows);
                    return csvio::Table{};
                },
                options.o),
            captureTable(
                [&](const csvio::ReadOptions& o) { return csvio::readRange(path, 0, 4, o); },
                options.o)};
        for (const TableOutcome& got : engine) {
            EXPECT_TRUE(same(expected, got, Match::IgnoreMessage)) << what;
        }
    }
    // The quote character may be the delimiter when quoting is off.
    const auto engine =
        captureTable([&](const csvio::ReadOptions& o) { return csvio::parseTable("1\"2\n", o); },
                     defaults.delimiter('"').quote('\0').o);
    // An empty type means that nothing was thrown. The input 1"2 splits at the quote character
    // into the cells 1 and 2.
    EXPECT_EQ(engine.error.type, "");
    EXPECT_EQ(engine.rows, std::vector<std::vector<std::uint64_t>>{rowBits({1, 2})});
}

}  // namespace
