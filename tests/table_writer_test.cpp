// writeTable and TableWriter: what they write reads back unchanged (numbers
// through csvio::readTable bit for bit, texts through a strict RFC 4180
// splitter), the exact bytes of each rule, and what becomes of the target
// file on success, on failure, and when it is not a regular file.
#include "csvio/TableWriter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "csvio/TableReader.h"
#include "rfc4180_split.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using csvio::Quoting;
using csvio::TableWriter;
using csvio::WriteError;
using csvio::WriteOptions;
using csvio::writeTable;
using csvio_test::readFile;
using csvio_test::TempDir;
using csvio_test::writeFile;

// Rows may differ in length. randomTable relies on that, and the tests compare tables row by row
// and not as rectangles.
template <typename Float>
using Rows = std::vector<std::vector<Float>>;

// The names in a folder, so that a stray temporary shows.
std::set<std::string> namesIn(const fs::path& folder) {
    // The set sorts the names, so a comparison does not depend on the order in which the folder
    // lists them. directory_iterator leaves out dot and dot-dot but keeps other names that begin
    // with a dot, which is how a temporary such as .out.csv.tmp-... gets caught.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// The text for an errno value, taken from the standard library and not spelled out, so that the
// failure tests hold whatever wording the platform uses.
std::string reasonFor(int error) { return std::generic_category().message(error); }

// ---------------------------------------------------------------------------
// Numbers read back bit for bit

// Doubles of every kind: random bit patterns (NaN payloads, subnormals and
// huge exponents among them), the edges, and everyday decimals.
double randomDouble(std::mt19937_64& random) {
    // Several entries sit on a rounding border. 9007199254740993 is 2^53 + 1, which no double
    // holds, so the literal becomes 9007199254740992. 1e23 is 2^23 times 5^23, and 5^23 is odd and
    // needs 54 bits, so it lies exactly halfway between two doubles. nextafter(min, 0) is the
    // largest subnormal.
    static const double edges[] = {0.0,
                                   -0.0,
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN(),
                                   -std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::denorm_min(),
                                   -std::numeric_limits<double>::denorm_min(),
                                   std::numeric_limits<double>::min(),
                                   std::nextafter(std::numeric_limits<double>::min(), 0.0),
                                   std::numeric_limits<double>::max(),
                                   std::numeric_limits<double>::lowest(),
                                   std::numeric_limits<double>::epsilon(),
                                   0.1,
                                   1e300,
                                   1234567.0,
                                   5e-324,
                                   9007199254740993.0,
                                   2.0 / 3,
                                   1e23,
                                   123456789012345678.0};
    switch (random() % 4) {
        case 0: {
            const std::uint64_t bits = random();
            double value = 0;
            // memcpy moves the bit pattern over without a conversion. Assigning bits to value
            // would convert the integer to a nearby double, and no NaN, infinity or subnormal
            // would ever come out.
            std::memcpy(&value, &bits, sizeof value);
            return value;
        }
        case 1: return edges[random() % std::size(edges)];
        case 2: return std::uniform_real_distribution<double>(0, 1)(random);
        default:
            // The remainder is 0 to 2000000, so the result runs from -10000 to 10000 in steps of a
            // hundredth; a remainder of 1234 gives -9987.66. The cast to a signed type has to come
            // before the subtraction, because in unsigned arithmetic a remainder below 1000000
            // would wrap round to a huge number.
            return static_cast<double>(static_cast<std::int64_t>(random() % 2000001) - 1000000) /
                   100;
    }
}

// The float counterpart of randomDouble, with three kinds of value and not four. Among the edges,
// 16777217 is 2^24 + 1, which a float cannot hold, so the literal becomes 16777216.
float randomFloat(std::mt19937_64& random) {
    static const float edges[] = {0.0f,
                                  -0.0f,
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::denorm_min(),
                                  -std::numeric_limits<float>::denorm_min(),
                                  std::numeric_limits<float>::min(),
                                  std::numeric_limits<float>::max(),
                                  std::numeric_limits<float>::lowest(),
                                  0.1f,
                                  16777217.0f,
                                  3.4028235e38f};
    switch (random() % 3) {
        case 0: {
            // The generator yields 64 bits and the cast keeps the lower 32, enough to reach every
            // float bit pattern.
            const auto bits = static_cast<std::uint32_t>(random());
            float value = 0;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        }
        case 1: return edges[random() % std::size(edges)];
        default: return std::uniform_real_distribution<float>(-1000, 1000)(random);
    }
}

template <typename Float>
Rows<Float> randomTable(std::mt19937_64& random, std::size_t rows,
                        Float (*value)(std::mt19937_64&)) {
    // The generator of values comes in as a plain function, so one template serves randomDouble
    // and randomFloat. Lengths and values are drawn from the same random sequence, so adding or
    // removing a draw changes everything that is generated after it.
    Rows<Float> table(rows);
    for (auto& row : table) {
        row.resize(1 + random() % 12);  // an empty row would be an empty line, which readers skip
        for (Float& cell : row) {
            cell = value(random);
        }
    }
    return table;
}

// Same value, bit for bit; any NaN matches any NaN.
template <typename Float>
bool sameValue(Float written, double read) {
    // The writer puts out a NaN as the bare text nan, so its payload cannot come back, and only
    // the fact that it is a NaN is compared.
    if (std::isnan(written)) {
        return std::isnan(read);
    }
    // memcmp tells -0.0 from 0.0, which == does not. The second condition matters for floats: if
    // 0.1f was written as 0.1 and read in double precision, the cast back to float would give the
    // right bits, but the double 0.1 is not equal to that float, so the comparison fails as it
    // should.
    const auto back = static_cast<Float>(read);
    return std::memcmp(&written, &back, sizeof back) == 0 && (back == read || std::isnan(read));
}

template <typename Float>
::testing::AssertionResult sameTable(const Rows<Float>& written, const Rows<double>& read) {
    // Sizes are compared before cells, first the rows and then each row's length, so that the
    // indexing further down stays in range. The result names the first difference only.
    if (written.size() != read.size()) {
        return ::testing::AssertionFailure()
               << "wrote " << written.size() << " rows, read " << read.size();
    }
    for (std::size_t r = 0; r < written.size(); ++r) {
        if (written[r].size() != read[r].size()) {
            return ::testing::AssertionFailure() << "row " << r << ": wrote " << written[r].size()
                                                 << " cells, read " << read[r].size();
        }
        for (std::size_t c = 0; c < written[r].size(); ++c) {
            if (!sameValue(written[r][c], read[r][c])) {
                // Hexadecimal floating point shows the exact value. In the default decimal format,
                // two doubles that differ in the last bit would print the same.
                return ::testing::AssertionFailure()
                       << "row " << r << " cell " << c << ": wrote " << std::hexfloat
                       << written[r][c] << ", read " << read[r][c];
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// One setting of the writer to try. The delimiter is a single char, although the writer takes a
// string, because checkRoundTrip hands the same char to the reader.
struct RoundTripCase {
    char delimiter;
    Quoting quoting;
    unsigned threads;
    std::size_t rows;  // enough rows for many blocks when threads != 1
};

// None of these delimiters occurs in the text of a number, which is made of digits, signs, a point
// and the letters of e, nan and inf. That is why rows of numbers split correctly even under
// Quoting::None.
const std::vector<RoundTripCase> everydayDelimiters = {
    {',', Quoting::Minimal, 1, 2000}, {';', Quoting::All, 1, 2000},
    {'\t', Quoting::None, 1, 2000},   {',', Quoting::Minimal, 0, 40000},
    {'|', Quoting::All, 3, 40000},    {' ', Quoting::None, 4, 30000},
};

// Minimal quotes the numbers that hold a byte of the delimiter.
const std::vector<RoundTripCase> delimitersInNumbers = {
    {'.', Quoting::Minimal, 2, 30000},
    {'e', Quoting::Minimal, 1, 2000},
    {'n', Quoting::Minimal, 1, 2000},
    {'-', Quoting::Minimal, 1, 2000},
};

template <typename Float>
void checkRoundTrip(const std::vector<RoundTripCase>& cases, Float (*value)(std::mt19937_64&),
                    csvio::Precision precision) {
    TempDir dir;
    const std::string path = dir.file("table.csv");
    // The fixed seed makes a failure repeatable. The generator is created outside the loop, so
    // each case goes on from where the last one stopped and gets other data.
    std::mt19937_64 random(20261222);
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(std::string("delimiter '") + c.delimiter + "' quoting " +
                     std::to_string(static_cast<int>(c.quoting)) + " threads " +
                     std::to_string(c.threads));
        const Rows<Float> table = randomTable(random, c.rows, value);
        WriteOptions options;
        options.delimiter = std::string(1, c.delimiter);
        options.quoting = c.quoting;
        options.threads = c.threads;
        // Three names over rows of 1 to 12 cells, so the header's length is not tied to that of
        // the rows. The second name holds the comma and the third holds quotes, which have to be
        // doubled and then undone by the reader.
        options.header = {"first", "second, with a comma", "third \"quoted\""};
        // Without quoting the names are written as they stand. With a space as the delimiter,
        // "second, with a comma" would be split into four names, so plain ones are used here.
        if (c.quoting == Quoting::None) {
            options.header = {"first", "second"};
        }
        writeTable(path, table, options);

        csvio::ReadOptions read;
        read.delimiter = c.delimiter;
        read.precision = precision;
        read.header = true;
        read.comment = '\0';
        const csvio::Table back = csvio::readTable(path, read);
        EXPECT_EQ(back.header, options.header);
        EXPECT_TRUE(sameTable(table, back.rows));
        // Each case overwrites the file of the one before, so this also shows that replacing an
        // existing file leaves nothing else in the folder.
        EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"table.csv"});
    }
}

TEST(TableWriterRoundTrip, DoublesReadBackBitForBit) {
    checkRoundTrip<double>(everydayDelimiters, randomDouble, csvio::Precision::Double);
}

// Single precision is essential here. The text of a float has just enough digits to identify that
// float; 0.1f is written as 0.1, and reading this as a double gives another value than the
// float's.
TEST(TableWriterRoundTrip, FloatsReadBackBitForBitInSinglePrecision) {
    checkRoundTrip<float>(everydayDelimiters, randomFloat, csvio::Precision::Single);
}

TEST(TableWriterRoundTrip, DelimiterThatNumbersAreMadeOf) {
    checkRoundTrip<double>(delimitersInNumbers, randomDouble, csvio::Precision::Double);
    checkRoundTrip<float>(delimitersInNumbers, randomFloat, csvio::Precision::Single);
}

// TableWriter's rows of any number type give the same bytes as writeTable.
TEST(TableWriterRoundTrip, RowByRowWritesWhatWriteTableWrites) {
    TempDir dir;
    std::mt19937_64 random(7);
    const Rows<double> doubles = randomTable(random, 3000, randomDouble);
    const Rows<float> floats = randomTable(random, 3000, randomFloat);
    WriteOptions options;
    options.header = {"h"};
    writeTable(dir.file("doubles.csv"), doubles, options);
    writeTable(dir.file("floats.csv"), floats, options);
    {
        // Both writers are open at the same time, each on a file of its own. The doubles go in as
        // whole rows and the floats as iterator pairs, so both forms of writeRow are compared with
        // writeTable.
        TableWriter writer(dir.file("doubles-rows.csv"), options);
        for (const auto& row : doubles) {
            writer.writeRow(row);
        }
        TableWriter floatWriter(dir.file("floats-rows.csv"), options);
        for (const auto& row : floats) {
            floatWriter.writeRow(row.begin(), row.end());
        }
        // Closing by hand lets a failed write reach the test as an exception at this point, and
        // makes both files complete before they are read.
        floatWriter.close();
        writer.close();
    }
    EXPECT_EQ(readFile(dir.file("doubles-rows.csv")), readFile(dir.file("doubles.csv")));
    EXPECT_EQ(readFile(dir.file("floats-rows.csv")), readFile(dir.file("floats.csv")));
}

// Rows of every length, empty ones included, split over blocks and threads
// in any way, give exactly the bytes of one thread.
TEST(TableWriterThreads, BytesDoNotDependOnThreads) {
    TempDir dir;
    std::mt19937_64 random(11);
    Rows<double> table = randomTable(random, 60000, randomDouble);
    // Every 97th row from row 0 on is emptied, 619 of the 60000, so the file begins with an empty
    // line and has others throughout. Row 500 is not among them, since 485 and 582 are the nearest
    // multiples.
    for (std::size_t r = 0; r < table.size(); r += 97) {
        table[r].clear();
    }
    // The random cells at the start of the row stay, and 0.5 fills it up. At 5 bytes for a cell
    // and its two-byte delimiter, the row takes about 500000 bytes.
    table[500].resize(100000, 0.5);  // a row longer than a block
    WriteOptions options;
    options.delimiter = "; ";
    writeTable(dir.file("one.csv"), table, options);
    const std::string expected = readFile(dir.file("one.csv"));
    for (unsigned threads : {0u, 2u, 5u, 64u}) {
        options.threads = threads;
        writeTable(dir.file("many.csv"), table, options);
        // Plain == inside EXPECT_TRUE, because EXPECT_EQ would print both files, which are
        // megabytes long, when they differ.
        EXPECT_TRUE(readFile(dir.file("many.csv")) == expected) << threads << " threads";
    }
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"one.csv", "many.csv"}));
}

