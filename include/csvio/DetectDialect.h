#pragma once
// Dialect detection: the delimiter, quote, comment and header of a file found
// from a sample of it, with the runner-up and why it lost.
//
// Candidates
// - Delimiters `,` tab `;` `|`; space and `:` only when none of these gives
//   two or more columns, and not in one column of timestamps (every cell
//   below the first a timestamp or missing), whose spaces and colons are
//   theirs. Quote `"` or none; comment `#` or none. A quote or
//   comment that the sample never holds is not tried apart (`"` and no
//   comment are then taken), nor is a delimiter the sample never holds.
//
// Sample
// - The first 1000 records, at most 1 MiB; for a file larger than that, also
//   up to 100 records at each of ten points spread over the rest of the file,
//   each from the start of a line. Each candidate splits the sample with
//   forEachRecord, so records are split exactly as the readers split them. A
//   quote still open where a cut sample ends is the cut, not a failure.
//
// Score, in order
// 1. no unterminated quote;
// 2. consistent: the table's width is the fewest cells that 95% of the
//    records have at most, and at least half of the records have exactly
//    that many (records may leave their last cells off: `a,b,c,d`, `1,2`,
//    `3,4,5,6` is four columns); then two or more columns before one;
// 3. more records of that width;
// 4. more columns (that width);
// 5. fewer text-only columns;
// 6. the candidate order: delimiters as listed, then `"` before none, `#`
//    before none.
// A delimiter that only appears inside quoted cells never wins, nor does a
// comma that only appears as the decimal comma of numbers in a file that
// semicolons or tabs split into two or more columns. Reading without quotes
// (or without comments) is only chosen where reading with them fails or is
// inconsistent. One column is what any delimiter absent from the file
// gives: it wins only where no candidate gives more.
// The runner-up is the best candidate with another delimiter (or, when only
// one delimiter is left, the best other one), so that a quote that changes
// nothing is not reported as a tie.
//
// Cells
// - A cell is what readFrame's inference makes of it alone (Frame.h):
//   missing (a default marker: "" NA N/A n/a #N/A NULL null None), Bool
//   (true True TRUE false False FALSE), Int64 or Double, Date (a calendar
//   date), Timestamp, or Text (hex, "007" and integers past int64 too).
//   classifyCell tells the same kinds.
//
// Preamble
// - Up to ten records before the table with fewer cells than its width, no
//   number, date or boolean, and one cell or under half the width filled (a
//   title, `Report: sales 2024`), then at most one record under half filled
//   (`506,13,,,,`) above a record that is a header over fuller rows: their
//   lines are options.skipLines, and their text ends the explanation.
//
// Header, from the first record past the preamble
// - Yes when it has a text cell in a column whose other cells are numbers,
//   dates or booleans, or a quoted cell above unquoted numbers ("2019" over
//   31); else, where such columns exist, yes when more of them
//   have an integer over decimals (years over figures) than a number over
//   numbers otherwise. When every column is text: no if a first-record value
//   also appears further down its column; else yes unless the first record
//   holds a number, a date or a boolean, and yes even then when its cells are
//   all present and distinct over rows with missing or repeated cells.
//
// Numbers and text
// - decimalPoint ',' when the delimiter is not a comma and the sample holds
//   numbers written with a decimal comma (`1,5`) and none with a point.
// - validUtf8 and firstInvalidLine tell whether the sample is UTF-8; when it
//   is not, likelyEncoding (and options.encoding) is Windows-1252 where its
//   printable bytes of 0x80-0x9F appear, else Latin-1.
// - growColumns when there is no header and the first row is narrower than
//   the table.
//
// Hints
// - Hints that no reader takes together (the delimiter hint equal to the
//   quote hint, a comment hint equal to either, a line feed) throw
//   std::invalid_argument; a delimiter or comment hint of `"` leaves quotes
//   off.
//
// Readers do not detect by themselves: detectedOptions(path) fills a
// ReadOptions from the file, and every reader takes it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ReadOptions.h"

