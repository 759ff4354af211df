// Dialect detection: a table of small files with the traps other sniffers
// fall into, the shipped cases in tests/detect_cases/, generated tables of
// every delimiter, quoting and header, and the cell classifier against the
// frame reader's own inference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "csvio/DetectDialect.h"
#include "csvio/Frame.h"
#include "csvio/TableReader.h"
#include "csvio/Utf8.h"
#include "test_support.h"

namespace {

using csvio::CellKind;
using csvio::classifyCell;
using csvio::detectDialect;
using csvio::DetectedDialect;
using csvio::LossReason;
using csvio::parseDialect;

// Stands for "no such byte" in the tables and hints below. It is compared directly with the quote
// and comment bytes of the detected options, so '\0' there means quoting or comments are off.
constexpr char none = '\0';
// Either marks inputs whose header answer is left open; FindsTheDialect then skips the header
// check and tests only the bytes and the tie.
enum class Header { No, Yes, Either };

// One input text with the dialect expected of it. The name becomes part of the test's name, so it
// has to be unique in the table and hold only letters, digits and underscores.
struct Case {
    const char* name;
    std::string text;
    char delimiter;
    char quote;
    char comment;
    Header header;
    // Left out of most rows, which thereby assert that detection did not call the result a tie.
    bool tie = false;
};

// GoogleTest prints a parameter through this operator when it names or reports a test; without it
// the struct would be dumped as raw bytes.
std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

// The table is a function-local static because INSTANTIATE_TEST_SUITE_P calls this during static
// initialization; it is built on that first call, whatever the order of other globals.
const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"comma_header", "name,age,city\nAnn,31,Oslo\nBob,42,Rome\nCid,27,Lima\n", ',', '"', none,
         Header::Yes},
        {"numbers_no_header", "1,2,3\n4,5,6\n7,8,9\n", ',', '"', none, Header::No},
        {"pipe", "a|b|c\n1|2|3\n4|5|6\n", '|', '"', none, Header::Yes},
        {"tab_spaces_in_cells",
         "city name\tpopulation\nNew York\t8336817\nLos Angeles\t3979576\nSan Diego\t1386932\n",
         '\t', '"', none, Header::Yes},
        {"comma_cells_with_spaces",
         "first name,last name,age\nJohn Paul,Smith Jones,40\nMary Ann,De La Cruz,35\n", ',', '"',
         none, Header::Yes},
        {"letter_t_everywhere", "tat,tot,n\ntit,tut,1\ntet,tyt,2\n", ',', '"', none, Header::Yes},
        {"text_columns_header", "name,city\nAnn,Oslo\nBob,Rome\nCid,Lima\n", ',', '"', none,
         Header::Yes},
        {"text_columns_no_header", "red,small\nblue,large\nred,large\ngreen,small\n", ',', '"',
         none, Header::No},
        {"tie_comma_semicolon", "a;b,c\nd;e,f\ng;h,i\n", ',', '"', none, Header::Either, true},
        {"semicolon_decimal_comma_no_header", "12,5;0,0;3,2\n13,1;1,4;2,8\n9,9;0,5;4,1\n", ';', '"',
         none, Header::No},
        {"semicolon_decimal_comma_header", "temp;rain\n12,5;0,0\n13,1;1,4\n9,9;0,5\n", ';', '"',
         none, Header::Yes},
        {"single_numeric_column", "value\n1\n2\n3\n", ',', '"', none, Header::Yes},
        {"single_column_rare_semicolon", "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\nm\nn\no\np\nq;r\n",
         ',', '"', none, Header::Either},
        {"comments_at_top", "# exported 2024\n# units: mm\nx,y\n1,2\n3,4\n", ',', '"', '#',
         Header::Yes},
        {"comment_with_a_delimiter", "# exported by a logger, version 2\n1,2\n3,4\n5,6\n", ',', '"',
         '#', Header::No},
        {"hash_data_not_comment", "#1,a\n#2,b\n#3,c\n", ',', '"', none, Header::Either},
        {"quoted_line_breaks", "id,text\n1,\"line one\nline two\"\n2,\"x\"\n3,\"y\"\n", ',', '"',
         none, Header::Yes},
        {"quoted_numbers", "\"1\",\"2\"\n\"3\",\"4\"\n\"5\",\"6\"\n", ',', '"', none, Header::No},
        {"unterminated_quote", "a,\"b\nc,d\ne,f\n", ',', none, none, Header::Either},
        {"dates_and_booleans", "day,flag\n2024-01-01,true\n2024-01-02,false\n", ',', '"', none,
         Header::Yes},
        {"timestamps", "at,v\n2024-01-01T10:00:00Z,1\n2024-01-01 11:30,2\n", ',', '"', none,
         Header::Yes},
        {"crlf", "x;y\r\n1;2\r\n3;4\r\n", ';', '"', none, Header::Yes},
        {"ragged_within_five_percent",
         "a,b\n1,2\n1,2\n1,2\n1,2\n1,2\n1,2\n1,2\n1,2\n1,2\n1,2\n1,2\n1,2\n1,2\n1,2\n1,2\n1,2\n1,"
         "2\n1,2\n1,2\n1,2,3\n",
         ',', '"', none, Header::Yes},
        {"space_fallback", "alpha beta gamma\ndelta epsilon zeta\neta theta iota\n", ' ', '"', none,
         Header::Either},
        {"colon_fallback", "key:value\nhost:example\nport:80\n", ':', '"', none, Header::Yes},
    };
    return all;
}

