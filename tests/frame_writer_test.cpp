// writeTable of a Frame: the fields as readFrame reads them back, and round
// trips of generated frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "csvio/Frame.h"
#include "csvio/TableWriter.h"
#include "frame_outcome.h"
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

// The options that read a written frame back with its own types.
ReadOptions typesOf(const Frame& frame) {
    ReadOptions options = withHeader();
    for (std::size_t c = 0; c < frame.cols(); ++c) {
        // Keyed by position, so empty or repeated names do no harm. The types must be given
        // because a file does not hold them: a Double column with the single value
        // 9007199254740994 would be inferred as Int64.
        options.columnTypes.emplace_back(c, frame.column(c).type());
    }
    return options;
}

// Each test gets its own instance and with it its own folder. Within a test there is one file,
// path_, which each write replaces.
class FrameWriter : public ::testing::Test {
protected:
    // Returns the file's bytes and leaves the file in place, so a readFrame of path_ afterwards
    // sees the latest write.
    std::string written(const Frame& frame, const csvio::WriteOptions& options = {}) {
        csvio::writeTable(path_, frame, options);
        return csvio_test::readFile(path_);
    }

    // Must stay above path_: members are initialised in the order of declaration, and path_ is
    // built from dir_.
    csvio_test::TempDir dir_;
    std::string path_ = dir_.file("frame.csv");
};

TEST_F(FrameWriter, EveryTypeInItsOwnForm) {
    ReadOptions options = withHeader();
    // Makes 1e999, too large for a double, an infinity, which is then written as inf.
    options.outOfRange = csvio::OutOfRange::Saturate;
    // The third record tells missing from present: NA and the empty fields are missing, while nan
    // is a value and the quoted empty field an empty text. The instants in 2262 and 1677 are the
    // last and first that a signed 64-bit count of nanoseconds from 1970 can hold.
    const Frame frame = csvio::parseFrame(
        "b,i,d,day,at,t\n"
        "TRUE,-5,0.1,2024-02-29,2023-01-02 03:04:05.120+01:00,plain\n"
        "False,9223372036854775807,1e999,1969-12-31,1970-01-01T00:00,\"a,b\"\n"
        "NA,,nan,,,\"\"\n"
        "true,0,-0,0000-01-01,2262-04-11T23:47:16.854775807Z,\"NA\"\n"
        "false,1,2.5,9999-12-31,1677-09-21T00:12:43.145224192Z,\"007\"\n"
        "true,2,3,2000-01-01,2000-01-01T00:00:00.000000001Z,\"say \"\"hi\"\"\"\n",
        options);
    // Values come out in one form however they were spelled: TRUE as true, and 03:04:05.120+01:00
    // as 02:04:05.12Z, an hour earlier in UTC and without the trailing zero. The minus of -0 is
    // kept, and so are the quotes that tell the text "NA" from a missing cell.
    EXPECT_EQ(written(frame),
              "b,i,d,day,at,t\n"
              "true,-5,0.1,2024-02-29,2023-01-02T02:04:05.12Z,plain\n"
              "false,9223372036854775807,inf,1969-12-31,1970-01-01T00:00:00Z,\"a,b\"\n"
              ",,nan,,,\"\"\n"
              "true,0,-0,0000-01-01,2262-04-11T23:47:16.854775807Z,\"NA\"\n"
              "false,1,2.5,9999-12-31,1677-09-21T00:12:43.145224192Z,007\n"
              "true,2,3,2000-01-01,2000-01-01T00:00:00.000000001Z,\"say \"\"hi\"\"\"\n");
    // Every type reads back by inference: none is ambiguous here.
    const auto back = outcomeOf(csvio::readFrame(path_, options));
    const auto original = outcomeOf(frame);
    EXPECT_EQ(back.types, original.types);
    EXPECT_EQ(back.cells, original.cells);
}

TEST_F(FrameWriter, TextsThatWouldReadAsSomethingElseAreQuoted) {
    // NA and NULL stand without quotes and are missing cells, so both come out as NA. The quoted
    // fields are texts, whatever they look like, and must keep their quotes to stay so.
    const Frame frame = csvio::parseFrame(
        "t\nNA\n\"\"\n\"12\"\n\"true\"\n\"2023-01-02\"\n\"1.5\"\nNULL\nplain\n\"#x\"\n",
        withHeader());
    ASSERT_EQ(frame.column(0).type(), ColumnType::Text);
    EXPECT_EQ(written(frame),
              "t\nNA\n\"\"\n\"12\"\n\"true\"\n\"2023-01-02\"\n\"1.5\"\nNA\nplain\n\"#x\"\n");
    // A frame of one column writes a missing value as NA, not as an empty line.
    const auto back = outcomeOf(csvio::readFrame(path_, typesOf(frame)));
    EXPECT_EQ(back.cells, outcomeOf(frame).cells);
}

