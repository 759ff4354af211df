// readMatrix and parseMatrix: the width rules, padded short records, and the
// matrix itself; column selection, the new cell and line options and the
// bad-cell counts through every reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "csvio/MatrixReader.h"
#include "csvio/TableReader.h"
#include "parallel_knobs.h"
#include "reference_table_reader.h"
#include "table_outcome.h"
#include "test_support.h"

namespace {

using namespace csvio_test;
using Kind = csvio::ReadError::Kind;
using Reason = csvio::CellReport::Reason;

// NaN is unequal to itself, so expected values that hold it are compared as bit patterns, through
// bitsOf and tableBits, and not with ==.
const double nan = std::numeric_limits<double>::quiet_NaN();

// Starts from the default options and lets the callback change them, so that constants and table
// rows can be const and still be built in one expression.
csvio::ReadOptions with(const std::function<void(csvio::ReadOptions&)>& change) {
    csvio::ReadOptions options;
    change(options);
    return options;
}

// Every way to read a matrix, each with one thread and with several on
// ranges of a few bytes; all must agree on everything.
std::vector<std::pair<std::string, TableOutcome>> everyMatrixRead(const std::string& text,
                                                                  csvio::ReadOptions options) {
    TempDir dir;
    const std::string path = dir.file("in.csv");
    writeFile(path, text);
    std::vector<std::pair<std::string, TableOutcome>> outcomes;
    // Two passes over the three readers give six outcomes, each labelled with its reader and
    // thread setting for the failure message.
    for (const unsigned threads : {1u, 3u}) {
        options.threads = threads;
        // A named object, so that it lives to the end of the loop body and covers all three reads.
        // An unnamed temporary would be gone before the first of them.
        const ChunkBytes cuts(threads == 1 ? 0 : 5);
        const std::string how = threads == 1 ? " on one thread" : " on threads";
        // The lambda reads with the options it is handed as o, not with the outer ones, and
        // asTable turns the matrix into the form the table outcomes are compared in.
        outcomes.emplace_back(
            "parseMatrix" + how,
            captureTable([&](const auto& o) { return asTable(csvio::parseMatrix(text, o)); },
                         options));
        outcomes.emplace_back(
            "readMatrix(path)" + how,
            captureTable([&](const auto& o) { return asTable(csvio::readMatrix(path, o)); },
                         options));
        outcomes.emplace_back("readMatrix(stream)" + how,
                              captureTable(
                                  [&](const auto& o) {
                                      // Built inside the lambda, so a call begins at the first
                                      // byte of the text; a stream shared between passes would
                                      // already be used up in the second one.
                                      std::istringstream in(text);
                                      return asTable(csvio::readMatrix(in, o));
                                  },
                                  options));
    }
    return outcomes;
}

// One input with what the readers must make of it. A case with an error set expects a ReadError,
// and its header and rows are then ignored; its reports are compared either way.
struct MatrixCase {
    const char* name;
    std::string text;
    csvio::ReadOptions options;
    std::vector<std::string> header;
    // One inner vector per record, in the order of the selected columns, with nan where a cell is
    // bad or missing.
    std::vector<std::vector<double>> rows;
    // Lines count from 1, columns and byte offsets from 0. The column is the one in the file, not
    // in the selection: ColumnsByName puts the x first in its row but reports column 2. A quoted
    // cell's offset is that of its opening quote.
    std::vector<ReportBits> reports;
    std::optional<Kind> error = std::nullopt;
    // Stays 0 for errors that belong to no line, such as an unknown column name.
    std::int64_t errorLine = 0;
    // Searched for as a substring, so a case that leaves it empty accepts whatever the message
    // says.
    std::string message = "";  // a part of what()
};

ReportBits missingAt(std::int64_t line, std::size_t column, std::uint64_t offset) {
    return {line, column, offset, "", Reason::Missing, bitsOf(nan)};
}

// A cell that is there but is no number. An empty cell belongs here too, unless the empty text is
// one of the missing markers.
ReportBits badAt(std::int64_t line, std::size_t column, std::uint64_t offset, std::string text) {
    return {line, column, offset, std::move(text), Reason::NotANumber, bitsOf(nan)};
}

// A cell whose text is one of the missing markers. It shares its reason with the padded cells, so
// both land in the same count, but it keeps its text and its own offset.
ReportBits markerAt(std::int64_t line, std::size_t column, std::uint64_t offset, std::string text) {
    return {line, column, offset, std::move(text), Reason::Missing, bitsOf(nan)};
}

const csvio::ReadOptions header = with([](auto& o) { o.header = true; });
// Markers of missing cells: a number among them too, an empty cell, never a quoted one.
const csvio::ReadOptions markers = with([](auto& o) { o.missing = {"NA", "-1", ""}; });
// Padding fills up short records only; a record longer than the width still fails with these
// options.
const csvio::ReadOptions padded = with([](auto& o) { o.padShortRecords = true; });

// clang-format off
const MatrixCase matrixCases[] = {
    {"FirstRecordSetsTheWidth", "1,2,3\n4,5,6\n", {}, {}, {{1, 2, 3}, {4, 5, 6}}, {}},
    {"HeaderSetsTheWidth", "a,b\n1,2\n3,4\n", header, {"a", "b"}, {{1, 2}, {3, 4}}, {}},
    {"LongRecordFails", "1,2\n3,4\n5,6,7\n", {}, {}, {}, {}, Kind::Width, 3,
     "line 3: 3 cells, expected 2 (from line 1)"},
    {"LongerThanTheHeaderFails", "#x\na,b\n1,2,3\n", header, {}, {}, {}, Kind::Width, 3,
     "3 cells, expected 2 (from line 2)"},
    {"ShortRecordFails", "1,2,3\n4,5\n", {}, {}, {}, {}, Kind::Width, 2,
     "2 cells, expected 3 (from line 1)"},
    {"CellsPastTheWidthAreNotConverted", "1,2\nx,4,y\n", {}, {}, {}, {badAt(2, 0, 4, "x")},
     Kind::Width, 2, "3 cells, expected 2"},
    {"ShortRecordPaddedWithNaN", "1,2,3\n4\n5,6,7\n", padded, {}, {{1, 2, 3}, {4, nan, nan}, {5, 6, 7}},
     {missingAt(2, 1, 7), missingAt(2, 2, 7)}},
    {"PaddedLongRecordStillFails", "1,2\n3,4,5\n", padded, {}, {}, {}, Kind::Width, 2,
     "3 cells, expected 2"},
    {"EmptyCellIsNotMissing", "1,2\n3,\n", padded, {}, {{1, 2}, {3, nan}}, {badAt(2, 1, 6, "")}},
    {"SkipHoldsNaN", "1,x,3\n", with([](auto& o) { o.badCell = csvio::BadCell::Skip; }), {},
     {{1, nan, 3}}, {badAt(1, 1, 2, "x")}},
    {"FailStops", "1,2\n3,x\n", with([](auto& o) { o.badCell = csvio::BadCell::Fail; }), {}, {},
     {badAt(2, 1, 6, "x")}, Kind::BadCell, 2, "\"x\" is not a number"},
    {"HeaderOnly", "a,b,c\n", header, {"a", "b", "c"}, {}, {}},
    {"EmptyInput", "", {}, {}, {}, {}},
    {"OnlyComments", "#1,2\n\n", {}, {}, {}, {}},
    {"ColumnsByIndex", "1,2,3\n4,5,6\n", with([](auto& o) { o.columns = {2, 0}; }), {},
     {{3, 1}, {6, 4}}, {}},
    {"ColumnsByName", "a,b,c\n1,2,x\n", with([](auto& o) { o.header = true; o.columns = {"c", "a"}; }),
     {"c", "a"}, {{nan, 1}}, {badAt(2, 2, 10, "x")}},
    {"UnselectedBadCellsUnseen", "1,x,3\n", with([](auto& o) { o.columns = {0, 2}; o.badCell = csvio::BadCell::Fail; }),
     {}, {{1, 3}}, {}},
    {"SelectedPastTheEndFails", "1,2,3\n4,5\n", with([](auto& o) { o.columns = {0, 2}; }), {}, {},
     {}, Kind::Width, 2, "2 cells"},
    {"SelectedPastTheEndPadded", "1,2,3\n4,5\n", with([](auto& o) { o.columns = {2, 0}; o.padShortRecords = true; }),
     {}, {{3, 1}, {nan, 4}}, {missingAt(2, 2, 9)}},
    {"UnknownNameFails", "a,b\n1,2\n", with([](auto& o) { o.header = true; o.columns = {"b", "price"}; }),
     {}, {}, {}, Kind::Column, 0, "\"price\""},
    {"NameAndIndexOfOneColumnFail", "a,b\n1,2\n", with([](auto& o) { o.header = true; o.columns = {"b", 1}; }),
     {}, {}, {}, Kind::Column, 0, "selected twice"},
    {"DecimalComma", "1,5;-2,25e1\n", with([](auto& o) { o.delimiter = ';'; o.decimalPoint = ','; }),
     {}, {{1.5, -22.5}}, {}},
    {"DecimalCommaMakesADotBad", "1.5;2\n", with([](auto& o) { o.delimiter = ';'; o.decimalPoint = ','; }),
     {}, {{nan, 2}}, {badAt(1, 0, 0, "1.5")}},
    {"SkipLines", "title \"x\n# not read,as,a,comment\n1,2\n", with([](auto& o) { o.skipLines = 2; }),
     {}, {{1, 2}}, {}},
    {"SkipLinesThenHeader", "\xEF\xBB\xBFmeta\nx,y\n1,2\n", with([](auto& o) { o.skipLines = 1; o.header = true; }),
     {"x", "y"}, {{1, 2}}, {}},
    {"SkipMoreLinesThanThereAre", "1,2\n", with([](auto& o) { o.skipLines = 5; }), {}, {}, {}},
    {"WhitespaceSeparated", "  1\t 2   3  \n\t\n4 5\t\t6\r\n", with([](auto& o) { o.whitespaceSeparated = true; }),
     {}, {{1, 2, 3}, {4, 5, 6}}, {}},
    {"MissingMarkersAreNaN", "1,NA,-1\n\"NA\",,2\n", markers, {}, {{1, nan, nan}, {nan, nan, 2}},
     {markerAt(1, 1, 2, "NA"), markerAt(1, 2, 5, "-1"), badAt(2, 0, 8, "NA"), markerAt(2, 1, 13, "")}},
    {"MissingMarkersDoNotFail", "1,NA\n", with([](auto& o) { o.missing = {"NA"}; o.badCell = csvio::BadCell::Fail; }),
     {}, {{1, nan}}, {markerAt(1, 1, 2, "NA")}},
    {"WithoutMarkersNAIsBad", "1,NA\n", {}, {}, {{1, nan}}, {badAt(1, 1, 2, "NA")}},
    {"MissingMarkersWhitespaceSeparated", "1 NA\n-1 2\n", with([](auto& o) { o.missing = {"NA", "-1"}; o.whitespaceSeparated = true; }),
     {}, {{1, nan}, {nan, 2}}, {markerAt(1, 1, 2, "NA"), markerAt(2, 0, 5, "-1")}},
    {"WhitespaceSeparatedQuoted", "\"a b\" c\n1 2\n", with([](auto& o) { o.whitespaceSeparated = true; o.header = true; }),
     {"a b", "c"}, {{1, 2}}, {}},
};
// clang-format on

class MatrixReaderCase : public ::testing::TestWithParam<MatrixCase> {};

// Holds six reads and the plain reference reader against one expected outcome; difference gives an
// empty string when two outcomes agree.
TEST_P(MatrixReaderCase, EveryReadGivesTheCase) {
    const MatrixCase& c = GetParam();
    TableOutcome expected;
    expected.reports = c.reports;
    if (c.error) {
        expected.error.type = "ReadError";
        expected.error.kind = *c.error;
        expected.error.line = c.errorLine;
    } else {
        expected.header = c.header;
        expected.rows = tableBits(c.rows);
        // Counts in the order not a number, out of range, missing, derived from the reports so
        // that a case can't contradict itself. MissingMarkersAreNaN has one bad cell and three
        // marked ones, which gives 1, 0, 3.
        expected.badCells.assign(3, 0);
        for (const ReportBits& report : c.reports) {
            ++expected.badCells[report.reason == Reason::NotANumber   ? 0
                                : report.reason == Reason::OutOfRange ? 1
                                                                      : 2];
        }
    }
    for (auto [how, got] : everyMatrixRead(c.text, c.options)) {
        expected.error.column = got.error.column;  // the cases tell no columns of errors
        EXPECT_EQ(difference(expected, got, Match::IgnoreMessage), "") << how;
        // The comparison above leaves the message out, so the wording is checked here, and only
        // the part the case gives.
        EXPECT_NE(got.error.what.find(c.message), std::string::npos)
            << how << ": " << got.error.what;
    }
    const TableOutcome reference =
        captureTable([&](const auto& o) { return reference::parseMatrix(c.text, o); }, c.options);
    // After the loop, expected still holds the error column copied from the last read, so the
    // reference is compared with that column and not with its own.
    EXPECT_EQ(difference(expected, reference, Match::IgnoreMessage), "") << "the reference";
}

// The case names become test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(MatrixReader, MatrixReaderCase, ::testing::ValuesIn(matrixCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MatrixReader, WidthErrorNamesTheLineTheCountsAndWhereTheWidthComesFrom) {
    std::string text;
    for (int line = 1; line < 1240; ++line) {
        text += "1,2,3,4,5,6,7,8\n";
    }
    text += "1,2,3,4,5,6,7,8,9\n";
    for (const unsigned threads : {1u, 4u}) {
        csvio::ReadOptions options;
        options.threads = threads;
        const ChunkBytes cuts(threads == 1 ? 0 : 100);
        try {
            csvio::parseMatrix(text, options);
            // Reached only when nothing was thrown; without it a read that accepts the long record
            // would pass unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const csvio::ReadError& e) {
            EXPECT_EQ(e.kind(), Kind::Width);
            EXPECT_EQ(e.line(), 1240);
            // Compares the whole message, not a part as the table of cases does, so a change in
            // its wording must be made here too.
            EXPECT_STREQ(e.what(), "csvio: <text>: line 1240: 9 cells, expected 8 (from line 1)");
        }
    }
}