class DetectCase : public ::testing::TestWithParam<Case> {};

// Runs once for each row of cases(). The checks are EXPECT, so one wrong byte does not hide the
// others, and the explanation is printed where the scoring decides.
TEST_P(DetectCase, FindsTheDialect) {
    const Case& c = GetParam();
    const DetectedDialect found = parseDialect(std::string_view(c.text));
    // Both sides go through describeByte so that a failure shows its text for the byte, which
    // helps with tabs and with '\0'.
    EXPECT_EQ(csvio::describeByte(found.options.delimiter), csvio::describeByte(c.delimiter))
        << found.explanation;
    EXPECT_EQ(csvio::describeByte(found.options.quote), csvio::describeByte(c.quote));
    EXPECT_EQ(csvio::describeByte(found.options.comment), csvio::describeByte(c.comment));
    if (c.header != Header::Either) {
        EXPECT_EQ(found.options.header, c.header == Header::Yes);
    }
    EXPECT_EQ(found.tie, c.tie) << found.explanation;
}

// The lambda replaces GoogleTest's numeric suffixes with the row's name, so a failing trap can be
// picked out with a test filter.
INSTANTIATE_TEST_SUITE_P(Traps, DetectCase, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Each record is one quoted cell with a comma in it, so the right reading has one column. The
// comma has to appear as the runner-up with the reason Excluded, which shows that it was
// considered and ruled out rather than merely outscored.
TEST(Detect, DelimiterOnlyInsideQuotesNeverWins) {
    const std::string text = "\"Smith, John\"\n\"Doe, Jane\"\n\"Roe, Richard\"\n";
    const DetectedDialect found = parseDialect(std::string_view(text));
    EXPECT_NE(found.options.delimiter, ',');
    EXPECT_EQ(found.winner.columns, 1u);
    EXPECT_EQ(found.runnerUp.delimiter, ',');
    EXPECT_EQ(found.lost, LossReason::Excluded);
    EXPECT_NE(found.explanation.find("inside quoted cells"), std::string::npos);
}

// Both delimiters split both lines into two text cells: "a;b" and "c" by comma, "a" and "b,c" by
// semicolon. No score separates them, so the order of candidates decides, and the comma comes
// before the semicolon.
TEST(Detect, TieIsSaidWithTheRunnerUp) {
    const DetectedDialect found = parseDialect(std::string_view("a;b,c\nd;e,f\n"));
    ASSERT_TRUE(found.tie);
    EXPECT_EQ(found.lost, LossReason::CandidateOrder);
    EXPECT_EQ(found.runnerUp.delimiter, ';');
    // Finding the text at position 0 with rfind makes this a starts-with test: the explanation has
    // to open with the tie and name the runner-up.
    EXPECT_EQ(found.explanation.rfind("tie: ';'", 0), 0u) << found.explanation;
}

// Each text is built so that one particular score is the first to separate the two best
// candidates, and lost has to name that score. Changing a text can move the decision to an earlier
// score and so test something else.
TEST(Detect, RunnerUpLosesForTheFirstWorseScore) {
    struct Loss {
        const char* text;
        LossReason reason;
    };
    std::string oneLonger;
    // With the line added after the loop there are 41 records. The comma gives two columns in all
    // 41; the semicolon gives two in 40 and three in the last. One odd record in 41 is about 2.4
    // percent, so the semicolon stays a candidate and loses on the count of fitting records.
    for (int record = 0; record < 40; ++record) {
        oneLonger += "a,b;c\n";
    }
    oneLonger += "a,b;c;d\n";
    // The first entry points into oneLonger's buffer, so that string must not change or go out of
    // scope while the table is used. In the second text the comma gives three columns against two.
    // In the third the semicolon wins: it leaves "2,x" as its one text column, while the comma
    // makes both "1;2" and "x" text.
    const Loss losses[] = {
        {oneLonger.c_str(), LossReason::FewerRecords},
        {"a,b,c;d\ne,f,g;h\n", LossReason::FewerColumns},
        {"1;2,x\n3;4,y\n5;6,z\n", LossReason::MoreTextColumns},
    };
    for (const Loss& loss : losses) {
        const DetectedDialect found = parseDialect(std::string_view(loss.text));
        EXPECT_EQ(found.lost, loss.reason) << loss.text << ": " << found.explanation;
    }
}

TEST(Detect, HintsFixWhatIsGiven) {
    // The given delimiter is the only one tried, and the header is found under it.
    const std::string text = "name;price,unit\nabc;1,2\nxyz;3,4\n";
    csvio::DialectHints hints;
    // Under ';' the second column is "price,unit" above "1,2" and "3,4". Quote and comment are
    // still unset here, so they remain for detection to find.
    hints.delimiter = ';';
    const DetectedDialect found = parseDialect(std::string_view(text), hints);
    EXPECT_EQ(found.options.delimiter, ';');
    EXPECT_TRUE(found.options.header);
    // A hint set to '\0' is not the same as an unset one: it fixes quoting as off, where an unset
    // hint lets detection choose. The delimiter hint from above still applies to this second call.
    hints.quote = none;
    hints.comment = '#';
    const DetectedDialect fixed = parseDialect(std::string_view(text), hints);
    EXPECT_EQ(fixed.options.quote, none);
    // No line of the text starts with '#', so the value can only come from the hint and not from
    // the data.
    EXPECT_EQ(fixed.options.comment, '#');
}

TEST(Detect, NoCommentByteEqualToTheGivenDelimiter) {
    // Lines start with '#', but '#' is the delimiter: the readers refuse a
    // comment byte equal to it, so detection does not offer one.
    const std::string text = "#a#b\n#1#2\n#3#4\n";
    csvio::DialectHints hints;
    hints.delimiter = '#';
    const DetectedDialect found = parseDialect(std::string_view(text), hints);
    EXPECT_EQ(found.options.delimiter, '#');
    EXPECT_EQ(found.options.comment, none);
    // Reading under the detected options proves that the reader accepts them and that no line was
    // dropped as a comment: of three lines, two are rows if the first is a header, and three if it
    // is not.
    EXPECT_EQ(csvio::parseTable(text, found.options).rows.size(), found.options.header ? 2U : 3U);
}

// With no records there is nothing to score, so the result has to be a usable default, comma and
// no header, and not an error.
TEST(Detect, EmptyInputGivesTheDefaults) {
    const DetectedDialect found = parseDialect(std::string_view());
    EXPECT_EQ(found.options.delimiter, ',');
    EXPECT_FALSE(found.options.header);
}

// These go through the file path of detectDialect rather than through text in memory.
// CSVIO_DETECT_CASES is a macro that has to be defined by the build as the directory of the
// shipped files.
TEST(Detect, ShippedCases) {
    struct Shipped {
        const char* file;
        char delimiter;
        char comment;
        bool header;
    };
    const Shipped shipped[] = {
        {"semicolon_decimal_comma.csv", ';', none, true},
        {"comments_at_top.csv", ',', '#', true},
        {"tab_quoted_commas.tsv", '\t', none, true},
        {"years_as_column_names.csv", ',', none, true},
        {"metadata_line_then_header.csv", ',', none, true},
        {"title_then_decimal_commas.csv", ';', none, true},
    };
    for (const Shipped& s : shipped) {
        const std::string path = std::string(CSVIO_DETECT_CASES) + "/" + s.file;
        const DetectedDialect found = detectDialect(path);
        EXPECT_EQ(found.options.delimiter, s.delimiter) << s.file << ": " << found.explanation;
        EXPECT_EQ(found.options.comment, s.comment) << s.file;
        EXPECT_EQ(found.options.header, s.header) << s.file;
    }
    // Kept out of the table because only one thing is asked of it: commas that occur just inside
    // quotes must not win. Which delimiter is reported instead is left open.
    const DetectedDialect quoted =
        detectDialect(std::string(CSVIO_DETECT_CASES) + "/commas_only_quoted.csv");
    EXPECT_NE(quoted.options.delimiter, ',');
}

// A string literal could be taken as a path or as the text itself. This pins it to the path, so a
// mistyped file name gives an Open error and is not analysed as a one-line table. Text has to be
// passed as a std::string_view, as other tests here do.
TEST(Detect, LiteralIsAPath) {
    // Checked before the try block because that block alone would pass without a word if nothing
    // were thrown; its catch clause is there to look at the error's kind and path.
    EXPECT_THROW(detectDialect("no/such/file.csv"), csvio::ReadError);
    try {
        detectDialect("no/such/file.csv");
    } catch (const csvio::ReadError& error) {
        EXPECT_EQ(error.kind(), csvio::ReadError::Kind::Open);
        EXPECT_EQ(error.path(), "no/such/file.csv");
    }
}

// detectedOptions lays the detected dialect over the caller's options. The threads and badCell set
// in base have to come back unchanged, while delimiter, comment and header come from the file.
TEST(Detect, DetectedOptionsKeepTheRest) {
    csvio_test::TempDir dir;
    const std::string path = dir.file("t.tsv");
    csvio_test::writeFile(path, "# note\nx\ty\n1\t2\n3\t4\n");
    csvio::ReadOptions base;
    base.threads = 1;
    base.badCell = csvio::BadCell::Fail;
    const csvio::ReadOptions options = csvio::detectedOptions(path, base);
    EXPECT_EQ(options.delimiter, '\t');
    EXPECT_EQ(options.comment, '#');
    EXPECT_TRUE(options.header);
    EXPECT_EQ(options.threads, 1u);
    EXPECT_EQ(options.badCell, csvio::BadCell::Fail);
    // Reads the file with the merged options as a caller would: the "# note" line is skipped as a
    // comment, "x" and "y" become the header, and two rows remain.
    const csvio::Table table = csvio::readTable(path, options);
    EXPECT_EQ(table.header, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(table.rows.size(), 2u);
}

// A file larger than the head sample: the ten points are read from line
// starts, and a quoted cell cut by a point's end is not a failure.
TEST(Detect, LargeFileWithQuotedLineBreaks) {
    csvio_test::TempDir dir;
    const std::string path = dir.file("large.csv");
    std::string text = "id,comment,value\n";
    // A fixed seed makes the same file on each run, so a failure can be repeated.
    std::mt19937 random(7);
    // Grows the text to at least 3 MiB (3,145,728 bytes). The size, not the row count, is what
    // matters, since it has to exceed the head sample for the separate points to be used.
    for (int row = 0; text.size() < (std::size_t{3} << 20); ++row) {
        // Each row covers two physical lines, because its quoted cell holds a line break as well
        // as doubled quotes and a comma. A line start can therefore lie inside a quoted cell, at
        // "then left", and detection has to cope with starting there.
        text += std::to_string(row) + ",\"said \"\"hi\"\",\nthen left\"," +
                std::to_string(random() % 1000) + "\n";
    }
    csvio_test::writeFile(path, text);
    const DetectedDialect found = detectDialect(path);
    EXPECT_EQ(found.options.delimiter, ',') << found.explanation;
    EXPECT_EQ(found.options.quote, '"');
    EXPECT_TRUE(found.options.header);
    EXPECT_EQ(found.winner.columns, 3u);
    // A point may end in the middle of a quoted cell. That is a cut in the sample, not a quote
    // left open in the file, so the winner must not carry the flag.
    EXPECT_FALSE(found.winner.unterminatedQuote);
}

// Generated tables: every delimiter, numeric, date, boolean and text columns,
// text cells with spaces, the delimiter and quotes inside quoted cells.
std::string cellOf(int kind, std::mt19937& random, char delimiter) {
    // Two of the five words contain a space, so space is a tempting wrong delimiter in the
    // generated tables.
    static const char* const words[] = {"alpha", "beta", "gamma delta", "eps", "zeta eta"};
    switch (kind) {
        // Whole numbers from -1000 to 999. The cast to int comes before the subtraction because
        // the generator's result is unsigned and would wrap instead of going negative.
        case 0: return std::to_string(static_cast<int>(random() % 2000) - 1000);
        // The remainder is taken before the division, so 12345 becomes 123.45 and is written by
        // std::to_string with six decimals, as "123.450000".
        case 1: return std::to_string(random() % 100000 / 100.0);
        // Months run from 01 to 09 and days from 10 to 19, so each result is a real calendar date,
        // such as 2024-07-13, and never one that would be classified as text.
        case 2:
            return "2024-0" + std::to_string(1 + random() % 9) + "-1" +
                   std::to_string(random() % 10);
        case 3: return random() % 2 != 0 ? "true" : "false";
        case 4: return words[random() % 5];
        // With ';' and "alpha" this writes "alpha; ""q""" including the outer quotes, which reads
        // back as alpha; "q". The delimiter and the doubled quotes both sit inside the cell, where
        // they must not split it.
        default: return std::string("\"") + words[random() % 5] + delimiter + " \"\"q\"\"\"";
    }
}

// Builds 400 random tables from a fixed seed, with 2 to 8 columns and 3 to 42 data rows. Each
// column keeps one kind of cell from top to bottom, so its type is visible to detection.
TEST(Detect, GeneratedTables) {
    const char delimiters[] = {',', '\t', ';', '|'};
    std::mt19937 random(2024);
    constexpr int tables = 400;
    for (int table = 0; table < tables; ++table) {
        const char delimiter = delimiters[random() % 4];
        const int columns = 2 + static_cast<int>(random() % 7);
        const int rows = 3 + static_cast<int>(random() % 40);
        const bool header = random() % 2 != 0;
        std::vector<int> kinds;
        bool typed = false;
        for (int column = 0; column < columns; ++column) {
            kinds.push_back(static_cast<int>(random() % 6));
            // Kinds 0 to 3 are numbers, dates and booleans; 4 and 5 are text. At least one typed
            // column is needed to tell a header apart, since a name such as "col 0" above a text
            // column looks like one more text cell.
            typed = typed || kinds.back() < 4;
        }
        std::string text;
        if (header) {
            for (int column = 0; column < columns; ++column) {
                text += (column != 0 ? std::string(1, delimiter) : "") + "col " +
                        std::to_string(column);
            }
            text += '\n';
        }
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                text += (column != 0 ? std::string(1, delimiter) : "") +
                        cellOf(kinds[column], random, delimiter);
            }
            text += '\n';
        }
        const DetectedDialect found = parseDialect(std::string_view(text));
        // ASSERT stops at the first bad table, which keeps the output to one text instead of up to
        // 400.
        ASSERT_EQ(found.options.delimiter, delimiter) << text << found.explanation;
        ASSERT_EQ(found.winner.columns, static_cast<std::size_t>(columns)) << text;
        // With text columns alone the header is ambiguous, so it is checked only for tables that
        // have a typed column.
        if (typed) {
            ASSERT_EQ(found.options.header, header) << text;
        }
    }
}

