// Split reads against readFrame and readMatrix of the whole file: generated
// files (quoted cells with line breaks and delimiters, missing markers, an
// integer column that turns decimal in its last row, leading zeros, dates,
// timestamps, a preamble with a stray quote, comments, CR LF) cut into random
// ranges of 1 byte to the whole file, summarized, planned and read range by
// range through their serialized bytes; the bytes they read; the failures
// the plan meets in the records.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "csvio/Frame.h"
#include "csvio/MatrixReader.h"
#include "csvio/Split.h"
#include "engine/Dialect.h"
#include "engine/RecordScanner.h"
#include "frame_outcome.h"
#include "reference_frame_reader.h"
#include "test_support.h"

namespace {

using csvio::ReadOptions;
using csvio_test::reference::FrameOutcome;

// Turns cut offsets into half-open ranges that cover the file from 0 to `size` without gaps. Takes
// `cuts` by value because it adds to the list and sorts it. No cut may lie past `size`, or the
// last range would run beyond the file.
std::vector<std::pair<std::uint64_t, std::uint64_t>> rangesAt(std::vector<std::uint64_t> cuts,
                                                              std::uint64_t size) {
    cuts.push_back(0);
    cuts.push_back(size);
    std::sort(cuts.begin(), cuts.end());
    // Random cuts repeat and can fall on 0 or `size`; dropping duplicates keeps empty ranges out.
    // With size 100, the cuts {40, 0, 40} become {0, 40, 100}, and so [0, 40) and [40, 100).
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        ranges.emplace_back(cuts[i], cuts[i + 1]);
    }
    // With size 0 the list shrinks to the single offset 0, which makes no pair, so an empty file
    // still gets one range, (0, 0).
    if (ranges.empty()) {
        ranges.emplace_back(0, size);
    }
    return ranges;
}

// The summaries of the ranges, each through its bytes, and their plan
// through its bytes; `bytesRead` adds what the summaries read.
csvio::SplitPlan planOf(const std::string& path,
                        const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges,
                        const ReadOptions& options, std::uint64_t* bytesRead = nullptr) {
    std::vector<csvio::RangeSummary> summaries;
    for (const auto& [begin, end] : ranges) {
        const csvio::RangeSummary summary = csvio::summarizeRange(path, begin, end, options);
        // Counted from the summary as it was made, before its round trip through bytes, so the
        // count doesn't depend on what serialization keeps.
        if (bytesRead != nullptr) {
            *bytesRead += summary.bytesRead;
        }
        // The plan sees nothing but summaries rebuilt from their bytes, so a field that
        // serialization loses shows up as a wrong plan in the tests that call this helper.
        summaries.push_back(csvio::deserializeSummary(summary.serialize()));
    }
    return csvio::deserializePlan(csvio::planSplit(summaries, options).serialize());
}

// Every planned range read as a frame, their rows end to end as one
// outcome, each range checked against its place in the plan.
FrameOutcome splitFrames(const std::string& path,
                         const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges,
                         ReadOptions options, std::uint64_t* bytesRead = nullptr) {
    // Declared outside the try block so that the reports made before a failure survive it; they
    // are attached to the outcome at the end in either case.
    std::vector<csvio::CellReport> reports;
    // `options` is a copy, so setting the callback here leaves the caller's options alone. It
    // replaces a callback that the caller may have set.
    options.onBadCell = [&](const csvio::CellReport& report) { reports.push_back(report); };
    FrameOutcome joined;
    try {
        const csvio::SplitPlan plan = planOf(path, ranges, options, bytesRead);
        std::uint64_t rows = 0;
        for (std::size_t i = 0; i < plan.ranges.size(); ++i) {
            // A fresh counter for each range; it is passed even when the caller wants no total,
            // and added to `bytesRead` only on request.
            std::uint64_t read = 0;
            const csvio::Frame frame = csvio::readPlannedFrame(plan, i, options, &read);
            if (bytesRead != nullptr) {
                *bytesRead += read;
            }
            // `rows` holds the number of rows read from the ranges before this one, so it must be
            // compared before this frame's rows are added. Ranges of 3, 0 and 4 rows must have
            // first rows 0, 3 and 3.
            EXPECT_EQ(plan.ranges[i].firstRow, rows) << "range " << i;
            EXPECT_EQ(plan.ranges[i].rows, frame.rows()) << "range " << i;
            rows += frame.rows();
            const FrameOutcome part = csvio_test::reference::outcomeOf(frame);
            // The first range supplies names, types and the start of each column. Later ranges
            // must repeat the same names and types, also when they hold no rows, and just add
            // their cells.
            if (i == 0) {
                joined = part;
                continue;
            }
            EXPECT_EQ(part.names, joined.names) << "range " << i;
            EXPECT_EQ(part.types, joined.types) << "range " << i;
            // Outcomes keep cells by column, so the rows are joined by extending each column in
            // range order.
            for (std::size_t c = 0; c < part.cells.size(); ++c) {
                joined.cells[c].insert(joined.cells[c].end(), part.cells[c].begin(),
                                       part.cells[c].end());
            }
        }
        EXPECT_EQ(plan.rows, rows);
    } catch (const csvio::ReadError& error) {
        // Throws away the rows joined so far, since a failed whole read has none to compare with.
        // A ReadError from summarizing, planning or reading a range ends up here alike; other
        // exceptions, such as std::invalid_argument, pass through to the test.
        joined = csvio_test::failedOutcome(error);
    }
    joined.reports = std::move(reports);
    return joined;
}

