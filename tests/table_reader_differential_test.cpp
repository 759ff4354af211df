// Generated inputs read by the engine and by the reference under every
// combination of precision, bad-cell and range policy; then the same inputs
// read on several threads with cuts every few bytes, and as the ranges of
// random partitions of the file, against the whole file on one thread.
//
// CSVIO_DIFFERENTIAL_SCALE=<n> multiplies the number of inputs (the slow run).
// A failing input is kept in a fresh folder under the temporary folder and
// its path printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "compression_support.h"
#include "csvio/TableReader.h"
#include "parallel_knobs.h"
#include "reference_table_reader.h"
#include "table_outcome.h"
#include "test_support.h"

namespace {

using namespace csvio_test;
using namespace std::string_literals;

// atoi gives 0 for text that is not a number, so an unset variable, 0, a negative value and plain
// words all mean 1. A value of 20 turns the 800 inputs of the first test into 16000.
int scale() {
    const char* text = std::getenv("CSVIO_DIFFERENTIAL_SCALE");
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 1;
}

// Both generators leave precision, badCell, outOfRange and threads at their defaults; the tests
// set those in a copy of the options, so one input can serve several policies.
struct Input {
    std::string text;
    csvio::ReadOptions options;
};

// The inputs follow from the seed and the order of the draws, so a draw added or moved changes the
// inputs after it. The standard fixes the engine's numbers but not how the distributions use them,
// so another standard library may generate other inputs from the same seed. text() sets the
// members that record(), separator() and cell() read, so it has to run before them.
class InputGenerator {
public:
    explicit InputGenerator(std::uint64_t seed) : random_(seed) {}

    // Options first, then bytes written mostly with the options' own
    // delimiter, quote and comment (and sometimes with others).
    Input next(int maxLines = 10) {
        Input input;
        csvio::ReadOptions& o = input.options;
        o.delimiter = oneOf(delimiters);
        // Nested chances: 1 in 5 inputs have no quote, 1 in 8 of the rest use the single quote (1
        // in 10 overall), and the remaining 7 in 10 use the double quote.
        o.quote = chance(5) ? '\0' : chance(8) ? '\'' : '"';
        o.comment = chance(5) ? '\0' : chance(6) ? '%' : '#';
        o.header = chance(4);
        o.skipByteOrderMark = !chance(6);
        o.carriageReturnEndsLine = !chance(6);
        o.whitespaceSeparated = chance(8) && o.quote != ' ' && o.comment != ' ';
        const bool commaFree = o.delimiter != ',' && o.quote != ',' && o.comment != ',';
        // A decimal comma is chosen only when the comma has no other role. Cells separated by
        // blanks then always get it, other inputs 1 time in 6; in every other case the point
        // stays.
        o.decimalPoint = commaFree && (o.whitespaceSeparated || chance(6)) ? ',' : '.';
        o.skipLines = chance(8) ? static_cast<std::uint64_t>(pick(1, 3)) : 0;
        o.padShortRecords = chance(2);
        if (chance(6)) {
            // The marker "-1" would also parse as a number and "" matches a cell with nothing in
            // it, so the markers compete with the reader's other ways of treating a cell.
            o.missing = {"NA", "-1", ""};
        }
        if (chance(5)) {
            o.columns = selection(o.header);
        }
        // Comes last because text() reads the delimiter, quote, comment, blank and decimal
        // settings chosen above.
        input.text = text(o, maxLines);
        return input;
    }

    // The same with every record of one cell count, as a matrix wants.
    Input nextRectangular(int maxLines = 10) {
        // Fixes the count for this one input, 1 to 5 cells a record, and puts -1 back so that
        // later calls of next() vary again. The result is only likely to be rectangular: a stray
        // quote or a foreign delimiter can still merge or split cells, which is why the tests
        // check the table that was read.
        cellsAfterFirst_ = pick(0, 4);
        Input input = next(maxLines);
        cellsAfterFirst_ = -1;
        return input;
    }

    // A few distinct columns, in any order; sometimes by name (those the
    // generator's headers rarely have, and "1", which they may).
    std::vector<csvio::ColumnRef> selection(bool header) {
        // Draws 1 to 3 candidates and drops a repeated one, so the list can be shorter than count
        // but never empty. Indices run to 6 while record() writes at most six cells, so a
        // selection can reach past the end of a record.
        std::vector<csvio::ColumnRef> columns;
        std::vector<int> taken;
        const int count = pick(1, 3);
        for (int i = 0; i < count; ++i) {
            const int column = pick(0, 6);
            if (std::find(taken.begin(), taken.end(), column) != taken.end()) {
                continue;
            }
            taken.push_back(column);
            // Names are used only with a header to look them up in. taken tracks the drawn
            // indices, not the names, so the same name can come up twice.
            if (header && chance(4)) {
                columns.emplace_back(chance(2) ? "1" : "NA");
            } else {
                columns.emplace_back(column);
            }
        }
        return columns;
    }

private:
    static constexpr char delimiters[] = {',', ';', '\t', '|', ' '};

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    // True once in oneIn draws on average; pick includes both of its bounds, so chance(1) would
    // always be true.
    bool chance(int oneIn) { return pick(1, oneIn) == 1; }
    template <typename T, std::size_t n>
    T oneOf(const T (&items)[n]) {
        // The upper bound is n - 1 because pick can return it.
        return items[pick(0, static_cast<int>(n) - 1)];
    }

