// readFrame and the other readers on the same inputs: the columns selected by
// name or by index, the lines skipped before the records, and the same error
// kind and text for the same fault, on one thread and in many small ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "csvio/Frame.h"
#include "csvio/MatrixReader.h"
#include "csvio/TableReader.h"
#include "frame_outcome.h"
#include "parallel_knobs.h"
#include "reference_frame_reader.h"
#include "test_support.h"

namespace {

using csvio::ColumnRef;
using csvio::ColumnType;
using csvio::Frame;
using csvio::ReadError;
using csvio::ReadOptions;
using csvio_test::reference::FrameOutcome;
using csvio_test::reference::outcomeOf;

// Columns a (Int64), b (Text), c (Int64, fixed, with one bad cell), d (Bool);
// the ninth record is short.
std::string mixedFile(bool header) {
    std::string text = header ? "a,b,c,d\n" : "";
    for (int r = 0; r < 120; ++r) {
        // Record 50 holds "x50" where the others hold a multiple of 7. The tests fix c as Int64 so
        // that this cell is reported as a bad one instead of turning the column into text.
        const std::string c = r == 50 ? "x" + std::to_string(r) : std::to_string(r * 7);
        text += std::to_string(r) + ",\"t " + std::to_string(r) + "\"," + c;
        // Record 8 ends after c with no delimiter, so d is absent there, not empty. The
        // std::string(",") makes the sum a string concatenation; two bare literals could not be
        // added.
        text += r == 8 ? "\n" : std::string(",") + (r % 2 == 0 ? "true" : "false") + "\n";
    }
    return text;
}

// What one read gave: the frame in comparable form, and the bad cells in the order the callback
// received them.
struct Read {
    FrameOutcome outcome;
    std::vector<csvio::CellReport> reports;
};

// Reads the text once, from memory or through a file, and collects the bad cells on the way. The
// options come by value, so the thread count and callback set here do not reach the caller's copy.
Read readWith(ReadOptions options, const std::string& text, unsigned threads, bool fromPath) {
    Read read;
    options.threads = threads;
    // The callback appends to a local vector without a lock, so it relies on reports being
    // delivered one at a time, also with four threads.
    options.onBadCell = [&](const csvio::CellReport& report) { read.reports.push_back(report); };
    // A named object, so that the setting lasts until the read is over; a temporary would be gone
    // at the end of this statement. A record of mixedFile has some 14 to 21 bytes, so 37 bytes
    // hold only about two of them.
    csvio_test::FrameRangeBytes ranges(threads > 1 ? 37 : 0);
    if (fromPath) {
        // The folder lives as long as this block, so the outcome is taken from the frame before
        // the block ends.
        csvio_test::TempDir dir;
        csvio_test::writeFile(dir.file("in.csv"), text);
        read.outcome = outcomeOf(csvio::readFrame(dir.file("in.csv"), options));
    } else {
        read.outcome = outcomeOf(csvio::parseFrame(text, options));
    }
    return read;
}

// Reads the file whole on one thread, then with each selection, and compares column j of the
// selection with column positions[j] of the whole. The expected values thus come from the reader
// itself, and only the selection differs.
TEST(FrameSelection, SelectedColumnsAreTheFilesInTheOrderGiven) {
    struct Case {
        const char* what;
        // The selection as given to the reader; positions repeats it as file indices, entry by
        // entry, so both lists must have the same length and order.
        std::vector<ColumnRef> columns;
        std::vector<std::size_t> positions;  // in the file
        bool header;
        // Denotes column c in each case, by name or as index 2. The index counts the file's
        // columns: with {2, 0} selected, a 2 counted within the selection would be out of range.
        csvio::ColumnKey fixed;  // the column fixed as Int64, as the file names it
    };
    // Two cases, "names and indices" and "one column past a short record", leave c out while its
    // type is still fixed, so a type for an unselected column has to be accepted.
    const std::vector<Case> cases = {
        {"by name", {"c", "a"}, {2, 0}, true, "c"},
        {"by index", {2, 0}, {2, 0}, true, 2},
        {"by index without a header", {2, 0}, {2, 0}, false, 2},
        {"reversed, every column", {"d", "c", "b", "a"}, {3, 2, 1, 0}, true, "c"},
        {"names and indices", {3, "b"}, {3, 1}, true, 2},
        {"one column past a short record", {"d"}, {3}, true, "c"},
    };
    for (const Case& test : cases) {
        ReadOptions all;
        all.header = test.header;
        // By index, because this read also serves the case without a header, where there is no
        // name to look up.
        all.columnTypes = {{2, ColumnType::Int64}};
        const std::string text = mixedFile(test.header);
        const Read whole = readWith(all, text, 1, false);
        ReadOptions options;
        options.header = test.header;
        options.columns = test.columns;
        options.columnTypes = {{test.fixed, ColumnType::Int64}};
        for (const unsigned threads : {1U, 4U}) {
            for (const bool fromPath : {false, true}) {
                const std::string what = std::string(test.what) + ", " + std::to_string(threads) +
                                         " threads" + (fromPath ? ", from a path" : "");
                const Read read = readWith(options, text, threads, fromPath);
                // Fatal on a mismatch, since the loop below indexes the outcome by j.
                ASSERT_EQ(read.outcome.names.size(), test.positions.size()) << what;
                for (std::size_t j = 0; j < test.positions.size(); ++j) {
                    const std::size_t p = test.positions[j];
                    EXPECT_EQ(read.outcome.names[j], whole.outcome.names[p]) << what;
                    EXPECT_EQ(read.outcome.types[j], whole.outcome.types[p]) << what;
                    EXPECT_EQ(read.outcome.cells[j], whole.outcome.cells[p]) << what;
                }
                // The bad cell of c, at the file's column, when c is kept.
                std::vector<std::string> expected;
                for (const csvio::CellReport& report : whole.reports) {
                    for (const std::size_t p : test.positions) {
                        if (report.column == p) {
                            expected.push_back(std::to_string(report.line) + ":" +
                                               std::to_string(report.column) + "@" +
                                               std::to_string(report.offset) + " " + report.text);
                        }
                    }
                }
                std::vector<std::string> reported;
                for (const csvio::CellReport& report : read.reports) {
                    reported.push_back(std::to_string(report.line) + ":" +
                                       std::to_string(report.column) + "@" +
                                       std::to_string(report.offset) + " " + report.text);
                }
                // Comparing the lists also checks the number of reports, so one delivered twice by
                // neighbouring ranges would show.
                EXPECT_EQ(reported, expected) << what;
            }
        }
    }
}

// The same bad cell with BadCell::Fail: the read has to stop with an error that places the cell in
// the file, not in the selection.
TEST(FrameSelection, AFailingCellNamesTheFilesColumn) {
    ReadOptions options;
    options.header = true;
    options.columns = {"c", "a"};
    options.columnTypes = {{"c", ColumnType::Int64}};
    options.badCell = csvio::BadCell::Fail;
    try {
        csvio::parseFrame(mixedFile(true), options);
        FAIL() << "no error";
    } catch (const ReadError& error) {
        EXPECT_EQ(error.kind(), ReadError::Kind::BadCell);
        EXPECT_EQ(error.line(), 52);
        // Column c is first in the selection but third in the file, so 2 is right and 0 would be
        // the selection's index. An error carrying no column compares unequal as well.
        EXPECT_EQ(error.column(), std::optional<std::size_t>(2));
    }
}

// What a read throws, as kind and text.
template <typename Read>
std::pair<ReadError::Kind, std::string> errorOf(const Read& read) {
    // Read is here the type of the callable and hides the struct of that name. Only a ReadError
    // becomes a value; another exception passes through and fails the test.
    try {
        read();
    } catch (const ReadError& error) {
        return {error.kind(), error.what()};
    }
    // A read that succeeds gives Kind::Read, which no caller expects, so a missing error cannot
    // pass for the Width or Column one looked for.
    return {ReadError::Kind::Read, "no error"};
}

TEST(FrameSelection, TheSameFaultIsTheSameErrorInEveryReader) {
    struct Case {
        const char* what;
        std::string text;
        // Edits default options for the case; the second one leaves them as they are, so its width
        // comes from the first record.
        std::function<void(ReadOptions&)> set;
        ReadError::Kind kind;
    };
    const std::vector<Case> cases = {
        {"a record wider than the header", "a,b\n1,2\n3,4,5\n",
         [](ReadOptions& options) { options.header = true; }, ReadError::Kind::Width},
        {"a record wider than the first", "1,2\n3,4\n5,6,7\n", [](ReadOptions&) {},
         ReadError::Kind::Width},
        {"a selected name the header lacks", "a,b\n1,2\n",
         [](ReadOptions& options) {
             options.header = true;
             options.columns = {"b", "nope"};
         },
         ReadError::Kind::Column},
    };
    for (const Case& test : cases) {
        ReadOptions options;
        test.set(options);
        // The matrix reader's error is the yardstick: its kind is checked against the case, and
        // the frame's errors are then checked against it.
        const auto matrix = errorOf([&] { csvio::parseMatrix(test.text, options); });
        EXPECT_EQ(matrix.first, test.kind) << test.what << ": " << matrix.second;
        for (const unsigned threads : {1U, 4U}) {
            options.threads = threads;
            // The texts have 14 bytes at most, so the 37 used in readWith would not cut them.
            // Three bytes are fewer than the shortest line, "1,2\n", has.
            csvio_test::FrameRangeBytes ranges(threads > 1 ? 3 : 0);
            const auto frame = errorOf([&] { csvio::parseFrame(test.text, options); });
            // The frame's text may go on with what only a frame takes
            // (growColumns), after the matrix's.
            EXPECT_EQ(frame.first, matrix.first) << test.what << ", " << threads << " threads";
            // Only the beginning has to agree. If the frame's text is the shorter one, substr
            // returns all of it and the comparison still fails.
            EXPECT_EQ(frame.second.substr(0, matrix.second.size()), matrix.second)
                << test.what << ", " << threads << " threads: " << frame.second;
        }
    }
}

TEST(FrameSelection, AColumnTypesNameTheHeaderLacksIsAReadErrorAsForColumns) {
    ReadOptions options;
    options.header = true;
    options.columnTypes = {{"nope", ColumnType::Text}};
    const auto types = errorOf([&] { csvio::parseFrame("a,b\n1,2\n", options); });
    // Cleared so that the second read can fail only over `columns`; otherwise both errors could
    // come from the same option.
    options.columnTypes.clear();
    options.columns = {"nope"};
    const auto columns = errorOf([&] { csvio::parseFrame("a,b\n1,2\n", options); });
    // Needed beside the equality below, which would also hold if neither read threw.
    EXPECT_EQ(types.first, ReadError::Kind::Column);
    EXPECT_EQ(types, columns);
}

// Numbers in every cell, so that readTable reads the same cells.
TEST(FrameSelection, LinesSkippedBeforeTheRecordsHoldNoQuotes) {
    struct Case {
        const char* what;
        std::string preamble;
        // Equals the number of line ends in the preamble. The quotes there are plain characters:
        // treated as CSV, an odd count would leave a quoted field open, and the line ends of the
        // records would become part of it.
        std::uint64_t skipLines;
        bool header;
    };
    const std::vector<Case> cases = {
        {"one quote", "title \"quoted\n", 1, false},
        {"an odd number of quotes", "a \"b\" \"c\nsecond \" line\n\"\"\"\n", 3, false},
        {"an odd number of quotes, then a header", "x \"y\nz\n", 2, true},
        {"a quote and a delimiter", "\"a,b\n", 1, false},
    };
    for (const Case& test : cases) {
        std::string text = test.preamble + (test.header ? "p,q,r\n" : "");
        for (int r = 0; r < 150; ++r) {
            // Record 2 is "2,6.5,-2". Halves are exact in binary, so the values can be compared
            // for equality.
            text +=
                std::to_string(r) + "," + std::to_string(r * 3) + ".5," + std::to_string(-r) + "\n";
        }
        ReadOptions options;
        options.skipLines = test.skipLines;
        options.header = test.header;
        const csvio::Table table = csvio::parseTable(text, options);
        const FrameOutcome one = readWith(options, text, 1, false).outcome;
        ASSERT_EQ(one.cells.size(), 3U) << test.what;
        // Fatal, because the loops below index the frame by the table's rows.
        ASSERT_EQ(one.cells[0].size(), table.rows.size()) << test.what;
        // Parsed once more as a Frame, since the table holds doubles and asDouble gives the
        // frame's cells in that form, integer columns included.
        const Frame frame = csvio::parseFrame(text, options);
        for (std::size_t r = 0; r < table.rows.size(); ++r) {
            for (std::size_t c = 0; c < 3; ++c) {
                EXPECT_EQ(frame.column(c).asDouble(r), table.rows[r].at(c))
                    << test.what << " row " << r;
            }
        }
        // With the values settled against the table, the threaded reads need only match the
        // single-threaded one.
        for (const bool fromPath : {false, true}) {
            const FrameOutcome many = readWith(options, text, 4, fromPath).outcome;
            EXPECT_EQ(many.names, one.names) << test.what;
            EXPECT_EQ(many.types, one.types) << test.what;
            EXPECT_EQ(many.cells, one.cells) << test.what;
        }
    }
}

TEST(FrameSelection, ColumnKeyIsColumnRef) {
    static_assert(std::is_same_v<csvio::ColumnKey, csvio::ColumnRef>);
    // Both are copy-initialised from a literal, so the conversions from a string and from an int
    // have to be implicit. The lists of columns in these tests depend on that.
    const csvio::ColumnKey byName = "zip";
    const csvio::ColumnKey byIndex = 2;
    EXPECT_TRUE(byName.byName());
    EXPECT_EQ(byName.name(), "zip");
    EXPECT_FALSE(byIndex.byName());
    EXPECT_EQ(byIndex.index(), 2U);
    // A negative position is refused, not taken as a huge one.
    EXPECT_THROW(csvio::ColumnKey(-1), std::invalid_argument);
    ReadOptions options;
    // A std::size_t works as a key too. The cell 2 would be inferred as a number, so Text shows
    // that the key reached column 1.
    options.columnTypes = {{std::size_t{1}, ColumnType::Text}};
    EXPECT_EQ(csvio::parseFrame("1,2\n", options).column(1).type(), ColumnType::Text);
}

// Sets noMissing together with a list of markers and expects the flag to win: the cells count as
// ordinary contents, and only a field the record does not have remains missing.
TEST(FrameSelection, NoMissingTurnsEveryMarkerOff) {
    struct Case {
        const char* what;
        std::vector<std::string> missing;
    };
    const std::vector<Case> cases = {{"the default list", {}}, {"a list of markers", {"NA", ""}}};
    for (const Case& test : cases) {
        ReadOptions options;
        options.header = true;
        options.missing = test.missing;
        options.noMissing = true;
        // Column a holds 1, an empty cell and 4. With the empty cell an ordinary text, the column
        // can no longer be a number, hence Text with nothing missing. The last record ends before
        // c.
        const Frame frame = csvio::parseFrame("a,b,c\n1,NA,2\n,x,3\n4,y\n", options);
        EXPECT_EQ(frame.column("a").type(), ColumnType::Text) << test.what;
        EXPECT_EQ(frame.column("a").missingCount(), 0U) << test.what;
        EXPECT_EQ(frame.column("a").asText(1), "") << test.what;
        EXPECT_EQ(frame.column("b").asText(0), "NA") << test.what;
        EXPECT_TRUE(frame.column("c").isMissing(2)) << test.what;  // past a short record's end
        // A fixed Int64 column: the empty cell is a bad cell, not a missing one.
        options.columnTypes = {{"a", ColumnType::Int64}};
        std::vector<csvio::CellReport> reports;
        options.onBadCell = [&](const csvio::CellReport& report) { reports.push_back(report); };
        csvio::parseFrame("a,b\n1,x\n,y\n", options);
        ASSERT_EQ(reports.size(), 1U) << test.what;
        EXPECT_EQ(reports[0].line, 3) << test.what;
        EXPECT_EQ(reports[0].reason, csvio::CellReport::Reason::NotANumber) << test.what;
        // The numeric readers: a marker's cell is a bad cell.
        ReadOptions numbers;
        // The list is set here and not taken from the case, so this part is the same in both
        // passes.
        numbers.missing = {"NA"};
        numbers.noMissing = true;
        const csvio::Table table = csvio::parseTable("1,NA\n", numbers);
        EXPECT_EQ(table.badCells.missing, 0U) << test.what;
        EXPECT_EQ(table.badCells.notANumber, 1U) << test.what;
        EXPECT_EQ(csvio::parseMatrix("1,NA\n", numbers).badCells().notANumber, 1U) << test.what;
    }
}

}  // namespace