// classifyCell's kind of a cell is what readFrame's inference makes of it
// alone in a column: a missing value is Empty, Int64 and Double are numbers,
// dates and timestamps dates.
CellKind frameKind(const std::string& cell) {
    // The settings keep the cell whole: '|' occurs in none of the samples or the random alphabet,
    // and quotes, comments and byte order mark skipping are off, so no byte of the cell is treated
    // as syntax.
    csvio::ReadOptions options;
    options.delimiter = '|';
    options.quote = none;
    options.comment = none;
    options.skipByteOrderMark = false;
    // Random cells can be numbers too large for a double, such as 1e999; this names the policy the
    // reader applies to them.
    options.outOfRange = csvio::OutOfRange::Saturate;
    const csvio::Frame frame = csvio::parseFrame(cell + "\n", options);
    // The column count is tested first because column(0) may only be asked for when there is a
    // column. The frame has at most one row, so a missing count of 1 means the cell itself was
    // read as missing.
    if (frame.cols() == 0 || frame.column(0).missingCount() == 1) {
        return CellKind::Empty;
    }
    // Int64 and Double both map to Number, and Date and Timestamp both to Date, because CellKind
    // does not make those distinctions.
    switch (frame.column(0).type()) {
        case csvio::ColumnType::Bool: return CellKind::Boolean;
        case csvio::ColumnType::Int64:
        case csvio::ColumnType::Double: return CellKind::Number;
        case csvio::ColumnType::Date:
        case csvio::ColumnType::Timestamp: return CellKind::Date;
        case csvio::ColumnType::Text: break;
    }
    return CellKind::Text;
}