namespace csvio {

/// How a cell reads, its quotes removed: what detection and the `csvio`
/// command tell apart, as readFrame's inference tells it (Frame.h).
enum class CellKind {
    Empty,    ///< missing: one of readFrame's default markers ("" NA N/A ...)
    Number,   ///< an Int64 or a Double to inference (not hex, not "007")
    Date,     ///< a Date or a Timestamp
    Boolean,  ///< true True TRUE false False FALSE
    Text,     ///< anything else (white space alone too)
};

/// The kind of a cell's text: the type readFrame infers for a column of
/// that one cell, Empty when it is missing.
CellKind classifyCell(std::string_view cell) noexcept;

/// One candidate dialect and how it scored on the sample.
struct DialectCandidate {
    char delimiter = ',';
    char quote = '"';    ///< '\0': none
    char comment = '#';  ///< '\0': none
    bool unterminatedQuote = false;
    std::size_t records = 0;  ///< records in the sample
    /// The table's width: the fewest cells that 95% of the records have at
    /// most (records may leave their last cells off).
    std::size_t columns = 0;
    std::size_t matchingRecords = 0;  ///< records with exactly that many cells
    std::size_t textColumns = 0;      ///< of those columns, the ones holding no number
    std::size_t recordsWithin = 0;    ///< records with no more cells than `columns`
    /// The delimiter only appears inside quoted cells, or a comma only as a
    /// decimal comma: the candidate cannot win.
    bool excluded = false;
    /// At least 95% of the records have no more cells than `columns`, and at
    /// least half of them exactly that many.
    bool consistent() const noexcept;
};

/// Why the runner-up lost: the first score in which it did worse.
enum class LossReason {
    None,               ///< there is no runner-up
    UnterminatedQuote,  ///< it ends inside a quoted cell
    Excluded,           ///< see DialectCandidate::excluded
    Inconsistent,       ///< see DialectCandidate::consistent
    FewerRecords,       ///< fewer records with the common cell count
    FewerColumns,       ///< fewer columns
    MoreTextColumns,    ///< more text-only columns
    CandidateOrder,     ///< the same score, later in the candidate order: a tie
};

struct DetectedDialect {
    /// What was found: delimiter, quote, comment, header, skipLines and
    /// decimalPoint (the dialect's fields).
    Dialect dialect;
    /// The same, with the encoding and growColumns as found; the rest as the
    /// defaults.
    ReadOptions options;
    DialectCandidate winner;
    /// Meaningful when `lost` is not LossReason::None.
    DialectCandidate runnerUp;
    LossReason lost = LossReason::None;
    /// The runner-up scored the same as the winner: the guess is the
    /// candidate order's, and said so.
    bool tie = false;
    /// Why the runner-up lost, as a sentence ("';' gives 1 column, ',' 3."),
    /// then the lines skipped before the table with their text.
    std::string explanation;
    /// False when detectDialect(path) read an input that cannot be read a
    /// second time (a pipe, a FIFO, a terminal, a character device): the
    /// bytes of the sample are gone, so a reader of the same path misses
    /// them. `explanation` then says so too. readFrameDetected (ReadDetected.h)
    /// detects and reads such an input in one go.
    bool rereadable = true;
    /// The sample's bytes are valid UTF-8 (ASCII included).
    bool validUtf8 = true;
    /// The line of the first byte that is not, from 1, within the first MiB;
    /// 0 when it is valid or the byte lies further on.
    std::uint64_t firstInvalidLine = 0;
    /// UTF-8 when valid; else Windows-1252 where bytes 0x80-0x9F that are
    /// its printable characters appear, else Latin-1. options.encoding too.
    Encoding likelyEncoding = Encoding::Utf8;
};

/// What detection takes as given: only candidates with these are tried, so
/// that the rest (the header too) is found under them.
struct DialectHints {
    std::optional<char> delimiter;
    std::optional<char> quote;    ///< '\0': none
    std::optional<char> comment;  ///< '\0': none
};

/// Detects the dialect of the file from a sample of it. Throws ReadError when
/// the file cannot be read. An input that cannot be read twice is consumed
/// as far as the sample goes: see DetectedDialect::rereadable.
DetectedDialect detectDialect(const std::string& path, const DialectHints& hints = {});
/// A string literal is a path, as for readTable.
DetectedDialect detectDialect(const char* path, const DialectHints& hints = {});

/// Detects the dialect of a text held in memory.
DetectedDialect parseDialect(std::string_view text, const DialectHints& hints = {});
/// Deprecated: the same as parseDialect(text, hints), kept for the callers
/// that passed a text as a std::string_view.
DetectedDialect detectDialect(std::string_view text, const DialectHints& hints = {});

/// `base` with the delimiter, quote, comment, header, skipLines, decimalPoint,
/// encoding and growColumns detected in the file:
/// the options that make any reader read it as detected.
ReadOptions detectedOptions(const std::string& path, ReadOptions base = {});
/// `base` with what `found` found, as above.
ReadOptions detectedOptions(const DetectedDialect& found, ReadOptions base = {});

/// A delimiter, quote or comment byte as a person reads it: `,`, `tab`,
/// `space`, `none` for '\0'.
std::string describeByte(char byte);

}  // namespace csvio