TEST_F(FrameWriter, QuotingAndDelimiter) {
    const Frame frame = csvio::parseFrame("a,b\n1,x;y\n,z\n", withHeader());
    csvio::WriteOptions all;
    all.quoting = csvio::Quoting::All;
    // Quoting::All leaves the missing cell of the second record bare, because a quoted empty field
    // would read back as an empty text.
    EXPECT_EQ(written(frame, all), "\"a\",\"b\"\n\"1\",\"x;y\"\n,\"z\"\n");
    csvio::WriteOptions semicolons;
    semicolons.delimiter = ";";
    // The field x;y needs quotes only now that the semicolon is the delimiter.
    EXPECT_EQ(written(frame, semicolons), "a;b\n1;\"x;y\"\n;z\n");
    // Reads the file of the last write, the one with semicolons, so the delimiter has to be set to
    // match.
    ReadOptions back = typesOf(frame);
    back.delimiter = ';';
    EXPECT_EQ(outcomeOf(csvio::readFrame(path_, back)).cells, outcomeOf(frame).cells);
}

TEST_F(FrameWriter, WithoutNamesNoHeader) {
    const Frame frame = csvio::parseFrame("1,x\n2,y\n", {});
    EXPECT_EQ(written(frame), "1,x\n2,y\n");
}

// A header of empty names is still a header line: read back with `header`,
// the frame keeps all its rows.
TEST_F(FrameWriter, EmptyNamesOfAHeaderStayAHeader) {
    // Two empty names, one empty name, empty names above missing cells, and a header with no
    // records. A single empty name has to be written in quotes, or its line would be blank.
    const char* const texts[] = {",\n1,2\n3,4\n", "\"\"\n5\n6\n", ",,\nx,,\n1,2,3\n", ",\n"};
    for (const char* text : texts) {
        const Frame frame = csvio::parseFrame(text, withHeader());
        ASSERT_TRUE(frame.hasHeader()) << text;
        // Were the header left out, the read below would take the first record, 1,2 in the first
        // text, for the names and lose a row.
        csvio::writeTable(path_, frame);
        const auto back = outcomeOf(csvio::readFrame(path_, withHeader()));
        const auto original = outcomeOf(frame);
        EXPECT_EQ(back.names, original.names) << text;
        EXPECT_EQ(back.cells, original.cells) << text << "written:\n"
                                              << csvio_test::readFile(path_);
    }
    // Without the option the same first line is a record, so it is the frame's flag that tells
    // empty names from no names.
    EXPECT_FALSE(csvio::parseFrame(",\n1,2\n", {}).hasHeader());
}

