// Dialect detection: every candidate splits the same sample with
// forEachRecord, is scored, and the best one wins (the rules are in
// DetectDialect.h). The header and the preamble are in DetectHeader.cpp; the
// rest stays one file, as its steps share the sample and the scored
// candidates.

#include "csvio/DetectDialect.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "csvio/TableReader.h"
#include "csvio/Utf8.h"
#include "detect/CellKind.h"
#include "detect/DetectHeader.h"
#include "engine/ByteSearch.h"
#include "engine/Input.h"
#include "engine/ReadErrors.h"
#include "platform/Platform.h"
#include "readers/CompressedRead.h"
#include "readers/Drivers.h"

namespace csvio {

namespace {

using detail::countPreamble;
using detail::detectHeader;
using detail::firstRecords;
using detail::HeadRecord;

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

/// A file by position: a regular one of a trusted size read in place, a
/// pipe (or a file that tells no size) as it comes, a compressed one's text
/// from its start (its sample is its first MiB, as a pipe's is).
class FileInput : public Input {
public:
    explicit FileInput(const std::string& path) : path_(path), opened_(path) {
        if (opened_.codec() != detail::Codec::None) {
            detail::readCompressedText(
                opened_.takeSource(), opened_.codec(), path,
                [this](detail::ByteSource& text) { head_ = readUpTo(text, headBytes, path_); });
            compressed_ = true;
        } else if (!opened_.hasTrustedSize()) {
            source_ = opened_.takeSource();
        }
    }
    std::uint64_t size() const override {
        return compressed_ ? head_.size() : opened_.file().regularFileSize();
    }
    // Whether a reader that opens the path again reads what this read.
    bool rereadable() const { return opened_.file().isRegularFile(); }
    std::string read(std::uint64_t offset, std::size_t length) override {
        if (compressed_) {
            return head_.substr(std::min<std::uint64_t>(offset, head_.size()), length);
        }
        if (source_) {
            return readUpTo(*source_, length, path_);  // a pipe is read in order
        }
        std::string bytes(length, '\0');
        int error = 0;
        const std::ptrdiff_t got = opened_.sized().readFully(offset, bytes.data(), length, error);
        if (got < 0) {
            throw detail::readFailure(path_, 0, error);
        }
        bytes.resize(static_cast<std::size_t>(got));
        return bytes;
    }

private:
    std::string path_;
    detail::OpenedInput opened_;
    std::unique_ptr<detail::ByteSource> source_;  // a file of no trusted size from its start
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

/// A candidate's records: cell counts and the shape of each cell.
struct Split {
    std::vector<std::size_t> cellCounts;
    std::vector<std::vector<detail::CellShape>> shapes;
    bool unterminatedQuote = false;
    std::size_t commaCells = 0;         ///< cells that hold a comma
    std::size_t decimalCommaCells = 0;  ///< of those, numbers with a decimal comma
    std::size_t pointDecimalCells = 0;  ///< numbers with a decimal point
};

/// A cell's shape under a candidate: where the comma is not the delimiter, a
/// number written with a decimal comma is a number.
detail::CellShape shapeUnder(std::string_view cell, char delimiter, Split& split) {
    if (cell.find(',') == std::string_view::npos) {
        const detail::CellShape shape = detail::cellShape(cell);
        if (shape == detail::CellShape::Decimal && cell.find('.') != std::string_view::npos) {
            ++split.pointDecimalCells;
        }
        return shape;
    }
    // A comma makes no number, date, boolean or marker, but for a decimal comma.
    ++split.commaCells;
    if (!isNumber(detail::cellShape(cell, true))) {
        return detail::CellShape::Text;
    }
    ++split.decimalCommaCells;
    return delimiter != ',' ? detail::CellShape::Decimal : detail::CellShape::Text;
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
            std::vector<detail::CellShape> shapes;
            shapes.reserve(cells.size());
            for (const std::string_view cell : cells) {
                shapes.push_back(shapeUnder(cell, options.delimiter, split));
            }
            split.shapes.push_back(std::move(shapes));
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

/// The table's width: the fewest cells that 95% of the records have at
/// most, so that records which leave their last cells off count as the
/// table's. `matching` records have exactly that many, `within` at most.
std::size_t tableWidth(const std::vector<std::size_t>& counts, std::size_t& matching,
                       std::size_t& within) {
    std::map<std::size_t, std::size_t> histogram;
    for (const std::size_t count : counts) {
        ++histogram[count];
    }
    matching = 0;
    within = 0;
    for (const auto& [count, times] : histogram) {
        within += times;
        if (static_cast<double>(within) >= consistentShare * static_cast<double>(counts.size())) {
            matching = times;
            return count;
        }
    }
    return 0;
}

/// Columns where no record past the first holds a number, date or boolean.
std::size_t countTextColumns(const Split& split, std::size_t columns) {
    std::vector<bool> typed(columns, false);
    for (std::size_t record = 1; record < split.shapes.size(); ++record) {
        const std::vector<detail::CellShape>& shapes = split.shapes[record];
        if (shapes.size() > columns) {
            continue;
        }
        for (std::size_t column = 0; column < shapes.size(); ++column) {
            typed[column] = typed[column] || (shapes[column] != detail::CellShape::Missing &&
                                              shapes[column] != detail::CellShape::Text);
        }
    }
    return static_cast<std::size_t>(std::count(typed.begin(), typed.end(), false));
}

void score(DialectCandidate& candidate, const Split& split) {
    candidate.unterminatedQuote = split.unterminatedQuote;
    candidate.records = split.cellCounts.size();
    candidate.columns =
        tableWidth(split.cellCounts, candidate.matchingRecords, candidate.recordsWithin);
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

/// The quotes worth trying: the one given, else `"` and, when the sample
/// holds one, none; never a byte that the delimiter or comment hint takes.
std::vector<char> quoteChoices(const std::vector<Chunk>& sample, const DialectHints& hints) {
    if (hints.quote) {
        return {*hints.quote};
    }
    if (hints.delimiter == '"' || hints.comment == '"') {
        return {'\0'};
    }
    std::vector<char> choices = {'"'};
    if (sampleHolds(sample, '"')) {
        choices.push_back('\0');
    }
    return choices;
}

std::vector<char> commentChoices(const std::vector<Chunk>& sample, const DialectHints& hints) {
    if (hints.comment) {
        return {*hints.comment};
    }
    std::vector<char> choices;
    if (sampleHasLineStartingWith(sample, '#')) {
        choices.push_back('#');
    }
    choices.push_back('\0');
    return choices;
}

/// Whether the readers take the three bytes together.
bool readable(char delimiter, char quote, char comment) {
    return (quote == '\0' || quote != delimiter) &&
           (comment == '\0' || (comment != delimiter && comment != quote));
}

/// Adds the candidates of the given delimiters, each with the quotes and
/// comments worth trying (or given); of the delimiters the sample never
/// holds, only the first (they all give one column), unless given.
void addCandidates(const std::vector<char>& delimiters, const std::vector<Chunk>& sample,
                   const DialectHints& hints, std::vector<Scored>& scored) {
    const std::vector<char> quotes = quoteChoices(sample, hints);
    const std::vector<char> comments = commentChoices(sample, hints);
    bool absentTaken = std::any_of(scored.begin(), scored.end(), [&sample](const Scored& s) {
        return !sampleHolds(sample, s.candidate.delimiter);
    });
    for (const char delimiter : delimiters) {
        if (!hints.delimiter && (hints.quote == delimiter || hints.comment == delimiter)) {
            continue;  // a byte the hints give another role
        }
        if (!hints.delimiter && !sampleHolds(sample, delimiter)) {
            if (absentTaken) {
                continue;
            }
            absentTaken = true;
        }
        for (const char quote : quotes) {
            for (const char comment : comments) {
                if (!readable(delimiter, quote, comment)) {
                    continue;  // the readers refuse it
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
/// or tabs split consistently into two or more columns.
void excludeDecimalCommas(std::vector<Scored>& scored) {
    const bool semicolonsWithDecimalCommas =
        std::any_of(scored.begin(), scored.end(), [](const Scored& entry) {
            const DialectCandidate& c = entry.candidate;
            return (c.delimiter == ';' || c.delimiter == '\t') && !c.unterminatedQuote &&
                   c.consistent() && c.columns >= 2 && entry.split.commaCells > 0 &&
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

/// A column of timestamps holds spaces and colons: read as one column, every
/// cell below the first (which may be its name) is a timestamp or missing, and
/// the space and the colon are parts of them, not delimiters.
bool oneColumnOfTimestamps(const std::vector<Scored>& scored) {
    return std::any_of(scored.begin(), scored.end(), [](const Scored& entry) {
        const DialectCandidate& c = entry.candidate;
        if (c.unterminatedQuote || c.columns != 1 || entry.split.shapes.size() < 2) {
            return false;
        }
        bool timestamps = false;
        for (std::size_t record = 1; record < entry.split.shapes.size(); ++record) {
            for (const detail::CellShape shape : entry.split.shapes[record]) {
                if (shape == detail::CellShape::Timestamp) {
                    timestamps = true;
                } else if (shape != detail::CellShape::Missing) {
                    return false;
                }
            }
        }
        return timestamps;
    });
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
        if (std::none_of(scored.begin(), scored.end(), givesColumns) &&
            !oneColumnOfTimestamps(scored)) {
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
// The encoding

/// Windows-1252 gives a printable character to every byte of 0x80-0x9F but
/// these five, which Latin-1 leaves to control codes as well.
bool windows1252Printable(unsigned char byte) {
    return byte >= 0x80 && byte <= 0x9F && byte != 0x81 && byte != 0x8D && byte != 0x8F &&
           byte != 0x90 && byte != 0x9D;
}

/// The end of the run of ASCII bytes (valid UTF-8, one byte each) from `at`,
/// crossed eight bytes at a time.
std::size_t asciiRunEnd(std::string_view text, std::size_t at) {
    constexpr std::uint64_t highBits = 0x8080808080808080U;
    std::uint64_t word = 0;
    while (at + sizeof word <= text.size()) {
        std::memcpy(&word, text.data() + at, sizeof word);
        if ((word & highBits) != 0) {
            break;
        }
        at += sizeof word;
    }
    while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) {
        ++at;
    }
    return at;
}

/// Checks the sample's bytes as UTF-8; the line of the first that is not is
/// counted in the head chunk (0 when it lies in a later point).
void findEncoding(const std::vector<Chunk>& sample, DetectedDialect& result) {
    bool windows1252 = false;
    for (std::size_t chunk = 0; chunk < sample.size(); ++chunk) {
        const std::string& text = sample[chunk].text;
        for (std::size_t at = asciiRunEnd(text, 0); at < text.size(); at = asciiRunEnd(text, at)) {
            const std::size_t length = utf8SequenceLength(text, at);
            if (length != 0) {
                at += length;
                continue;
            }
            if (result.validUtf8) {
                result.validUtf8 = false;
                const auto lines =
                    std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
                result.firstInvalidLine = chunk == 0 ? 1 + static_cast<std::uint64_t>(lines) : 0;
            }
            windows1252 = windows1252 || windows1252Printable(static_cast<unsigned char>(text[at]));
            ++at;
        }
    }
    result.likelyEncoding = result.validUtf8 ? Encoding::Utf8
                            : windows1252    ? Encoding::Windows1252
                                             : Encoding::Latin1;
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
                   (loser.delimiter == ',' && winner.columns >= 2 &&
                            (winner.delimiter == ';' || winner.delimiter == '\t')
                        ? ": the commas are decimal commas"
                        : ": it only appears inside quoted cells");
        case LossReason::Inconsistent: {
            const std::size_t percent =
                loser.records == 0 ? 0 : loser.matchingRecords * 100 / loser.records;
            return lost + " loses to " + won + ": only " + std::to_string(percent) +
                   "% of its records have " + plural(loser.columns, "cell") + ", under half";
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

/// Hints that no reader takes together are the caller's mistake.
void checkHints(const DialectHints& hints) {
    const auto lineFeed = [](const std::optional<char>& byte) { return byte == '\n'; };
    if (lineFeed(hints.delimiter) || lineFeed(hints.quote) || lineFeed(hints.comment)) {
        throw std::invalid_argument(
            "csvio: a line feed cannot be the delimiter, quote or comment hint");
    }
    if (hints.delimiter && hints.quote && *hints.quote != '\0' &&
        *hints.quote == *hints.delimiter) {
        throw std::invalid_argument("csvio: the delimiter hint and the quote hint must differ");
    }
    if (hints.comment && *hints.comment != '\0' &&
        (hints.comment == hints.delimiter || hints.comment == hints.quote)) {
        throw std::invalid_argument(
            "csvio: the comment hint must differ from the delimiter and quote hints");
    }
}

/// Numbers with a decimal comma and none with a decimal point, where the
/// comma is no delimiter.
bool writesDecimalCommas(const Scored& winner) {
    const DialectCandidate& c = winner.candidate;
    return c.delimiter != ',' && c.quote != ',' && c.comment != ',' &&
           winner.split.decimalCommaCells > 0 && winner.split.pointDecimalCells == 0;
}

/// "; line 1 is skipped before the table: ..." with the lines' text.
std::string explainSkipped(const std::string& head, std::uint64_t lines) {
    if (lines == 0) {
        return {};
    }
    std::string said =
        lines == 1 ? "; line 1 is skipped before the table:"
                   : "; lines 1-" + std::to_string(lines) + " are skipped before the table:";
    std::size_t at = 0;
    for (std::uint64_t line = 0; line < lines && at < head.size(); ++line) {
        std::size_t end = head.find('\n', at);
        end = end == std::string::npos ? head.size() : end;
        std::string text = head.substr(at, end - at);
        if (!text.empty() && text.back() == '\r') {
            text.pop_back();
        }
        said += (line == 0 ? " \"" : ", \"") + text + "\"";
        at = end + 1;
    }
    return said;
}

DetectedDialect detect(Input& input, const DialectHints& hints) {
    checkHints(hints);
    const std::vector<Chunk> sample = takeSample(input);
    const std::vector<Scored> ranked = scoreCandidates(sample, hints);
    DetectedDialect result;
    const Scored& best = ranked.front();
    result.winner = best.candidate;
    result.options.delimiter = best.candidate.delimiter;
    result.options.quote = best.candidate.quote;
    result.options.comment = best.candidate.comment;
    result.options.decimalPoint = writesDecimalCommas(best) ? ',' : '.';
    const bool decimalComma = result.options.decimalPoint == ',';
    const std::vector<HeadRecord> records =
        firstRecords(sample.front().text, sample.front().recordLimit, result.options);
    const std::size_t preamble = countPreamble(records, best.candidate.columns, decimalComma);
    if (preamble > 0) {
        result.options.skipLines = static_cast<std::uint64_t>(records[preamble].line - 1);
    }
    result.options.header = detectHeader(records, preamble, decimalComma);
    // Without a header, a first row that leaves its last cells off would
    // narrow the frame below the table's width.
    result.options.growColumns = !result.options.header && preamble < records.size() &&
                                 records[preamble].cells.size() < best.candidate.columns;
    findEncoding(sample, result);
    result.options.encoding = result.likelyEncoding;
    result.dialect = static_cast<const Dialect&>(result.options);
    if (const Scored* runnerUp = pickRunnerUp(ranked)) {
        result.runnerUp = runnerUp->candidate;
        result.lost = whyWorse(best, *runnerUp);
        result.tie = result.lost == LossReason::CandidateOrder;
    }
    result.explanation = explain(result.lost, result.winner, result.runnerUp) +
                         explainSkipped(sample.front().text, result.options.skipLines);
    return result;
}

}  // namespace

bool DialectCandidate::consistent() const noexcept {
    return records > 0 &&
           static_cast<double>(recordsWithin) >= consistentShare * static_cast<double>(records) &&
           matchingRecords * 2 >= records;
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
    return detectedOptions(detectDialect(path), std::move(base));
}

ReadOptions detectedOptions(const DetectedDialect& found, ReadOptions base) {
    base.delimiter = found.options.delimiter;
    base.quote = found.options.quote;
    base.comment = found.options.comment;
    base.header = found.options.header;
    base.skipLines = found.options.skipLines;
    base.decimalPoint = found.options.decimalPoint;
    base.encoding = found.options.encoding;
    base.growColumns = found.options.growColumns;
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