// Demands only that classifyCell and the frame reader agree; the expected kinds are not written
// down. The fixed answers are in DatesBooleansEmptyText. A change to how either side reads
// numbers, dates or missing markers has to be made in both.
TEST(CellKind, KindsAsReadFrameInfers) {
    const char* const samples[] = {"0",
                                   "-1",
                                   "+2.5",
                                   ".5",
                                   "5.",
                                   "1e5",
                                   "1E-5",
                                   "1e",
                                   "e5",
                                   ".",
                                   "-",
                                   "inf",
                                   "-Inf",
                                   "nan",
                                   "NaN(12)",
                                   "nan()",
                                   "infin",
                                   "infinity",
                                   "0x1p3",
                                   "0X.8P1",
                                   "0x",
                                   "0x1p",
                                   " 7 ",
                                   "\t8\t",
                                   "1,5",
                                   "1.2.3",
                                   "NA",
                                   "--1",
                                   "+-1",
                                   "1e+",
                                   "0x1.8p3",
                                   "1_0",
                                   "nan(a-b)",
                                   "12 3",
                                   "\xef\x31",
                                   "007",
                                   "N/A",
                                   "null",
                                   "None",
                                   "true",
                                   "tRUE",
                                   "2024-02-30",
                                   "2024-01-01T10:00",
                                   "  "};
    for (const char* sample : samples) {
        EXPECT_EQ(classifyCell(sample), frameKind(sample)) << "[" << sample << "]";
    }
    std::mt19937 random(11);
    // Made of the characters that build numbers, exponents, hexadecimal forms, inf, nan, booleans
    // and NULL, so random cells often land close to the border between a number and text.
    const std::string alphabet = "0123456789+-.eEpPxXinfaINFA() \tTrueNul:";
    for (int round = 0; round < 20000; ++round) {
        std::string cell;
        // One to ten characters, never zero, so the record given to the frame reader is not a
        // blank line.
        const std::size_t length = 1 + random() % 10;
        for (std::size_t i = 0; i < length; ++i) {
            cell += alphabet[random() % alphabet.size()];
        }
        ASSERT_EQ(classifyCell(cell), frameKind(cell)) << "[" << cell << "]";
    }
}