    std::string text(const csvio::ReadOptions& o, int maxLines) {
        // One input in ten is written with a delimiter drawn afresh, which may happen to be the
        // right one; otherwise the reader meets text whose separators it was not told about.
        delimiter_ = chance(10) ? oneOf(delimiters) : o.delimiter;
        blanks_ = o.whitespaceSeparated;
        decimalComma_ = o.decimalPoint == ',';
        // Options without a quote still get text with double quotes in it, and likewise '#' where
        // there is no comment character, so the reader has to take them as ordinary bytes.
        quote_ = o.quote != '\0' ? o.quote : '"';
        const char comment = o.comment != '\0' ? o.comment : '#';
        std::string bytes;
        // Drawn apart from skipByteOrderMark, so a mark occurs both with the option on and with it
        // off.
        if (chance(5)) {
            bytes += "\xEF\xBB\xBF";
        }
        const int lines = pick(0, maxLines);
        for (int i = 0; i < lines; ++i) {
            // Five of the sixteen outcomes are oddities; the other eleven are plain records.
            switch (pick(0, 15)) {
                case 0:
                    // The s suffix matters: a char plus a string literal would be pointer
                    // arithmetic. With '#', the double quote and the comma this writes #x",1 and,
                    // half the time, one more quote, so a comment line can hold an unbalanced
                    // quote.
                    bytes += comment + "x"s + quote_ + delimiter_ + "1" + (chance(2) ? "\"" : "");
                    break;
                case 1: bytes += comment; break;
                case 2: break;  // an empty line
                // A line of one space, or a byte order mark in the middle of the text, where it is
                // not at the start of the input.
                case 3: bytes += chance(2) ? " " : "\xEF\xBB\xBF"; break;
                case 4: bytes += "\r" + record(); break;  // a CR that ends no line
                default: bytes += record();
            }
            bytes += lineEnd();
        }
        // The empty check is needed because zero lines without a mark leave nothing to pop.
        if (chance(3) && !bytes.empty()) {
            bytes.pop_back();  // no final line feed, or a CR without its LF
        }
        if (chance(12)) {
            // With a comma and the double quote this adds ,"1, then a line feed and 2. Where the
            // options have no quote the same bytes are plain text.
            bytes +=
                std::string(1, delimiter_) + quote_ + "1" + delimiter_ + "\n2";  // never closed
        }
        return bytes;
    }

    std::string lineEnd() {
        // Three draws in twenty give an unusual ending. A lone CR puts no line feed before the
        // next record, and two line feeds add an empty line. The rest use CRLF one time in three
        // and LF otherwise.
        switch (pick(0, 19)) {
            case 0: return "\r\r\n";
            case 1: return "\r";
            case 2: return "\n\n";
            default: return chance(3) ? "\r\n" : "\n";
        }
    }

    std::string record() {
        // Blanks before the first cell and after the last are written only when blanks separate
        // cells, each one time in three, so the reader meets runs that have no cell on one side.
        std::string bytes = blanks_ && chance(3) ? separator() : "";
        bytes += cell();
        // One cell is already written, so a record has 1 to 6 cells, or one more than
        // cellsAfterFirst_ when that is set.
        const int cells = cellsAfterFirst_ >= 0 ? cellsAfterFirst_ : pick(0, 5);
        for (int i = 0; i < cells; ++i) {
            bytes += separator() + cell();
        }
        if (blanks_ && chance(3)) {
            bytes += separator();
        }
        return bytes;
    }

    // A delimiter, or a run of spaces and tabs when they separate cells.
    std::string separator() {
        // Even where blanks separate cells, one separator in eight is the single delimiter
        // character, which may be a comma or another non-blank.
        if (!blanks_ || chance(8)) {
            return std::string(1, delimiter_);
        }
        std::string run;
        for (int i = pick(1, 3); i > 0; --i) {
            run += chance(3) ? '\t' : ' ';
        }
        return run;
    }

    std::string cell() {
        const std::string content = atom();
        // One cell in five is quoted and one in ten has a quote after its content, as in 7"1; the
        // rest stand as atom() made them.
        switch (pick(0, 9)) {
            case 0:
            case 1: {
                std::string quoted(1, quote_);
                // A quote inside is doubled, so a"b becomes "a""b". One quoted cell in three also
                // gets an extra, which may bring a delimiter, a line break or another quote into
                // the cell.
                for (const char c : content + (chance(3) ? extra() : "")) {
                    quoted += c;
                    if (c == quote_) {
                        quoted += c;
                    }
                }
                quoted += quote_;
                if (chance(6)) {
                    // Text after the closing quote: the cell "7" becomes "7"5 or "7"x" and so no
                    // longer ends at its quote.
                    quoted += chance(2) ? "5" : "x"s + quote_;
                }
                return quoted;
            }
            case 2: return content + quote_ + "1";
            default: return content;
        }
    }

    // What a quoted cell may hold besides a number.
    std::string extra() {
        // The line breaks make one record span several lines of the file, which tests the line
        // numbers of what follows; the one with '#' puts a comment character at the start of such
        // a line.
        switch (pick(0, 5)) {
            case 0: return std::string(1, delimiter_);
            case 1: return "\n";
            case 2: return "\r\n";
            case 3: return std::string(1, quote_);
            case 4: return "\n#";
            default: return "\r";
        }
    }

    std::string format(const char* pattern, double value) {
        char text[64];
        std::snprintf(text, sizeof text, pattern, value);
        return text;
    }

    std::string atom() {
        std::string text = plainAtom();
        // With a decimal comma three cells in four are rewritten, 0.1 to 0,1 for example; the
        // fourth keeps its point and so tests text in the wrong notation.
        if (decimalComma_ && !chance(4)) {
            std::replace(text.begin(), text.end(), '.', ',');
        }
        return text;
    }