// Ranges whose first record lacks the first column selected (a short
// record has no place for it) size their columns by the cells the records
// have, and read as one thread does, however the input is cut.
TEST(FrameSelection, RangesStartingWithRecordsShortOfTheFirstColumnSelected) {
    // The text comes to about 103 KB, so ranges of 2048 bytes cut it into some fifty pieces and
    // ranges of 16384 into about seven.
    std::string text = "a,b,c,d\n";
    for (int r = 0; r < 6000; ++r) {
        text += std::to_string(r) + ",t" + std::to_string(r % 7) + "," + std::to_string(r * 3);
        // One record in five, beginning with the first, ends before d. That is the first column of
        // both selections, so a range can open with a record that lacks it while b is present.
        text += r % 5 == 0 ? "\n" : ",true\n";
    }
    const std::vector<std::vector<ColumnRef>> selections = {{"d", "b"}, {"d", "b", "a"}};
    for (const std::vector<ColumnRef>& columns : selections) {
        ReadOptions options;
        options.header = true;
        options.columns = columns;
        options.threads = 1;
        // Read before the range size is set, as the result that the cut reads have to match.
        const FrameOutcome one = outcomeOf(csvio::parseFrame(text, options));
        options.threads = 4;
        for (const std::size_t bytes : {2048, 4096, 16384}) {
            const csvio_test::FrameRangeBytes ranges(bytes);
            csvio_test::expectSameOutcome(
                outcomeOf(csvio::parseFrame(text, options)), one,
                std::to_string(columns.size()) + " columns, ranges of " + std::to_string(bytes));
        }
    }
}