// The expected side of the comparisons: the same file read in one go by readFrame, under the
// options that libraryFrame hands to the callback.
FrameOutcome wholeFrame(const std::string& path, const ReadOptions& options) {
    return csvio_test::libraryFrame(
        options, [&](const ReadOptions& with) { return csvio::readFrame(path, with); });
}

// A seeded source of random choices. Each call advances one shared engine, so adding, removing or
// reordering a draw changes everything generated after it for that seed. The standard fixes the
// engine's sequence but not the distributions' algorithms, so a seed can give different files
// under different standard libraries.
class Maker {
public:
    explicit Maker(std::uint64_t seed) : random_(seed) {}
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }
    // Uniform over 0 to n - 1. `n` must be at least 1, because 0 - 1 wraps to the largest 64-bit
    // value and the result would no longer be below `n`.
    std::uint64_t below(std::uint64_t n) {
        return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(random_);
    }
    // The list must not be empty, as `below` needs at least one value to choose from.
    std::string pick(const std::vector<std::string>& from) { return from[below(from.size())]; }
    // From -1000000 to 999999. The cast comes before the subtraction because the drawn value is
    // unsigned and would wrap instead of going negative.
    std::string integer() {
        return std::to_string(static_cast<std::int64_t>(below(2000000)) - 1000000);
    }

private:
    std::mt19937_64 random_;
};

// A file's text with the options that describe it: `header` and `skipLines` must match what the
// text starts with, so the two are passed around together.
struct Generated {
    std::string text;
    ReadOptions options;
};

// A typed table: id, a quoted text with line breaks and delimiters, an
// integer with missing markers that turns decimal in the last row, a code
// with leading zeros now and then, a date, a timestamp, a boolean.
Generated generate(std::uint64_t seed, std::size_t rows) {
    Maker maker(seed);
    Generated input;
    // Ends records, the preamble and comment lines. The line breaks inside quoted cells stay a
    // bare line feed, so a CR LF file mixes both kinds.
    const std::string newline = maker.chance(0.3) ? "\r\n" : "\n";
    input.options.header = maker.chance(0.7);
    if (maker.chance(0.3)) {
        // One or two lines before the header, each with a single unpaired quote. A range that took
        // this quote for the start of a cell would see the rows after it in the wrong quote state.
        input.options.skipLines = 1 + maker.below(2);
        for (std::uint64_t k = 0; k < input.options.skipLines; ++k) {
            input.text += "preamble \"with a stray quote" + newline;
        }
    }
    if (input.options.header) {
        input.text += "id,note,qty,code,day,at,ok" + newline;
    }
    // Decided once per file: about half of the files get a single "007" in the middle row and the
    // others none, so the column's type hangs on one cell far from both ends.
    const bool codeZeros = maker.chance(0.5);
    for (std::size_t r = 0; r < rows; ++r) {
        if (maker.chance(0.02)) {
            // Either a comment line with an unpaired quote, which must not open a cell, or an
            // empty line.
            input.text += maker.chance(0.5) ? "# a comment, \"quoted" + newline : newline;
        }
        input.text += "r" + std::to_string(r) + ",";
        // Among the notes are a line break right before the closing quote, two in a row and a
        // doubled quote, so that cuts can fall at each of these places.
        input.text += maker.pick({"plain", "\"a,b\"", "\"line\nbreak\"", "\"two\n\nbreaks, ok\"",
                                  "\"q\"\"uote\"", "\"\"", "NA", "\"ends\n\""});
        input.text += ",";
        // The last row has 2.5 whatever the draws say, so earlier ranges see just integers and
        // missing markers while the column as a whole is decimal. With two rows, row 0 is an
        // integer or missing and row 1 is 2.5.
        input.text += r + 1 == rows       ? "2.5"
                      : maker.chance(0.1) ? maker.pick({"", "NA", "null"})
                                          : maker.integer();
        input.text += ",";
        // Other codes come from to_string, which writes no leading zeros, so "007" is the one cell
        // that can make this column text.
        input.text += codeZeros && r == rows / 2 ? "007" : std::to_string(maker.below(1000));
        input.text += ",";
        // Months 01 to 09 and days 10 to 19, so each date that is written exists in the calendar.
        input.text += maker.chance(0.05) ? ""
                                         : "2021-0" + std::to_string(1 + maker.below(9)) + "-1" +
                                               std::to_string(maker.below(10));
        input.text += ",2020-01-02T03:04:0" + std::to_string(maker.below(10)) + "Z,";
        input.text += maker.pick({"true", "false", "TRUE", ""});
        if (maker.chance(0.03)) {
            input.text += ",";  // a record one cell short, here and there
            // The first erase takes off the comma just added, the second the boolean with the
            // comma before it. "...05Z,true," becomes "...05Z,true" and then "...05Z", a record of
            // six cells. This relies on the boolean being the last cell and holding no comma
            // itself.
            input.text.erase(input.text.rfind(','));
            input.text.erase(input.text.rfind(','));
        }
        input.text += newline;
    }
    return input;
}