    // One atom in ten comes from the out-of-range list, two from the specials, one is an integer
    // and six are random numbers. Among the specials, 16777217 is 2^24 + 1, the first whole number
    // a float cannot hold. The one with a NUL needs its s suffix, since a plain literal would end
    // at the NUL; the octal escape takes three digits, so the 2 after it is a character of its
    // own.
    std::string plainAtom() {
        // clang-format off
        static const std::string specials[] = {
            "", " ", "NA", "abc", "nan", "-nan(12)", "NaN(x_1)", "inf", "-Infinity", "+.5", ".",
            "-", "1e", "1e+", "0x", "0x1.8p3", "-0X.8P1", "3.5abc", " 7 ", "\t-2", "1 2", "\v5\f",
            "1,5", "16777217", "0.1", "-0", "1\0002"s, "#1", "4.9e-324", "1e-310", "1e-40",
            "1.17549435e-38", "2.2250738585072011e-308", "1e-45", "3.4028235e38",
            "1." + std::string(40, '0') + "1"};
        // Some are out of range only in single precision: 1e39 is above float's largest value,
        // about 3.4e38, and 1e-300 is below its smallest, yet both fit a double. Others, such as
        // 1e309 and 1e-400, fit neither.
        static const std::string outOfRange[] = {
            "1e39", "-1e39", "1e-50", "-1e-46", "3.40282357e38", "0x1p128", "1e309", "-1e400",
            "1e-400", "-2e-324", "0x1p-1080", "0x1p1024", "1e-300"};
        // clang-format on
        switch (pick(0, 9)) {
            case 0: return oneOf(outOfRange);
            case 1:
            case 2: return oneOf(specials);
            case 3: return std::to_string(pick(-100000, 100000));
            default: break;
        }
        // Half within float's range, half across double's.
        const double exponent = chance(2) ? 90 : 740;
        // Drawing the exponent evenly makes small and large magnitudes equally likely. e^90 is
        // about 1.2e39, a little past float's largest value. Exponents above about 709.8 overflow
        // a double to infinity, and the cell is then written as inf.
        const double magnitude =
            std::exp(std::uniform_real_distribution<double>(-exponent, exponent)(random_));
        const double value = chance(2) ? -magnitude : magnitude;
        // Seventeen digits restore a double exactly and nine a float; %a writes hexadecimal, and
        // %.3e gives short text whose value is a rounded one.
        switch (pick(0, 3)) {
            case 0: return format("%.17g", value);
            case 1: return format("%.9g", value);
            case 2: return format("%a", value);
            default: return format("%.3e", value);
        }
    }

