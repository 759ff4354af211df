// readFrame and parseFrame: inference, missing values, fixed types, bad cells,
// the record layer's options, errors, and the same frame from every input.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "csvio/Frame.h"
#include "frame_outcome.h"
#include "readers/FrameReader.h"
#include "reference_frame_reader.h"
#include "test_support.h"

namespace {

using csvio::ColumnType;
using csvio::Frame;
using csvio::ReadOptions;
using csvio_test::reference::outcomeOf;

ReadOptions withHeader() {
    ReadOptions options;
    options.header = true;
    return options;
}

// `cells` holds the records without a header, one cell a line; the name put before them makes the
// frame one column wide.
ColumnType onlyColumnType(const std::string& cells) {
    return csvio::parseFrame("x\n" + cells, withHeader()).column(0).type();
}

// One cell decides for its whole column. The wanted type is the narrowest that holds all cells
// without losing anything, and Text takes what is left, so mixed kinds such as true and 1, or a
// date and a timestamp, end as Text.
TEST(FrameReader, InfersTheFirstTypeThatHoldsEveryCell) {
    struct Case {
        const char* cells;  // one per line
        ColumnType type;
    };
    // Several cases sit on an edge. An Int64 has no -0, so that cell makes a Double.
    // 9223372036854775807 is the largest Int64; one more is Text rather than a rounded Double,
    // unless it is written with a fraction. Timestamps are Int64 nanoseconds, which end in the
    // year 2262, so 2300 does not fit, nor does a tenth decimal of a second. A quoted empty cell
    // is a text, not a missing one, and turns its column to Text, while a quoted 5 still counts as
    // a number.
    const Case cases[] = {
        {"true\nFALSE\nTrue\n", ColumnType::Bool},
        {"true\n1\n", ColumnType::Text},
        {"1\n0\n", ColumnType::Int64},
        {"1\n-2\n+3\n", ColumnType::Int64},
        {"1\n2.5\n", ColumnType::Double},
        {"1\n-0\n", ColumnType::Double},
        {"1\nnan\ninf\n-inf\n", ColumnType::Double},
        {"007\n8\n", ColumnType::Text},
        {"1\n00.5\n", ColumnType::Text},
        {"0.5\n0\n", ColumnType::Double},
        {"9223372036854775807\n", ColumnType::Int64},
        {"9223372036854775808\n", ColumnType::Text},
        {"9223372036854775808.0\n", ColumnType::Double},
        {"1.5\n9223372036854775808\n", ColumnType::Text},
        {"2023-01-02\n2024-02-29\n", ColumnType::Date},
        {"2023-01-02\n2023-02-29\n", ColumnType::Text},
        {"2023-01-02T10:00\n2023-01-02 11:00:01.5+01:00\n", ColumnType::Timestamp},
        {"2023-01-02\n2023-01-02T10:00\n", ColumnType::Text},
        {"2300-01-01T00:00\n", ColumnType::Text},
        {"2023-01-02T10:00:00.1234567891\n", ColumnType::Text},
        {"NA\n\nnull\n", ColumnType::Text},
        {"NA\n5\nNULL\n", ColumnType::Int64},
        {"\"\"\n5\n", ColumnType::Text},
        {"\"5\"\n6\n", ColumnType::Int64},
        {"abc\n", ColumnType::Text},
        {"0x60d24054e17a0698\n0x1f\n", ColumnType::Text},
        {"1\n0x10\n", ColumnType::Text},
        {"2.5\n-0X1P3\n", ColumnType::Text},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(onlyColumnType(c.cells), c.type) << c.cells;
    }
}

// A hex cell keeps its digits: a Double would round 0x60d24054e17a0698 to
// 6976709506054621184. Fixed as Double, the column takes its value.
TEST(FrameReader, HexCellsAreTextUnlessFixedAsDouble) {
    std::string text = "id,hash\n";
    // Even rows hold the long hex cell and odd rows 0x10, which is why row 2999, the last, is
    // expected to be 0x10.
    for (int row = 0; row < 3000; ++row) {
        text += std::to_string(row) + (row % 2 == 0 ? ",0x60d24054e17a0698\n" : ",0x10\n");
    }
    for (const unsigned threads : {1U, 4U}) {
        ReadOptions options = withHeader();
        options.threads = threads;
        const Frame inferred = csvio::parseFrame(text, options);
        ASSERT_EQ(inferred.column("hash").type(), ColumnType::Text) << threads;
        EXPECT_EQ(inferred.column("hash").asText(0), "0x60d24054e17a0698");
        EXPECT_EQ(inferred.column("hash").asText(2999), "0x10");
        // Added only after the inferred read, so the same text and thread count are read both
        // ways.
        options.columnTypes = {{"hash", ColumnType::Double}};
        const Frame fixed = csvio::parseFrame(text, options);
        ASSERT_EQ(fixed.column("hash").type(), ColumnType::Double) << threads;
        // The literal has the cell's own digits as a hexadecimal floating constant, so the cell
        // has to round to the same double.
        EXPECT_EQ(fixed.column("hash").asDouble(0), 0x60d24054e17a0698p0);
        EXPECT_EQ(fixed.column("hash").asDouble(1), 16.0);
    }
}

TEST(FrameReader, KeepsEveryValueWhole) {
    // Each column holds a value that a careless conversion would damage: leading zeros, both ends
    // of Int64, a day before 1970, nanoseconds, a time zone, a negative zero, and a delimiter and
    // a line break inside quotes.
    const Frame frame = csvio::parseFrame(
        "id,zip,big,when,at,ok,price,note\n"
        "a1,007,9223372036854775807,2023-01-02,2023-01-02T03:04:05.123456789Z,true,0.1,\"x, y\"\n"
        "b2,010,-9223372036854775808,1969-12-31,1970-01-01 00:00-01:00,FALSE,-0,\"line\nbreak\"\n",
        withHeader());
    ASSERT_EQ(frame.rows(), 2U);
    ASSERT_EQ(frame.cols(), 8U);
    EXPECT_EQ(frame.names(),
              (std::vector<std::string>{"id", "zip", "big", "when", "at", "ok", "price", "note"}));
    EXPECT_EQ(frame.column("zip").type(), ColumnType::Text);
    EXPECT_EQ(frame.column("zip").asText(0), "007");
    EXPECT_EQ(frame.column("big").asInt64(0), std::numeric_limits<std::int64_t>::max());
    // The magnitude of the smallest Int64 is one past the largest, so parsing the digits as a
    // positive Int64 and negating them afterwards would overflow.
    EXPECT_EQ(frame.column("big").asInt64(1), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(frame.column("when").type(), ColumnType::Date);
    // A Date is a count of days from 1970-01-01: 2023-01-02 is day 19359, and 1969-12-31 is day
    // -1.
    EXPECT_EQ(frame.column("when").asInt64(0), 19359);
    EXPECT_EQ(frame.column("when").asInt64(1), -1);
    EXPECT_EQ(frame.column("at").type(), ColumnType::Timestamp);
    // A Timestamp counts nanoseconds from 1970 in UTC. Day 19359 starts at second 1672617600, and
    // 03:04:05 adds 11045, which gives 1672628645 before the nine decimals.
    EXPECT_EQ(frame.column("at").asInt64(0), 1672628645123456789);
    // Midnight at offset -01:00 is one o'clock in UTC, so 3600 seconds after the epoch.
    EXPECT_EQ(frame.column("at").asInt64(1), 3600000000000);
    EXPECT_TRUE(frame.column("ok").asBool(0));
    EXPECT_FALSE(frame.column("ok").asBool(1));
    EXPECT_EQ(frame.column("price").asDouble(0), 0.1);
    // The sign bit is asked for because -0.0 == 0.0, so an equality check would pass for either.
    EXPECT_TRUE(std::signbit(frame.column("price").asDouble(1)));
    EXPECT_EQ(frame.column("note").asText(0), "x, y");
    EXPECT_EQ(frame.column("note").asText(1), "line\nbreak");
}

TEST(FrameReader, MissingCells) {
    // By rows, n holds 1, gap, gap, 4, 5; t holds gap, empty text, NA, gap, short; d holds gap,
    // 2.5, gap, gap, gap. A marker counts only when it is unquoted, and the last record, one cell
    // short, is filled up with a missing cell rather than refused.
    const Frame frame = csvio::parseFrame(
        "n,t,d\n1,NA,\n,\"\",2.5\nN/A,\"NA\",NULL\n4,#N/A,None\n5,short\n", withHeader());
    const csvio::Column& n = frame.column("n");
    EXPECT_EQ(n.type(), ColumnType::Int64);
    EXPECT_EQ(n.missingCount(), 2U);
    EXPECT_TRUE(n.isMissing(1));
    EXPECT_EQ(n.asInt64(1), 0);  // a missing slot holds 0
    // The same missing slot is 0 as an integer and NaN as a double, so only isMissing tells it
    // from a real 0 in an Int64 column.
    EXPECT_TRUE(std::isnan(n.asDouble(1)));
    EXPECT_EQ(n.asDouble(3), 4.0);
    const csvio::Column& t = frame.column("t");
    EXPECT_EQ(t.type(), ColumnType::Text);
    EXPECT_TRUE(t.isMissing(0));
    EXPECT_FALSE(t.isMissing(1));  // "" quoted: an empty text
    EXPECT_EQ(t.asText(1), "");
    EXPECT_FALSE(t.isMissing(2));
    EXPECT_EQ(t.asText(2), "NA");
    EXPECT_TRUE(t.isMissing(3));
    const csvio::Column& d = frame.column("d");
    EXPECT_EQ(d.type(), ColumnType::Double);
    EXPECT_EQ(d.missingCount(), 4U);  // the short record's last cell too
    EXPECT_TRUE(std::isnan(d.doubleData()[0]));
    EXPECT_EQ(d.asDouble(1), 2.5);
    EXPECT_TRUE(d.isMissing(4));
}

TEST(FrameReader, AllMissingColumnIsText) {
    const Frame frame = csvio::parseFrame("a,b\n1,\n2,NA\n", withHeader());
    // Missing cells say nothing about a type, so a column of nothing else ends as Text, with its
    // gaps kept.
    EXPECT_EQ(frame.column("b").type(), ColumnType::Text);
    EXPECT_EQ(frame.column("b").missingCount(), 2U);
}

TEST(FrameReader, OwnMissingMarkers) {
    ReadOptions options = withHeader();
    // The list takes the place of the default markers instead of adding to them: NA and the empty
    // cell become ordinary texts, and column a, holding 1, a gap and NA, can no longer be Int64.
    options.missing = {"-", "?"};
    const Frame frame = csvio::parseFrame("a,b\n1,-\n?,x\nNA,\n", options);
    EXPECT_EQ(frame.column("a").type(), ColumnType::Text);  // "NA" is a text now
    EXPECT_EQ(frame.column("a").missingCount(), 1U);
    EXPECT_TRUE(frame.column("b").isMissing(0));
    EXPECT_FALSE(frame.column("b").isMissing(2));  // "" is not a marker here
}

TEST(FrameReader, ColumnTypesFixChosenColumns) {
    ReadOptions options = withHeader();
    // A column is chosen by its name or by its index from 0, so 2 means n. Without these entries
    // zip would be Text for its leading zeros, flag Bool and n Int64.
    options.columnTypes = {
        {"zip", ColumnType::Int64}, {2, ColumnType::Double}, {"flag", ColumnType::Text}};
    // The third zip is 42 digits long, far more than the 19 of the largest Int64, so the range has
    // to be judged by the value and not by the length.
    const Frame frame = csvio::parseFrame(
        "zip,flag,n\n007,true,1\n010,false,2\n" + std::string(40, '0') + "12,true,3\n", options);
    EXPECT_EQ(frame.column("zip").type(), ColumnType::Int64);
    EXPECT_EQ(frame.column("zip").asInt64(0), 7);
    EXPECT_EQ(frame.column("zip").asInt64(2), 12);  // however many zeros lead
    EXPECT_EQ(frame.column("flag").type(), ColumnType::Text);
    EXPECT_EQ(frame.column("flag").asText(1), "false");
    EXPECT_EQ(frame.column("n").type(), ColumnType::Double);
    EXPECT_EQ(frame.column("n").asDouble(1), 2.0);
}

TEST(FrameReader, CellsThatDoNotFitAFixedTypeFollowBadCell) {
    ReadOptions options = withHeader();
    options.columnTypes = {{"n", ColumnType::Int64}};
    std::vector<csvio::CellReport> reports;
    options.onBadCell = [&](const csvio::CellReport& report) { reports.push_back(report); };
    // Both policies keep the row, make the cell missing and report it, so one set of checks serves
    // for the two. The reports are cleared on each pass, since the callback keeps adding to the
    // same vector.
    for (const csvio::BadCell policy : {csvio::BadCell::NaN, csvio::BadCell::Skip}) {
        reports.clear();
        options.badCell = policy;
        const Frame frame = csvio::parseFrame("n,m\n1,a\nx,b\n\"\",c\n3,d\n", options);
        const csvio::Column& n = frame.column("n");
        EXPECT_EQ(n.missingCount(), 2U);
        EXPECT_TRUE(n.isMissing(1));
        EXPECT_TRUE(n.isMissing(2));
        EXPECT_EQ(n.asInt64(3), 3);
        ASSERT_EQ(reports.size(), 2U);
        EXPECT_EQ(reports[0].line, 3);
        EXPECT_EQ(reports[0].column, 0U);
        EXPECT_EQ(reports[0].offset, 8U);
        EXPECT_EQ(reports[0].text, "x");
        EXPECT_EQ(reports[0].reason, csvio::CellReport::Reason::NotANumber);
        EXPECT_TRUE(std::isnan(reports[0].value));
        // A quoted empty cell is an empty text, not a missing marker, so in a fixed Int64 column
        // it is a bad cell like x.
        EXPECT_EQ(reports[1].text, "");
    }
    reports.clear();
    options.badCell = csvio::BadCell::Fail;
    try {
        csvio::parseFrame("n,m\n1,a\nx,b\n\"\",c\n", options);
        FAIL() << "no error";
    } catch (const csvio::ReadError& error) {
        EXPECT_EQ(error.kind(), csvio::ReadError::Kind::BadCell);
        EXPECT_EQ(error.line(), 3);
        EXPECT_EQ(error.column(), 0U);
        EXPECT_NE(std::string(error.what()).find("\"x\" is not a Int64"), std::string::npos)
            << error.what();
    }
    EXPECT_EQ(reports.size(), 1U);  // the failing cell's report, none after it
}

TEST(FrameReader, OutOfRangeFollowsItsPolicy) {
    ReadOptions options = withHeader();
    std::vector<csvio::CellReport> reports;
    options.onBadCell = [&](const csvio::CellReport& report) { reports.push_back(report); };
    // With the policy left at its default the read throws, yet the report reaches the callback
    // first. The vector lives outside the call and still holds it.
    EXPECT_THROW(csvio::parseFrame("x\n1\n1e999\n", options), csvio::ReadError);
    ASSERT_EQ(reports.size(), 1U);
    EXPECT_EQ(reports[0].reason, csvio::CellReport::Reason::OutOfRange);
    reports.clear();
    options.outOfRange = csvio::OutOfRange::Saturate;
    // 1e999 lies beyond the largest double, about 1.8e308, and becomes infinity; -1e-999 is too
    // small for any double and becomes zero with its sign kept. Saturating does not silence the
    // reports, so there are two.
    const Frame frame = csvio::parseFrame("x\n1\n1e999\n-1e-999\n", options);
    EXPECT_EQ(frame.column(0).asDouble(1), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::signbit(frame.column(0).asDouble(2)));
    EXPECT_EQ(reports.size(), 2U);
    // In a column that is Text anyway, the number is a text like the others.
    reports.clear();
    EXPECT_EQ(csvio::parseFrame("x\n1e999\nabc\n", options).column(0).asText(0), "1e999");
    EXPECT_TRUE(reports.empty());
}

TEST(FrameReader, RecordLayerOptions) {
    ReadOptions options = withHeader();
    options.delimiter = ';';
    options.comment = '%';
    options.quote = '\'';
    // The byte-order mark stands in a literal of its own because a hex escape takes in every hex
    // digit after it: "\xBFa" would be read as one escape. The mark must not end up in the first
    // name, or names() would not give "a".
    const Frame frame = csvio::parseFrame(
        "\xEF\xBB\xBF"
        "a;b\r\n% note\r\n1;'x;y'\r\n\r\n2;'it''s'\r\n",
        options);
    // The comment line and the blank line make no record, so only the lines that start with 1 and
    // 2 count as rows.
    ASSERT_EQ(frame.rows(), 2U);
    EXPECT_EQ(frame.names(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(frame.column("a").type(), ColumnType::Int64);
    EXPECT_EQ(frame.column("b").asText(0), "x;y");
    // A doubled quote inside a quoted cell stands for one, with the apostrophe as the quote here.
    EXPECT_EQ(frame.column("b").asText(1), "it's");
}

// A decimal comma reads "1,5" as 1.5 wherever a number is read, and makes
// "1.5" no number: a text under inference, a bad cell of a fixed Double.
TEST(FrameReader, DecimalComma) {
    ReadOptions options = withHeader();
    // Cells part at the semicolon, so an unquoted 1,5 stays one cell.
    options.delimiter = ';';
    options.decimalPoint = ',';
    const Frame frame = csvio::parseFrame(
        "a;b;c;d;e\n1,5;2;1.5;2020-01-01;0,5\n-0,25;3;x;2020-01-02;00,5\n", options);
    EXPECT_EQ(frame.column("a").type(), ColumnType::Double);
    EXPECT_EQ(frame.column("a").asDouble(0), 1.5);
    EXPECT_EQ(frame.column("a").asDouble(1), -0.25);
    EXPECT_EQ(frame.column("b").type(), ColumnType::Int64);
    EXPECT_EQ(frame.column("c").asText(0), "1.5");
    EXPECT_EQ(frame.column("d").type(), ColumnType::Date);
    EXPECT_EQ(frame.column("e").type(), ColumnType::Text);  // a leading zero keeps its digits
    EXPECT_EQ(frame.column("e").asText(1), "00,5");

    // The semicolon and the decimal comma stay set from above; only the fixed type is new, and its
    // name is looked up in the second text's header. badCell is at its default, under which 1.5
    // turns into a missing cell and a report instead of an error.
    options.columnTypes = {{"c", ColumnType::Double}};
    std::vector<csvio::CellReport> reports;
    options.onBadCell = [&](const csvio::CellReport& report) { reports.push_back(report); };
    const Frame fixed = csvio::parseFrame("c\n1.5\n2,5\n", options);
    EXPECT_TRUE(fixed.column(0).isMissing(0));
    EXPECT_EQ(fixed.column(0).asDouble(1), 2.5);
    ASSERT_EQ(reports.size(), 1U);
    EXPECT_EQ(reports[0].text, "1.5");
}

TEST(FrameReader, WithoutHeaderTheFirstRecordSetsTheWidth) {
    // The first record has two cells, so the frame has two columns with empty names, and the short
    // second record is filled with a missing cell. Only a wider record, as in the read below, is
    // an error.
    const Frame frame = csvio::parseFrame("1,x\n2\n", {});
    EXPECT_EQ(frame.cols(), 2U);
    EXPECT_EQ(frame.names(), (std::vector<std::string>{"", ""}));
    EXPECT_TRUE(frame.column(1).isMissing(1));
    try {
        csvio::parseFrame("1,x\n2,y\n3,z,extra\n", {});
        FAIL() << "no error";
    } catch (const csvio::ReadError& error) {
        EXPECT_EQ(error.line(), 3);
        // The message gives both widths and the line that set the expected one, so a stray first
        // record can be found as the cause.
        EXPECT_NE(std::string(error.what()).find("3 cells, expected 2 (from line 1)"),
                  std::string::npos)
            << error.what();
    }
}

TEST(FrameReader, EmptyInputsAndHeadersOnly) {
    // An empty text is no error: it gives no columns, and asking for a header does not change that
    // it has no rows. A header alone names its columns, which are Text for want of a value to
    // infer from.
    EXPECT_EQ(csvio::parseFrame("", {}).cols(), 0U);
    EXPECT_EQ(csvio::parseFrame("", withHeader()).rows(), 0U);
    const Frame names = csvio::parseFrame("a,b\n", withHeader());
    EXPECT_EQ(names.rows(), 0U);
    ASSERT_EQ(names.cols(), 2U);
    EXPECT_EQ(names.column("b").type(), ColumnType::Text);
}

TEST(FrameReader, Errors) {
    EXPECT_THROW(csvio::parseFrame("a\n\"open\n", withHeader()), csvio::ReadError);
    try {
        csvio::parseFrame("a\n1\n\"open\n", withHeader());
    } catch (const csvio::ReadError& error) {
        EXPECT_EQ(error.kind(), csvio::ReadError::Kind::UnterminatedQuote);
        // The line is the one where the quote opens, not the end of the text where its absence is
        // noticed.
        EXPECT_EQ(error.line(), 3);
    }
    ReadOptions unknown = withHeader();
    unknown.columnTypes = {{"nope", ColumnType::Text}};
    // The two exception types are kept apart here: a name that the header lacks is a ReadError,
    // while an index past the width, a name without a header and options that contradict each
    // other are std::invalid_argument.
    EXPECT_THROW(csvio::parseFrame("a\n1\n", unknown), csvio::ReadError);  // as for columns
    ReadOptions past;
    past.columnTypes = {{5, ColumnType::Text}};
    EXPECT_THROW(csvio::parseFrame("1,2\n", past), std::invalid_argument);
    ReadOptions names;
    names.columnTypes = {{"a", ColumnType::Text}};
    EXPECT_THROW(csvio::parseFrame("a\n1\n", names), std::invalid_argument);
    ReadOptions contradiction;
    // The quote character is left at its default, the double quote, so this delimiter collides
    // with it.
    contradiction.delimiter = '"';
    EXPECT_THROW(csvio::parseFrame("a\n", contradiction), std::invalid_argument);
    csvio_test::TempDir dir;
    EXPECT_THROW(csvio::readFrame(dir.file("missing.csv")), csvio::ReadError);
    // A directory exists and on some platforms can even be opened, with only the reading failing;
    // it too has to end in a ReadError.
    EXPECT_THROW(csvio::readFrame(dir.path().string()), csvio::ReadError);
}

TEST(FrameReader, AccessorsThatDoNotFitThrow) {
    const Frame frame = csvio::parseFrame("a,b\n1,x\n", withHeader());
    const csvio::Column& a = frame.column("a");
    EXPECT_THROW(a.asText(0), std::logic_error);
    EXPECT_THROW(a.asBool(0), std::logic_error);
    EXPECT_THROW(a.doubleData(), std::logic_error);
    EXPECT_THROW(frame.column("b").asInt64(0), std::logic_error);
    EXPECT_THROW(frame.column("b").asDouble(0), std::logic_error);
    // std::out_of_range derives from std::logic_error, so EXPECT_THROW with the base would accept
    // it as well. Naming the derived type pins a bad row, name or index apart from a wrong column
    // type.
    EXPECT_THROW(a.asInt64(1), std::out_of_range);
    EXPECT_THROW(frame.column("c"), std::out_of_range);
    EXPECT_THROW(frame.column(2), std::out_of_range);
    EXPECT_EQ(a.int64Data()[0], 1);
    // Offsets mark where texts end: x is one byte long, so row 0 ends at offset 1.
    EXPECT_EQ(frame.column("b").textOffsets()[1], 1U);
    EXPECT_EQ(frame.column("b").textBytes()[0], 'x');
    // Validity has one bit a row, set where a value is present and lowest bit first; a single row
    // with a value gives 1.
    EXPECT_EQ(a.validity()[0], 1U);
}

// A column's storage of 8 bytes or less lies in the column object: a frame
// of a few rows keeps its values, bits and texts through the columns'
// moves (into another vector, swapped, and into a new frame), at every size
// about that edge, in each type, with missing cells, and with texts recoded.
TEST(FrameReader, ColumnsKeepTheirValuesThroughMoves) {
    struct Case {
        std::size_t rows;
        csvio::Encoding encoding;
    };
    // The sizes lie on both sides of 8 bytes for different storage: one 8-byte value fits and two
    // do not, one byte a row passes it between 8 and 9 rows, and one validity bit a row passes it
    // between 64 and 65.
    const Case cases[] = {
        {0, csvio::Encoding::Utf8},  {1, csvio::Encoding::Utf8},   {2, csvio::Encoding::Utf8},
        {8, csvio::Encoding::Utf8},  {9, csvio::Encoding::Utf8},   {64, csvio::Encoding::Utf8},
        {65, csvio::Encoding::Utf8}, {1, csvio::Encoding::Latin1}, {3, csvio::Encoding::Latin1}};
    for (const Case& c : cases) {
        std::string text = "flag,count,ratio,day,at,word,words,latin\n";
        for (std::size_t r = 0; r < c.rows; ++r) {
            const std::string n = std::to_string(r);
            // Rows 1, 4, 7 and so on lack flag, count and word; the other columns have a value in
            // each row.
            const bool gap = r % 3 == 1;
            // The comma is made a std::string because two character pointers cannot be added.
            text += (gap ? "" : r % 2 == 0 ? "true" : "false") + std::string(",");
            // The remainders keep the day and the second to one digit after the written zero: row
            // 8 has day 9, and row 9 starts again at day 1.
            text += (gap ? "" : n) + "," + n + ".5,2020-01-0" + std::to_string(1 + r % 9) + ",";
            text += "2020-01-01T00:00:0" + std::to_string(r % 10) + "Z,";
            text += (gap ? "" : std::string(r % 2 == 0 ? "t" : "tt")) + ",";
            // Each Latin-1 e-acute is one byte and takes two in UTF-8. Three rows hold 1, 3 and 1
            // of them: 5 bytes in the file but 10 once recoded, so this column crosses the 8-byte
            // edge only through recoding.
            text += "text number " + n + ",\xe9" + (r % 2 == 0 ? "" : "\xe9\xe9") + "\n";
        }
        ReadOptions options = withHeader();
        options.encoding = c.encoding;
        const std::string what = std::to_string(c.rows) + " rows";
        Frame frame = csvio::parseFrame(text, options);
        // Taken before the columns are moved out, since `frame` cannot serve as the standard
        // afterwards.
        const csvio_test::reference::FrameOutcome read = outcomeOf(frame);
        if (c.encoding == csvio::Encoding::Utf8) {
            csvio_test::expectSameOutcome(
                read, csvio_test::reference::referenceFrame(text, options), what);
        } else {
            for (std::size_t r = 0; r < c.rows; ++r) {
                EXPECT_EQ(frame.column("latin").asText(r),
                          r % 2 == 0 ? "\xc3\xa9" : "\xc3\xa9\xc3\xa9\xc3\xa9")
                    << what;
            }
        }

        // The cast lets the test move columns out of a frame that offers them as const; `frame`
        // itself is not declared const. From here on only its row count is used.
        auto& columns = const_cast<std::vector<csvio::Column>&>(frame.columns());
        std::vector<csvio::Column> moved;
        for (csvio::Column& column : columns) {
            moved.push_back(std::move(column));  // each growth moves the columns before
        }
        // Swapping twice restores the order, so the comparison below still holds, while the
        // columns pass through move construction and move assignment.
        std::swap(moved[0], moved[1]);
        std::swap(moved[0], moved[1]);
        // Putting an empty column in front shifts the others by one place, and erasing it shifts
        // them back.
        moved.insert(moved.begin(), csvio::Column());
        moved.erase(moved.begin());
        const Frame again(std::move(moved), frame.rows(), true);
        csvio_test::expectSameOutcome(outcomeOf(again), read, what + ", moved");
        // Without rows there is no first element to look at. With one row, bit 1 of the validity
        // belongs to no row and has to be clear as well.
        if (c.rows != 0) {
            EXPECT_EQ(again.column("count").validity()[0] & 2U, 0U) << what;  // row 1 is missing
            EXPECT_EQ(again.column("ratio").doubleData()[0], 0.5) << what;
            EXPECT_EQ(again.column("word").textBytes()[0], 't') << what;
        }
    }
}

// Names go with their columns through moves, empty ones (which every
// column without a header shares) and long ones alike; a column moved from
// is left without one, and one moved over gives its own up.
TEST(FrameReader, ColumnsKeepTheirNamesThroughMoves) {
    // Forty characters are more than the common std::string implementations keep inside the
    // object, so this name has storage of its own to hand over.
    const std::string longName(40, 'n');
    Frame named = csvio::parseFrame("a,," + longName + "\n1,2,3\n", withHeader());
    ReadOptions noHeader;
    noHeader.header = false;
    Frame unnamed = csvio::parseFrame("1,2\n", noHeader);
    auto& columns = const_cast<std::vector<csvio::Column>&>(named.columns());
    auto& others = const_cast<std::vector<csvio::Column>&>(unnamed.columns());
    ASSERT_EQ(columns.size(), 3U);
    ASSERT_EQ(others.size(), 2U);
    EXPECT_EQ(others[0].name(), "");

    // The steps build on each other: the long-named column goes from columns[2] to taken, to
    // columns[1], to others[1] and at last to others[0]. Each check relies on the state the step
    // before left.
    csvio::Column taken = std::move(columns[2]);
    EXPECT_EQ(taken.name(), longName);
    EXPECT_EQ(columns[2].name(), "");
    std::swap(columns[0], columns[1]);
    EXPECT_EQ(columns[0].name(), "");
    EXPECT_EQ(columns[1].name(), "a");
    columns[1] = std::move(taken);  // "a" goes
    EXPECT_EQ(columns[1].name(), longName);
    // The value 3 comes from the third column, which shows that the data moved together with the
    // name.
    EXPECT_EQ(columns[1].asInt64(0), 3);
    // This move crosses from one frame into another, over a column whose empty name came from a
    // read without a header.
    others[1] = std::move(columns[1]);
    EXPECT_EQ(others[1].name(), longName);
    others[0] = std::move(others[1]);
    EXPECT_EQ(others[0].name(), longName);
    EXPECT_EQ(others[1].name(), "");
}

TEST(FrameReader, SameFrameFromPathStreamAndText) {
    // The quoted cell makes a record span two lines and NA leaves a gap in the Date column, so
    // each way of input has to carry both through.
    const std::string text = "a,b,c\n1,x,2023-01-01\n2,\"y\nz\",NA\n";
    csvio_test::TempDir dir;
    const std::string path = dir.file("f.csv");
    csvio_test::writeFile(path, text);
    std::istringstream in(text);
    const auto expected = outcomeOf(csvio::parseFrame(text, withHeader()));
    const auto fromPath = outcomeOf(csvio::readFrame(path, withHeader()));
    const auto fromStream = outcomeOf(csvio::readFrame(in, withHeader()));
    EXPECT_EQ(fromPath.cells, expected.cells);
    EXPECT_EQ(fromPath.types, expected.types);
    EXPECT_EQ(fromStream.cells, expected.cells);
    EXPECT_EQ(fromStream.names, expected.names);
}

// A file is read where it lies, by ranges; these are its edges.
TEST(FrameReader, SameFrameFromPathAtTheFilesEdges) {
    // The texts try an empty file, a header with and without its line end, blank lines at the end,
    // a last record without a line end, a quoted line break and CRLF. After the byte-order mark
    // the letter a is written \x61, since a plain a would be drawn into the hex escape before it.
    const char* const texts[] = {
        "",
        "a,b\n",
        "a,b",
        "\xEF\xBB\xBF\x61\n1\n",  // a byte-order mark, then "a\n1\n"
        "a\n\n\n",
        "a\n1\n2",
        "a\n\"x\ny\"\n",
        "a\r\n1\r\n",
    };
    csvio_test::TempDir dir;
    const std::string path = dir.file("f.csv");
    for (const char* text : texts) {
        csvio_test::writeFile(path, text);
        const auto expected = outcomeOf(csvio::parseFrame(text, withHeader()));
        const auto fromPath = outcomeOf(csvio::readFrame(path, withHeader()));
        EXPECT_EQ(fromPath.names, expected.names) << text;
        EXPECT_EQ(fromPath.types, expected.types) << text;
        EXPECT_EQ(fromPath.cells, expected.cells) << text;
    }
}

TEST(FrameReader, ProgressIsReportedAtTheEnd) {
    ReadOptions options = withHeader();
    std::uint64_t last = 0;
    std::uint64_t total = 0;
    options.onProgress = [&](std::uint64_t read, std::uint64_t all) {
        last = read;
        total = all;
    };
    const std::string text = "a\n1\n2\n";
    csvio::parseFrame(text, options);
    // `total` starts at 0, so its being equal to the text's 6 bytes also proves that the callback
    // ran, even for a read this short.
    EXPECT_EQ(total, text.size());
    EXPECT_LE(last, total);
}

// A read in one range (one thread) tells progress while it parses, not only at its end, so
// that a caller can stop a long read (pycsvio stops it for Ctrl-C) before it ends. Progress
// comes a quarter of a second apart: the text doubles until a read lasts a second.
TEST(FrameReader, ProgressIsToldWhileOneThreadReads) {
    ReadOptions options = withHeader();
    options.threads = 1;
    std::size_t callsBeforeHalf = 0;
    options.onProgress = [&](std::uint64_t read, std::uint64_t total) {
        // Only calls from the first half of the text count. A call at the end has read == total
        // and would not show that progress came while the parse was running.
        callsBeforeHalf += read < total / 2 ? 1 : 0;
    };
    std::string text = "a,b,c\n";
    // Up to seven sizes are tried, from 1048576 to 67108864 rows of 12 bytes each, about 13 MB to
    // 805 MB. Doubling finds a long enough read on a fast machine without making a slow one parse
    // the largest text.
    for (std::size_t rows = 1 << 20; rows <= (std::size_t{1} << 26); rows *= 2) {
        // Cuts the text back to its 6-byte header before the rows are written anew.
        text.resize(6);
        text.reserve(6 + rows * 14);
        for (std::size_t r = 0; r < rows; ++r) {
            text += "12,3.25,xyz\n";
        }
        // Shorter reads before this one may have counted calls, so the count starts again for the
        // read that is judged.
        callsBeforeHalf = 0;
        const auto start = std::chrono::steady_clock::now();
        const Frame frame = csvio::parseFrame(text, options);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        ASSERT_EQ(frame.rows(), rows);
        // With a quarter of a second between calls, a read of one second leaves room for a call in
        // its first half. A shorter one proves nothing either way, so the size is doubled instead.
        if (took.count() >= 1.0) {
            EXPECT_GT(callsBeforeHalf, 0U) << rows << " rows in " << took.count() << " s";
            return;
        }
    }
    // Skipped rather than passed, because no read was long enough to check anything.
    GTEST_SKIP() << "every read was shorter than a second";
}

// A read in several ranges lays the 8-byte columns that the header (or the first record) names
// at equal distances in one mapping, so that the columns of one type are one 2-D array as they
// are: pycsvio hands them to pandas as one block. The distance holds the column whole.
TEST(FrameReader, EightByteColumnsOfSeveralRangesLieAtEqualDistances) {
    // A row takes at least 19 bytes, so 20000 rows make 380000 or more, far beyond a range of 4096
    // bytes.
    csvio::detail::setFrameRangeBytesForTesting(4096);
    // The destructor resets the length also when an ASSERT returns from the test early; otherwise
    // later tests would run with the small ranges.
    struct Restore {
        ~Restore() { csvio::detail::setFrameRangeBytesForTesting(0); }
    } restore;
    const std::size_t rows = 20000;
    for (const bool header : {true, false}) {
        std::string text = header ? "a,b,c,d,e\n" : "";
        for (std::size_t r = 0; r < rows; ++r) {
            text += std::to_string(r) + ".5,x" + std::to_string(r) + "," + std::to_string(r) +
                    ".25," + std::to_string(r) + "," + std::to_string(r) + ".75\n";
        }
        ReadOptions options;
        options.header = header;
        options.threads = 4;
        const Frame frame = csvio::parseFrame(text, options);
        ASSERT_EQ(frame.rows(), rows);
        ASSERT_EQ(frame.column(2).type(), ColumnType::Double);
        // Taken as char pointers so that the differences below are in bytes.
        const auto* a = reinterpret_cast<const char*>(frame.column(0).doubleData());
        const auto* c = reinterpret_cast<const char*>(frame.column(2).doubleData());
        const auto* d = reinterpret_cast<const char*>(frame.column(3).int64Data());
        const auto* e = reinterpret_cast<const char*>(frame.column(4).doubleData());
        // a to c and c to e each span two places, while c to d and d to e span one. Together the
        // checks show that the text column b, between a and c, takes up a place of the same size,
        // so a frame with mixed types still has even spacing.
        EXPECT_EQ(c - a, e - c) << "header " << header;
        EXPECT_EQ(d - c, e - d) << "header " << header;
        // 20000 values of 8 bytes need 160000 bytes; a smaller distance would make neighbouring
        // columns overlap.
        EXPECT_GE(d - c, static_cast<std::ptrdiff_t>(rows * sizeof(double)));
        EXPECT_EQ(frame.column(4).asDouble(rows - 1), static_cast<double>(rows - 1) + 0.75);
    }
}

}  // namespace

namespace growing {

// The frame reader's test-only range length, restored when the guard goes.
class RangeBytes {
public:
    // Guards do not nest: the end of an inner one sets 0, not the length of the outer one.
    explicit RangeBytes(std::size_t bytes) { csvio::detail::setFrameRangeBytesForTesting(bytes); }
    ~RangeBytes() { csvio::detail::setFrameRangeBytesForTesting(0); }
    // A copy's destructor would reset the length while the first guard still needs it.
    RangeBytes(const RangeBytes&) = delete;
    RangeBytes& operator=(const RangeBytes&) = delete;
};

// The frame of `text` on one thread and on four over small ranges, which
// must be the same.
Frame readOnEveryThreadCount(const std::string& text, const ReadOptions& base) {
    ReadOptions one = base;
    one.threads = 1;
    Frame frame = csvio::parseFrame(text, one);
    // Set after the single-thread read, which thus runs with the usual range length, and kept
    // until the function returns, so it covers the read on four threads.
    const RangeBytes small(64);
    ReadOptions many = base;
    many.threads = 4;
    // A difference marks the test as failed but does not stop it; the caller still gets the
    // single-thread frame and goes on with its own checks.
    csvio_test::expectSameOutcome(outcomeOf(csvio::parseFrame(text, many)), outcomeOf(frame),
                                  "four threads");
    return frame;
}

}  // namespace growing

TEST(FrameReader, GrowColumnsTakesTheWidestRecord) {
    std::string longFirst;
    // The 400 numbers take 1490 bytes with their line ends, so over 23 ranges of 64 bytes come
    // before the wide record that follows them.
    for (int row = 0; row < 400; ++row) {
        longFirst += std::to_string(row) + "\n";
    }
    struct Case {
        const char* name;
        std::string text;
        std::size_t cols;
        std::size_t rows;
        std::vector<std::pair<std::size_t, std::size_t>> missing;  // column, row
    };
    // Pairs give the column first, then the row, both from 0: in the first case {2, 0} is the
    // third cell of the record 1,x. Rows read before the wide record must gain the new columns as
    // gaps, just as short rows after it do.
    const std::vector<Case> cases = {
        {"wider_in_the_middle", "1,x\n2,y,z\n3\n", 3, 3, {{2, 0}, {1, 2}, {2, 2}}},
        {"widest_first", "1,2,3\n4\n5,6\n", 3, 3, {{1, 1}, {2, 1}, {2, 2}}},
        {"widest_last_past_many_ranges", longFirst + "a,b,c,d\n", 4, 401, {{1, 0}, {3, 399}}},
        {"growing_twice", "1\n2,3\n4,5,6\n", 3, 3, {{1, 0}, {2, 0}, {2, 1}}},
    };
    for (const Case& c : cases) {
        ReadOptions options;
        options.growColumns = true;
        const Frame frame = growing::readOnEveryThreadCount(c.text, options);
        ASSERT_EQ(frame.cols(), c.cols) << c.name;
        EXPECT_EQ(frame.rows(), c.rows) << c.name;
        for (const auto& [column, row] : c.missing) {
            EXPECT_TRUE(frame.column(column).isMissing(row))
                << c.name << " " << column << " " << row;
        }
    }
    ReadOptions options;
    options.growColumns = true;
    const Frame frame = growing::readOnEveryThreadCount(longFirst + "a,b,c,d\n", options);
    // The 400 integers are followed by a single a in the last record, which turns the whole first
    // column to Text.
    EXPECT_EQ(frame.column(0).type(), ColumnType::Text);
    EXPECT_EQ(frame.column(3).asText(400), "d");
    // Rows 0 to 399 were read when the frame had one column, so all of them are missing in the
    // fourth; only row 400 has a value there.
    EXPECT_EQ(frame.column(3).missingCount(), 400U);
}

TEST(FrameReader, WiderRecordsWithoutGrowColumnsNameTheOption) {
    const std::vector<std::string> texts = {"1,x\n2,y,z\n", std::string(5000, '7') + "\n1,2\n"};
    for (const std::string& text : texts) {
        for (const unsigned threads : {1U, 4U}) {
            ReadOptions options;
            options.threads = threads;
            try {
                csvio::parseFrame(text, options);
                FAIL() << "no error";
            } catch (const csvio::ReadError& error) {
                EXPECT_EQ(error.line(), 2);
                // The message has to name the option, so that a user with uneven records learns
                // how to accept them.
                EXPECT_NE(std::string(error.what()).find("ReadOptions::growColumns"),
                          std::string::npos)
                    << error.what();
            }
        }
    }
    // A header sets the width whatever growColumns says.
    ReadOptions named = withHeader();
    named.growColumns = true;
    EXPECT_THROW(csvio::parseFrame("a,b\n1,2,3\n", named), csvio::ReadError);
}

TEST(FrameReader, EncodingTurnsTextCellsAndNamesIntoUtf8) {
    using csvio::Encoding;
    struct Case {
        const char* name;
        Encoding encoding;
        std::string cell;  // as the file holds it
        std::string text;  // as the frame holds it
    };
    // Latin-1 takes each byte as the code point of the same number, so \x93 becomes U+0093, two
    // bytes in UTF-8; Windows-1252 has a curly quote there, three bytes. Byte \x81, which
    // Windows-1252 leaves undefined, stays U+0081. With Utf8 the bytes pass unchanged, even a lone
    // \xe9 that is not valid UTF-8.
    const Case cases[] = {
        {"latin1_letters", Encoding::Latin1, "Jos\xe9 M\xfcnchen", "Jos\xc3\xa9 M\xc3\xbcnchen"},
        {"latin1_c1_stays_c1", Encoding::Latin1, "\x93hi\x94", "\xc2\x93hi\xc2\x94"},
        {"latin1_last_byte", Encoding::Latin1, "\xff", "\xc3\xbf"},
        {"windows1252_quotes", Encoding::Windows1252, "\x93hi\x94", "\xe2\x80\x9chi\xe2\x80\x9d"},
        {"windows1252_euro_and_undefined", Encoding::Windows1252, "\x80\x81\x9f",
         "\xe2\x82\xac\xc2\x81\xc5\xb8"},
        {"windows1252_above_c1", Encoding::Windows1252, "\xe9", "\xc3\xa9"},
        {"utf8_keeps_the_bytes", Encoding::Utf8, "Jos\xe9 \xc3\xa9", "Jos\xe9 \xc3\xa9"},
        {"ascii", Encoding::Latin1, "plain", "plain"},
    };
    for (const Case& c : cases) {
        // The cell in a text column, in a column that turns to text after
        // integers, and as a name in the header.
        std::string text = "id,n\xe9,w\n";
        for (int row = 0; row < 300; ++row) {
            // The column w holds 1 in rows 0 to 298 and the cell only in row 299, so it looks like
            // integers until the last record.
            text += std::to_string(row) + "," + c.cell + "," + (row < 299 ? "1" : c.cell) + "\n";
        }
        ReadOptions options = withHeader();
        options.encoding = c.encoding;
        // The helper also compares one thread with four over 64-byte ranges, so recoding has to
        // give the same texts wherever the ranges part.
        const Frame frame = growing::readOnEveryThreadCount(text, options);
        const std::string name = c.encoding == Encoding::Utf8 ? "n\xe9" : "n\xc3\xa9";
        ASSERT_EQ(frame.names(), (std::vector<std::string>{"id", name, "w"})) << c.name;
        EXPECT_EQ(frame.column(0).type(), ColumnType::Int64) << c.name;
        EXPECT_EQ(frame.column(1).asText(0), c.text) << c.name;
        EXPECT_EQ(frame.column(1).asText(299), c.text) << c.name;
        // The early rows of w have to come back as the texts they were written as, although the
        // column looked like integers when they were read.
        EXPECT_EQ(frame.column(2).asText(0), "1") << c.name;
        EXPECT_EQ(frame.column(2).asText(299), c.text) << c.name;
        // The key is the name as the frame holds it, in UTF-8, and not the bytes of the file. Were
        // the raw header bytes compared, the name would not be found and the read would throw.
        options.columnTypes = {{name, ColumnType::Text}};
        EXPECT_NO_THROW(csvio::parseFrame(text, options)) << c.name;
    }
}