// A whole double outside the int64 range would read back as a text in the
// fixed notation of its shortest form: it is written so that it reads back
// as a Double, beside 0.5 or alone. The other edges keep their shortest form.
TEST_F(FrameWriter, WholeDoublesOutsideInt64ReadBackAsDoubles) {
    struct Case {
        double value;
        const char* field;
    };
    const double twoTo63 = 9223372036854775808.0;
    // Doubles just below 2^63 lie 1024 apart and those just beyond it 2048, which gives the
    // neighbours ending in 4784 and 7856. Whole values outside the int64 range get ".0" unless
    // they have an exponent, as 1e+19 does, which already marks a Double.
    const Case cases[] = {
        {twoTo63, "9223372036854775808.0"},
        {-twoTo63, "-9223372036854775808"},  // an int64, kept in a Double column
        {std::nextafter(-twoTo63, 0.0), "-9223372036854774784"},
        {std::nextafter(-twoTo63, -1e300), "-9223372036854777856.0"},
        {std::nextafter(twoTo63, 0.0), "9223372036854774784"},
        {18446744073709551616.0, "18446744073709551616.0"},
        {1e19, "1e+19"},
        {-1e19, "-1e+19"},
        {9007199254740994.0, "9007199254740994"},  // 2^53 + 2: 2^53 + 1 is no double
        {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    for (const Case& c : cases) {
        for (const bool alone : {false, true}) {
            // Fixed as Double, since a whole number standing alone would be read as Int64 and
            // never reach the writer as a double.
            ReadOptions fixed = withHeader();
            fixed.columnTypes.emplace_back(0, ColumnType::Double);
            char text[64];
            // Seventeen significant digits identify a double exactly. The longest text here, with
            // 0.5 and a 23-character number, fits well within the 64 bytes.
            std::snprintf(text, sizeof text, "d\n%s%.17g\n", alone ? "" : "0.5\n", c.value);
            const Frame frame = csvio::parseFrame(text, fixed);
            // Makes sure the value arrived unchanged, so that a later mismatch is due to the
            // writing or the reading back. The last row holds it with or without 0.5 before it.
            ASSERT_EQ(frame.column(0).asDouble(frame.rows() - 1), c.value) << text;
            const std::string expected =
                std::string("d\n") + (alone ? "" : "0.5\n") + c.field + "\n";
            EXPECT_EQ(written(frame), expected);
            const Frame back = csvio::readFrame(path_, withHeader());
            // The lower bound is included and the upper is not, as int64 holds -2^63 but not 2^63.
            // So 9223372036854774784 comes back as Int64 when alone and as Double beside 0.5, with
            // the same value from asDouble.
            const bool integer = alone && c.value >= -twoTo63 && c.value < twoTo63;
            EXPECT_EQ(back.column(0).type(), integer ? ColumnType::Int64 : ColumnType::Double)
                << c.field;
            EXPECT_EQ(back.column(0).asDouble(back.rows() - 1), c.value) << c.field;
        }
    }
    // Quoted as every number is, under Quoting::All and a delimiter of digits.
    ReadOptions fixed = withHeader();
    fixed.columnTypes.emplace_back(0, ColumnType::Double);
    const Frame frame = csvio::parseFrame("d,e\n1e19,1\n2e19,2\n", fixed);
    csvio::WriteOptions all;
    all.quoting = csvio::Quoting::All;
    EXPECT_EQ(written(frame, all), "\"d\",\"e\"\n\"1e+19\",\"1\"\n\"2e+19\",\"2\"\n");
    csvio::WriteOptions dot;
    dot.delimiter = ".";
    // The half is lost in the nearest double, 2^63, which is written with ".0". That point is
    // itself the delimiter here, so the field must be quoted or it would split in two.
    EXPECT_EQ(written(csvio::parseFrame("d\n9223372036854775808.5\n", withHeader()), dot),
              "d\n\"9223372036854775808.0\"\n");
}

TEST_F(FrameWriter, Errors) {
    const Frame frame = csvio::parseFrame("a\n1\n", withHeader());
    // The parent folders do not exist in the test's new folder, so the file cannot be opened. A
    // delimiter that is the quote character is instead a wrong argument, with another exception
    // type.
    EXPECT_THROW(csvio::writeTable(dir_.file("no/such/folder.csv"), frame), csvio::WriteError);
    csvio::WriteOptions bad;
    bad.delimiter = "\"";
    EXPECT_THROW(csvio::writeTable(path_, frame, bad), std::invalid_argument);
}

// Frames from generated texts with every type, written and read back with
// their own types: equal names, types, values and missing cells.
TEST_F(FrameWriter, GeneratedFramesRoundTrip) {
    // The seed is constant and the numbers are reduced with %, not by a library distribution, so
    // each run builds the same texts.
    std::mt19937_64 random(7);
    // Raw fields, with their CSV quotes. One contains a line end, so a record may span two lines.
    const std::vector<std::string> cells = {"true",
                                            "FALSE",
                                            "12",
                                            "-9223372036854775808",
                                            "0.1",
                                            "-0",
                                            "nan",
                                            "-inf",
                                            "1e-300",
                                            "2023-01-02",
                                            "1677-09-21T00:12:43.145224192Z",
                                            "2000-01-01 10:00:00.5-01:00",
                                            "abc",
                                            "\"a,b\"",
                                            "\"x\ny\"",
                                            "\"\"",
                                            "NA",
                                            "",
                                            "007",
                                            "\"12\"",
                                            "\"NA\"",
                                            "#c",
                                            "\"q\"\"q\""};
    for (int round = 0; round < 200; ++round) {
        const std::size_t cols = 1 + random() % 5;
        // From 0 to 29 records; with none, the text is the header alone.
        const std::size_t rows = random() % 30;
        std::string text;
        for (std::size_t c = 0; c < cols; ++c) {
            text += (c != 0 ? "," : "") + std::string("c") + std::to_string(c);
        }
        text += "\n";
        // Each column draws from a few cells, so that typed columns come up.
        std::vector<std::vector<std::string>> choices(cols);
        for (auto& choice : choices) {
            for (int k = 0; k < 3; ++k) {
                // Drawn with repetition, so a column's three choices may be the same cell.
                choice.push_back(cells[random() % cells.size()]);
            }
        }
        for (std::size_t r = 0; r < rows; ++r) {
            for (std::size_t c = 0; c < cols; ++c) {
                text += (c != 0 ? "," : "") + choices[c][random() % 3];
            }
            text += "\n";
        }
        const Frame frame = csvio::parseFrame(text, withHeader());
        csvio::writeTable(path_, frame);
        // Compared with the parsed frame and not with the generated text, because the writer may
        // spell a value differently, as with FALSE and false.
        const auto back = outcomeOf(csvio::readFrame(path_, typesOf(frame)));
        const auto original = outcomeOf(frame);
        // Fatal checks end the test in the round that fails, while path_ still holds that round's
        // file for the message below.
        ASSERT_EQ(back.names, original.names) << text;
        ASSERT_EQ(back.types, original.types) << text;
        ASSERT_EQ(back.cells, original.cells) << text << "\nwritten:\n"
                                              << csvio_test::readFile(path_);
    }
}

}  // namespace