TEST(MatrixReader, RowMajorBlockAndItsViews) {
    csvio::Matrix m =
        csvio::parseMatrix("a,b,c\n1,2,3\n4,5,6\n", with([](auto& o) { o.header = true; }));
    ASSERT_EQ(m.rows(), 2u);
    ASSERT_EQ(m.cols(), 3u);
    EXPECT_EQ(m.size(), 6u);
    EXPECT_EQ(m.header(), (std::vector<std::string>{"a", "b", "c"}));
    // Row r, column c is at r * 3 + c in the block, so m(1, 2) below is element 5, the value 6.
    EXPECT_EQ(std::vector<double>(m.data(), m.data() + 6), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(m(1, 2), 6);
    const csvio::Matrix::RowView row = m.row(1);
    EXPECT_EQ(row.size(), 3u);
    EXPECT_EQ(row[0], 4);
    EXPECT_EQ(std::vector<double>(row.begin(), row.end()), (std::vector<double>{4, 5, 6}));
    // Writes through the element access and reads back through data(), which shows that both reach
    // the same memory.
    m(0, 0) = 10;
    EXPECT_EQ(m.data()[0], 10);

    // Taken before the move, to tell afterwards whether the same block was handed on.
    const double* values = m.data();
    csvio::Matrix moved = std::move(m);
    EXPECT_EQ(moved.data(), values);  // a move takes the block, it copies nothing
    // Hands the block over to the caller: taken now holds it, and the matrix is left with no rows
    // and a null pointer.
    const csvio::Matrix::Values taken = moved.release();
    EXPECT_EQ(taken.get(), values);
    EXPECT_EQ(moved.rows(), 0u);
    EXPECT_EQ(moved.data(), nullptr);
}

TEST(MatrixReader, EqualsTheTableOnRectangularInputsBitForBit) {
    std::string text = "x,y,z\n";
    // Mixes decimal exponents, negative whole numbers and hexadecimal floats: i = 41 gives
    // "41.25e-3,-41,0x1.8p1". Each record has three cells, as a matrix needs one width throughout.
    for (int i = 0; i < 3000; ++i) {
        text += std::to_string(i) + ".25e-3," + std::to_string(-i) + ",0x1.8p" +
                std::to_string(i % 40) + "\n";
    }
    for (const unsigned threads : {1u, 4u}) {
        csvio::ReadOptions options;
        options.header = true;
        options.threads = threads;
        const ChunkBytes cuts(threads == 1 ? 0 : 1000);
        const csvio::Table table = csvio::parseTable(text, options);
        const csvio::Matrix matrix = csvio::parseMatrix(text, options);
        // Compares bits, so a last-digit difference between the two parsers or a changed sign of
        // zero would show.
        EXPECT_EQ(tableBits(asTable(matrix).rows), tableBits(table.rows));
        EXPECT_EQ(matrix.header(), table.header);
    }
}

// On several threads the block is made before every range is counted, for
// the rows per byte of the first ranges: files whose rows get shorter (more
// rows than expected: the block grows while the ranges are parsed), longer
// (fewer: it is trimmed), or come after a long comment give the rows of one
// thread, with the file's header and bad cells.
TEST(MatrixReader, RowsPerByteThatChangeAlongTheFileChangeNothing) {
    // Makes count records whose first cell has the given number of decimals. Numbering goes on
    // from the given start, so rows of joined blocks stay distinct and a row put in the wrong
    // place shows. The x adds one bad cell per record.
    const auto rows = [](int count, int digits, int from) {
        std::string text;
        for (int i = from; i < from + count; ++i) {
            const std::string pad(static_cast<std::size_t>(digits), '7');
            text += std::to_string(i) + "." + pad + "," + std::to_string(-i) + ",x\n";
        }
        return text;
    };
    // In the first case the opening record has 207 bytes and a later one such as "50.7,-50,x" has
    // 11 with its newline, so a row count judged by the start of the file falls far short. The
    // second case errs the other way.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"long rows, then short ones", rows(50, 200, 0) + rows(4000, 1, 50)},
        {"short rows, then long ones", rows(4000, 1, 0) + rows(200, 300, 4000)},
        {"a long comment, then rows", "# " + std::string(20000, 'c') + "\n" + rows(3000, 2, 0)},
        {"rows that grow in steps",
         rows(100, 400, 0) + rows(400, 40, 100) + rows(4000, 1, 500) + rows(30, 900, 4500)},
    };
    for (const auto& c : cases) {
        csvio::ReadOptions options;
        options.comment = '#';
        // Keeps the records whose x is no number, with NaN in the third column; the bad cells are
        // then counted and don't stop the read.
        options.badCell = csvio::BadCell::NaN;
        options.threads = 1;
        const TempDir dir;
        const std::string path = dir.file("rows.csv");
        writeFile(path, c.text);
        // The result on one thread is the yardstick for all the chunk sizes below.
        const csvio::Matrix one = csvio::readMatrix(path, options);
        // Guards against a comparison of two empty or nearly empty results, which would agree and
        // prove nothing.
        ASSERT_GT(one.rows(), 1000U) << c.name;
        // 64 bytes is less than one of the long records, and the comment line of 20003 bytes is
        // longer than even the largest of these sizes.
        for (const std::size_t chunk : {std::size_t{64}, std::size_t{1000}, std::size_t{20000}}) {
            const ChunkBytes cuts(chunk);
            options.threads = 6;
            const csvio::Matrix several = csvio::readMatrix(path, options);
            EXPECT_EQ(tableBits(asTable(several).rows), tableBits(asTable(one).rows))
                << c.name << ", chunks of " << chunk;
            // Each record adds exactly one such cell, so a range counted twice or left out changes
            // this number.
            EXPECT_EQ(several.badCells().notANumber, one.badCells().notANumber) << c.name;
        }
    }
}

