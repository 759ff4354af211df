// Dialect detection: every candidate splits the same sample with
// forEachRecord, is scored, and the best one wins (the rules are in
// DetectDialect.h).

#include "csvio/DetectDialect.h"

#include <algorithm>
#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <streambuf>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "compress/CompressedRead.h"
#include "csvio/TableReader.h"
#include "platform/Platform.h"
#include "read/ByteSearch.h"
#include "read/Input.h"
#include "read/ReadErrors.h"

namespace csvio {

namespace {

constexpr std::size_t headRecords = 1000;
constexpr std::size_t headBytes = std::size_t{1} << 20;  // 1 MiB
constexpr std::size_t points = 10;
constexpr std::size_t pointRecords = 100;
constexpr std::size_t pointBytes = std::size_t{64} << 10;
constexpr double consistentShare = 0.95;

// ---------------------------------------------------------------------------
// The sample

/// Bytes of the input that are split as a whole.
struct Chunk {
    std::string text;
    std::size_t recordLimit = headRecords;
    bool cut = false;  ///< the input goes on past the chunk's end
};

/// The bytes of a file or a text, by position.
class Input {
public:
    virtual ~Input() = default;
    virtual std::uint64_t size() const = 0;
    virtual std::string read(std::uint64_t offset, std::size_t length) = 0;
};

class TextInput : public Input {
public:
    explicit TextInput(std::string_view text) : text_(text) {}
    std::uint64_t size() const override { return text_.size(); }
    std::string read(std::uint64_t offset, std::size_t length) override {
        return std::string(text_.substr(offset, length));
    }

private:
    std::string_view text_;
};

/// Up to `length` bytes of `source`, short only at its end; throws the
/// ReadError of a failed read.
std::string readUpTo(detail::ByteSource& source, std::size_t length, const std::string& path) {
    std::string bytes(length, '\0');
    std::size_t filled = 0;
    while (filled < length) {
        int error = 0;
        const std::ptrdiff_t got = source.read(bytes.data() + filled, length - filled, error);
        if (got < 0) {
            const auto lines = detail::countLineFeeds(bytes.data(), bytes.data() + filled);
            throw detail::readFailure(path, 1 + static_cast<std::int64_t>(lines), error);
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

/// A file by position: a regular one read in place, a pipe as it comes, a
/// compressed one's text from its start (its sample is its first MiB, as a
/// pipe's is).
class FileInput : public Input {
public:
    explicit FileInput(const std::string& path) : path_(path), file_(path) {
        if (!file_.isOpen()) {
            throw detail::openFailure(path, file_.openError());
        }
        detail::Codec codec = detail::Codec::None;
        source_ = detail::sourceFromStart(file_, codec);
        if (codec != detail::Codec::None) {
            detail::readCompressedText(
                std::move(source_), codec, path,
                [this](detail::ByteSource& text) { head_ = readUpTo(text, headBytes, path_); });
            compressed_ = true;
        }
    }
    std::uint64_t size() const override {
        return compressed_ ? head_.size() : file_.regularFileSize();
    }
    // Whether a reader that opens the path again reads what this read.
    bool rereadable() const { return file_.isRegularFile(); }
    std::string read(std::uint64_t offset, std::size_t length) override {
        if (compressed_) {
            return head_.substr(std::min<std::uint64_t>(offset, head_.size()), length);
        }
        if (!file_.isRegularFile()) {
            return readUpTo(*source_, length, path_);  // a pipe is read in order
        }
        std::string bytes(length, '\0');
        int error = 0;
        const std::ptrdiff_t got =
            detail::FileInput(file_, path_).readFully(offset, bytes.data(), length, error);
        if (got < 0) {
            throw detail::readFailure(path_, 0, error);
        }
        bytes.resize(static_cast<std::size_t>(got));
        return bytes;
    }

private:
    std::string path_;
    detail::InputFile file_;
    std::unique_ptr<detail::ByteSource> source_;  // the file from its start
    std::string head_;                            // a compressed file's first text
    bool compressed_ = false;
};

/// Drops the bytes after the last line feed: the cut record.
void cutAtLastLineFeed(std::string& text) {
    const std::size_t lastFeed = text.rfind('\n');
    text.resize(lastFeed == std::string::npos ? 0 : lastFeed + 1);
}

/// The first lines of the input, then ten points spread over the rest.
std::vector<Chunk> takeSample(Input& input) {
    std::vector<Chunk> sample;
    Chunk head;
    head.text = input.read(0, headBytes);
    // A pipe or device has no known size: what came is the sample.
    const std::uint64_t size = std::max<std::uint64_t>(input.size(), head.text.size());
    // A full read may stop inside a record (a pipe's size is not known).
    head.cut = head.text.size() == headBytes;
    if (head.cut) {
        cutAtLastLineFeed(head.text);
    }
    const std::uint64_t restStart = head.text.size();
    sample.push_back(std::move(head));
    if (size <= restStart + pointBytes) {
        return sample;
    }
    const std::uint64_t span = size - restStart - pointBytes;
    for (std::size_t point = 0; point < points; ++point) {
        Chunk chunk;
        chunk.recordLimit = pointRecords;
        chunk.cut = true;
        chunk.text = input.read(restStart + span * point / (points - 1), pointBytes);
        const std::size_t firstFeed = chunk.text.find('\n');
        chunk.text.erase(0, firstFeed == std::string::npos ? chunk.text.size() : firstFeed + 1);
        cutAtLastLineFeed(chunk.text);
        sample.push_back(std::move(chunk));
    }
    return sample;
}

bool sampleHolds(const std::vector<Chunk>& sample, char byte) {
    return std::any_of(sample.begin(), sample.end(), [byte](const Chunk& chunk) {
        return chunk.text.find(byte) != std::string::npos;
    });
}

bool sampleHasLineStartingWith(const std::vector<Chunk>& sample, char byte) {
    for (const Chunk& chunk : sample) {
        const std::string& text = chunk.text;
        if (!text.empty() && text.front() == byte) {
            return true;
        }
        const char pattern[] = {'\n', byte, '\0'};
        if (text.find(pattern) != std::string::npos) {
            return true;
        }
    }
    return false;
}

/// A read-only stream over bytes held elsewhere.
class MemoryBuffer : public std::streambuf {
public:
    explicit MemoryBuffer(std::string_view bytes) {
        char* begin = const_cast<char*>(bytes.data());  // only ever read
        setg(begin, begin, begin + bytes.size());
    }
};

// ---------------------------------------------------------------------------
// Splitting and scoring

/// A candidate's records: cell counts and the kind of each cell.
struct Split {
    std::vector<std::size_t> cellCounts;
    std::vector<std::vector<CellKind>> kinds;
    bool unterminatedQuote = false;
    std::size_t commaCells = 0;         ///< cells that hold a comma
    std::size_t decimalCommaCells = 0;  ///< of those, numbers with a decimal comma
};

/// [sign] digits ',' digits: a number as written where the comma is the
/// decimal mark.
bool isDecimalCommaNumber(std::string_view cell) {
    std::size_t at = 0;
    while (at < cell.size() && cell[at] == ' ') {
        ++at;
    }
    if (at < cell.size() && (cell[at] == '-' || cell[at] == '+')) {
        ++at;
    }
    const auto digits = [&cell, &at] {
        const std::size_t start = at;
        while (at < cell.size() && cell[at] >= '0' && cell[at] <= '9') {
            ++at;
        }
        return at - start;
    };
    if (digits() == 0 || at >= cell.size() || cell[at] != ',') {
        return false;
    }
    ++at;
    if (digits() == 0) {
        return false;
    }
    while (at < cell.size() && cell[at] == ' ') {
        ++at;
    }
    return at == cell.size();
}

ReadOptions candidateOptions(const DialectCandidate& candidate) {
    ReadOptions options;
    options.delimiter = candidate.delimiter;
    options.quote = candidate.quote;
    options.comment = candidate.comment;
    options.header = false;
    return options;
}

/// Splits one chunk as the readers would; false when it ends inside a quote
/// that the chunk's end does not explain.
bool splitChunk(const Chunk& chunk, const ReadOptions& options, Split& split) {
    MemoryBuffer buffer(chunk.text);
    std::istream in(&buffer);
    std::size_t records = 0;
    try {
        forEachRecord(in, options, [&](std::int64_t, const std::vector<std::string_view>& cells) {
            split.cellCounts.push_back(cells.size());
            std::vector<CellKind> kinds;
            kinds.reserve(cells.size());
            for (const std::string_view cell : cells) {
                kinds.push_back(classifyCell(cell));
                if (cell.find(',') != std::string_view::npos) {
                    ++split.commaCells;
                    split.decimalCommaCells += isDecimalCommaNumber(cell) ? 1 : 0;
                }
            }
            split.kinds.push_back(std::move(kinds));
            return ++records < chunk.recordLimit;
        });
    } catch (const ReadError& error) {
        if (error.kind() != ReadError::Kind::UnterminatedQuote) {
            throw;
        }
        return chunk.cut;  // the sample's cut, not the file's fault
    }
    return true;
}

Split splitSample(const std::vector<Chunk>& sample, const DialectCandidate& candidate) {
    const ReadOptions options = candidateOptions(candidate);
    Split split;
    for (const Chunk& chunk : sample) {
        if (!splitChunk(chunk, options, split)) {
            split.unterminatedQuote = true;
            break;
        }
    }
    return split;
}

/// The most common cell count (the larger one of equally common counts).
std::size_t commonCellCount(const std::vector<std::size_t>& counts, std::size_t& records) {
    std::map<std::size_t, std::size_t> histogram;
    for (const std::size_t count : counts) {
        ++histogram[count];
    }
    std::size_t common = 0;
    records = 0;
    for (const auto& [count, times] : histogram) {
        if (times >= records) {
            common = count;
            records = times;
        }
    }
    return common;
}

/// Columns where no record of the common cell count, past the first record,
/// holds a number, date or boolean.
std::size_t countTextColumns(const Split& split, std::size_t columns) {
    std::vector<bool> typed(columns, false);
    for (std::size_t record = 1; record < split.kinds.size(); ++record) {
        const std::vector<CellKind>& kinds = split.kinds[record];
        if (kinds.size() != columns) {
            continue;
        }
        for (std::size_t column = 0; column < columns; ++column) {
            typed[column] = typed[column] ||
                            (kinds[column] != CellKind::Empty && kinds[column] != CellKind::Text);
        }
    }
    return static_cast<std::size_t>(std::count(typed.begin(), typed.end(), false));
}

void score(DialectCandidate& candidate, const Split& split) {
    candidate.unterminatedQuote = split.unterminatedQuote;
    candidate.records = split.cellCounts.size();
    candidate.columns = commonCellCount(split.cellCounts, candidate.matchingRecords);
    candidate.textColumns = countTextColumns(split, candidate.columns);
}

struct Scored {
    DialectCandidate candidate;
    Split split;
    std::size_t order = 0;  ///< position in the candidate order
};

/// The first score in which `loser` does worse than `winner`; None when it
/// does not.
LossReason whyWorse(const Scored& winner, const Scored& loser) {
    const DialectCandidate& a = winner.candidate;
    const DialectCandidate& b = loser.candidate;
    if (a.unterminatedQuote != b.unterminatedQuote) {
        return b.unterminatedQuote ? LossReason::UnterminatedQuote : LossReason::None;
    }
    if (a.excluded != b.excluded) {
        return b.excluded ? LossReason::Excluded : LossReason::None;
    }
    if (a.consistent() != b.consistent()) {
        return b.consistent() ? LossReason::None : LossReason::Inconsistent;
    }
    // One column is what any delimiter the file lacks gives: the reading of
    // last resort, before the records are counted.
    if ((a.columns >= 2) != (b.columns >= 2)) {
        return a.columns >= 2 ? LossReason::FewerColumns : LossReason::None;
    }
    if (a.matchingRecords != b.matchingRecords) {
        return a.matchingRecords > b.matchingRecords ? LossReason::FewerRecords : LossReason::None;
    }
    if (a.columns != b.columns) {
        return a.columns > b.columns ? LossReason::FewerColumns : LossReason::None;
    }
    if (a.textColumns != b.textColumns) {
        return a.textColumns < b.textColumns ? LossReason::MoreTextColumns : LossReason::None;
    }
    return winner.order < loser.order ? LossReason::CandidateOrder : LossReason::None;
}

bool ranksBefore(const Scored& a, const Scored& b) { return whyWorse(a, b) != LossReason::None; }

// ---------------------------------------------------------------------------
// The candidates

const std::vector<char> mainDelimiters = {',', '\t', ';', '|'};
const std::vector<char> fallbackDelimiters = {' ', ':'};

/// Adds the candidates of the given delimiters, each with the quotes and
/// comments worth trying (or given); of the delimiters the sample never
/// holds, only the first (they all give one column), unless given.
void addCandidates(const std::vector<char>& delimiters, const std::vector<Chunk>& sample,
                   const DialectHints& hints, std::vector<Scored>& scored) {
    std::vector<char> quoteChoices = {'"'};
    if (sampleHolds(sample, '"')) {
        quoteChoices.push_back('\0');
    }
    if (hints.quote) {
        quoteChoices = {*hints.quote};
    }
    std::vector<char> commentChoices;
    if (sampleHasLineStartingWith(sample, '#')) {
        commentChoices.push_back('#');
    }
    commentChoices.push_back('\0');
    if (hints.comment) {
        commentChoices = {*hints.comment};
    }
    bool absentTaken = std::any_of(scored.begin(), scored.end(), [&sample](const Scored& s) {
        return !sampleHolds(sample, s.candidate.delimiter);
    });
    for (const char delimiter : delimiters) {
        if (!hints.delimiter && !sampleHolds(sample, delimiter)) {
            if (absentTaken) {
                continue;
            }
            absentTaken = true;
        }
        for (const char quote : quoteChoices) {
            for (const char comment : commentChoices) {
                if (quote != '\0' && quote == delimiter) {
                    continue;  // the readers refuse it
                }
                if (!hints.comment && comment != '\0' &&
                    (comment == delimiter || comment == quote)) {
                    continue;  // refused too; a comment byte that is asked for is the caller's
                }
                Scored entry;
                entry.candidate.delimiter = delimiter;
                entry.candidate.quote = quote;
                entry.candidate.comment = comment;
                entry.order = scored.size();
                entry.split = splitSample(sample, entry.candidate);
                score(entry.candidate, entry.split);
                scored.push_back(std::move(entry));
            }
        }
    }
}

/// A delimiter the sample holds that splits no record once quotes are read:
/// it only appears inside quoted cells (or comment lines).
void excludeDelimitersInsideQuotes(const std::vector<Chunk>& sample, std::vector<Scored>& scored) {
    for (Scored& entry : scored) {
        const char delimiter = entry.candidate.delimiter;
        if (!sampleHolds(sample, delimiter)) {
            continue;
        }
        const bool splitsNothing =
            std::any_of(scored.begin(), scored.end(), [delimiter](const Scored& quoted) {
                return quoted.candidate.delimiter == delimiter && quoted.candidate.quote == '"' &&
                       !quoted.candidate.unterminatedQuote && quoted.candidate.records > 0 &&
                       *std::max_element(quoted.split.cellCounts.begin(),
                                         quoted.split.cellCounts.end()) == 1;
            });
        entry.candidate.excluded = entry.candidate.excluded || splitsNothing;
    }
}

/// Excludes the candidates without a quote (or without a comment) whose
/// sibling with one, the rest alike, reads the sample without an open quote
/// and consistently.
void excludeWhereSiblingWorks(std::vector<Scored>& scored, char DialectCandidate::*byte) {
    for (Scored& entry : scored) {
        const DialectCandidate& without = entry.candidate;
        if (without.*byte != '\0') {
            continue;
        }
        const bool siblingWorks =
            std::any_of(scored.begin(), scored.end(), [&without, byte](const Scored& other) {
                DialectCandidate c = other.candidate;
                if (c.*byte == '\0' || c.unterminatedQuote || !c.consistent()) {
                    return false;
                }
                c.*byte = '\0';
                return c.delimiter == without.delimiter && c.quote == without.quote &&
                       c.comment == without.comment;
            });
        entry.candidate.excluded = entry.candidate.excluded || siblingWorks;
    }
}

/// Without quotes, a delimiter inside quoted cells splits them, which can
/// give more columns just as consistently; and without comments, a comment
/// line is one more record, which can only add to the count. So reading
/// without quotes (or comments) is only tried where reading with them fails
/// or is inconsistent.
void excludeUnquotedAndUncommented(std::vector<Scored>& scored) {
    excludeWhereSiblingWorks(scored, &DialectCandidate::quote);
    excludeWhereSiblingWorks(scored, &DialectCandidate::comment);
}

/// A comma that only appears as a decimal comma in cells that semicolons
/// split consistently into two or more columns.
void excludeDecimalCommas(std::vector<Scored>& scored) {
    const bool semicolonsWithDecimalCommas =
        std::any_of(scored.begin(), scored.end(), [](const Scored& entry) {
            const DialectCandidate& c = entry.candidate;
            return c.delimiter == ';' && !c.unterminatedQuote && c.consistent() && c.columns >= 2 &&
                   entry.split.commaCells > 0 &&
                   entry.split.commaCells == entry.split.decimalCommaCells;
        });
    if (!semicolonsWithDecimalCommas) {
        return;
    }
    for (Scored& entry : scored) {
        if (entry.candidate.delimiter == ',') {
            entry.candidate.excluded = true;
        }
    }
}

bool givesColumns(const Scored& entry) {
    const DialectCandidate& c = entry.candidate;
    return !c.unterminatedQuote && !c.excluded && c.consistent() && c.columns >= 2;
}

std::vector<Scored> scoreCandidates(const std::vector<Chunk>& sample, const DialectHints& hints) {
    std::vector<Scored> scored;
    const auto exclude = [&] {
        excludeDelimitersInsideQuotes(sample, scored);
        excludeUnquotedAndUncommented(scored);
        excludeDecimalCommas(scored);
    };
    if (hints.delimiter) {
        addCandidates({*hints.delimiter}, sample, hints, scored);
    } else {
        addCandidates(mainDelimiters, sample, hints, scored);
        exclude();
        if (std::none_of(scored.begin(), scored.end(), givesColumns)) {
            addCandidates(fallbackDelimiters, sample, hints, scored);
        }
    }
    exclude();
    std::stable_sort(scored.begin(), scored.end(), ranksBefore);
    return scored;
}

/// The best candidate with another delimiter, else the best other one.
const Scored* pickRunnerUp(const std::vector<Scored>& ranked) {
    for (std::size_t i = 1; i < ranked.size(); ++i) {
        if (ranked[i].candidate.delimiter != ranked[0].candidate.delimiter) {
            return &ranked[i];
        }
    }
    return ranked.size() > 1 ? &ranked[1] : nullptr;
}

// ---------------------------------------------------------------------------
// The header

/// The cells of the first records of the head chunk under the winner's dialect.
std::vector<std::vector<std::string>> firstRecords(const Chunk& head, const ReadOptions& options) {
    std::vector<std::vector<std::string>> records;
    MemoryBuffer buffer(head.text);
    std::istream in(&buffer);
    try {
        forEachRecord(in, options, [&](std::int64_t, const std::vector<std::string_view>& cells) {
            records.emplace_back(cells.begin(), cells.end());
            return records.size() < head.recordLimit;
        });
    } catch (const ReadError& error) {
        if (error.kind() != ReadError::Kind::UnterminatedQuote) {
            throw;
        }
    }
    return records;
}

bool isTyped(CellKind kind) { return kind != CellKind::Empty && kind != CellKind::Text; }

/// What the header rule sees in a cell: a decimal comma makes a number too
/// when the comma is not the delimiter.
CellKind headerKind(const std::string& cell, char delimiter) {
    const CellKind kind = classifyCell(cell);
    return kind == CellKind::Text && delimiter != ',' && isDecimalCommaNumber(cell)
               ? CellKind::Number
               : kind;
}

bool detectHeader(const std::vector<std::vector<std::string>>& records, char delimiter) {
    if (records.empty()) {
        return false;
    }
    const std::vector<std::string>& first = records.front();
    bool anyTypedColumn = false;
    for (std::size_t column = 0; column < first.size(); ++column) {
        bool typedBelow = false;
        bool textBelow = false;
        for (std::size_t record = 1; record < records.size(); ++record) {
            if (column < records[record].size()) {
                const CellKind kind = headerKind(records[record][column], delimiter);
                typedBelow = typedBelow || isTyped(kind);
                textBelow = textBelow || kind == CellKind::Text;
            }
        }
        if (typedBelow && !textBelow) {
            if (headerKind(first[column], delimiter) == CellKind::Text) {
                return true;  // a name above numbers, dates or booleans
            }
            anyTypedColumn = true;
        }
    }
    if (anyTypedColumn) {
        return false;
    }
    // Every column is text: names are texts that do not come back below.
    for (std::size_t column = 0; column < first.size(); ++column) {
        if (isTyped(headerKind(first[column], delimiter))) {
            return false;
        }
        for (std::size_t record = 1; record < records.size(); ++record) {
            if (column < records[record].size() && records[record][column] == first[column]) {
                return false;
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// The sentence

std::string quoted(char byte) {
    const std::string name = describeByte(byte);
    return name.size() == 1 ? "'" + name + "'" : name;
}

/// The delimiter, and the quote and comment when they tell two candidates apart.
std::string nameOf(const DialectCandidate& c, const DialectCandidate& other) {
    std::string name = quoted(c.delimiter);
    if (c.quote != other.quote) {
        name += c.quote == '\0' ? " without quotes" : " with quote " + quoted(c.quote);
    }
    if (c.comment != other.comment) {
        name += c.comment == '\0' ? " without comments" : " with comment " + quoted(c.comment);
    }
    return name;
}

std::string plural(std::size_t count, const std::string& word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

std::string explain(LossReason reason, const DialectCandidate& winner,
                    const DialectCandidate& loser) {
    const std::string won = nameOf(winner, loser);
    const std::string lost = nameOf(loser, winner);
    switch (reason) {
        case LossReason::None: return "no other candidate";
        case LossReason::UnterminatedQuote:
            return lost + " loses to " + won + ": the sample ends inside a quoted cell";
        case LossReason::Excluded:
            return lost + " loses to " + won +
                   (loser.delimiter == ',' && winner.delimiter == ';'
                        ? ": the commas are decimal commas"
                        : ": it only appears inside quoted cells");
        case LossReason::Inconsistent: {
            const std::size_t percent =
                loser.records == 0 ? 0 : loser.matchingRecords * 100 / loser.records;
            return lost + " loses to " + won + ": only " + std::to_string(percent) +
                   "% of its records have " + plural(loser.columns, "cell") + ", under 95%";
        }
        case LossReason::FewerRecords:
            return lost + " loses to " + won + ": " + std::to_string(loser.matchingRecords) +
                   " records of " + plural(loser.columns, "cell") + " against " +
                   std::to_string(winner.matchingRecords) + " of " + plural(winner.columns, "cell");
        case LossReason::FewerColumns:
            return lost + " loses to " + won + ": " + plural(loser.columns, "column") +
                   " against " + std::to_string(winner.columns);
        case LossReason::MoreTextColumns:
            return lost + " loses to " + won + ": " +
                   plural(loser.textColumns, "text-only column") + " against " +
                   std::to_string(winner.textColumns);
        case LossReason::CandidateOrder:
            return "tie: " + lost + " scores the same as " + won + " (" +
                   std::to_string(winner.matchingRecords) + " records of " +
                   plural(winner.columns, "cell") + ", " +
                   plural(winner.textColumns, "text-only column") + "); " + won +
                   " comes first in the candidate order";
    }
    return {};
}

DetectedDialect detect(Input& input, const DialectHints& hints) {
    const std::vector<Chunk> sample = takeSample(input);
    const std::vector<Scored> ranked = scoreCandidates(sample, hints);
    DetectedDialect result;
    const Scored& best = ranked.front();
    result.winner = best.candidate;
    result.options.delimiter = best.candidate.delimiter;
    result.options.quote = best.candidate.quote;
    result.options.comment = best.candidate.comment;
    result.options.header =
        detectHeader(firstRecords(sample.front(), result.options), result.options.delimiter);
    result.dialect.delimiter = result.options.delimiter;
    result.dialect.quote = result.options.quote;
    result.dialect.comment = result.options.comment;
    result.dialect.header = result.options.header;
    if (const Scored* runnerUp = pickRunnerUp(ranked)) {
        result.runnerUp = runnerUp->candidate;
        result.lost = whyWorse(best, *runnerUp);
        result.tie = result.lost == LossReason::CandidateOrder;
    }
    result.explanation = explain(result.lost, result.winner, result.runnerUp);
    return result;
}

}  // namespace

bool DialectCandidate::consistent() const noexcept {
    return records > 0 &&
           static_cast<double>(matchingRecords) >= consistentShare * static_cast<double>(records);
}

DetectedDialect detectDialect(const std::string& path, const DialectHints& hints) {
    FileInput input(path);
    DetectedDialect found = detect(input, hints);
    if (!input.rereadable()) {
        found.rereadable = false;
        found.explanation +=
            "; the input cannot be read a second time (a pipe or a device): a read of it misses "
            "the sample that detection took (readFrameDetected detects and reads in one go)";
    }
    return found;
}

DetectedDialect detectDialect(const char* path, const DialectHints& hints) {
    return detectDialect(std::string(path), hints);
}

DetectedDialect parseDialect(std::string_view text, const DialectHints& hints) {
    TextInput input(text);
    return detect(input, hints);
}

DetectedDialect detectDialect(std::string_view text, const DialectHints& hints) {
    return parseDialect(text, hints);
}

ReadOptions detectedOptions(const std::string& path, ReadOptions base) {
    const DetectedDialect found = detectDialect(path);
    base.delimiter = found.options.delimiter;
    base.quote = found.options.quote;
    base.comment = found.options.comment;
    base.header = found.options.header;
    return base;
}

std::string describeByte(char byte) {
    switch (byte) {
        case '\0': return "none";
        case '\t': return "tab";
        case ' ': return "space";
        default: return std::string(1, byte);
    }
}

}  // namespace csvio
