/*
 * Holds parse2DCsvFile to a hand-written table of cases and to literalParse2DCsvFile. A case's
 * bytes go to a temporary file, runReader turns what each reader does into an Outcome, and the
 * test builds a third Outcome from the case's own fields. The literal reader has to match the case
 * and the fast one the literal, so a failure shows which pair disagrees. Further tests cover NaN
 * bits, paths that cannot be read, and lines laid across buffer sizes.
 */
#include "CSVReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "literal_reader.h"
#include "outcome.h"
#include "test_support.h"

namespace {

using namespace csvio_test;
using namespace std::string_literals;

const float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

struct Case {
    const char* name;
    std::string bytes;
    // Floats, since cells are read in single precision and then widened: 0.1 is expected as 0.1f,
    // not as the double 0.1. A bad cell has no entry, as it is dropped from its row.
    std::vector<std::vector<float>> rows;
    std::vector<int> nanLines;  // line numbers of the "NaN found" messages, in order
    // In the form exceptionText builds, type and message; empty when the read has to return.
    const char* exception = "";
};

// tinyRun(2) is 0.005, so 2^20 zeros give a value far below the smallest float, which shows only
// after the whole run.
const std::string tinyRun(std::size_t zeros) { return "0." + std::string(zeros, '0') + "5"; }

const Case cases[] = {
    {"EmptyFile", "", {}, {}},
    {"OnlyALineFeed", "\n", {{}}, {}},
    {"NoFinalLineFeed", "1,2\n3,4", {{1, 2}, {3, 4}}, {}},
    {"FinalLineFeedStartsNoLine", "1,2\n3,4\n", {{1, 2}, {3, 4}}, {}},
    {"EmptyLineIsAnEmptyRow", "1\n\n2\n", {{1}, {}, {2}}, {}},
    {"CommentsCountForLineNumbers", "#x,1\na,1\n", {{1}}, {2}},
    {"OnlyTheFirstByteMakesAComment", " #x\n #y,5\n", {{}, {5}}, {1, 2}},
    {"EmptyCellInTheMiddle", "1,,2\n", {{1, 2}}, {1}},
    {"TrailingCommaGivesNoCell", "1,2,\n", {{1, 2}}, {}},
    {"SingleComma", ",\n", {{}}, {1}},
    {"ThreeBadCellsThreeMessages", "x,,y,\n", {{}}, {1, 1, 1}},
    {"OnlySpaces", "   \n", {{}}, {1}},
    {"TrailingTextIsIgnored", " 3.5 ,3.5abc,2 3,abc\n", {{3.5, 3.5, 2}}, {1}},
    {"InfinityNanHex", "nan,inf,-Infinity,NAN(1),0x1A\n", {{nan, inf, -inf, nan, 26}}, {}},
    {"NanForms", "nan(),nan(abc_12),-nan,nan(,NaN)\n", {{nan, nan, -nan, nan, nan}}, {}},
    {"SinglePrecision", "0.1,16777217,1e38\n", {{0.1f, 16777216.f, 1e38f}}, {}},
    {"SignedZeros", "-0,0,-0.0e5,+0\n", {{-0.f, 0.f, -0.f, 0.f}}, {}},
    {"PlusSigns", "+5,+.5,+inf,+0x10\n", {{5, 0.5, inf, 16}}, {}},
    {"WhiteSpaceBeforeANumber", "\t1, 2,\v3,\f4,\r5, \t\v\f\r-6\n", {{1, 2, 3, 4, 5, -6}}, {}},
    {"HexFloats", "0x1p-149,0x1.8p3,-0X.8P1,0x,0x1g\n", {{0x1p-149f, 12, -1, 0, 1}}, {}},
    {"IncompleteExponents", "1e,1e+,.5e-1x,-.,.\n", {{1, 1, 0.05f}}, {1, 1}},
    {"LargestFloat", "3.4028235e38,-3.40282356e38\n", {{3.4028235e38f, -3.4028235e38f}}, {}},
    // Each rounds, as a double, to the midpoint between two floats.
    {"NearlyHalfwayBetweenFloats",
     "1.789926826953888,1.989766776561737,-1.534169852733612\n",
     {{1.789926826953888f, 1.989766776561737f, -1.534169852733612f}},
     {}},
    // 19 digits: the double is one unit off the midpoint, on the wrong side.
    {"NineteenDigitsNearlyHalfway",
     "1.931300103664398194,-1.931300103664398199\n",
     {{1.931300103664398194f, -1.931300103664398199f}},
     {}},
    {"SmallestNormal", "1.17549435e-38\n", {{1.17549435e-38f}}, {}},
    {"SemicolonsAreOneCell", "1;2;3\n", {{1}}, {}},
    {"QuotedNumberIsReported", "\"1\",2\n", {{2}}, {1}},
    {"DecimalCommaSplits", "3,5\n", {{3, 5}}, {}},
    {"CrLfLines", "1,2\r\n\r\n1,2,\r\n#c\r\n7\r\n", {{1, 2}, {}, {1, 2}, {7}}, {2, 3}},
    {"ByteOrderMark", "\357\273\2771,2\n\357\273\277#c\n", {{2}, {}}, {1, 2}},
    {"ZeroByteEndsTheNumber", "1\0005,2,\0007,3\n"s, {{1, 2, 3}}, {1}},
    {"ZeroByteInACommentAndAnEmptyLine", "#\0\n\0\n"s, {{}}, {2}},
    {"LongNumberCell", "1." + std::string(1 << 20, '0') + "1,2\n", {{1, 2}}, {}},
    {"LongJunkCell", std::string(1 << 20, 'x') + ",2\n", {{2}}, {1}},
    {"Overflow", "1,2\n1e39\n", {}, {}, "out_of_range: stof"},
    {"NegativeOverflow", "-1e39\n", {}, {}, "out_of_range: stof"},
    {"HexOverflow", "0x1p128\n", {}, {}, "out_of_range: stof"},
    {"RoundsUpToInfinity", "3.40282357e38\n", {}, {}, "out_of_range: stof"},
    {"RoundsToZero", "1e-50\n", {}, {}, "out_of_range: stof"},
    {"LongRunRoundsToZero", tinyRun(1 << 20) + "\n", {}, {}, "out_of_range: stof"},
    {"InexactSubnormal", "1e-40\n", {}, {}, "out_of_range: stof"},
    {"InexactSmallestSubnormal", "1e-45\n", {}, {}, "out_of_range: stof"},
    {"InexactHexSubnormal", "0x1.8p-149\n", {}, {}, "out_of_range: stof"},
    {"RoundsUpToSmallestNormal", "1.1754943e-38\n", {}, {}, "out_of_range: stof"},
    {"MessagesBeforeARangeErrorStay", "x\ny,1e-50\n", {}, {1, 2}, "out_of_range: stof"},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ReaderCase : public ::testing::TestWithParam<Case> {};

// NaN payloads are strtof's to choose: where the case expects a NaN and the
// literal algorithm got one of the same sign, the expectation takes its bits.
Outcome takeNanPayloads(Outcome expected, const Case& c, const Outcome& literal) {
    // Stopping at the shorter side leaves a difference in shape for the comparison to report. The
    // expected bits were built from c.rows, so the indexes fit both.
    for (std::size_t r = 0; r < expected.bits.size() && r < literal.bits.size(); ++r) {
        for (std::size_t i = 0; i < expected.bits[r].size() && i < literal.bits[r].size(); ++i) {
            const double want = c.rows[r][i];
            double got = 0;
            std::memcpy(&got, &literal.bits[r][i], sizeof got);
            // A differing sign is left alone, so nan read for an expected -nan still fails.
            if (std::isnan(want) && std::isnan(got) && std::signbit(want) == std::signbit(got)) {
                expected.bits[r][i] = literal.bits[r][i];
            }
        }
    }
    return expected;
}

TEST_P(ReaderCase, MatchesItsRulesAndTheLiteralAlgorithm) {
    const Case& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("in.csv");
    writeFile(path, c.bytes);

    Outcome expected;
    // runReader stores the table only once the reader returns, so with an exception expected the
    // bits stay empty, while the messages printed before it still count.
    if (*c.exception == '\0') {
        Table table;
        for (const auto& row : c.rows) {
            table.emplace_back(row.begin(), row.end());
        }
        expected.bits = tableBits(table);
    }
    for (int line : c.nanLines) {
        expected.out += "NaN found in file " + path + " line " + std::to_string(line) + "\n";
    }
    expected.exception = c.exception;

    const Outcome literal = runReader(literalParse2DCsvFile, path);
    const Outcome fast = runReader(parse2DCsvFile, path);
    const Outcome expectedWithNans = takeNanPayloads(expected, c, literal);
    EXPECT_EQ(literal, expectedWithNans) << "literal:\n"
                                         << describe(literal) << "expected:\n"
                                         << describe(expected);
    // Compared with the literal outcome, not with the case, so NaN payloads are checked as well.
    EXPECT_EQ(fast, literal) << "fast:\n" << describe(fast) << "literal:\n" << describe(literal);
}

INSTANTIATE_TEST_SUITE_P(Reader, ReaderCase, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Reader, NanPayloadsAndSignsAreKept) {
    TempDir dir;
    const std::string path = dir.file("in.csv");
    writeFile(path, "NAN(1),-nan(7)\n");
    const Table table = parse2DCsvFile(path);
    ASSERT_EQ(table.size(), 1u);
    ASSERT_EQ(table[0].size(), 2u);
    EXPECT_TRUE(std::isnan(table[0][0]) && !std::signbit(table[0][0]));
    EXPECT_TRUE(std::isnan(table[0][1]) && std::signbit(table[0][1]));
    EXPECT_EQ(tableBits(table), runReader(literalParse2DCsvFile, path).bits);
}

TEST(Reader, UnreadablePaths) {
    TempDir dir;
    // On Linux a directory and /proc/self/mem can be opened and fail at the first read, so an
    // error while reading has to end like a failed open.
    const std::string paths[] = {dir.file("missing.csv"), dir.path().string(),
                                 dir.file("missing") + "/in.csv", "", "/proc/self/mem"};
    for (const std::string& path : paths) {
        const Outcome outcome = runReader(parse2DCsvFile, path);
        EXPECT_TRUE(outcome.bits.empty()) << path;
        EXPECT_EQ(outcome.out, "") << path;
        EXPECT_EQ(outcome.err, "Could not read file " + path + "\n") << path;
        EXPECT_EQ(outcome.exception, "invalid_argument: File not found.") << path;
    }
}

// Lines, cells and line feeds placed on each side of the usual buffer sizes.
TEST(Reader, LinesAcrossBufferBoundaries) {
    TempDir dir;
    const std::string path = dir.file("in.csv");
    for (std::size_t boundary : {1u << 12, 1u << 13, 1u << 16, 1u << 18, 1u << 20, 1u << 21}) {
        for (std::size_t shift = 0; shift < 6; ++shift) {
            // The first line is fill bytes long, from four short of the boundary to one past it.
            // For 4096 and shift 0 the cell 12.5 takes bytes 4092 to 4095 and its comma is byte
            // 4096; at shift 4 the line feed is byte 4095, the last before the boundary.
            const std::size_t fill = boundary - 4 + shift;
            const std::string filler = "1,2" + std::string(fill - 4, ' ') + "\n";
            // The second filler, without its line feed, brings the comma to byte 2 * boundary + 2
            // * shift, with the carriage return and line feed right behind it. The 9 ends the file
            // without a line feed.
            writeFile(path, filler + "12.5,x,3\n" + filler.substr(0, fill - 1) + ",\r\n9");
            const Outcome fast = runReader(parse2DCsvFile, path);
            const Outcome literal = runReader(literalParse2DCsvFile, path);
            ASSERT_EQ(fast, literal) << "boundary " << boundary << " shift " << shift;
        }
    }
}

}  // namespace