// The selection, the header and the reports' columns agree through every
// table reader.
TEST(ColumnSelection, EveryTableReaderSelects) {
    TempDir dir;
    const std::string path = dir.file("in.csv");
    // The last record has no qty cell. The table readers fill it with NaN and report it without
    // padShortRecords, where the matrix readers would fail.
    const std::string text = "id,name,price,qty\n1,apple,0.5,x\n2,pear,0.25\n";
    writeFile(path, text);
    for (const bool byName : {false, true}) {
        csvio::ReadOptions options;
        options.header = true;
        // Both forms select the same columns in the same order, which isn't the order of the file,
        // so one expected outcome serves for both.
        if (byName) {
            options.columns = {"qty", "price"};
        } else {
            options.columns = {3, 2};
        }
        TableOutcome expected;
        expected.header = {"qty", "price"};
        expected.rows = tableBits({{nan, 0.5}, {nan, 0.25}});
        // Columns are those of the file, 3 for qty. The header line takes 18 bytes, which puts the
        // x at byte 30; the short record starts at byte 32 and ends at byte 43, where its missing
        // cell is reported.
        expected.reports = {badAt(2, 3, 30, "x"), missingAt(3, 3, 43)};
        expected.badCells = {1, 0, 1};
        const auto check = [&](const TableOutcome& got, const std::string& how) {
            EXPECT_EQ(difference(expected, got, Match::Exact), "") << how;
        };
        check(captureTable([&](const auto& o) { return csvio::readTable(path, o); }, options),
              "readTable(path)");
        check(captureTable([&](const auto& o) { return csvio::parseTable(text, o); }, options),
              "parseTable");
        check(captureTable(
                  [&](const auto& o) {
                      std::istringstream in(text);
                      return csvio::readTable(in, o);
                  },
                  options),
              "readTable(stream)");
        // The range reaches past the end of the 44-byte file, so it covers the whole file and must
        // give the same outcome as a whole read.
        check(captureTable([&](const auto& o) { return csvio::readRange(path, 0, 1000, o); },
                           options),
              "readRange");
        check(captureTable([&](const auto& o) { return reference::parseTable(text, o); }, options),
              "the reference");
        // A range past the header still knows the names.
        TableOutcome second = captureTable(
            [&](const auto& o) { return csvio::readRange(path, 31, 1000, o); }, options);
        // Byte 31 is the newline that ends the first data record, so only the pear record belongs
        // to the range. The names must still come from the header, which lies before it.
        EXPECT_EQ(second.rows, tableBits({{nan, 0.25}})) << describe(second);

        // forEachRow hands the header to a callback of its own, so the names are collected apart
        // and the outcome is compared field by field.
        std::vector<std::string> names;
        TableOutcome rows = captureRows(
            [&](const auto& o, const csvio::RowCallback& onRow) {
                csvio::forEachRow(
                    path, o, [&names](const std::vector<std::string>& n) { names = n; }, onRow);
            },
            options);
        EXPECT_EQ(names, expected.header);
        EXPECT_EQ(rows.rows, expected.rows);
        EXPECT_EQ(rows.reports, expected.reports);

        std::vector<std::vector<std::string>> records;
        std::vector<bool> missing;
        csvio::forEachRecord(path, options, [&](std::int64_t, const auto& cells) {
            // Copies the cells into strings, so that they can be compared after the callback has
            // returned.
            records.emplace_back(cells.begin(), cells.end());
            for (const std::string_view cell : cells) {
                // A missing cell has a null data pointer, an empty one doesn't. In the copied
                // strings both look like "", so the difference has to be noted here.
                missing.push_back(cell.data() == nullptr);
            }
            return true;
        });
        // The header arrives as the first record, with the selection applied to it as to the
        // others.
        EXPECT_EQ(records, (std::vector<std::vector<std::string>>{
                               {"qty", "price"}, {"x", "0.5"}, {"", "0.25"}}));
        // Two flags per record in the selected order; the fifth is the qty cell the last record
        // doesn't have.
        EXPECT_EQ(missing, (std::vector<bool>{false, false, false, false, true, false}));
    }
}