TEST(CellKind, DatesBooleansEmptyText) {
    // Fixed answers at the borders: 2024 is a leap year and 2023 is not, so only the first has a
    // February 29. TRUE and False are booleans but fAlSe is text, and NA is missing but na is
    // text. 9223372036854775808 is one past the largest signed 64-bit integer and stays text, as
    // does 007, whose leading zeros a number would lose.
    const std::pair<const char*, CellKind> samples[] = {
        {"2024-02-29", CellKind::Date},
        {"2023-02-29", CellKind::Text},
        {"2024-04-31", CellKind::Text},
        {"2024-13-01", CellKind::Text},
        {"2024-01-01T12:30", CellKind::Date},
        {"2024-01-01 12:30:15.25+02:00", CellKind::Date},
        {"2024-01-01T1230", CellKind::Text},
        {"2024-1-01", CellKind::Text},
        {"TRUE", CellKind::Boolean},
        {"False", CellKind::Boolean},
        {"fAlSe", CellKind::Text},
        {"yes", CellKind::Text},
        {"  ", CellKind::Text},
        {"", CellKind::Empty},
        {"NA", CellKind::Empty},
        {"#N/A", CellKind::Empty},
        {"NULL", CellKind::Empty},
        {"na", CellKind::Text},
        {"0x60d24054e17a0698", CellKind::Text},
        {"007", CellKind::Text},
        {"9223372036854775808", CellKind::Text},
        {"1e5", CellKind::Number},
        {"Oslo", CellKind::Text},
    };
    for (const auto& [text, kind] : samples) {
        EXPECT_EQ(classifyCell(text), kind) << text;
    }
}

}  // namespace