// Cuts of every kind: a few random ones, many, every byte of a short file,
// none.
std::vector<std::vector<std::uint64_t>> cutsFor(std::uint64_t size, std::uint64_t seed) {
    // The numbers of cuts are 0, 1, 3, 17 and about one for every 40 bytes; a file of 12,000 bytes
    // gets 301 in the last list. Zero cuts give the whole file as one range.
    Maker maker(seed);
    std::vector<std::vector<std::uint64_t>> all;
    for (const std::uint64_t count :
         {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{3}, std::uint64_t{17}, size / 40 + 1}) {
        std::vector<std::uint64_t> cuts;
        for (std::uint64_t k = 0; k < count; ++k) {
            // Draws from 0 to `size` inclusive, so a cut can fall on either end of the file or on
            // an earlier cut. rangesAt sorts the cuts and drops the repeats, so a list can give
            // fewer ranges than its count suggests.
            cuts.push_back(maker.below(size + 1));
        }
        all.push_back(cuts);
    }
    return all;
}

// The main comparison: random files in random ranges must give the names, types, cells and reports
// of one whole read. Every fourth seed makes a file of two rows, where ranges are short and many
// may hold no record start; odd seeds read with three threads, even ones with one.
TEST(SplitRead, ConcatenatedRangesEqualTheWholeFrame) {
    const csvio_test::TempDir dir;
    for (std::uint64_t seed = 1; seed <= 24; ++seed) {
        Generated input = generate(seed, seed % 4 == 0 ? 2 : 300);
        input.options.threads = seed % 2 == 0 ? 1 : 3;
        const std::string path = dir.file("typed" + std::to_string(seed) + ".csv");
        csvio_test::writeFile(path, input.text);
        const FrameOutcome expected = wholeFrame(path, input.options);
        // splitFrames turns a ReadError into an outcome too, so a file that failed both ways could
        // compare equal and test nothing about rows. The generated files must therefore be
        // readable.
        ASSERT_FALSE(expected.failed) << "seed " << seed;
        for (const auto& cuts : cutsFor(input.text.size(), seed)) {
            const auto ranges = rangesAt(cuts, input.text.size());
            csvio_test::expectSameOutcome(
                splitFrames(path, ranges, input.options), expected,
                "seed " + std::to_string(seed) + ", " + std::to_string(ranges.size()) + " ranges");
        }
    }
}

// The missing markers as the frame reader takes them: its default list,
// one given, none.
TEST(SplitRead, MissingMarkersAsReadFrameTakesThem) {
    const csvio_test::TempDir dir;
    const Generated input = generate(9, 400);
    const std::string path = dir.file("markers.csv");
    csvio_test::writeFile(path, input.text);
    std::vector<ReadOptions> cases(3, input.options);
    // "plain" is one of the notes that `generate` writes, so this list makes cells of a text
    // column missing too.
    cases[1].missing = {"null", "plain"};
    cases[2].noMissing = true;
    for (std::size_t k = 0; k < cases.size(); ++k) {
        // The cuts at 5000 and 5001 leave a range of a single byte between two long ones.
        const auto ranges = rangesAt({100, 5000, 5001, 20000}, input.text.size());
        csvio_test::expectSameOutcome(splitFrames(path, ranges, cases[k]),
                                      wholeFrame(path, cases[k]),
                                      "markers case " + std::to_string(k));
    }
}

// The extreme split: a file of n bytes becomes n ranges, so a CR LF pair, a doubled quote and each
// cell longer than one byte are divided between ranges. Twelve rows keep the number of summaries
// and reads small, since each range takes one of both.
TEST(SplitRead, OneByteRanges) {
    const csvio_test::TempDir dir;
    for (std::uint64_t seed = 101; seed <= 104; ++seed) {
        const Generated input = generate(seed, 12);
        const std::string path = dir.file("bytes.csv");
        csvio_test::writeFile(path, input.text);
        std::vector<std::uint64_t> cuts;
        for (std::uint64_t at = 1; at < input.text.size(); ++at) {
            cuts.push_back(at);
        }
        csvio_test::expectSameOutcome(
            splitFrames(path, rangesAt(cuts, input.text.size()), input.options),
            wholeFrame(path, input.options), "seed " + std::to_string(seed));
    }
}