TEST(ColumnSelection, UnknownNamesAreErrorsThatNameThem) {
    TempDir dir;
    const std::string path = dir.file("in.csv");
    writeFile(path, "a,b\n1,2\n");
    csvio::ReadOptions options;
    options.header = true;
    // The first name exists, so the message has to pick out the one that doesn't.
    options.columns = {"a", "price"};
    // Runs one read and expects a column error that quotes the unknown name; how tells which
    // reader failed to give it.
    const auto expectUnknown = [](const std::function<void()>& read, const char* how) {
        try {
            read();
            ADD_FAILURE() << how << ": no error";
        } catch (const csvio::ReadError& e) {
            EXPECT_EQ(e.kind(), Kind::Column) << how;
            EXPECT_NE(std::string(e.what()).find("\"price\""), std::string::npos) << e.what();
        }
    };
    const auto noRows = [](std::int64_t, const std::vector<double>&) { return true; };
    for (const unsigned threads : {1u, 4u}) {
        options.threads = threads;
        // Two bytes is less than the four of the header line, so the names can't be found within a
        // single range of that size.
        const ChunkBytes cuts(threads == 1 ? 0 : 2);
        expectUnknown([&] { csvio::readTable(path, options); }, "readTable");
        expectUnknown([&] { csvio::parseTable("a,b\n1,2\n", options); }, "parseTable");
        // Bytes 4 to 8 hold just the data record, so the error must come from a header outside the
        // range.
        expectUnknown([&] { csvio::readRange(path, 4, 8, options); }, "readRange");
        expectUnknown([&] { csvio::forEachRow(path, options, noRows); }, "forEachRow");
        expectUnknown([&] { csvio::readMatrix(path, options); }, "readMatrix");
        expectUnknown(
            [&] {
                std::istringstream in("a,b\n1,2\n");
                csvio::readMatrix(in, options);
            },
            "readMatrix(stream)");
        expectUnknown(
            [&] {
                csvio::forEachRecord(path, options, [](std::int64_t, const auto&) { return true; });
            },
            "forEachRecord");
    }
}

