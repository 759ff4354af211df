#pragma once
// Dialect detection: the delimiter, quote, comment and header of a file found
// from a sample of it, with the runner-up and why it lost.
//
// Candidates
// - Delimiters `,` tab `;` `|`; space and `:` only when none of these gives
//   two or more columns. Quote `"` or none; comment `#` or none. A quote or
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
// 2. at least 95% of the records have the most common cell count;
//    then two or more columns before one;
// 3. more records with that count;
// 4. more columns (that count);
// 5. fewer text-only columns;
// 6. the candidate order: delimiters as listed, then `"` before none, `#`
//    before none.
// A delimiter that only appears inside quoted cells never wins, nor does a
// comma that only appears as the decimal comma of numbers in a file that
// semicolons split into two or more columns. Reading without quotes (or
// without comments) is only chosen where reading with them fails or is
// inconsistent. One column is what any delimiter absent from the file
// gives: it wins only where no candidate gives more.
// The runner-up is the best candidate with another delimiter (or, when only
// one delimiter is left, the best other one), so that a quote that changes
// nothing is not reported as a tie.
//
// Header
// - Yes when the first record has a text cell in a column whose other cells
//   are numbers, dates or booleans. When no column holds such cells below its
//   first record (every column is text): yes unless a first-record value also
//   appears further down its column, or the first record holds a number.
//
// Readers do not detect by themselves: detectedOptions(path) fills a
// ReadOptions from the file, and every reader takes it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ReadOptions.h"

namespace csvio {

/// How a cell reads, its quotes removed: what detection and the `csvio`
/// command tell apart.
enum class CellKind {
    Empty,    ///< nothing but white space
    Number,   ///< a number as the readers convert it (see TableReader.h)
    Date,     ///< YYYY-MM-DD, optionally followed by a time of day
    Boolean,  ///< true or false, in any case
    Text,     ///< anything else
};

/// The kind of a cell's text.
CellKind classifyCell(std::string_view cell) noexcept;

/// One candidate dialect and how it scored on the sample.
struct DialectCandidate {
    char delimiter = ',';
    char quote = '"';    ///< '\0': none
    char comment = '#';  ///< '\0': none
    bool unterminatedQuote = false;
    std::size_t records = 0;          ///< records in the sample
    std::size_t columns = 0;          ///< the most common cell count
    std::size_t matchingRecords = 0;  ///< records with that count
    std::size_t textColumns = 0;      ///< of those columns, the ones holding no number
    /// The delimiter only appears inside quoted cells, or a comma only as a
    /// decimal comma: the candidate cannot win.
    bool excluded = false;
    /// At least 95% of the records have the most common cell count.
    bool consistent() const noexcept;
};

/// Why the runner-up lost: the first score in which it did worse.
enum class LossReason {
    None,               ///< there is no runner-up
    UnterminatedQuote,  ///< it ends inside a quoted cell
    Excluded,           ///< see DialectCandidate::excluded
    Inconsistent,       ///< under 95% of its records have its common cell count
    FewerRecords,       ///< fewer records with the common cell count
    FewerColumns,       ///< fewer columns
    MoreTextColumns,    ///< more text-only columns
    CandidateOrder,     ///< the same score, later in the candidate order: a tie
};

struct DetectedDialect {
    /// What was found: delimiter, quote, comment and header; the rest default.
    Dialect dialect;
    /// delimiter, quote, comment and header as found; the rest as given.
    ReadOptions options;
    DialectCandidate winner;
    /// Meaningful when `lost` is not LossReason::None.
    DialectCandidate runnerUp;
    LossReason lost = LossReason::None;
    /// The runner-up scored the same as the winner: the guess is the
    /// candidate order's, and said so.
    bool tie = false;
    /// Why the runner-up lost, as a sentence ("';' gives 1 column, ',' 3.").
    std::string explanation;
    /// False when detectDialect(path) read an input that cannot be read a
    /// second time (a pipe, a FIFO, a terminal, a character device): the
    /// bytes of the sample are gone, so a reader of the same path misses
    /// them. `explanation` then says so too. readFrameDetected (ReadDetected.h)
    /// detects and reads such an input in one go.
    bool rereadable = true;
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

/// `base` with the delimiter, quote, comment and header detected in the file:
/// the options that make any reader read it as detected.
ReadOptions detectedOptions(const std::string& path, ReadOptions base = {});

/// A delimiter, quote or comment byte as a person reads it: `,`, `tab`,
/// `space`, `none` for '\0'.
std::string describeByte(char byte);

}  // namespace csvio