// ---------------------------------------------------------------------------
// Texts split back

std::string randomText(std::mt19937_64& random, std::string_view delimiter) {
    // An array of chars and not a string literal, so that std::size counts the zero byte as one of
    // the choices and adds no terminator.
    static const char bytes[] = {'a', 'b', ' ', '"', '\r', '\n', '#', ',', ';', '\0', '\t', 'z'};
    std::string text(random() % 7, 'x');
    for (char& c : text) {
        // There are 12 listed bytes, so pick is 0 to 13, and 12 and 13 fall to the delimiter. With
        // the delimiter "ab", 12 gives 'a' and 13 gives 'b', so fields hold whole delimiters as
        // well as halves of one, next to each other or at the end of a field.
        const auto pick = random() % (std::size(bytes) + 2);
        c = pick < std::size(bytes) ? bytes[pick] : delimiter[pick % delimiter.size()];
    }
    return text;
}

TEST(TableWriterTexts, MinimalQuotingSplitsBackToTheSameFields) {
    TempDir dir;
    const std::string path = dir.file("texts.csv");
    std::mt19937_64 random(3);
    for (const std::string delimiter : {",", ";", "\t", "||", "ab", ", "}) {
        SCOPED_TRACE("delimiter '" + delimiter + "'");
        csvio_test::Records rows(3000);
        for (auto& row : rows) {
            // The two cases have to stay apart in the file: a row of no fields is an empty line,
            // while a row of one empty field is a pair of quotes.
            row.resize(random() % 5);  // no fields and one empty field included
            for (std::string& field : row) {
                field = randomText(random, delimiter);
            }
        }
        WriteOptions options;
        options.delimiter = delimiter;
        {
            TableWriter writer(path, options);
            for (const auto& row : rows) {
                writer.writeRow(row);
            }
            writer.close();
        }
        // The splitter takes a delimiter of several bytes, which the round trips through readTable
        // do not try, and it shares no quoting rules with the reader that belongs to the library.
        const auto back = csvio_test::splitRfc4180(readFile(path), delimiter);
        // ASSERT and not EXPECT, because the next line dereferences the optional, which is
        // undefined when it is empty.
        ASSERT_TRUE(back.has_value()) << "not RFC 4180";
        EXPECT_TRUE(*back == rows);
    }
}