// Types that only the last range, or one cell in the middle of the file,
// decides, whichever range holds them.
TEST(SplitRead, TypesDecidedByOneCell) {
    struct Case {
        const char* what;
        std::string last;  // the cells of the last record
        // The column types and missing flags that the plan must hold for the whole file, written
        // out by hand rather than taken from readFrame.
        std::vector<csvio::ColumnType> types;
        std::vector<bool> missing;
    };
    using csvio::ColumnType;
    // The 2,000 records before the last one make the columns Int64, Date and Text with nothing
    // missing, so each difference from that comes from `last`. 9223372036854775808 is 2^63, one
    // past the largest int64, and 2021-02-30 has the form of a date but is no day. The short
    // record "5" leaves its two other cells missing without changing their types.
    const std::vector<Case> cases = {
        {"an integer turns decimal",
         "1.5,2021-01-01,x",
         {ColumnType::Double, ColumnType::Date, ColumnType::Text},
         {false, false, false}},
        {"a leading zero makes text",
         "007,2021-01-01,x",
         {ColumnType::Text, ColumnType::Date, ColumnType::Text},
         {false, false, false}},
        {"past int64 makes text",
         "9223372036854775808,2021-01-01,x",
         {ColumnType::Text, ColumnType::Date, ColumnType::Text},
         {false, false, false}},
        {"a date that is not one",
         "5,2021-02-30,x",
         {ColumnType::Int64, ColumnType::Text, ColumnType::Text},
         {false, false, false}},
        {"missing only",
         "NA,,x",
         {ColumnType::Int64, ColumnType::Date, ColumnType::Text},
         {true, true, false}},
        {"a timestamp among dates",
         "5,2021-01-01T00:00,x",
         {ColumnType::Int64, ColumnType::Text, ColumnType::Text},
         {false, false, false}},
        {"a short record",
         "5",
         {ColumnType::Int64, ColumnType::Date, ColumnType::Text},
         {false, true, true}},
    };
    const csvio_test::TempDir dir;
    for (const Case& c : cases) {
        std::string text = "n,d,t\n";
        for (int r = 0; r < 2000; ++r) {
            // The remainder of 9 keeps the day a single digit from 1 to 9 after the fixed 0. The
            // line break in each third cell lets cuts fall inside quotes.
            text += std::to_string(r) + ",2021-01-0" + std::to_string(1 + r % 9) + ",\"a\nb\"\n";
        }
        text += c.last + "\n";
        const std::string path = dir.file("types.csv");
        csvio_test::writeFile(path, text);
        ReadOptions options;
        options.header = true;
        for (const std::uint64_t parts : {1, 2, 7, 64}) {
            std::vector<std::uint64_t> cuts;
            for (std::uint64_t k = 1; k < parts; ++k) {
                // Evenly spaced: 7 parts of a 70,000-byte file are cut at 10,000, 20,000 and so on
                // to 60,000. One part makes no cuts.
                cuts.push_back(text.size() * k / parts);
            }
            const auto ranges = rangesAt(cuts, text.size());
            const csvio::SplitPlan plan = planOf(path, ranges, options);
            // Checked against the listed types as well as against readFrame, because the
            // comparison below would also hold if both readers chose the same wrong type.
            EXPECT_EQ(plan.types, c.types) << c.what << ", " << parts << " ranges";
            EXPECT_EQ(plan.missing, c.missing) << c.what << ", " << parts << " ranges";
            csvio_test::expectSameOutcome(splitFrames(path, ranges, options),
                                          wholeFrame(path, options), c.what);
        }
    }
}

// The failures that the records meet, from the plan, as readFrame gives them.
TEST(SplitRead, FailuresOfTheRecordsAsReadFrameGivesThem) {
    // The record at fault is the third or fourth line, so the width it is measured against, set by
    // the first line, can lie in another range.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"an unterminated quote", "a,b\n1,2\n3,\"open\n4,5\n"},
        {"a record too wide", "a,b\n1,2\n3,4\n5,6,7\n8,9\n"},
        {"too wide without a header", "1,2\n3,4\n5,6,7\n8,9\n"},
    };
    const csvio_test::TempDir dir;
    for (const auto& [what, body] : cases) {
        std::string text = body;
        const std::string path = dir.file("fails.csv");
        csvio_test::writeFile(path, text);
        ReadOptions options;
        // The last case is told apart by its description, so the string here must stay equal to
        // the one in the list.
        options.header = std::string(what) != "too wide without a header";
        const FrameOutcome expected = wholeFrame(path, options);
        ASSERT_TRUE(expected.failed) << what;
        // A cut at 0 adds nothing and leaves one range. 5 falls inside the second line of each
        // text, after its first character. 9 falls inside the third line: in the case without a
        // header that is the line that is too wide, "5,6,7", cut after its 5.
        for (const std::uint64_t cut : {std::uint64_t{0}, std::uint64_t{5}, std::uint64_t{9}}) {
            csvio_test::expectSameOutcome(splitFrames(path, rangesAt({cut}, text.size()), options),
                                          expected,
                                          std::string(what) + " cut at " + std::to_string(cut));
        }
    }
}