// Every combination of hints over a few bytes, on texts that hold them: a
// result under the hints, or std::invalid_argument for hints that no reader
// takes together; never a crash.
TEST(Detect, EveryHintCombinationGivesAResultOrInvalidArgument) {
    const std::vector<std::string> texts = {"a,b;c\n1,2;3\n", "\"x\",\"y\"\n\"1\",\"2\"\n",
                                            "# c\n1;2\n3;4\n", "", "a\tb\n'q'\tx\n"};
    // Includes bytes that clash with each other when used twice, and a line feed, which no reader
    // can take as a delimiter, next to ordinary ones.
    const char bytes[] = {',', ';', '"', '#', '\t', '\'', 'x', '\n', '\0'};
    // The unset hint comes first, then the nine bytes, which gives 10 choices for each of three
    // hints: 1000 combinations for each text and 5000 calls over the five texts.
    std::vector<std::optional<char>> choices = {std::nullopt};
    choices.insert(choices.end(), std::begin(bytes), std::end(bytes));
    for (const std::string& text : texts) {
        for (const auto& delimiter : choices) {
            for (const auto& quote : choices) {
                for (const auto& comment : choices) {
                    csvio::DialectHints hints;
                    hints.delimiter = delimiter;
                    hints.quote = quote;
                    hints.comment = comment;
                    // Bytes are written as numbers because a line feed or '\0' would not be
                    // readable in a message. A comma delimiter, an unset quote and a '#' comment
                    // give "44 - 35".
                    const std::string what = "text [" + text + "] hints " +
                                             (delimiter ? std::to_string(*delimiter) : "-") + " " +
                                             (quote ? std::to_string(*quote) : "-") + " " +
                                             (comment ? std::to_string(*comment) : "-");
                    try {
                        const DetectedDialect found = detectDialect(std::string_view(text), hints);
                        // For an unset hint value_or falls back to the found value, so the
                        // comparison holds by itself; for a set hint it demands that the result
                        // kept exactly that byte.
                        EXPECT_EQ(found.options.delimiter,
                                  delimiter.value_or(found.options.delimiter))
                            << what;
                        EXPECT_EQ(found.options.quote, quote.value_or(found.options.quote)) << what;
                        EXPECT_EQ(found.options.comment, comment.value_or(found.options.comment))
                            << what;
                    } catch (const std::invalid_argument& error) {
                        // The message has to mention a hint, so an std::invalid_argument raised
                        // for some other reason does not pass as a refusal. Exceptions of other
                        // types are not caught here and fail the test.
                        EXPECT_NE(std::string(error.what()).find("hint"), std::string::npos)
                            << what << ": " << error.what();
                    }
                }
            }
        }
    }
}

// The shapes of real files: what detection finds, and that readFrame then
// reads the table under it.
struct Shape {
    const char* name;
    std::string text;
    char delimiter;
    bool header;
    // Counts the physical lines before the table, blank ones included: two titles and an empty
    // line give 3.
    std::uint64_t skipLines;
    // The decimal sign expected in the detected options: ',' for cells such as "12,5" in a table
    // whose delimiter is not a comma.
    char decimalPoint;
    std::size_t columns;  ///< of the frame read under the detected options
};

std::ostream& operator<<(std::ostream& out, const Shape& s) { return out << s.name; }