// Options that contradict each other are refused by the matrix readers and
// by forEachRecord, as by the table readers.
TEST(MatrixReader, InvalidOptions) {
    // Each entry breaks one rule, with the rest left at the defaults, where the comma is the
    // delimiter.
    const csvio::ReadOptions invalid[] = {
        with([](auto& o) { o.comment = ','; }),
        with([](auto& o) { o.comment = '"'; }),
        with([](auto& o) { o.decimalPoint = ','; }),
        with([](auto& o) { o.decimalPoint = ';'; }),
        with([](auto& o) {
            // A tab separates cells in this mode, so it can't be the quote as well.
            o.whitespaceSeparated = true;
            o.quote = '\t';
        }),
        with([](auto& o) { o.columns = {"a"}; }),
        with([](auto& o) {
            // A column selected twice by index shows in the options alone and is an invalid
            // argument. A name and an index for one column need the header to be told apart, so
            // NameAndIndexOfOneColumnFail expects a ReadError.
            o.columns = {0, 0};
        }),
    };
    for (const csvio::ReadOptions& options : invalid) {
        std::istringstream in("1,2\n");
        EXPECT_THROW(csvio::parseMatrix("1,2\n", options), std::invalid_argument)
            << describe(options);
        EXPECT_THROW(csvio::readMatrix(in, options), std::invalid_argument) << describe(options);
        EXPECT_THROW(
            csvio::forEachRecord(in, options, [](std::int64_t, const auto&) { return true; }),
            std::invalid_argument)
            << describe(options);
    }
    // A negative index is refused when the reference is made, before there are options or a read.
    EXPECT_THROW(csvio::ColumnRef(-1), std::invalid_argument);
}