// A numeric file with text cells (some quoted with line breaks), bad under
// readMatrix, read range by range as matrices.
TEST(SplitRead, ConcatenatedMatricesEqualTheWholeMatrix) {
    const csvio_test::TempDir dir;
    for (std::uint64_t seed = 1; seed <= 8; ++seed) {
        Maker maker(seed);
        ReadOptions options;
        options.header = seed % 2 == 0;
        // The header line is written just when the option asks for one; otherwise the first record
        // is data and the matrix has no names from the file.
        std::string text = options.header ? "x,y,z\n" : "";
        for (int r = 0; r < 400; ++r) {
            text += maker.integer() + "," +
                    maker.pick({"1.25", "-3e5", "\"line\nbreak\"", "nan", "\"7\"", "x"}) + "," +
                    std::to_string(r) + ".5\n";
        }
        const std::string path = dir.file("matrix.csv");
        csvio_test::writeFile(path, text);
        const csvio::Matrix whole = csvio::readMatrix(path, options);
        for (const auto& cuts : cutsFor(text.size(), seed)) {
            const auto ranges = rangesAt(cuts, text.size());
            const csvio::SplitPlan plan = planOf(path, ranges, options);
            std::vector<double> values;
            std::size_t rows = 0;
            for (std::size_t i = 0; i < plan.ranges.size(); ++i) {
                const csvio::Matrix part = csvio::readPlannedMatrix(plan, i, options);
                // Stops the test on a different width, since joining the values of ranges with
                // unequal widths would compare cells from different columns.
                ASSERT_EQ(part.cols(), whole.cols());
                EXPECT_EQ(part.header(), whole.header());
                // Relies on the matrix storing its values row by row: then the data of consecutive
                // ranges, put end to end, is the data of the whole.
                values.insert(values.end(), part.data(), part.data() + part.size());
                rows += part.rows();
            }
            ASSERT_EQ(rows, whole.rows()) << "seed " << seed << ", " << ranges.size() << " ranges";
            // The sizes must agree before the memcmp below, which reads as many bytes from `whole`
            // as `values` holds.
            ASSERT_EQ(values.size(), whole.size());
            // Compares bits rather than values, because a NaN is unequal to itself under == and
            // the text cells in the second column would make equal matrices differ. It also tells
            // 0 from -0.
            EXPECT_EQ(std::memcmp(values.data(), whole.data(), values.size() * sizeof(double)), 0)
                << "seed " << seed << ", " << ranges.size() << " ranges";
        }
    }
}

// Summaries and reads together take about twice the file, whatever the
// number of ranges.
TEST(SplitRead, ReadsAboutTwiceTheFile) {
    const csvio_test::TempDir dir;
    const Generated input = generate(7, 40000);
    const std::string path = dir.file("large.csv");
    csvio_test::writeFile(path, input.text);
    // Read once, since the whole frame doesn't depend on how the file is split.
    const FrameOutcome expected = wholeFrame(path, input.options);
    for (const std::uint64_t parts : {1, 4, 16, 32, 128}) {
        std::vector<std::uint64_t> cuts;
        for (std::uint64_t k = 1; k < parts; ++k) {
            cuts.push_back(input.text.size() * k / parts);
        }
        // Starts at 0 for each number of parts; splitFrames adds the bytes of both the summaries
        // and the range reads.
        std::uint64_t bytes = 0;
        csvio_test::expectSameOutcome(
            splitFrames(path, rangesAt(cuts, input.text.size()), input.options, &bytes), expected,
            std::to_string(parts) + " ranges");
        // One pass for the summaries and one for the reads make 2.0; the other 0.2 allows for
        // bytes read outside a range to find or finish its records. For a file of 2,560,000 bytes
        // in 128 ranges that is 512,000 bytes, or 2,000 for each of 256 passes over a range.
        EXPECT_LE(static_cast<double>(bytes), 2.2 * static_cast<double>(input.text.size()))
            << parts << " ranges";
        std::cout << parts << " ranges read " << bytes << " bytes of " << input.text.size() << "\n";
    }
}

// Serialized bytes must be taken whole: empty, one byte short, one byte too many or of the other
// kind, they are refused with std::invalid_argument rather than a ReadError. The file has 8 bytes,
// so the range from 0 to 8 is all of it.
TEST(SplitRead, BytesThatAreNoSummaryOrPlan) {
    const csvio_test::TempDir dir;
    const std::string path = dir.file("small.csv");
    csvio_test::writeFile(path, "a,b\n1,2\n");
    const std::string summary = csvio::summarizeRange(path, 0, 8).serialize();
    const std::string plan = csvio::planSplit({csvio::summarizeRange(path, 0, 8)}).serialize();
    // The last entry is a valid plan, so a summary's bytes must be recognizable as such and not
    // merely have a plausible length.
    for (const std::string& bytes : {std::string(), std::string("nonsense"),
                                     summary.substr(0, summary.size() - 1), summary + "x", plan}) {
        EXPECT_THROW(csvio::deserializeSummary(bytes), std::invalid_argument);
    }
    for (const std::string& bytes :
         {std::string(), plan.substr(0, plan.size() - 1), plan + "x", summary}) {
        EXPECT_THROW(csvio::deserializePlan(bytes), std::invalid_argument);
    }
}

// The ranges must start at 0, follow each other without a gap and end at the end of the file, here
// 12 bytes. In turn: no range, the end missing, bytes 4 to 6 missing, the start missing, and a
// full cover.
TEST(SplitRead, SummariesThatDoNotCoverTheFile) {
    const csvio_test::TempDir dir;
    const std::string path = dir.file("small.csv");
    csvio_test::writeFile(path, "a,b\n1,2\n3,4\n");
    const auto at = [&](std::uint64_t begin, std::uint64_t end) {
        return csvio::summarizeRange(path, begin, end);
    };
    EXPECT_THROW(csvio::planSplit({}), std::invalid_argument);
    // planSplit gets no path, so it can refuse this range as too short only if the summary itself
    // tells how long the file is.
    EXPECT_THROW(csvio::planSplit({at(0, 4)}), std::invalid_argument);
    EXPECT_THROW(csvio::planSplit({at(0, 4), at(6, 12)}), std::invalid_argument);
    EXPECT_THROW(csvio::planSplit({at(4, 12)}), std::invalid_argument);
    EXPECT_NO_THROW(csvio::planSplit({at(0, 4), at(4, 12)}));
}

}  // namespace