    std::mt19937_64 random_;
    // This and the next three members are set anew by text() for each input, so these defaults
    // never reach a generated cell.
    char delimiter_ = ',';
    char quote_ = '"';
    bool blanks_ = false;
    bool decimalComma_ = false;
    int cellsAfterFirst_ = -1;  // a record's cells after its first; -1: any count
};

// The tests either loop over these three arrays, which gives 2 * 3 * 2 = 12 policies, or index
// them with drawn numbers. A value added to an array has to widen those draws as well.
constexpr csvio::Precision precisions[] = {csvio::Precision::Double, csvio::Precision::Single};
constexpr csvio::BadCell badCells[] = {csvio::BadCell::NaN, csvio::BadCell::Skip,
                                       csvio::BadCell::Fail};
constexpr csvio::OutOfRange ranges[] = {csvio::OutOfRange::Fail, csvio::OutOfRange::Saturate};

// Failures are counted, and the first few told with their input kept.
class Failures {
public:
    // The outcome to trust as expected goes first, as the printed account names the two sides by
    // position. Returns true when they agree.
    bool check(const TableOutcome& expected, const TableOutcome& got, Match match,
               const Input& input, const csvio::ReadOptions& options, const std::string& what) {
        const std::string account = difference(expected, got, match);
        if (account.empty()) {
            return true;
        }
        // The count goes up before the test, so failures 1 to 3 are told in full and later ones
        // only counted. ADD_FAILURE does not leave the test, so the remaining comparisons still
        // run.
        if (++count_ <= 3) {
            ADD_FAILURE() << what << "\ninput " << escaped(input.text) << "\nkept as "
                          << keepFailingInput(input.text) << "\noptions: " << describe(options)
                          << '\n'
                          << account;
        }
        return false;
    }
    // The tests ask this once per input, so the comparisons left for the current input are still
    // made after the third failure.
    bool tooMany() const { return count_ >= 3; }

private:
    int count_ = 0;
};

// The returned callable has the shape captureTable wants. It holds a reference, so the text has to
// outlive it; the same goes for the path or text given to the adapters that follow.
auto fromText(const std::string& text) {
    return [&text](const csvio::ReadOptions& o) { return csvio::parseTable(text, o); };
}
auto fromPath(const std::string& path) {
    return [&path](const csvio::ReadOptions& o) { return csvio::readTable(path, o); };
}
// Builds a new stream on each call, so every read begins at the first byte.
auto fromStream(const std::string& text) {
    return [&text](const csvio::ReadOptions& o) {
        std::istringstream in(text);
        return csvio::readTable(in, o);
    };
}
// The two-argument shape that captureRows wants: the options and the row callback it has prepared.
auto rowsFromPath(const std::string& path) {
    return [&path](const csvio::ReadOptions& o, const csvio::RowCallback& onRow) {
        csvio::forEachRow(path, o, onRow);
    };
}

// At scale 1 this makes 800 inputs * 12 policies * 4 entry points = 38400 comparisons, each
// against the reference run with the same options.
TEST(TableReaderDifferential, AgreesWithTheReferenceUnderEveryPolicy) {
    TempDir dir;
    const std::string path = dir.file("generated.csv");
    InputGenerator generator(20261222);
    Failures failures;
    for (int i = 0; i < 800 * scale() && !failures.tooMany(); ++i) {
        const Input input = generator.next();
        // The same path is written over for each input; the reads by path below depend on it
        // holding the current text.
        writeFile(path, input.text);
        for (const auto precision : precisions) {
            for (const auto badCell : badCells) {
                for (const auto range : ranges) {
                    csvio::ReadOptions options = input.options;
                    options.precision = precision;
                    options.badCell = badCell;
                    options.outOfRange = range;
                    // One expected table serves the text, the path and the stream, since the three
                    // have to agree in everything except messages and the path named in an error.
                    const TableOutcome expected = captureTable(
                        [&](const csvio::ReadOptions& o) {
                            return reference::parseTable(input.text, o);
                        },
                        options);
                    // Captured apart from the table, because only captureRows records each row's
                    // line and how the reports fall between the rows.
                    const TableOutcome expectedRows = captureRows(
                        [&](const csvio::ReadOptions& o, const csvio::RowCallback& onRow) {
                            reference::forEachRow(path, o, onRow);
                        },
                        options);
                    const Match m = Match::IgnoreMessage;
                    failures.check(expected, captureTable(fromText(input.text), options), m, input,
                                   options, "parseTable");
                    failures.check(expected, captureTable(fromPath(path), options), m, input,
                                   options, "readTable(path)");
                    failures.check(expected, captureTable(fromStream(input.text), options), m,
                                   input, options, "readTable(stream)");
                    failures.check(expectedRows, captureRows(rowsFromPath(path), options), m, input,
                                   options, "forEachRow(path)");
                }
            }
        }
    }
}

// Works in two steps: the engine on one thread is compared with the reference, then the engine on
// several threads with its own one-thread outcome. The second step can demand an exact match,
// messages and paths included, which the reference's own wording rules out.
TEST(TableReaderDifferential, ThreadsAndCutsChangeNothing) {
    TempDir dir;
    const std::string path = dir.file("generated.csv");
    InputGenerator generator(20261223);
    std::mt19937_64 random(7);
    const auto pick = [&random](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    Failures failures;
    for (int i = 0; i < 150 * scale() && !failures.tooMany(); ++i) {
        // One input in four may have up to 60 lines, the others up to 12, so that some are long
        // enough to be divided many times.
        const Input input = generator.next(pick(0, 3) == 0 ? 60 : 12);
        writeFile(path, input.text);
        for (int policy = 0; policy < 3; ++policy) {
            csvio::ReadOptions options = input.options;
            // Three drawn policies per input stand in for the full set of twelve, which the
            // previous test already covers.
            options.precision = precisions[pick(0, 1)];
            options.badCell = badCells[pick(0, 2)];
            options.outOfRange = ranges[pick(0, 1)];
            options.threads = 1;
            const TableOutcome table = captureTable(fromPath(path), options);
            // Text gets its own baseline: an error may name a different path for a text than for a
            // file, and the comparisons below are exact.
            const TableOutcome text = captureTable(fromText(input.text), options);
            const TableOutcome rows = captureRows(rowsFromPath(path), options);
            // Between 1 and one more than the number of rows. With 5 rows a stop of 6 is never
            // reached and the read runs to its end; with no rows the stop is 1.
            const auto stop =
                static_cast<std::size_t>(pick(1, 1 + static_cast<int>(rows.rows.size())));
            const TableOutcome someRows = captureRows(rowsFromPath(path), options, stop);
            const TableOutcome expected = captureTable(
                [&](const csvio::ReadOptions& o) { return reference::readTable(path, o); },
                options);
            failures.check(expected, table, Match::IgnoreMessage, input, options,
                           "readTable(path) on one thread against the reference");
            const TableOutcome expectedSomeRows = captureRows(
                [&](const csvio::ReadOptions& o, const csvio::RowCallback& onRow) {
                    reference::forEachRow(path, o, onRow);
                },
                options, stop);
            failures.check(expectedSomeRows, someRows, Match::IgnoreMessage, input, options,
                           "forEachRow(path) stopping after " + std::to_string(stop) +
                               " rows on one thread against the reference");

            // cuts and held are named objects, so they live until the end of the trial and span
            // all of its reads; an unnamed temporary would be destroyed before the first one.
            for (int trial = 0; trial < 4; ++trial) {
                options.threads = static_cast<unsigned>(pick(2, 8));
                const int bytes = pick(1, 64);
                const ChunkBytes cuts(static_cast<std::size_t>(bytes));
                // Ranges whose reports overflow are parsed again on the calling thread.
                const int reportBytes = trial % 2 == 0 ? 0 : pick(1, 400);
                const ReportBytes held(static_cast<std::size_t>(reportBytes));
                // Carries the drawn settings into the failure message, since describe shows the
                // options but not the cut size or the bytes of reports.
                const std::string how = ", " + std::to_string(options.threads) +
                                        " threads, cuts every " + std::to_string(bytes) + " bytes" +
                                        (reportBytes != 0 ? ", " + std::to_string(reportBytes) +
                                                                " bytes of reports held"
                                                          : "") +
                                        ", against one thread";
                failures.check(table, captureTable(fromPath(path), options), Match::Exact, input,
                               options, "readTable(path)" + how);
                failures.check(text, captureTable(fromText(input.text), options), Match::Exact,
                               input, options, "parseTable" + how);
                // The expected side drops its reports but keeps its bad-cell counts, so a reader
                // that builds no reports must still count the bad cells.
                failures.check(withoutReports(table),
                               captureTable(fromPath(path), options, Listen::Not), Match::Exact,
                               input, options, "readTable(path) with nobody listening" + how);
                failures.check(rows, captureRows(rowsFromPath(path), options), Match::Exact, input,
                               options, "forEachRow(path)" + how);
                failures.check(
                    someRows, captureRows(rowsFromPath(path), options, stop), Match::Exact, input,
                    options,
                    "forEachRow(path) stopping after " + std::to_string(stop) + " rows" + how);
            }
        }
    }
}

std::int64_t lineOf(const std::string& bytes, std::uint64_t offset) {
    // An offset past the end counts as the end, which keeps the iterator inside the string.
    const auto end =
        bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(offset, bytes.size()));
    return 1 + std::count(bytes.begin(), end, '\n');
}

// Splits the file at random offsets, reads each range alone, checks it against the reference and
// joins the parts. The joined outcome must equal the read of the whole file, so a record lost or
// read twice at a boundary shows up as a difference.
TEST(TableReaderDifferential, RangesOfAnyPartitionJoinToTheWholeFile) {
    TempDir dir;
    const std::string path = dir.file("generated.csv");
    InputGenerator generator(20261224);
    std::mt19937_64 random(11);
    const auto pick = [&random](std::uint64_t low, std::uint64_t high) {
        return std::uniform_int_distribution<std::uint64_t>(low, high)(random);
    };
    Failures failures;
    for (int i = 0; i < 400 * scale() && !failures.tooMany(); ++i) {
        const Input input = generator.next(pick(0, 3) == 0 ? 40 : 12);
        writeFile(path, input.text);
        const std::uint64_t size = input.text.size();
        csvio::ReadOptions options = input.options;
        options.precision = precisions[pick(0, 1)];
        options.badCell = badCells[pick(0, 2)];
        options.outOfRange = ranges[pick(0, 1)];
        options.threads = pick(0, 1) == 0 ? 1 : static_cast<unsigned>(pick(2, 8));
        const ChunkBytes cuts(static_cast<std::size_t>(pick(1, 64)));
        const TableOutcome whole = captureTable(fromPath(path), options);
        failures.check(
            captureTable([&](const csvio::ReadOptions& o) { return reference::readTable(path, o); },
                         options),
            whole, Match::IgnoreMessage, input, options, "readTable(path) against the reference");

        for (int partition = 0; partition < 4; ++partition) {
            // The fixed ends make the ranges cover the whole file. Cuts may fall inside a record,
            // a quoted cell or a CRLF, and may repeat: size 10 with cuts 4 and 4 gives [0, 4), [4,
            // 4) and [4, 10), so empty ranges are tried too.
            std::vector<std::uint64_t> bounds = {0, size};
            // An empty input allows at most one cut, which splits it into two empty ranges.
            const std::uint64_t cutCount = pick(0, std::min<std::uint64_t>(8, size + 1));
            for (std::uint64_t c = 0; c < cutCount; ++c) {
                bounds.push_back(pick(0, size));
            }
            // The cuts were appended after both ends; neighbours form ranges only once they are in
            // order.
            std::sort(bounds.begin(), bounds.end());
            std::string ranges = "ranges";
            TableOutcome joined;
            for (std::size_t r = 0; r + 1 < bounds.size(); ++r) {
                const std::uint64_t begin = bounds[r];
                const std::uint64_t end = bounds[r + 1];
                ranges += " [" + std::to_string(begin) + ", " + std::to_string(end) + ")";
                // Wraps either reader, the engine's or the reference's, so both get the same
                // bounds and options.
                const auto readRange = [&](const auto& read) {
                    return captureTable(
                        [&](const csvio::ReadOptions& o) { return read(path, begin, end, o); },
                        options);
                };
                const TableOutcome part = readRange(
                    [](const std::string& p, std::uint64_t b, std::uint64_t e,
                       const csvio::ReadOptions& o) { return csvio::readRange(p, b, e, o); });
                failures.check(readRange([](const std::string& p, std::uint64_t b, std::uint64_t e,
                                            const csvio::ReadOptions& o) {
                                   return reference::readRange(p, b, e, o);
                               }),
                               part, Match::IgnoreMessage, input, options,
                               "readRange(" + std::to_string(begin) + ", " + std::to_string(end) +
                                   ") against the reference");
                // Back to the whole file's lines: a range counts from its begin's line.
                const std::int64_t shift = lineOf(input.text, begin) - 1;
                // Only one range may deliver the header; a second would mean that two ranges both
                // took the header record as theirs.
                if (!part.header.empty()) {
                    if (!joined.header.empty()) {
                        ADD_FAILURE() << "two ranges have a header: " << ranges;
                    }
                    joined.header = part.header;
                }
                joined.rows.insert(joined.rows.end(), part.rows.begin(), part.rows.end());
                // The first good part brings three counts, and resize fills the new ones with zero
                // before the sums. A failed part has none and empties joined.badCells, which
                // matches an outcome with an error.
                joined.badCells.resize(part.badCells.size());
                for (std::size_t k = 0; k < part.badCells.size(); ++k) {
                    joined.badCells[k] += part.badCells[k];
                }
                for (ReportBits report : part.reports) {
                    report.line += shift;
                    joined.reports.push_back(report);
                }
                // The whole read ends at its first error, so later ranges are not read. Header,
                // rows and counts are dropped, as captureTable leaves them empty after an error,
                // while the reports that came before it stay. Other error types carry no line,
                // hence the shift only for a ReadError.
                if (!part.error.type.empty()) {
                    joined.error = part.error;
                    joined.error.line += part.error.type == "ReadError" ? shift : 0;
                    joined.header.clear();  // no partial table
                    joined.rows.clear();
                    joined.badCells.clear();
                    break;
                }
            }
            // The message is not compared, since the text of a joined error still comes from the
            // range's own read.
            failures.check(whole, joined, Match::IgnoreMessage, input, options,
                           ranges + " joined, against the whole file");
        }
    }
}

// The plain file and the same text compressed, in one piece or several
// (members or frames end to end), read through the same path: the outcome,
// messages included, is the plain file's, whatever the thread count and the
// decompression's block size, and so is every range's.
TEST(TableReaderDifferential, CompressedFilesReadAsTheirText) {
    TempDir dir;
    const std::string path = dir.file("generated.data");
    InputGenerator generator(20261225);
    std::mt19937_64 random(13);
    const auto pick = [&random](std::uint64_t low, std::uint64_t high) {
        return std::uniform_int_distribution<std::uint64_t>(low, high)(random);
    };
    Failures failures;
    // The generator is not seeded again between codecs, so the second codec meets new inputs.
    for (const TestCodec codec : {TestCodec::Gzip, TestCodec::Zstd}) {
        if (!testCodecBuilt(codec)) {
            continue;
        }
        for (int i = 0; i < 150 * scale() && !failures.tooMany(); ++i) {
            const Input input = generator.next(pick(0, 3) == 0 ? 40 : 12);
            const std::uint64_t size = input.text.size();
            csvio::ReadOptions options = input.options;
            options.precision = precisions[pick(0, 1)];
            options.badCell = badCells[pick(0, 2)];
            options.outOfRange = ranges[pick(0, 1)];
            options.threads = 1;
            std::vector<std::uint64_t> bounds;
            // Up to 3 cuts give 1 to 4 pieces. Equal cuts, or a cut at either end, make an empty
            // piece.
            for (std::uint64_t c = pick(0, 3); c > 0; --c) {
                bounds.push_back(pick(0, size));
            }
            std::sort(bounds.begin(), bounds.end());
            // The plain text is read three ways before the compressed bytes replace it under the
            // same name; the order matters, as the baselines have to be taken while the file is
            // still plain. Using one name also lets an error's path match exactly.
            writeFile(path, input.text);
            const TableOutcome table = captureTable(fromPath(path), options);
            const TableOutcome rows = captureRows(rowsFromPath(path), options);
            const std::uint64_t begin = pick(0, size);
            // May lie one byte past the text, so a range whose end exceeds the size is tried as
            // well.
            const std::uint64_t end = pick(begin, size + 1);
            // Used twice: the callable names the file by its path, so the second run reads the
            // compressed bytes with the same bounds, which count bytes of the text and not of the
            // compressed file.
            const auto readRange = [&](const csvio::ReadOptions& o) {
                return csvio::readRange(path, begin, end, o);
            };
            const TableOutcome range = captureTable(readRange, options);

            writeFile(path, compressedInPieces(codec, input.text, bounds));
            // Changes only the copy in options; the one-thread baselines are already captured.
            options.threads = static_cast<unsigned>(pick(0, 8));
            const ChunkBytes cuts(static_cast<std::size_t>(pick(1, 64)));
            const DecompressionBlockBytes blocks(static_cast<std::size_t>(pick(1, 64)));
            const WholeGzipLimit whole(pick(0, 1));  // a gzip table whole, or in blocks
            const std::string how = std::string(", ") + nameOf(codec) + " in " +
                                    std::to_string(bounds.size() + 1) + " pieces, " +
                                    std::to_string(options.threads) + " threads";
            failures.check(table, captureTable(fromPath(path), options), Match::Exact, input,
                           options, "readTable(path)" + how);
            failures.check(rows, captureRows(rowsFromPath(path), options), Match::Exact, input,
                           options, "forEachRow(path)" + how);
            failures.check(
                range, captureTable(readRange, options), Match::Exact, input, options,
                "readRange(" + std::to_string(begin) + ", " + std::to_string(end) + ")" + how);
        }
    }
}

}  // namespace

