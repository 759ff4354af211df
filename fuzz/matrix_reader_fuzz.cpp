// The matrix readers and the options they brought (column selection, padded
// short records, whitespace-separated cells, the decimal comma, skipped lines)
// must agree with the reference on every input, on several threads with cuts
// every few bytes with themselves on one thread, and a matrix must equal the
// table of the same input wherever that table is rectangular.
// The first eight bytes choose the options; the rest is the text.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "TestingKnobs.h"
#include "csvio/MatrixReader.h"
#include "csvio/TableReader.h"
#include "reference_table_reader.h"
#include "table_outcome.h"
#include "test_support.h"

namespace {

using namespace csvio_test;

// Bytes 4 and 5 are not read by optionsOf; the entry point takes the thread count and the cut size
// from them.
constexpr std::size_t optionBytes = 8;
// One bit of byte 7 for each column, so this can be at most 8.
constexpr unsigned selectableColumns = 6;

// Bytes 0 to 3 as the table reader's fuzzer reads them, 6 and 7 for the
// rest (missing markers among them); contradicting options are among them,
// and both sides must refuse them.
csvio::ReadOptions optionsOf(const std::uint8_t* data) {
    static const char delimiters[] = {',', ';', '\t', '|', ' ', '.', '"', '#', '-'};
    static const char quotes[] = {'"', '\'', '\0', ','};
    static const char comments[] = {'#', '\0', '%', '"', ','};
    static const csvio::BadCell badCells[] = {csvio::BadCell::NaN, csvio::BadCell::Skip,
                                              csvio::BadCell::Fail};
    static const char* const names[] = {"1", "a", "x", "NA"};
    csvio::ReadOptions o;
    // The three arrays share characters on purpose: data[0] = 6 with data[1] = 0 makes the double
    // quote both delimiter and quote.
    o.delimiter = delimiters[data[0] % sizeof delimiters];
    o.quote = quotes[data[1] % sizeof quotes];
    o.comment = comments[data[2] % sizeof comments];
    const unsigned flags = data[3];
    o.header = (flags & 1) != 0;
    o.precision = (flags & 2) != 0 ? csvio::Precision::Single : csvio::Precision::Double;
    o.skipByteOrderMark = (flags & 4) == 0;
    o.carriageReturnEndsLine = (flags & 8) == 0;
    o.outOfRange = (flags & 16) != 0 ? csvio::OutOfRange::Saturate : csvio::OutOfRange::Fail;
    // The top three bits reach 7, so the remainder folds them onto the three policies: 7 % 3 = 1
    // is Skip.
    o.badCell = badCells[(flags >> 5) % 3];
    const unsigned more = data[6];
    o.whitespaceSeparated = (more & 1) != 0;
    o.decimalPoint = (more & 2) != 0 ? ',' : '.';
    o.padShortRecords = (more & 4) != 0;
    // Bits 3 and 4 give 0 to 3 lines, and bits 5 and 6 the kind of selection below. For example,
    // 104 skips (104 >> 3) & 3 = 1 line and selects by name, as (104 >> 5) & 3 = 3.
    o.skipLines = (more >> 3) & 3;
    // "-1" is also a number, so marker matching and number conversion meet on the same cell.
    if ((more & 128) != 0) {
        o.missing = {"NA", "-1", ""};
    }
    const unsigned selection = (more >> 5) & 3;  // none, indices, indices reversed, names
    // Columns stay empty when selection is 0, and also when the low six bits of data[7] are all
    // clear.
    for (unsigned column = 0; selection != 0 && column < selectableColumns; ++column) {
        if ((data[7] >> column & 1) == 0) {
            continue;
        }
        if (selection == 3) {
            // Six columns share four names, so a name can be asked for twice: data[7] = 17 sets
            // bits 0 and 4, and both give "1".
            o.columns.emplace_back(names[column % 4]);
        } else {
            o.columns.emplace_back(column);
        }
    }
    // Indices were added in ascending order, so reversing asks for columns against the file's
    // order: data[7] = 5 gives 2, 0 instead of 0, 2.
    if (selection == 2) {
        std::reverse(o.columns.begin(), o.columns.end());
    }
    o.threads = 1;
    return o;
}

// Comparisons with the reference pass Match::IgnoreMessage; those between two results of the
// library pass Match::Exact.
void agree(const TableOutcome& expected, const TableOutcome& got, Match match,
           const csvio::ReadOptions& options, const char* what) {
    const std::string account = difference(expected, got, match);
    if (!account.empty()) {
        std::fprintf(stderr, "%s\noptions: %s\n%s", what, describe(options).c_str(),
                     account.c_str());
        std::abort();
    }
}

// Decides whether the table can be held against the matrix of the same input. Any error rules it
// out, and so does a nonzero badCells[0] under Skip.
bool rectangular(const TableOutcome& table, const csvio::ReadOptions& options) {
    if (!table.error.type.empty() || table.badCells.size() != 3 || table.badCells[2] != 0 ||
        (options.badCell == csvio::BadCell::Skip && table.badCells[0] != 0)) {
        return false;
    }
    // A header sets the width even when the rows agree among themselves: three names over rows of
    // two cells is not rectangular. With no rows the check below holds, so a header alone passes.
    const std::size_t width = !table.header.empty() ? table.header.size()
                              : table.rows.empty()  ? 0
                                                    : table.rows[0].size();
    return std::all_of(table.rows.begin(), table.rows.end(),
                       [width](const auto& row) { return row.size() == width; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < optionBytes) {
        return 0;
    }
    // Made once and kept for the whole run; each input overwrites the same file.
    static const TempDir dir;
    static const std::string path = dir.file("input.csv");
    csvio::ReadOptions options = optionsOf(data);
    // Gives 2 to 8 threads and cuts of 1 to 64 bytes, so neither can be zero.
    const unsigned threads = 2 + data[4] % 7;
    const std::size_t cutBytes = 1 + data[5] % 64;
    const std::string text(reinterpret_cast<const char*>(data) + optionBytes, size - optionBytes);
    if (csvio_test::beginsAsCompressed(text)) {
        return 0;  // read as compressed by path, and not as the reference reads it
    }
    writeFile(path, text);

    // The same text goes in by path, from memory and through a stream. Each lambda takes its
    // options as a parameter, so captureTable can run it with different ones, and asTable gives
    // the matrices a form comparable with tables.
    const auto matrix = [&](const csvio::ReadOptions& o) {
        return asTable(csvio::readMatrix(path, o));
    };
    const auto parsedMatrix = [&](const csvio::ReadOptions& o) {
        return asTable(csvio::parseMatrix(text, o));
    };
    const auto streamedMatrix = [&](const csvio::ReadOptions& o) {
        // Built anew in each call, because reading uses a stream up.
        std::istringstream in(text);
        return asTable(csvio::readMatrix(in, o));
    };
    const auto table = [&](const csvio::ReadOptions& o) { return csvio::readTable(path, o); };

    // From here to the change of options.threads below, everything runs on one thread, as
    // optionsOf set it.
    const TableOutcome expected = captureTable(
        [&](const csvio::ReadOptions& o) { return reference::readMatrix(path, o); }, options);
    const TableOutcome one = captureTable(matrix, options);
    agree(expected, one, Match::IgnoreMessage, options, "readMatrix(path) against the reference");
    agree(expected, captureTable(parsedMatrix, options), Match::IgnoreMessage, options,
          "parseMatrix against the reference");
    agree(expected, captureTable(streamedMatrix, options), Match::IgnoreMessage, options,
          "readMatrix(stream) against the reference");
    // Kept, unlike the reference's table, because the rectangular check and the later run on
    // threads both compare against it.
    const TableOutcome oneTable = captureTable(table, options);
    agree(captureTable([&](const csvio::ReadOptions& o) { return reference::readTable(path, o); },
                       options),
          oneTable, Match::IgnoreMessage, options, "readTable(path) against the reference");
    if (rectangular(oneTable, options)) {
        agree(oneTable, one, Match::Exact, options, "readMatrix against a rectangular readTable");
    }

    options.threads = threads;
    // The cut size is shared state, so all threaded runs are captured between this call and the
    // reset, and compared only afterwards.
    csvio::detail::setChunkBytesForTesting(cutBytes);
    const TableOutcome several = captureTable(matrix, options);
    // Nobody listens in this run, so the one-thread outcome is stripped of its reports before the
    // two are compared below.
    const TableOutcome severalUnheard = captureTable(matrix, options, Listen::Not);
    const TableOutcome severalParsed = captureTable(parsedMatrix, options);
    const TableOutcome severalTable = captureTable(table, options);
    csvio::detail::setChunkBytesForTesting(0);
    // No read by path may follow this line.
    std::remove(path.c_str());
    agree(one, several, Match::Exact, options, "readMatrix(path), threads against one thread");
    agree(withoutReports(one), severalUnheard, Match::Exact, options,
          "readMatrix(path) with nobody listening, threads against one thread");
    // Compared with the reference because the one-thread parseMatrix outcome was not kept.
    agree(expected, severalParsed, Match::IgnoreMessage, options,
          "parseMatrix on threads against the reference");
    agree(oneTable, severalTable, Match::Exact, options,
          "readTable(path), threads against one thread");
    return 0;
}