namespace {

// A record that runs on past what a summary reads after its range (its
// lines inside a quoted cell): the plan says so, and longer ranges read it.
TEST(SplitRead, ARecordLongerThanASummaryReadsOn) {
    const csvio_test::TempDir dir;
    std::string text = "a,b\n1,\"";
    // 393,216 lines of 7 bytes, 2,752,512 bytes in one cell. The record starts at byte 4, in the
    // first range, and its closing quote stands at byte 2,752,519, in the last one.
    for (std::size_t k = 0; k < (std::size_t{3} << 17); ++k) {
        text += "quoted\n";  // 3 MiB of lines in one quoted cell
    }
    text += "\"\n2,y\n";
    const std::string path = dir.file("long.csv");
    csvio_test::writeFile(path, text);
    ReadOptions options;
    options.header = true;
    std::vector<std::uint64_t> cuts;
    // Cuts every 64 KiB make 43 ranges, the last of them 13 bytes long. The ranges between the
    // first and the last hold nothing but the inside of the quoted cell.
    for (std::uint64_t at = 65536; at < text.size(); at += 65536) {
        cuts.push_back(at);
    }
    try {
        planOf(path, rangesAt(cuts, text.size()), options);
        // Reached just when planOf returns, so a plan made without an error counts as a failure.
        ADD_FAILURE() << "a plan of ranges shorter than the record";
    } catch (const csvio::ReadError& error) {
        EXPECT_EQ(error.kind(), csvio::ReadError::Kind::Read);
        // Looks for the advice within the message, so the rest of the wording can change without
        // breaking the test.
        EXPECT_NE(std::string(error.what()).find("longer ranges"), std::string::npos)
            << error.what();
    }
    // One cut in the middle: the second range starts inside the quoted cell, and the record of the
    // first runs on for about 1.3 MiB past its end. This must work where the short ranges didn't.
    csvio_test::expectSameOutcome(
        splitFrames(path, rangesAt({text.size() / 2}, text.size()), options),
        wholeFrame(path, options), "two ranges");
}

}  // namespace

namespace {

// Options beside the generated files' own: fixed types whose bad cells are
// reported (and one that fails the read), a byte-order mark, no quoting,
// cells separated by runs of blanks, no comment lines.
TEST(SplitRead, UnderOptions) {
    struct Case {
        const char* what;
        std::string text;
        // Changes the options for this case, starting from those of the generated file with
        // `skipLines` set to 0.
        std::function<void(ReadOptions&)> set;
    };
    const Generated typed = generate(11, 300);
    std::string bare = "x y  z\n";
    std::string unquoted = "a,b,c\n";
    for (int r = 0; r < 300; ++r) {
        // Row 1 is two blanks, "1", a tab, "0.500000", two blanks and "w1": leading blanks, a tab
        // and a run of blanks all occur as separators.
        bare += "  " + std::to_string(r) + "\t" + std::to_string(r * 0.5) + "  w" +
                std::to_string(r) + "\n";
        // Row 5 is 5,"5,#x with a quote that is never closed. Were quoting on, that quote could
        // join the lines after it into one cell; with it off, it is an ordinary character.
        unquoted += std::to_string(r) + ",\"" + std::to_string(r) + ",#x\n";
    }
    const std::vector<Case> cases = {
        {"qty fixed Int64, bad cells NaN", typed.text,
         [](ReadOptions& o) {
             // Columns count from 0, so 2 is qty. Its one cell that is neither an integer nor a
             // missing marker is the 2.5 in the last row, which makes that the bad cell, in
             // whichever range holds the end of the file.
             o.columnTypes = {{2, csvio::ColumnType::Int64}};
         }},
        {"qty fixed Int64, bad cells fail", typed.text,
         [](ReadOptions& o) {
             o.columnTypes = {{2, csvio::ColumnType::Int64}};
             o.badCell = csvio::BadCell::Fail;
         }},
        {"a byte-order mark", "\xEF\xBB\xBF" + typed.text, [](ReadOptions&) {}},
        {"blanks separate cells", bare,
         [](ReadOptions& o) {
             o.whitespaceSeparated = true;
             o.header = true;
         }},
        {"Latin-1 names and texts", "caf\xE9,na\xEFve\n1,\"\xE0\nb\"\n2,\xFF\n3,x\n",
         [](ReadOptions& o) {
             // The bytes E9, EF, E0 and FF in this text are not valid UTF-8 where they stand, so
             // names and cells depend on the encoding being applied in each range. One of them
             // sits in a quoted cell with a line break.
             o.encoding = csvio::Encoding::Latin1;
             o.header = true;
         }},
        {"no quoting, no comments", unquoted,
         [](ReadOptions& o) {
             o.quote = '\0';
             o.comment = '\0';
             o.header = true;
         }},
    };
    const csvio_test::TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.file("options.csv");
        csvio_test::writeFile(path, c.text);
        ReadOptions options = typed.options;
        options.skipLines = 0;
        c.set(options);
        // Restores the preamble count for texts that begin with the generated text; the others
        // keep 0, or their own first lines would be skipped. A text shorter than the generated one
        // compares unequal here.
        if (c.text.compare(0, typed.text.size(), typed.text) == 0) {
            options.skipLines = typed.options.skipLines;
        }
        // Not required to succeed, unlike in the first test: the case that fails on a bad cell
        // must fail, and splitFrames must give the same error.
        const FrameOutcome expected = wholeFrame(path, options);
        for (const auto& cuts : cutsFor(c.text.size(), 5)) {
            const auto ranges = rangesAt(cuts, c.text.size());
            csvio_test::expectSameOutcome(
                splitFrames(path, ranges, options), expected,
                std::string(c.what) + ", " + std::to_string(ranges.size()) + " ranges");
        }
    }
}

}  // namespace