// A wrong delimiter makes every cell bad: the count shows it without a callback.
TEST(BadCellCounts, AWrongDelimiterShowsWithoutACallback) {
    const std::string text = "1;2;3\n4;5;6\n";
    const csvio::Table table = csvio::parseTable(text);
    // Split at commas, each line is a single cell such as "1;2;3", so there is one bad cell per
    // line and not three.
    EXPECT_EQ(table.badCells.notANumber, 2u);
    EXPECT_EQ(table.badCells.total(), 2u);
    const csvio::Matrix matrix = csvio::parseMatrix(text);
    EXPECT_EQ(matrix.badCells().notANumber, 2u);
    csvio::ReadOptions semicolons;
    semicolons.delimiter = ';';
    EXPECT_EQ(csvio::parseTable(text, semicolons).badCells.total(), 0u);
    // Saturate changes the value a too large number gets, but the cell is still counted.
    semicolons.outOfRange = csvio::OutOfRange::Saturate;
    // The record has cells 0 to 2, so column 5 is missing from it and counts as such.
    semicolons.columns = {0, 5};
    const csvio::Table counted = csvio::parseTable("1e999;x;2\n", semicolons);
    EXPECT_EQ(counted.badCells.outOfRange, 1u);
    EXPECT_EQ(counted.badCells.notANumber, 0u);  // the x is not selected
    EXPECT_EQ(counted.badCells.missing, 1u);
}

}  // namespace