// The texts of every record of a file, as the configurable reader splits
// them with `delimiter` (comment lines skipped, as by default).
csvio_test::Records recordsOf(const std::string& path, char delimiter) {
    csvio::ReadOptions options;
    options.delimiter = delimiter;
    if (delimiter == options.comment) {
        options.comment = '\0';  // the reader refuses a comment byte equal to the delimiter
    }
    csvio_test::Records records;
    // The cells arrive as views, so each is copied into a string of its own, and the records
    // outlive both the callback and the reading.
    csvio::forEachRecord(path, options,
                         [&](std::int64_t, const std::vector<std::string_view>& cells) {
                             records.emplace_back(cells.begin(), cells.end());
                             return true;
                         });
    return records;
}

// A record never begins with the comment byte unquoted, whatever the
// delimiter: an empty first field followed by a delimiter that starts with
// '#' would turn the record into a comment line. Every byte that the
// options take, written and read back by readTable and forEachRecord.
TEST(TableWriterTexts, NoRecordReadsBackAsACommentLineWhateverTheDelimiter) {
    TempDir dir;
    const std::string path = dir.file("any.csv");
    // The place of a row matters further down: row 0 supplies the empty cell and the 1, and row 4
    // the text that begins with '#'. The expectations on numbers use these indexes.
    const csvio_test::Records rows = {{"", "1"}, {"", ""},    {"", "#"},
                                      {""},      {"#a", "3"}, {"", "", "x"}};
    // The counter is an int because an 8-bit one could never reach 256, and the loop would not
    // end.
    for (int byte = 0; byte < 256; ++byte) {
        const char delimiter = static_cast<char>(byte);
        if (delimiter == '"' || delimiter == '\r' || delimiter == '\n') {
            continue;  // refused by the writer's options
        }
        SCOPED_TRACE("delimiter byte " + std::to_string(byte));
        WriteOptions options;
        options.delimiter = std::string(1, delimiter);
        options.header = {"", "b"};
        // Digits are delimiters too in the course of this loop. When the byte is '1', the cell 1
        // holds the delimiter and has to be quoted to come back as a number.
        writeTable(path, Rows<double>{{1, 2}}, options);
        csvio::ReadOptions read;
        read.delimiter = delimiter;
        read.header = true;
        if (delimiter == read.comment) {
            EXPECT_THROW(csvio::readTable(path, read), std::invalid_argument);
            read.comment = '\0';  // then no line is a comment
        }
        const csvio::Table table = csvio::readTable(path, read);
        EXPECT_EQ(table.header, options.header) << readFile(path);
        EXPECT_EQ(table.rows, (Rows<double>{{1, 2}})) << readFile(path);

        // Without a header the first of the rows becomes the first record of the file, and
        // recordsOf returns exactly the rows with no extra record in front.
        options.header.clear();
        {
            TableWriter writer(path, options);
            for (const auto& row : rows) {
                writer.writeRow(row);
            }
        }
        EXPECT_TRUE(recordsOf(path, delimiter) == rows) << readFile(path);
        read.header = false;
        const Rows<double> numbers = csvio::readTable(path, read).rows;
        // A record taken for a comment would be missing from the count. The test has to stop here
        // in that case, because the next lines index rows 0 and 4.
        ASSERT_EQ(numbers.size(), rows.size()) << readFile(path);
        // An empty cell reads as NaN, so the first cell of row 0 is checked with isnan; comparing
        // it with == would be false even when it is right.
        EXPECT_TRUE(std::isnan(numbers[0][0]) && numbers[0][1] == 1) << readFile(path);
        EXPECT_EQ(numbers[4].size(), 2u);
    }
}