// The expected width is that of the widest record, not of the first: "1,2" followed by "3,4,5,6"
// gives 4 columns. Where cells with a point and cells with a comma both occur, as in "1.5;2,25",
// the point is expected to stay the decimal sign.
const std::vector<Shape>& shapes() {
    static const std::vector<Shape> all = {
        {"ragged_trailing_fields", "a,b,c,d\n1,2\n3,4,5,6\n", ',', true, 0, '.', 4},
        {"ragged_with_urls",
         "name,url,notes,tag\nx,https://a.org/p,n1,t\ny,https://b.org\nz,https://c.org/q,n3,t3\n"
         "w,https://d.org\n",
         ',', true, 0, '.', 4},
        {"ragged_tab_separated", "k\tv\tw\tz\na\t1\nb\t2\t3\t4\nc\t5\t6\n", '\t', true, 0, '.', 4},
        {"title_line", "Report: sales 2024\nregion,month,amount\nnorth,1,10.5\nsouth,2,11.25\n",
         ',', true, 1, '.', 3},
        {"two_titles_and_a_blank",
         "Report: sales 2024\nGenerated by a tool\n\nregion;month;amount\nnorth;1;10,5\nsouth;2;"
         "11,25\neast;3;9,75\n",
         ';', true, 3, ',', 3},
        {"years_as_column_names",
         "Country Name,Country Code,Indicator Name,Indicator Code,1960,1961,1962\n"
         "Aruba,ABW,\"Fertility rate, total\",SP.DYN.TFRT.IN,4.82,4.655,4.471\n"
         "Afghanistan,AFG,\"Fertility rate, total\",SP.DYN.TFRT.IN,7.45,7.45,\n"
         "Angola,AGO,\"Fertility rate, total\",SP.DYN.TFRT.IN,,7.48,7.52\n",
         ',', true, 0, '.', 7},
        {"metadata_line_of_the_same_width",
         "506,13,,,\n\"CRIM\",\"ZN\",\"INDUS\",\"CHAS\",\"NOX\"\n0.00632,18,2.31,0,0.538\n"
         "0.02731,0,7.07,0,0.469\n0.02729,0,7.07,0,0.469\n",
         ',', true, 1, '.', 5},
        {"decimal_commas_semicolons", "a;b\n1,5;2,25\n3,0;4,5\n", ';', true, 0, ',', 2},
        {"decimal_commas_tabs", "a\tb\n1,5\t2,25\n3,0\t4,5\n", '\t', true, 0, ',', 2},
        {"decimal_points_semicolons", "a;b\n1.5;2,25\n3.0;4\n", ';', true, 0, '.', 2},
        {"missing_markers_below_names", "name,score\nAnn,NA\nBob,3.5\nCid,N/A\n", ',', true, 0, '.',
         2},
        {"integers_over_integers", "1,2,3\n4,5,6\n7,8,9\n", ',', false, 0, '.', 3},
        {"decimals_no_header", "1,2.5\n1.5,2.0\n3.25,4.5\n", ',', false, 0, '.', 2},
        {"sparse_first_row_no_header", "1,,,\n2,3,4,5\n6,7,8,9\n", ',', false, 0, '.', 4},
        {"quoted_names_over_unquoted_integers", "\"2019\",\"2020\"\n31,42\n17,8\n", ',', true, 0,
         '.', 2},
        {"quoted_numbers_everywhere", "\"1\",\"2\"\n\"3\",\"4\"\n\"5\",\"6\"\n", ',', false, 0, '.',
         2},
        {"short_first_row_no_header", "1,2\n3,4,5,6\n7,8,9,10\n", ',', false, 0, '.', 4},
        {"one_column_of_timestamps",
         "2024-01-01 10:00:00\n2024-01-02 11:30:00\n2024-01-03 12:45:10\n", ',', false, 0, '.', 1},
        {"one_named_column_of_timestamps",
         "time\n2024-01-01 10:00:00\n2024-01-02 11:30:00\n\n2024-01-03 12:45\n", ',', true, 0, '.',
         1},
        {"text_names_present_and_distinct", "id,name,2024\nx,a,\ny,a,b\nz,,b\n", ',', true, 0, '.',
         3},
    };
    return all;
}

class DetectShape : public ::testing::TestWithParam<Shape> {};

TEST_P(DetectShape, FindsTheTable) {
    const Shape& s = GetParam();
    // The view selects the overload that takes the text itself; a plain string would be opened as
    // a file name.
    const DetectedDialect found = detectDialect(std::string_view(s.text));
    EXPECT_EQ(csvio::describeByte(found.options.delimiter), csvio::describeByte(s.delimiter))
        << found.explanation;
    EXPECT_EQ(found.options.header, s.header) << found.explanation;
    EXPECT_EQ(found.options.skipLines, s.skipLines) << found.explanation;
    EXPECT_EQ(found.options.decimalPoint, s.decimalPoint);
    // The detected options are passed on whole, so skipped lines and the decimal sign take part in
    // the reading too. One thread and four have to give the same number of columns, since ragged
    // rows may fall to different threads.
    for (const unsigned threads : {1U, 4U}) {
        csvio::ReadOptions options = found.options;
        options.threads = threads;
        const csvio::Frame frame = csvio::parseFrame(s.text, options);
        EXPECT_EQ(frame.cols(), s.columns) << threads;
    }
}

INSTANTIATE_TEST_SUITE_P(RealFiles, DetectShape, ::testing::ValuesIn(shapes()),
                         [](const auto& info) { return std::string(info.param.name); });

// The file uses CRLF line ends. The expected text has the closing quote straight after 2024, so
// the carriage return must not be shown as part of the skipped line.
TEST(Detect, SkippedLinesAreInTheExplanation) {
    const DetectedDialect found =
        detectDialect(std::string_view("Report: sales 2024\r\nx,y\r\n1,2\r\n3,4\r\n"));
    EXPECT_EQ(found.options.skipLines, 1U);
    EXPECT_NE(found.explanation.find("line 1 is skipped before the table: \"Report: sales 2024\""),
              std::string::npos)
        << found.explanation;
}