namespace {

// Turning the matrix into a table lets captureTable and difference serve matrices too. An error
// thrown by the parse passes through asTable's caller and is recorded as usual.
auto matrixFromText(const std::string& text) {
    return [&text](const csvio::ReadOptions& o) { return asTable(csvio::parseMatrix(text, o)); };
}
auto matrixFromPath(const std::string& path) {
    return [&path](const csvio::ReadOptions& o) { return asTable(csvio::readMatrix(path, o)); };
}
auto matrixFromStream(const std::string& text) {
    return [&text](const csvio::ReadOptions& o) {
        std::istringstream in(text);
        return asTable(csvio::readMatrix(in, o));
    };
}

// A table that a matrix must equal: no error, every row as long as the
// first, and nothing that a table and a matrix read differently (a bad cell
// under Skip, a missing cell).
bool rectangular(const TableOutcome& table, const csvio::ReadOptions& options) {
    // badCells must be known to hold its counts before positions 2 and 0 are read, so the
    // emptiness test stands before them.
    if (!table.error.type.empty() || table.badCells.empty() || table.badCells[2] != 0 ||
        (options.badCell == csvio::BadCell::Skip && table.badCells[0] != 0)) {
        return false;
    }
    // The header decides the width when there is one; otherwise the first row does. A table with
    // no rows passes, whatever its header.
    const std::size_t width = !table.header.empty() ? table.header.size()
                              : table.rows.empty()  ? 0
                                                    : table.rows[0].size();
    return std::all_of(table.rows.begin(), table.rows.end(),
                       [width](const auto& row) { return row.size() == width; });
}

// Compares parseMatrix and both readMatrix forms with the reference under six policies, then with
// the engine's own table reader. Precision stays at its default here.
TEST(MatrixReaderDifferential, AgreesWithTheReferenceAndWithReadTable) {
    TempDir dir;
    const std::string path = dir.file("generated.csv");
    InputGenerator generator(20261225);
    Failures failures;
    for (int i = 0; i < 600 * scale() && !failures.tooMany(); ++i) {
        // Every second input gets records of varying length, so the handling of a wrong width is
        // tested as well as the plain success.
        const Input input = i % 2 == 0 ? generator.nextRectangular() : generator.next();
        writeFile(path, input.text);
        for (const auto badCell : badCells) {
            for (const auto range : ranges) {
                csvio::ReadOptions options = input.options;
                options.badCell = badCell;
                options.outOfRange = range;
                const TableOutcome expected = captureTable(
                    [&](const csvio::ReadOptions& o) {
                        return reference::parseMatrix(input.text, o);
                    },
                    options);
                const Match m = Match::IgnoreMessage;
                failures.check(expected, captureTable(matrixFromText(input.text), options), m,
                               input, options, "parseMatrix");
                failures.check(expected, captureTable(matrixFromPath(path), options), m, input,
                               options, "readMatrix(path)");
                failures.check(expected, captureTable(matrixFromStream(input.text), options), m,
                               input, options, "readMatrix(stream)");
                const TableOutcome table = captureTable(fromText(input.text), options);
                // A table may have rows of unequal length where a matrix cannot, so the two
                // readers are compared only on inputs whose table already has a matrix's shape.
                // Both read the same text, so the match can be exact.
                if (rectangular(table, options)) {
                    failures.check(table, captureTable(matrixFromText(input.text), options),
                                   Match::Exact, input, options,
                                   "parseMatrix against parseTable on a rectangular input");
                }
            }
        }
    }
}

// The baseline is the engine on one thread, and each input has one drawn policy. This test checks
// only that threads and cuts make no difference; agreement with the reference is the previous
// test's part.
TEST(MatrixReaderDifferential, ThreadsAndCutsChangeNothing) {
    TempDir dir;
    const std::string path = dir.file("generated.csv");
    InputGenerator generator(20261226);
    std::mt19937_64 random(13);
    const auto pick = [&random](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    Failures failures;
    for (int i = 0; i < 200 * scale() && !failures.tooMany(); ++i) {
        const int lines = pick(0, 3) == 0 ? 60 : 12;
        // Three inputs in four are rectangular, so most reads get past the width check; the fourth
        // kind tests that threads report the same error as one thread does.
        const Input input = i % 4 != 0 ? generator.nextRectangular(lines) : generator.next(lines);
        writeFile(path, input.text);
        csvio::ReadOptions options = input.options;
        options.precision = precisions[pick(0, 1)];
        options.badCell = badCells[pick(0, 2)];
        options.outOfRange = ranges[pick(0, 1)];
        options.threads = 1;
        const TableOutcome one = captureTable(matrixFromPath(path), options);
        const TableOutcome text = captureTable(matrixFromText(input.text), options);
        // Even trials pass 0 for the held bytes, odd ones 1 to 400, so both settings meet each
        // input.
        for (int trial = 0; trial < 4; ++trial) {
            options.threads = static_cast<unsigned>(pick(2, 8));
            const int bytes = pick(1, 64);
            const ChunkBytes cuts(static_cast<std::size_t>(bytes));
            const int reportBytes = trial % 2 == 0 ? 0 : pick(1, 400);
            const ReportBytes held(static_cast<std::size_t>(reportBytes));
            const std::string how = ", " + std::to_string(options.threads) +
                                    " threads, cuts every " + std::to_string(bytes) +
                                    " bytes, against one thread";
            failures.check(one, captureTable(matrixFromPath(path), options), Match::Exact, input,
                           options, "readMatrix(path)" + how);
            failures.check(text, captureTable(matrixFromText(input.text), options), Match::Exact,
                           input, options, "parseMatrix" + how);
            // Dropping the reports from the baseline leaves the table, the counts and the error,
            // all of which must match even with no callback set.
            failures.check(withoutReports(one),
                           captureTable(matrixFromPath(path), options, Listen::Not), Match::Exact,
                           input, options, "readMatrix(path) with nobody listening" + how);
        }
    }
}

// Records of plain numbers, which the reader takes in one pass per record,
// with now and then a cell that needs more (quoted, empty, bad, out of
// range, past the scan's digits), a short or long record, a comment or an
// empty line: the pass gives such a record up without a trace, and the
// general walk reads it from its start. Hundreds of lines, so that streams
// cut records at their reads' ends.
class PlainNumbersGenerator {
public:
    explicit PlainNumbersGenerator(std::uint64_t seed) : random_(seed) {}

    Input next() {
        Input input;
        csvio::ReadOptions& o = input.options;
        o.delimiter = chance(4) ? ';' : ',';
        o.header = chance(5);
        o.comment = chance(3) ? '#' : '\0';
        o.carriageReturnEndsLine = !chance(8);
        o.padShortRecords = chance(3);
        // One width for the whole input, so most records agree and the input reads as a table of
        // equal rows.
        const int width = pick(1, 12);
        const std::string lineEnd = chance(3) ? "\r\n" : "\n";
        // With 1 odd cell in 25, about 39 in 100 records of 12 cells hold at least one; with 1 in
        // 400, about 3 in 100. The first mixes the two ways of reading closely, the second leaves
        // long runs of plain records.
        const int oddOneIn = chance(3) ? 400 : 25;
        std::string& text = input.text;
        for (int line = pick(1, 400); line > 0; --line) {
            if (chance(80)) {
                // Adds either this text or an empty line. Where the options have no comment
                // character, #1,2 is an ordinary record with a bad first cell or a single bad
                // cell, depending on the delimiter.
                text += chance(2) ? "#1,2" : "";  // a comment where there are any
            } else {
                // One record in forty draws its own count, from a single cell up to two more than
                // the width; the draw may also hit the width itself.
                const int cells = chance(40) ? pick(1, width + 2) : width;
                for (int cell = 0; cell < cells; ++cell) {
                    text += cell != 0 ? std::string(1, o.delimiter) : "";
                    text += chance(oddOneIn) ? oddCell() : number();
                }
            }
            text += lineEnd;
        }
        if (chance(4)) {
            // Safe on any input, because at least one line is written and each ends with a line
            // ending. After CRLF only the LF goes.
            text.pop_back();  // no final line feed, or a CR without its LF
        }
        return input;
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool chance(int oneIn) { return pick(1, oneIn) == 1; }
    double uniform(double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random_);
    }

    static std::string format(const char* pattern, double value) {
        char text[64];
        std::snprintf(text, sizeof text, pattern, value);
        return text;
    }

    std::string number() {
        // Seven forms, equally likely. The 64-bit integers reach 2^62, 19 digits, well past 2^53,
        // up to which a double holds every whole number. The last form spans about 8e-40 to 1.2e39
        // and so leaves float's normal range at both ends.
        switch (pick(0, 6)) {
            case 0: return std::to_string(pick(0, 999));
            case 1: return std::to_string(pick(-10000000, 10000000));
            case 2: return format("%.17g", uniform(0, 1));  // mantissas past 2^53 too
            case 3: return format("%.6f", uniform(-1000, 1000));
            case 4: return format("%.3e", uniform(-1e9, 1e9));
            case 5:
                return std::to_string(std::uniform_int_distribution<std::int64_t>(
                    -(std::int64_t{1} << 62), std::int64_t{1} << 62)(random_));
            default: return format("%.9g", std::exp(uniform(-90, 90)));
        }
    }

    std::string oddCell() {
        // Cells that differ from a plain decimal number in one respect each. 9007199254740993 is
        // 2^53 + 1, halfway between two doubles, so it tests rounding: ties go to even, which
        // gives 9007199254740992. 1e39 and 1e-50 are out of range in single precision only. The
        // quoted 1,5 and 1;5 hold one delimiter or the other, whichever the input uses.
        static const std::string cells[] = {"",        " 5",
                                            "5 ",      "\"7\"",
                                            "\"1,5\"", "\"1;5\"",
                                            "NA",      "1e400",
                                            "1e-400",  "1e39",
                                            "1e-50",   "0x10",
                                            "+3",      "-",
                                            ".",       "1e",
                                            "1.5x",    "\r5",
                                            "inf",     "-nan",
                                            "#5",      "12345678901234567890123",
                                            "0.1e-2",  "9007199254740993",
                                            "1\"2",    "5\r",
                                            "5\r6"};
        // The size is taken from the array, so cells can be added to the list without a change
        // here.
        return cells[pick(0, static_cast<int>(std::size(cells)) - 1)];
    }

    std::mt19937_64 random_;
};

// Runs each input through the text, stream, row and matrix readers on the default thread count,
// then by path on several threads. The expected outcomes all come from the reference, so messages
// are left out of each comparison.
TEST(TableReaderDifferential, RecordsOfPlainNumbersAgreeWithTheReference) {
    TempDir dir;
    const std::string path = dir.file("generated.csv");
    PlainNumbersGenerator generator(20261227);
    std::mt19937_64 random(17);
    const auto pick = [&random](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    Failures failures;
    for (int i = 0; i < 120 * scale() && !failures.tooMany(); ++i) {
        const Input input = generator.next();
        writeFile(path, input.text);
        csvio::ReadOptions options = input.options;
        options.precision = precisions[pick(0, 1)];
        options.badCell = badCells[pick(0, 2)];
        options.outOfRange = ranges[pick(0, 1)];
        const Match m = Match::IgnoreMessage;
        // Kept for the whole iteration: the text, the stream and the threaded read of the file are
        // all held against this one table.
        const TableOutcome table = captureTable(
            [&](const csvio::ReadOptions& o) { return reference::parseTable(input.text, o); },
            options);
        failures.check(table, captureTable(fromText(input.text), options), m, input, options,
                       "parseTable");
        failures.check(table, captureTable(fromStream(input.text), options), m, input, options,
                       "readTable(stream)");
        const TableOutcome rows = captureRows(
            [&](const csvio::ReadOptions& o, const csvio::RowCallback& onRow) {
                reference::forEachRow(path, o, onRow);
            },
            options);
        failures.check(rows, captureRows(rowsFromPath(path), options), m, input, options,
                       "forEachRow(path)");
        const TableOutcome matrix = captureTable(
            [&](const csvio::ReadOptions& o) { return reference::parseMatrix(input.text, o); },
            options);
        failures.check(matrix, captureTable(matrixFromText(input.text), options), m, input, options,
                       "parseMatrix");
        failures.check(matrix, captureTable(matrixFromStream(input.text), options), m, input,
                       options, "readMatrix(stream)");
        // Set only now, so the reads above ran with the generator's options. Cuts of up to 256
        // bytes are wide enough to hold several short records, while small ones fall inside a
        // single number.
        options.threads = static_cast<unsigned>(pick(2, 8));
        const ChunkBytes cuts(static_cast<std::size_t>(pick(1, 256)));
        failures.check(table, captureTable(fromPath(path), options), m, input, options,
                       "readTable(path) on threads");
        failures.check(matrix, captureTable(matrixFromPath(path), options), m, input, options,
                       "readMatrix(path) on threads");
    }
}

}  // namespace