// Summaries that leave out the start inside a quoted cell, those that
// rangesStartingInQuotes names summarized again with it: the same plan as
// from whole summaries, and planSplit refuses them before.
TEST(SplitRead, SummariesOutsideQuotesAloneAndTheRangesThatNeedMore) {
    const csvio_test::TempDir dir;
    bool someInQuotes = false;
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
        const Generated input = generate(seed, 200);
        const std::string path = dir.file("typed" + std::to_string(seed) + ".csv");
        csvio_test::writeFile(path, input.text);
        for (const auto& cuts : cutsFor(input.text.size(), seed)) {
            std::vector<csvio::RangeSummary> whole;
            std::vector<csvio::RangeSummary> outside;
            for (const auto& [begin, end] : rangesAt(cuts, input.text.size())) {
                whole.push_back(csvio::summarizeRange(path, begin, end, input.options));
                // The last argument, false, leaves out the start inside a quoted cell. These
                // summaries go through their bytes, so the omission has to survive serialization
                // too.
                outside.push_back(csvio::deserializeSummary(
                    csvio::summarizeRange(path, begin, end, input.options, false).serialize()));
            }
            const std::string expected = csvio::planSplit(whole, input.options).serialize();
            // The list must come out the same from the reduced summaries as from the full ones: a
            // reduced summary still has to tell whether its range ends inside quotes, or the start
            // of the next range couldn't be known.
            const std::vector<std::size_t> needed = csvio::rangesStartingInQuotes(outside);
            EXPECT_EQ(needed, csvio::rangesStartingInQuotes(whole)) << "seed " << seed;
            if (!needed.empty()) {
                someInQuotes = true;
                EXPECT_THROW(csvio::planSplit(outside, input.options), std::invalid_argument);
            }
            // Replaces just the named ranges. Where none is named, the reduced summaries go to
            // planSplit as they are and must already give the expected plan.
            for (const std::size_t i : needed) {
                outside[i] = whole[i];
            }
            EXPECT_EQ(csvio::planSplit(outside, input.options).serialize(), expected)
                << "seed " << seed << ", " << cuts.size() << " cuts";
        }
    }
    // Without a range that starts in quotes, the refusal and the replacement above would not have
    // run and the test would pass without checking them.
    EXPECT_TRUE(someInQuotes);  // the inputs cut quoted cells
}