// The edges of each lead byte's second-byte range, where overlong forms,
// surrogates and code points past U+10FFFF start, and sequences cut short.
TEST(Utf8, SequenceLengthsAtTheEdgesOfWellFormedUtf8) {
    // A length of 0 stands for bytes that do not start a well-formed sequence. The text is a
    // std::string because the row for NUL holds a zero byte, at which a C string would end.
    struct Case {
        const char* name;
        std::string text;
        std::size_t length;
    };
    // Examples of what must be refused: C0 AF would decode to U+002F, which fits in one byte; E0
    // 9F BF to U+07FF, which fits in two; ED A0 80 to U+D800, a surrogate; F4 90 80 80 to
    // U+110000. The literal before "a" is split because a hexadecimal escape would otherwise take
    // the letter as another digit.
    const Case cases[] = {
        {"ascii", "a", 1},
        {"nul", std::string(1, '\0'), 1},
        {"two bytes, lowest", "\xc2\x80", 2},
        {"two bytes, highest", "\xdf\xbf", 2},
        {"overlong two bytes C0", "\xc0\xaf", 0},
        {"overlong two bytes C1", "\xc1\xbf", 0},
        {"three bytes, lowest", "\xe0\xa0\x80", 3},
        {"overlong three bytes", "\xe0\x9f\xbf", 0},
        {"last before the surrogates", "\xed\x9f\xbf", 3},
        {"surrogate", "\xed\xa0\x80", 0},
        {"after the surrogates", "\xee\x80\x80", 3},
        {"four bytes, lowest", "\xf0\x90\x80\x80", 4},
        {"overlong four bytes", "\xf0\x8f\xbf\xbf", 0},
        {"U+10FFFF", "\xf4\x8f\xbf\xbf", 4},
        {"past U+10FFFF", "\xf4\x90\x80\x80", 0},
        {"lead F5", "\xf5\x80\x80\x80", 0},
        {"stray continuation", "\x80", 0},
        {"third byte no continuation",
         "\xe2\x82"
         "a",
         0},
        {"fourth byte no continuation", "\xf0\x9f\x98(", 0},
        {"cut at the end", "\xf0\x9f\x98", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(csvio::utf8SequenceLength(c.text, 0), c.length) << c.name;
        // The same sequence after other text, and at the end of a longer text.
        const std::string after = "x" + c.text;
        EXPECT_EQ(csvio::utf8SequenceLength(after, 1), c.length) << c.name << ", after a byte";
    }
}

TEST(Detect, Encoding) {
    std::string manyLines = "name,city\n";
    for (int line = 2; line <= 100; ++line) {
        manyLines += "Ann" + std::to_string(line) + ",Oslo\n";
    }
    struct Case {
        const char* name;
        std::string text;
        bool valid;
        // Counted from 1 with the header included; 0 means that no line is invalid.
        std::uint64_t firstInvalidLine;
        csvio::Encoding likely;
    };
    // For invalid UTF-8 the bytes 0x80 to 0x9F decide. In Latin-1 they are control codes, while
    // Windows-1252 has printable characters at most of them, such as the quotes 0x93 and 0x94.
    // 0x81 is unassigned there, so it points to Latin-1, as does a text with no byte in that
    // range, such as ED BF BF.
    const Case cases[] = {
        {"ascii", "a,b\n1,2\n", true, 0, csvio::Encoding::Utf8},
        {"utf8", "name,city\nJos\xc3\xa9,M\xc3\xbcnchen\n\xe2\x82\xac,\xf0\x9f\x98\x80\n", true, 0,
         csvio::Encoding::Utf8},
        {"latin1", "name,city\nAnn,Oslo\nJos\xe9,M\xfcnchen\n", false, 3, csvio::Encoding::Latin1},
        {"windows1252_quotes", "name,said\nAnn,\x93hi\x94\n", false, 2,
         csvio::Encoding::Windows1252},
        {"c1_control_only", "a,b\nx\x81,y\n", false, 2, csvio::Encoding::Latin1},
        {"overlong", "a,b\n\xc0\xaf,1\n", false, 2, csvio::Encoding::Latin1},
        {"surrogate", "a,b\n1,2\n\xed\xa0\x80,1\n", false, 3, csvio::Encoding::Windows1252},
        {"surrogate_without_c1", "a,b\n\xed\xbf\xbf,1\n", false, 2, csvio::Encoding::Latin1},
        {"cut_sequence_at_the_end", "a,b\n1,\xe2\x82", false, 2, csvio::Encoding::Windows1252},
        // Long runs of ASCII between the sequences, crossed a word at a time.
        {"latin1_after_many_lines", manyLines + "Jos\xe9,M\xfcnchen\n", false, 101,
         csvio::Encoding::Latin1},
        {"utf8_after_many_lines", manyLines + "Jos\xc3\xa9,1\n" + manyLines + "\xe2\x82\xac,2\n",
         true, 0, csvio::Encoding::Utf8},
    };
    for (const Case& c : cases) {
        const DetectedDialect found = detectDialect(std::string_view(c.text));
        EXPECT_EQ(found.validUtf8, c.valid) << c.name;
        EXPECT_EQ(found.firstInvalidLine, c.firstInvalidLine) << c.name;
        // Compared as integers so that a failure prints a plain number for the scoped enum.
        EXPECT_EQ(static_cast<int>(found.likelyEncoding), static_cast<int>(c.likely)) << c.name;
        // The likely encoding also has to be set in the options, so that a reader given them
        // decodes with the encoding that was reported.
        EXPECT_EQ(static_cast<int>(found.options.encoding), static_cast<int>(c.likely)) << c.name;
    }
}