// A file never begins with the bytes of a UTF-8 byte-order mark unquoted:
// readers skip them, and the first field would lose them. Whatever makes them
// (the first field, or an empty one and the delimiter, or the next field),
// the first field is quoted; anywhere else they are data.
TEST(TableWriterTexts, NoFileBeginsWithAByteOrderMarkUnquoted) {
    TempDir dir;
    const std::string path = dir.file("bom.csv");
    // The mark is a string of its own and is joined to the texts at run time. Written into one
    // literal with a following "a", the last escape would swallow that letter, since 'a' is a
    // hexadecimal digit.
    const std::string mark = "\xEF\xBB\xBF";
    // Each case holds the rows, the delimiter and the exact file. In the fifth, the bytes EF, BB
    // and BF come from the first field, the delimiter and the second field, so quoting the first
    // field breaks the mark up. In the last, EF BB is followed by a line feed, so no mark arises
    // and no quotes are needed.
    const struct {
        csvio_test::Records rows;
        std::string delimiter;
        std::string bytes;
    } cases[] = {
        {{{mark + "id", "x"}, {mark}}, ",", "\"" + mark + "id\",x\n" + mark + "\n"},
        {{{mark}}, ",", "\"" + mark + "\"\n"},
        {{{"", "a"}}, mark, "\"\"" + mark + "a\n"},
        {{{"", "\xBB\xBF"}}, "\xEF", "\"\"\xEF\xBB\xBF\n"},
        {{{"\xEF", "\xBF"}}, "\xBB", "\"\xEF\"\xBB\xBF\n"},
        {{{"\xEF\xBB"}}, ",", "\xEF\xBB\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        WriteOptions options;
        options.delimiter = c.delimiter;
        {
            TableWriter writer(path, options);
            for (const auto& row : c.rows) {
                writer.writeRow(row);
            }
        }
        EXPECT_EQ(readFile(path), c.bytes);
        // The reader is given a single char here, so the case whose delimiter is the whole
        // three-byte mark is checked by its bytes alone.
        if (c.delimiter.size() == 1) {
            EXPECT_TRUE(recordsOf(path, c.delimiter[0]) == c.rows);
        }

        options.header = c.rows.front();  // the header is the first record too
        writeTable(path, Rows<double>{{1}}, options);
        // No field in the cases holds a line feed, so the first one ends the first record. The
        // expected file is that record, now written as the header, followed by the row with the 1.
        EXPECT_EQ(readFile(path), c.bytes.substr(0, c.bytes.find('\n') + 1) + "1\n");
        if (c.delimiter.size() == 1) {
            csvio::ReadOptions read;
            read.delimiter = c.delimiter[0];
            read.header = true;
            EXPECT_EQ(csvio::readTable(path, read).header, options.header);
        }
    }

    WriteOptions append;  // rows appended to a file that has some start later
    append.append = true;
    writeFile(path, "1\n");
    {
        TableWriter writer(path, append);
        writer.writeRow({mark});
    }
    EXPECT_EQ(readFile(path), "1\n" + mark + "\n");
}

// The bytes that each rule gives, for every kind of field.
TEST(TableWriterTexts, ExactBytes) {
    TempDir dir;
    const std::string path = dir.file("row.csv");
    // Writes one row over whatever the previous case left and returns the whole file. The writer
    // must be closed before the file is read, since until then the row may not have reached it.
    auto bytesOf = [&](const std::vector<std::string>& row, Quoting quoting,
                       const std::string& delimiter = ",") {
        WriteOptions options;
        options.quoting = quoting;
        options.delimiter = delimiter;
        TableWriter writer(path, options);
        writer.writeRow(row);
        writer.close();
        return readFile(path);
    };
    const Quoting minimal = Quoting::Minimal;
    // A few of the cases show why quotes are needed. Unquoted, "a;" and "b" joined by ";;" give
    // a;;;b, which splits after the a. Under None nothing is quoted, so one empty field gives the
    // same empty line as no fields. The text with a zero byte is given its length, because a
    // string made from the bare literal would end at that byte.
    const struct {
        std::vector<std::string> row;
        Quoting quoting;
        std::string delimiter;
        std::string bytes;
    } cases[] = {
        {{"a,b", "say \"hi\"", "two\nlines"},
         minimal,
         ",",
         "\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\"\n"},
        {{"cr\r", "plain", " spaced "}, minimal, ",", "\"cr\r\",plain, spaced \n"},
        {{""}, minimal, ",", "\"\"\n"},
        {{}, minimal, ",", "\n"},
        {{"", ""}, minimal, ",", ",\n"},
        {{"#first", "#second"}, minimal, ",", "\"#first\",#second\n"},
        {{"", "b"}, minimal, "#", "\"\"#b\n"},
        {{"", ""}, minimal, "#;", "\"\"#;\n"},
        {{""}, minimal, "#", "\"\"\n"},
        {{"", "#"}, Quoting::None, "#", "##\n"},
        {{"a;", "b"}, minimal, ";;", "\"a;\";;b\n"},
        {{"x y", "z"}, minimal, " ", "\"x y\" z\n"},
        {{std::string("nul\0byte", 8)}, minimal, ",", std::string("nul\0byte\n", 9)},
        {{"a", "", "b\"c"}, Quoting::All, ",", "\"a\",\"\",\"b\"\"c\"\n"},
        {{""}, Quoting::All, ",", "\"\"\n"},
        {{"a,b", "q\"", "line\n"}, Quoting::None, ",", "a,b,q\",line\n\n"},
        {{""}, Quoting::None, ",", "\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bytesOf(c.row, c.quoting, c.delimiter), c.bytes) << c.bytes;
    }
}

TEST(TableWriterTexts, ElementTypes) {
    TempDir dir;
    const std::string path = dir.file("types.csv");
    // A null pointer among C strings is written as an empty field, which here is unquoted because
    // it is neither first nor alone.
    const char* const pointers[] = {"x", nullptr, "a,b"};
    const std::string_view views[] = {"v", "w\""};
    const std::complex<double> complexes[] = {{1, 2}};
    // Unsigned chars are written as numbers, so 200 gives three digits and not one byte. The plain
    // chars of the string further down are taken as texts.
    const unsigned char smallNumbers[] = {200, 0};
    const long long extremes[] = {std::numeric_limits<long long>::min(),
                                  std::numeric_limits<long long>::max()};
    const long double longs[] = {0.1L, -0.0L, std::numeric_limits<long double>::infinity()};
    // Floats get the digits that their own type needs. Widened to double first, 0.1f would come
    // out as 0.10000000149011612.
    const float floats[] = {0.1f, 16777216.0f};
    const std::string chars = "a,\"";
    {
        TableWriter writer(path);
        writer.writeRow(pointers);
        writer.writeRow(views);
        writer.writeRow(complexes);  // through operator<<, then quoted as a text
        writer.writeRow(smallNumbers);
        writer.writeRow(extremes);
        writer.writeRow(longs);
        writer.writeRow(floats);
        writer.writeRow({true, false});
        // The string is a range of chars, so the row has three fields: a, the comma in quotes, and
        // the quote doubled inside quotes.
        writer.writeRow(chars);  // one text of one byte per char
        writer.writeRow({1, -2, 3});
    }
    EXPECT_EQ(readFile(path),
              "x,,\"a,b\"\n"
              "v,\"w\"\"\"\n"
              "\"(1,2)\"\n"
              "200,0\n"
              "-9223372036854775808,9223372036854775807\n"
              "0.1,-0,inf\n"
              "0.1,16777216\n"
              "1,0\n"
              "a,\",\",\"\"\"\"\n"
              "1,-2,3\n");
}

// Numbers are quoted under All, and under Minimal when the delimiter holds a
// byte of theirs.
TEST(TableWriterNumbers, ExactBytes) {
    TempDir dir;
    const std::string path = dir.file("numbers.csv");
    const Rows<double> rows = {{0.1, 1e300, 1234567.0, -0.0, 5e-324,
                                std::numeric_limits<double>::quiet_NaN(),
                                -std::numeric_limits<double>::infinity()}};
    auto bytesOf = [&](Quoting quoting, const std::string& delimiter) {
        WriteOptions options;
        options.quoting = quoting;
        options.delimiter = delimiter;
        writeTable(path, rows, options);
        return readFile(path);
    };
    EXPECT_EQ(bytesOf(Quoting::Minimal, ","), "0.1,1e+300,1234567,-0,5e-324,nan,-inf\n");
    EXPECT_EQ(bytesOf(Quoting::None, " | "), "0.1 | 1e+300 | 1234567 | -0 | 5e-324 | nan | -inf\n");
    EXPECT_EQ(bytesOf(Quoting::All, ";"),
              "\"0.1\";\"1e+300\";\"1234567\";\"-0\";\"5e-324\";\"nan\";\"-inf\"\n");
    // Under Minimal only the numbers that hold the letter are quoted. With 'e' these are 1e+300
    // and 5e-324, while nan and -inf stay bare; with 'n' it is the other way round.
    EXPECT_EQ(bytesOf(Quoting::Minimal, "e"), "0.1e\"1e+300\"e1234567e-0e\"5e-324\"enane-inf\n");
    EXPECT_EQ(bytesOf(Quoting::Minimal, "n"), "0.1n1e+300n1234567n-0n5e-324n\"nan\"n\"-inf\"\n");
}

TEST(TableWriterOptions, DelimitersThatCannotWorkAreRefused) {
    TempDir dir;
    const std::string path = dir.file("never.csv");
    // One empty delimiter, and four that hold a quote, a line feed or a carriage return, alone or
    // beside another byte. A delimiter is refused wherever such a byte stands in it.
    for (const std::string delimiter : {"", "\"", "\n", "a\r", ";\""}) {
        WriteOptions options;
        options.delimiter = delimiter;
        EXPECT_THROW(writeTable(path, Rows<double>{{1}}, options), std::invalid_argument);
        EXPECT_THROW(TableWriter(path, options), std::invalid_argument);
    }
    // The options are checked before the file is touched: neither the target nor a temporary
    // exists after the refusals.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// ---------------------------------------------------------------------------
// Header and append

TEST(TableWriterHeader, WrittenFirstAndReadBack) {
    TempDir dir;
    const std::string path = dir.file("header.csv");
    WriteOptions options;
    // Each name needs its quotes for a different reason: a leading '#' would make the line a
    // comment, the comma would split the name, and the quotes have to be doubled. The reader below
    // keeps its default comment byte, so the first reason is put to the test as well.
    options.header = {"#id", "name, full", "say \"x\""};
    writeTable(path, Rows<double>{{1, 2.5, -3}}, options);
    EXPECT_EQ(readFile(path), "\"#id\",\"name, full\",\"say \"\"x\"\"\"\n1,2.5,-3\n");

    csvio::ReadOptions read;
    read.header = true;
    const csvio::Table back = csvio::readTable(path, read);
    EXPECT_EQ(back.header, options.header);
    EXPECT_EQ(back.rows, (Rows<double>{{1, 2.5, -3}}));

    options.header = {""};  // one empty name is still a record
    writeTable(path, Rows<double>{}, options);
    EXPECT_EQ(readFile(path), "\"\"\n");
}

TEST(TableWriterAppend, AddsRowsAndWritesTheHeaderOnlyToAnEmptyFile) {
    TempDir dir;
    const std::string path = dir.file("log.csv");
    WriteOptions options;
    options.append = true;
    options.header = {"a", "b"};
    writeTable(path, Rows<double>{{1, 2}}, options);  // created, so it gets the header
    // The file has content by now, so the same options add no second header. The rows may also be
    // of another number type than those before.
    writeTable(path, Rows<float>{{3, 4}}, options);
    {
        TableWriter writer(path, options);
        writer.writeRow({5, 6});
    }
    EXPECT_EQ(readFile(path), "a,b\n1,2\n3,4\n5,6\n");

    // It is the emptiness of the file that decides about the header, not whether the file had to
    // be created: this one exists with no bytes and gets the header again.
    writeFile(path, "");
    writeTable(path, Rows<double>{{7}}, options);
    EXPECT_EQ(readFile(path), "a,b\n7\n");
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"log.csv"});
}

// ---------------------------------------------------------------------------
// Atomic replacement

class TableWriterFile : public ::testing::Test {
protected:
    // This has to stay above path, since members are initialized in the order of their declaration
    // and path is made from dir.
    TempDir dir;
    const std::string path = dir.file("out.csv");
    const std::string old = "old,content\n";

    // The names of temporaries of out.csv in the folder.
    std::vector<std::string> temporaries() const {
        std::vector<std::string> found;
        for (const std::string& name : namesIn(dir.path())) {
            // rfind with position 0 looks at the start of the name only, so this tests for a
            // prefix and does not search the rest of the name.
            if (name.rfind(".out.csv.tmp-", 0) == 0) {
                found.push_back(name);
            }
        }
        return found;
    }
};

TEST_F(TableWriterFile, TargetKeepsItsOldBytesUntilClose) {
    writeFile(path, old);
    TableWriter writer(path);
    // Each cell takes 11 characters and a comma or line feed, so a row is 600 bytes and the 5000
    // rows make 3000000.
    const std::vector<double> row(50, 0.123456789);
    for (int i = 0; i < 5000; ++i) {  // several MB: blocks reach the temporary
        writer.writeRow(row);
    }
    EXPECT_EQ(readFile(path), old);
    const auto during = temporaries();
    ASSERT_EQ(during.size(), 1u);
    // The rows are not held in memory until close: more than a million bytes are already in the
    // temporary while the target still shows its old content.
    EXPECT_GT(fs::file_size(dir.path() / during[0]), 1000000u);
    EXPECT_EQ(during[0].size(), std::string(".out.csv.tmp-XXXXXX").size());

    writer.close();
    EXPECT_EQ(readFile(path).size(), 5000u * 600u);  // "0.123456789" and a comma or LF
    EXPECT_TRUE(temporaries().empty());
    writer.close();  // a second close does nothing
    // Writing after close is a misuse of the writer and not a failed write, and it is reported as
    // a logic_error.
    EXPECT_THROW(writer.writeRow(row), std::logic_error);
}

TEST_F(TableWriterFile, DestructorClosesUnlessAnExceptionUnwinds) {
    writeFile(path, old);
    { TableWriter(path).writeRow({1, 2}); }
    EXPECT_EQ(readFile(path), "1,2\n");

    // The exception leaves the block while the writer is still open. Its destructor then runs
    // during the unwinding, drops the row 3,4 with the temporary, and leaves the target as the
    // previous block wrote it.
    try {
        TableWriter writer(path);
        writer.writeRow({3, 4});
        throw std::runtime_error("the producer failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(readFile(path), "1,2\n");
    EXPECT_TRUE(temporaries().empty());

    WriteOptions inPlace;  // without atomic, the rows written so far stay
    inPlace.atomic = false;
    try {
        TableWriter writer(path, inPlace);
        writer.writeRow({5, 6});
        throw std::runtime_error("the producer failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(readFile(path), "5,6\n");
}

TEST_F(TableWriterFile, PermissionsAreKeptOrTakenFromTheUmask) {
    writeFile(path, old);
    // The mode is 0640. Replacing the file puts a new file in its place, so the old mode has to be
    // carried over for it to survive.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    writeTable(path, Rows<double>{{1}});
    EXPECT_EQ(fs::status(path).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // The umask belongs to the whole process, so the old value is put back right after the write.
    // With 027 masked out of 0666, the new file should have mode 0640.
    const mode_t mask = ::umask(027);
    writeTable(dir.file("new.csv"), Rows<double>{{1}});
    ::umask(mask);
    EXPECT_EQ(fs::status(dir.file("new.csv")).permissions(), static_cast<fs::perms>(0666 & ~027));
}

TEST_F(TableWriterFile, LinkedFileIsReplacedAndTheLinkKept) {
    fs::create_directory(dir.file("real"));
    const std::string real = dir.file("real/data.csv");
    writeFile(real, old);
    fs::create_symlink(real, path);
    writeTable(path, Rows<double>{{1.5}});
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(readFile(real), "1.5\n");
    // Renaming a file onto a link replaces the link itself, so the writer has to work on the file
    // that the link leads to. Its folder is checked for leftovers here, not the one that holds the
    // link.
    EXPECT_EQ(namesIn(dir.path() / "real"), std::set<std::string>{"data.csv"});
}

// A link whose end is missing: the file is created at the end, the link
// kept, as a write in place does. Relative links lead into their own folder,
// chains are followed to their end.
TEST_F(TableWriterFile, DanglingLinkGetsItsFileCreatedAtItsEnd) {
    fs::create_directories(dir.path() / "data");
    fs::create_directories(dir.path() / "links");
    // In the chain, out.csv leads to links/first, whose text "second" counts from the folder
    // links, and links/second goes up one level to data/chain.csv. Resolving every step from the
    // folder of out.csv would miss the end.
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // name, what it holds
        std::string end;
    } cases[] = {
        {"relative", {{"out.csv", "data/relative.csv"}}, "data/relative.csv"},
        {"absolute", {{"out.csv", dir.file("data/absolute.csv")}}, "data/absolute.csv"},
        {"chain",
         {{"out.csv", "links/first"},
          {"links/first", "second"},
          {"links/second", "../data/chain.csv"}},
         "data/chain.csv"},
    };
    struct Way {
        const char* name;
        bool atomic;
        bool rowByRow;
    };
    const Way ways[] = {{"atomic", true, false},
                        {"TableWriter", true, true},
                        {"in place", false, false},
                        {"TableWriter in place", false, true}};
    for (const auto& c : cases) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(c.name) + ", " + way.name);
            for (const auto& [name, target] : c.links) {
                fs::create_symlink(target, dir.path() / name);
            }
            WriteOptions options;
            options.atomic = way.atomic;
            if (way.rowByRow) {
                TableWriter writer(path, options);
                writer.writeRow({1.5, 2.0});
                writer.close();
            } else {
                writeTable(path, Rows<double>{{1.5, 2}}, options);
            }
            EXPECT_TRUE(fs::is_symlink(path));
            EXPECT_EQ(readFile(dir.file(c.end)), "1.5,2\n");
            EXPECT_TRUE(temporaries().empty());
            // temporaries looks only in the folder of the link, so this covers the folder at the
            // end of the link.
            EXPECT_EQ(namesIn(dir.path() / "data"),
                      std::set<std::string>{fs::path(c.end).filename().string()});
            // Removing a link leaves the file it leads to, so that file is removed on its own
            // afterwards. If it stayed, the next way would find an existing file and the link
            // would no longer dangle.
            for (const auto& link : c.links) {
                fs::remove(dir.path() / link.first);
            }
            fs::remove(dir.file(c.end));
        }
    }
}

TEST_F(TableWriterFile, WithoutAtomicTheFileIsWrittenInPlace) {
    writeFile(path, old);
    WriteOptions options;
    options.atomic = false;
    TableWriter writer(path, options);
    EXPECT_EQ(readFile(path), "");  // emptied at once: not atomic
    writer.writeRow({1});
    EXPECT_TRUE(temporaries().empty());
    writer.close();
    EXPECT_EQ(readFile(path), "1\n");
}

// A pipe and a device are written in place: replacing them would take the
// device node or the pipe away from whoever uses it.
TEST_F(TableWriterFile, PipesAndDevicesAreWrittenInPlace) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    std::string received;
    // The reader has to be running before the write starts, because opening a pipe for writing
    // waits until someone opens it for reading. The reader's own end of file comes when the writer
    // closes the pipe.
    std::thread reader([&] { received = readFile(path); });
    WriteOptions options;
    options.threads = 3;
    options.header = {"x"};
    writeTable(path, Rows<double>{{1}, {2}}, options);
    // Only after the join may received be looked at, since the other thread fills it until then.
    reader.join();
    EXPECT_EQ(received, "x\n1\n2\n");
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    EXPECT_TRUE(temporaries().empty());

    if (fs::exists("/dev/null")) {
        writeTable("/dev/null", Rows<double>{{1}});
        EXPECT_TRUE(fs::is_character_file("/dev/null"));
    }
}

// ---------------------------------------------------------------------------
// Failures

struct Failure {
    const char* name;
    int error;
};

class TableWriterFailure : public TableWriterFile {
protected:
    // Every way of writing a table of 4 MB (many blocks), each expected to
    // throw `error` for `target` with nothing printed and no file added to or
    // removed from the folder. `onlyAtomic`: leave out the ways that write
    // in place, which may change an existing file before they fail.
    void expectFailure(const std::string& target, int error, bool onlyAtomic = false) {
        // Each row is eight times "0.25" with a comma or line feed, 40 bytes, so the table is
        // 4000000 bytes. WritesThatFailHalfwayLeaveTheOldFile sets its size limit below that.
        const Rows<double> large(100000, std::vector<double>(8, 0.25));
        const auto before = namesIn(dir.path());
        struct Way {
            const char* name;
            bool atomic;
            bool append;
            unsigned threads;
            bool rowByRow;
        };
        const Way ways[] = {
            {"atomic", true, false, 1, false},
            {"atomic, 4 threads", true, false, 4, false},
            {"in place", false, false, 1, false},
            {"in place, 4 threads", false, false, 4, false},
            {"append", false, true, 1, false},
            {"TableWriter", true, false, 1, true},
            {"TableWriter in place", false, false, 1, true},
        };
        for (const Way& way : ways) {
            // The way called append is not atomic either, so onlyAtomic leaves three: atomic with
            // one thread, atomic with four, and the atomic TableWriter.
            if (onlyAtomic && !way.atomic) {
                continue;
            }
            SCOPED_TRACE(way.name);
            WriteOptions options;
            options.atomic = way.atomic;
            options.append = way.append;
            options.threads = way.threads;
            options.header = {"a", "b"};
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            try {
                if (way.rowByRow) {
                    TableWriter writer(target, options);
                    for (const auto& row : large) {
                        writer.writeRow(row);
                    }
                    // Rows may wait in the writer before they go out, so a failure can appear in
                    // the constructor, in a writeRow or only here. All three are inside the try
                    // block, and each counts.
                    writer.close();
                } else {
                    writeTable(target, large, options);
                }
                ADD_FAILURE() << "no WriteError";
            } catch (const WriteError& e) {
                // The error names the path as the caller gave it, not the temporary or the file at
                // the end of a link.
                EXPECT_EQ(e.path(), target);
                EXPECT_EQ(e.systemError(), error) << e.what();
                EXPECT_EQ(e.reason(), reasonFor(error));
                EXPECT_EQ(std::string(e.what()),
                          "cannot write " + target + ": " + reasonFor(error));
            }
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            EXPECT_EQ(namesIn(dir.path()), before);
        }
    }
};

TEST_F(TableWriterFailure, MissingFolder) {
    expectFailure(dir.file("missing") + "/out.csv", ENOENT);
    EXPECT_FALSE(fs::exists(dir.file("missing")));
}

TEST_F(TableWriterFailure, FolderInTheFilesPlace) {
    fs::create_directory(path);
    expectFailure(path, EISDIR);
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_TRUE(fs::is_empty(path));
}

TEST_F(TableWriterFailure, FileInTheFoldersPlace) {
    writeFile(dir.file("plain"), old);
    expectFailure(dir.file("plain") + "/out.csv", ENOTDIR);
    EXPECT_EQ(readFile(dir.file("plain")), old);
}

TEST_F(TableWriterFailure, NameTooLong) {
    writeFile(path, old);
    // Two different limits: first a single name of 4000 characters, far above the 255 bytes that
    // common file systems allow for one name, then a path of short names that is longer as a whole
    // than the 4096 bytes Linux accepts.
    expectFailure(dir.file(std::string(4000, 'n')), ENAMETOOLONG);
    std::string deep = dir.path().string();
    while (deep.size() < 5000) {
        deep += "/folder";
    }
    expectFailure(deep + "/out.csv", ENAMETOOLONG);
    EXPECT_EQ(readFile(path), old);
}

TEST_F(TableWriterFailure, EmptyPath) { expectFailure("", ENOENT); }

TEST_F(TableWriterFailure, LinksInALoop) {
    // out.csv leads to loop.csv and loop.csv back to out.csv, so following the links never arrives
    // at a file. The link must still be there afterwards and not have been replaced by a file.
    fs::create_symlink("loop.csv", path);
    fs::create_symlink("out.csv", dir.file("loop.csv"));
    expectFailure(path, ELOOP);
    EXPECT_EQ(fs::read_symlink(path), "loop.csv");
}

TEST_F(TableWriterFailure, LinkIntoAMissingFolder) {
    // Unlike the dangling links that get their file created, this one ends in a folder that does
    // not exist. The writer creates files but no folders, so the write fails.
    fs::create_symlink("missing/out.csv", path);
    expectFailure(path, ENOENT);
    EXPECT_EQ(fs::read_symlink(path), "missing/out.csv");
    EXPECT_FALSE(fs::exists(dir.file("missing")));
}

TEST_F(TableWriterFailure, FullDevice) {
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full here";
    }
    // This device can be opened, but each write to it fails as on a full disk. The error therefore
    // comes from the writing and not from the opening, in the atomic ways too.
    expectFailure("/dev/full", ENOSPC);
    fs::create_symlink("/dev/full", path);  // through a link, in a folder that shows temporaries
    expectFailure(path, ENOSPC);
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(fs::read_symlink(path), "/dev/full");
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

// A disk that fills up while the temporary grows: the file size limit makes
// the writes fail as a full disk would, with the old file beside them.
TEST_F(TableWriterFailure, WritesThatFailHalfwayLeaveTheOldFile) {
    writeFile(path, old);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limit = saved;
    // 3 << 20 is 3145728 bytes, less than the 4000000 of the table, so the writes begin well and
    // fail later. Only the soft limit is lowered, which lets an unprivileged process raise it
    // again to the saved value.
    limit.rlim_cur = 3 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    // A write past the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write fails with EFBIG instead, and the writer can report it.
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    expectFailure(path, EFBIG, true);
    ::signal(SIGXFSZ, previous);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_EQ(readFile(path), old);
}

TEST_F(TableWriterFailure, FailedWriterKeepsFailing) {
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full here";
    }
    TableWriter writer("/dev/full");
    // A cell is 0.3333333333333333 and a separator, 19 bytes, so a row is 19000 bytes and the
    // thousand rows below come to 19 MB. The writer collects rows before it writes them, so the
    // loop does not rely on which row is the first to fail.
    const std::vector<double> row(1000, 1.0 / 3);
    auto writeUntilItFails = [&] {
        for (int i = 0; i < 1000; ++i) {
            writer.writeRow(row);
        }
    };
    EXPECT_THROW(writeUntilItFails(), WriteError);
    // Once a write has failed, the writer must not go on as if nothing were missing: further rows
    // and the close throw the same type of error, so a caller who overlooks the first one still
    // learns of it.
    EXPECT_THROW(writer.writeRow(row), WriteError);
    EXPECT_THROW(writer.close(), WriteError);
}

}  // namespace