// What a summary tells of each start state's records (their count, the state
// the range ends in, its line feeds) is what the record layer's quote scan
// of the range's bytes tells, whether the summary reads the records of a
// start or not: with quoting and comments or without, ranges that start
// inside quoted cells, comments and CR LF.
TEST(SplitRead, SummariesCountAsTheQuoteScan) {
    const csvio_test::TempDir dir;
    // Remembers over all inputs whether the two start states ever gave different record counts;
    // checked at the end.
    bool someInside = false;
    for (std::uint64_t seed = 1; seed <= 14; ++seed) {
        Generated input = generate(seed, 150);
        // Seeds 13 and 14 add the long cells, with LF and CR LF line breaks. The 3,000 lines make
        // 28,890 bytes with LF and 31,890 with CR LF.
        if (seed > 12) {
            // Quoted cells of thousands of lines, past the bytes at a range's
            // start where the scans from both states look for a meeting first.
            std::string lines;
            for (int k = 0; k < 3000; ++k) {
                lines += "line " + std::to_string(k) + (seed == 13 ? "\n" : "\r\n");
            }
            // The place, a third of the way in, can fall inside a record or a quoted cell, so the
            // text need not stay well formed. That is why a start may fail to read, which the
            // checks below allow for.
            input.text.insert(input.text.size() / 3, "r,\"" + lines + "\",1,2,,,\n");
            input.text += "s,\"" + lines + "\"\"x\",3,4,,,\n";
        }
        const std::string path = dir.file("scan" + std::to_string(seed) + ".csv");
        csvio_test::writeFile(path, input.text);
        // The file's own options, then without quoting, then without comments. The text stays the
        // same, so its quotes and # lines become plain characters in turn.
        std::vector<ReadOptions> cases(3, input.options);
        cases[1].quote = '\0';
        cases[2].comment = '\0';
        for (const ReadOptions& options : cases) {
            const csvio::detail::Dialect dialect = csvio::detail::dialectOf(options);
            for (const auto& cuts : cutsFor(input.text.size(), seed)) {
                for (const auto& [begin, end] : rangesAt(cuts, input.text.size())) {
                    for (const bool insideQuotes : {true, false}) {
                        const csvio::RangeSummary summary =
                            csvio::summarizeRange(path, begin, end, options, insideQuotes);
                        // Scans the bytes that the summary says it covers, from spanBegin to
                        // spanEnd, which need not be the range that was asked for.
                        const char* const bytes = input.text.data() + summary.spanBegin;
                        const char* const stop = input.text.data() + summary.spanEnd;
                        // The scan must know whether the input ends with these bytes or goes on
                        // after them, as a last record can end there without a line feed.
                        const bool endsInput = summary.spanEnd == input.text.size();
                        const std::string where = "seed " + std::to_string(seed) + ", [" +
                                                  std::to_string(begin) + ", " +
                                                  std::to_string(end) + ")";
                        const auto outside =
                            csvio::detail::scanRecords(dialect, csvio::detail::ScanState::LineStart,
                                                       bytes, stop, false, endsInput);
                        // Checked for one scan, because the number of line feeds in the same bytes
                        // doesn't depend on the state they start in.
                        EXPECT_EQ(summary.lineFeeds, outside.lineFeeds) << where;
                        EXPECT_EQ(summary.starts[0].endsInQuotes,
                                  outside.state == csvio::detail::ScanState::InQuotes)
                            << where;
                        // A start whose records failed to read has no count to compare. The end
                        // state is checked before this, since it must hold for a failed start as
                        // well.
                        if (summary.starts[0].failed) {
                            continue;
                        }
                        EXPECT_EQ(summary.starts[0].records, outside.records) << where;
                        if (summary.spanBegin == summary.recordsBegin ||
                            summary.spanBegin == summary.spanEnd || options.quote == '\0') {
                            continue;  // known to start outside quotes, no bytes, or no quotes
                        }
                        const auto inside =
                            csvio::detail::scanRecords(dialect, csvio::detail::ScanState::InQuotes,
                                                       bytes, stop, false, endsInput);
                        someInside = someInside || inside.records != outside.records;
                        // Also checked when the summary was told to leave out the start inside
                        // quotes: its records are then not read, but their count and the end state
                        // must still be right.
                        EXPECT_EQ(summary.starts[1].endsInQuotes,
                                  inside.state == csvio::detail::ScanState::InQuotes)
                            << where;
                        if (!summary.starts[1].failed) {
                            EXPECT_EQ(summary.starts[1].records, inside.records) << where;
                        }
                    }
                }
            }
        }
    }
    // Guards against inputs where both starts give the same counts throughout; a summary that
    // mixed up the two could then pass.
    EXPECT_TRUE(someInside);  // some ranges hold other records from inside quotes
}

// A planned range read with `columns` gives the columns that readFrame of
// the whole file selects, at the plan's types: by index in any order, by
// name, a column past some records' end; and readFrame's error for a name
// the header lacks.
TEST(SplitRead, PlannedColumnsAsReadFrameSelectsThem) {
    const csvio_test::TempDir dir;
    // Column 6 is the boolean at the end, the cell that short records lack, and {6, 0, 3} asks for
    // columns out of file order. Each selection is either all indexes or all names, so its first
    // entry tells which.
    const std::vector<std::vector<csvio::ColumnRef>> selections = {
        {std::size_t{2}},
        {std::size_t{6}, std::size_t{0}, std::size_t{3}},
        {"qty", "day"},
        {"no such column"},
    };
    for (std::uint64_t seed = 1; seed <= 8; ++seed) {
        const Generated input = generate(seed, 200);
        const std::string path = dir.file("columns" + std::to_string(seed) + ".csv");
        csvio_test::writeFile(path, input.text);
        const auto ranges = rangesAt({700, 701, 3000, 9000}, input.text.size());
        // The plan is made without a selection and serves all of them; the columns are chosen when
        // a range is read.
        const csvio::SplitPlan plan = planOf(path, ranges, input.options);
        for (const auto& columns : selections) {
            const bool byName = columns.front().byName();
            // Names can be looked up only in a header, so files without one are tested by index
            // alone.
            if (byName && !input.options.header) {
                continue;
            }
            ReadOptions options = input.options;
            options.columns = columns;
            const std::string where =
                "seed " + std::to_string(seed) + ", " + std::to_string(columns.size()) + " columns";
            FrameOutcome joined;
            // The unknown name is expected to throw from readPlannedFrame, and the failure then
            // stands in for the joined rows, to be compared with the error of the whole read.
            try {
                for (std::size_t i = 0; i < plan.ranges.size(); ++i) {
                    const FrameOutcome part =
                        csvio_test::reference::outcomeOf(csvio::readPlannedFrame(plan, i, options));
                    if (i == 0) {
                        joined = part;
                        continue;
                    }
                    for (std::size_t c = 0; c < part.cells.size(); ++c) {
                        joined.cells[c].insert(joined.cells[c].end(), part.cells[c].begin(),
                                               part.cells[c].end());
                    }
                }
            } catch (const csvio::ReadError& error) {
                joined = csvio_test::failedOutcome(error);
            }
            csvio_test::expectSameOutcome(joined, wholeFrame(path, options), where);
        }
    }
}
