// Split reads: a range summarized alone under both start states, the
// summaries chained into a plan, a planned range read as a slice of the
// file. A summary reads its range's bytes once into memory and runs the
// record layer's quote scan and a parse that keeps only each column's
// possible types over them, once per start state that has a record; the
// file's first lines (skipped lines, header) are read by every summary, so
// that each knows where records start.
#include "csvio/Split.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "cells/CellRules.h"
#include "csvio/MatrixReader.h"
#include "engine/ReadContext.h"
#include "engine/ReadEngine.h"
#include "engine/ReadErrors.h"
#include "engine/RowSink.h"
#include "parallel/RangePlan.h"
#include "platform/Platform.h"
#include "readers/Drivers.h"
#include "readers/FrameReader.h"

namespace csvio {

namespace {

using detail::ParseRange;
using detail::RandomInput;
using detail::ScanState;

constexpr int outside = 0;
constexpr int inside = 1;
// The most bytes a summary reads past its range for the end of its last
// record: the longer of this and the range.
constexpr std::uint64_t longestRunOn = std::uint64_t{1} << 20;
// Past its range, and for the line start that begins it, a summary reads
// this much at first, then twice as much each time up to parseBlock, so
// that what it reads and does not need stays small.
constexpr std::size_t runOnBlock = 512;
constexpr std::size_t parseBlock = std::size_t{1} << 16;

void checkSplittable(const ReadOptions& options) {
    if (!options.columns.empty()) {
        throw std::invalid_argument("csvio: a split read takes no `columns`");
    }
    if (options.growColumns) {
        throw std::invalid_argument("csvio: a split read takes no `growColumns`");
    }
}

// A regular file, its bytes counted; reads at or past `limit` give nothing
// and are noted.
class CountedFile final : public RandomInput {
public:
    CountedFile(detail::InputFile& file, const std::string& path, std::uint64_t limit)
        : file_(file), path_(path), size_(std::min(file.regularFileSize(), limit)) {}
    std::uint64_t size() const override { return size_; }
    const std::string& name() const override { return path_; }
    std::ptrdiff_t readAt(std::uint64_t offset, char* into, std::size_t size, int& error) override {
        if (offset >= size_) {
            return 0;
        }
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - offset));
        const std::ptrdiff_t got = file_.readAt(offset, into, want, error);
        bytesRead += got > 0 ? static_cast<std::uint64_t>(got) : 0;
        return got;
    }
    std::uint64_t bytesRead = 0;

private:
    detail::InputFile& file_;
    const std::string& path_;
    std::uint64_t size_;
};

// The bytes of a range, read once.
struct SpanBytes {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
};

// A summary's view of the file: the range's bytes, and those after it that
// a parse asked for, from memory; the bytes after those from the file a
// block at a time (kept, for the other start state's parse), up to a limit
// past which the input seems to end (`hitLimit` tells).
class SpanInput final : public RandomInput {
public:
    SpanInput(CountedFile& file, std::uint64_t spanBegin, SpanBytes span, std::uint64_t limit)
        : file_(file), spanBegin_(spanBegin), span_(std::move(span)), limit_(limit) {}
    std::uint64_t size() const override { return std::min(file_.size(), limit_); }
    const std::string& name() const override { return file_.name(); }
    std::ptrdiff_t readAt(std::uint64_t offset, char* into, std::size_t size, int& error) override {
        if (offset < spanBegin_) {
            return file_.readAt(offset, into, size, error);
        }
        const std::uint64_t spanEnd = spanBegin_ + span_.size;
        if (offset < spanEnd) {
            return copied(span_.data.get() + (offset - spanBegin_), spanEnd - offset, into, size);
        }
        while (offset >= spanEnd + runOn_.size()) {
            if (offset >= limit_ && limit_ < file_.size()) {
                hitLimit = true;
                return 0;
            }
            const std::ptrdiff_t got = readOn(error);
            if (got <= 0) {
                return got;
            }
        }
        const std::uint64_t kept = spanEnd + runOn_.size();
        return copied(runOn_.data() + (offset - spanEnd), kept - offset, into, size);
    }
    const char* spanData() const { return span_.data.get(); }
    bool hitLimit = false;

private:
    static std::ptrdiff_t copied(const char* from, std::uint64_t held, char* into,
                                 std::size_t size) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, held));
        std::memcpy(into, from, n);
        return static_cast<std::ptrdiff_t>(n);
    }

    std::ptrdiff_t readOn(int& error) {
        const std::uint64_t kept = spanBegin_ + span_.size + runOn_.size();
        const auto want = static_cast<std::size_t>(
            std::min<std::uint64_t>(block_, std::max(limit_, kept) - kept));
        block_ = std::min(2 * block_, parseBlock);
        if (want == 0) {
            return 0;
        }
        const std::size_t before = runOn_.size();
        runOn_.resize(before + want);
        const std::ptrdiff_t got = file_.readAt(kept, runOn_.data() + before, want, error);
        runOn_.resize(before + static_cast<std::size_t>(std::max<std::ptrdiff_t>(got, 0)));
        return got;
    }

    CountedFile& file_;
    std::uint64_t spanBegin_;
    SpanBytes span_;
    std::string runOn_;
    std::uint64_t limit_;
    std::size_t block_ = runOnBlock;
};

// The record layer's rules of a split read, as the frame reader sets them.
struct SplitRules {
    detail::Dialect dialect;
    detail::NumberContext numbers;
    std::vector<std::string> missing;
    bool emptyIsMissing = false;
    std::size_t longestMarker = 0;
    bool markerStart[256] = {};  // the first bytes of the markers
    bool decimalComma = false;
    std::vector<bool> fixed;  // by position: columnTypes fixes its type

    bool isMissing(std::string_view text, const detail::TextCellPlace& place) const {
        if (place.quoted) {
            return false;
        }
        if (text.empty()) {
            return emptyIsMissing;
        }
        // Most cells start with a byte that no marker starts with.
        if (!markerStart[static_cast<unsigned char>(text[0])] || text.size() > longestMarker) {
            return false;
        }
        return std::find(missing.begin(), missing.end(), text) != missing.end();
    }
};

SplitRules rulesOf(const ReadOptions& options) {
    SplitRules rules;
    rules.dialect = detail::dialectOf(options);
    rules.dialect.header = false;
    rules.dialect.rule = detail::CellRule::Text;
    rules.dialect.missing.clear();
    rules.missing = detail::frameMissingMarkers(options);
    for (const std::string& marker : rules.missing) {
        rules.longestMarker = std::max(rules.longestMarker, marker.size());
        if (marker.empty()) {
            rules.emptyIsMissing = true;
        } else {
            rules.markerStart[static_cast<unsigned char>(marker[0])] = true;
        }
    }
    rules.decimalComma = options.decimalPoint == ',';
    rules.numbers = detail::NumberContext::ofGlobalLocale();
    return rules;
}

// The first type in inference order that every cell fits; Text when no
// cell was there to tell.
ColumnType typeOf(unsigned possible) {
    constexpr ColumnType order[] = {ColumnType::Bool, ColumnType::Int64,     ColumnType::Double,
                                    ColumnType::Date, ColumnType::Timestamp, ColumnType::Text};
    if (possible == detail::anyType) {
        return ColumnType::Text;
    }
    for (const ColumnType type : order) {
        if ((possible & detail::typeBit(type)) != 0) {
            return type;
        }
    }
    return ColumnType::Text;
}

// The header's names and the first record after it: where, at which line,
// with how many cells.
class HeadSink final : public detail::TextSink {
public:
    void header(std::vector<std::string>&& names) override { names_ = std::move(names); }
    bool placedTextRecord(std::int64_t line, const std::vector<std::string_view>& cells,
                          const std::vector<detail::TextCellPlace>& places) override {
        found = true;
        firstOffset = places.front().offset;  // a record's first cell starts it
        firstLine = line;
        firstCells = cells.size();
        return false;
    }
    std::vector<std::string> names_;
    bool found = false;
    std::uint64_t firstOffset = 0;
    std::int64_t firstLine = 1;
    std::size_t firstCells = 0;
};

// Each record counted, and each column's possible types narrowed by its
// cells as the frame reader narrows them.
class TypeSink final : public detail::TextSink {
public:
    TypeSink(const SplitRules& rules, RangeSummary::Start& start) : rules_(rules), start_(start) {}

    bool placedTextRecord(std::int64_t line, const std::vector<std::string_view>& cells,
                          const std::vector<detail::TextCellPlace>& places) override {
        if (start_.records == 0) {
            start_.firstRecord = places.front().offset;
            start_.firstLine = line;
        }
        ++start_.records;
        if (cells.size() > widest_) {
            widest_ = cells.size();
            start_.widenings.emplace_back(line, cells.size());
        }
        if (cells.size() > start_.types.size()) {
            // The records before had none of these cells: missing ones.
            start_.types.resize(cells.size(), detail::anyType);
            start_.missing.resize(cells.size(), start_.records > 1);
        }
        for (std::size_t c = 0; c < cells.size(); ++c) {
            take(c, cells[c], places[c]);
        }
        for (std::size_t c = cells.size(); c < start_.missing.size(); ++c) {
            start_.missing[c] = true;
        }
        return true;
    }

private:
    void take(std::size_t c, std::string_view text, const detail::TextCellPlace& place) {
        if (rules_.isMissing(text, place)) {
            start_.missing[c] = true;
            return;
        }
        if (c >= kinds_.size()) {
            kinds_.resize(start_.types.size(), Kind::Unknown);
        }
        Kind& kind = kinds_[c];
        if (kind == Kind::Unknown) {
            const bool fixed = c < rules_.fixed.size() && rules_.fixed[c];
            kind = fixed || start_.types[c] == detail::textOnly ? Kind::Settled : Kind::Open;
            type_.resize(kinds_.size());
            type_[c] = typeOf(start_.types[c]);
        }
        if (kind == Kind::Settled || keepsTypes(start_.types[c], type_[c], text)) {
            return;
        }
        const unsigned possible = start_.types[c];
        start_.types[c] =
            static_cast<std::uint8_t>(possible & detail::typesOf(text, possible, rules_.numbers,
                                                                 scratch_, rules_.decimalComma));
        kind = Kind::Unknown;  // looked up again at the column's next cell
    }

    // A column's state: not yet looked at since its types last changed; of one type, or Text,
    // for good (columnTypes fixes it, or Text alone is left); or still open.
    enum class Kind : std::uint8_t { Unknown, Settled, Open };

    // The common cells, which keep the types a column of theirs may have: a
    // number's types are among Int64, Double and Text, so an Int64 column
    // may be all three and a Double column the last two, which a plain
    // integer and a plain decimal keep; a boolean, a date or a timestamp is
    // of its own type or Text.
    bool keepsTypes(unsigned possible, ColumnType type, std::string_view text) const {
        std::int64_t integer = 0;
        switch (type) {
            case ColumnType::Int64: return detail::plainInt64(text, integer);
            case ColumnType::Double:
                return !rules_.decimalComma &&
                       (detail::plainDecimal(text) || detail::plainInt64(text, integer));
            case ColumnType::Bool: {
                bool value = false;
                return detail::parseBool(text, value);
            }
            case ColumnType::Date: return detail::parseDate(text, integer);
            case ColumnType::Timestamp: return detail::parseTimestamp(text, integer);
            case ColumnType::Text: return possible == detail::textOnly;  // not before a cell
        }
        return false;
    }

    const SplitRules& rules_;
    RangeSummary::Start& start_;
    std::size_t widest_ = 0;
    std::string scratch_;
    std::vector<Kind> kinds_;       // by column
    std::vector<ColumnType> type_;  // by column: the first of its possible types
};

// The detail of a ReadError, without the place its message starts with.
std::string detailOf(const ReadError& error) {
    const ReadError bare(error.kind(), error.path(), error.line(), error.column(), "");
    const std::string message = error.what();
    const std::size_t prefix = std::strlen(bare.what());
    return message.size() >= prefix ? message.substr(prefix) : message;
}

detail::InputFile openPlain(const std::string& path) {
    detail::InputFile file(path);
    if (!file.isOpen()) {
        throw detail::openFailure(path, file.openError());
    }
    detail::Codec codec = detail::Codec::None;
    detail::sourceFromStart(file, codec);
    if (codec != detail::Codec::None) {
        throw std::invalid_argument("csvio: " + path + " is compressed and cannot be split");
    }
    if (!file.isRegularFile()) {
        throw std::invalid_argument("csvio: " + path +
                                    " is not a regular file and cannot be split");
    }
    return file;
}

// `range`, which starts at the input's first byte, moved past the lines
// skipped, as detail::afterSkippedLines moves it, in short reads: every
// summary reads these lines.
std::optional<ParseRange> afterSkippedLines(RandomInput& input, std::uint64_t lines,
                                            ParseRange range) {
    char block[runOnBlock];
    std::uint64_t passed = 0;
    std::uint64_t end = 0;
    for (std::uint64_t at = 0; passed < lines;) {
        int error = 0;
        const std::ptrdiff_t got = input.readAt(at, block, sizeof block, error);
        if (got < 0) {
            throw detail::readFailure(input.name(), 1 + static_cast<std::int64_t>(passed), error);
        }
        if (got == 0) {
            passed += at > end ? 1 : 0;  // a last line without a line feed
            end = at;
            break;
        }
        for (std::ptrdiff_t k = 0; k < got && passed < lines; ++k) {
            if (block[k] == '\n') {
                ++passed;
                end = at + static_cast<std::uint64_t>(k) + 1;
            }
        }
        at += static_cast<std::uint64_t>(got);
    }
    range.startOffset = end;
    range.firstLine += static_cast<std::int64_t>(passed);
    return range;
}

// Where the file's records start: past the lines skipped and the header.
void readHead(CountedFile& input, const SplitRules& rules, bool header, RangeSummary& summary) {
    ParseRange range;
    range.stopOffset = std::numeric_limits<std::uint64_t>::max();
    range.bufferBytes = runOnBlock;
    const std::optional<ParseRange> after =
        afterSkippedLines(input, rules.dialect.skipLines, range);
    ParseRange head = *after;
    head.headerFirst = header;
    HeadSink sink;
    const std::unique_ptr<detail::ByteSource> source = input.sourceAt(head.startOffset);
    detail::parseRecords(*source, rules.dialect, rules.numbers, head, sink, input.name(), nullptr);
    summary.recordsBegin = sink.found ? sink.firstOffset : input.size();
    summary.recordsLine = sink.found ? sink.firstLine : 0;
    if (header) {
        summary.header = std::move(sink.names_);
        summary.width = summary.header.size();
        summary.widthLine = after->firstLine;
    } else {
        summary.width = sink.firstCells;
        summary.widthLine = sink.firstLine;
    }
}

// The first line start at or after `offset`: 0, right after a LF, or the
// input's end.
std::uint64_t lineStartAt(RandomInput& input, std::uint64_t offset) {
    if (offset == 0 || offset >= input.size()) {
        return std::min(offset, input.size());
    }
    std::string block;
    std::size_t want = runOnBlock;
    for (std::uint64_t at = offset - 1; at < input.size();) {
        block.resize(want);
        int error = 0;
        const std::ptrdiff_t got = input.readFully(at, block.data(), want, error);
        if (got < 0) {
            throw detail::readFailure(input.name(), 0, error);
        }
        const void* lineFeed = std::memchr(block.data(), '\n', static_cast<std::size_t>(got));
        if (lineFeed != nullptr) {
            return at +
                   static_cast<std::uint64_t>(static_cast<const char*>(lineFeed) - block.data()) +
                   1;
        }
        if (got == 0) {
            break;
        }
        at += static_cast<std::uint64_t>(got);
        want = std::min(2 * want, parseBlock);
    }
    return input.size();
}

SpanBytes readSpan(CountedFile& input, std::uint64_t begin, std::uint64_t end) {
    SpanBytes span;
    span.size = static_cast<std::size_t>(end - begin);
    span.data.reset(new char[std::max<std::size_t>(span.size, 1)]);
    detail::adviseLargePages(span.data.get(), span.size);
    int error = 0;
    const std::ptrdiff_t got = input.readFully(begin, span.data.get(), span.size, error);
    if (got != static_cast<std::ptrdiff_t>(span.size)) {
        throw got < 0 ? detail::readFailure(input.name(), 0, error)
                      : detail::inputChanged(input.name());
    }
    return span;
}

// The record layer's quote scan of the span in memory, from both start
// states (one, with quoting off).
detail::RangeScan scanSpan(const SpanInput& span, const RangeSummary& summary,
                           const detail::Dialect& dialect, bool endsInput) {
    detail::RangeScan scan;
    scan.begin = scan.scanFrom = summary.spanBegin;
    scan.end = summary.spanEnd;
    const char* const begin = span.spanData();
    const char* const end = begin + (summary.spanEnd - summary.spanBegin);
    const bool quoting = dialect.quote != '\0';
    for (int h = outside; h <= (quoting ? inside : outside); ++h) {
        const detail::ScanResult result =
            detail::scanRecords(dialect, scan.endState[h], begin, end, false, endsInput, h == 0);
        scan.endState[h] = result.state;
        scan.records[h] = result.records;
        scan.lineFeeds += h == outside ? result.lineFeeds : 0;
    }
    if (!quoting) {
        scan.endState[inside] = scan.endState[outside];
        scan.records[inside] = scan.records[outside];
    }
    return scan;
}

// The records of the span that start in `state`, their types.
void summarizeStart(SpanInput& input, const SplitRules& rules, const RangeSummary& summary,
                    ScanState state, RangeSummary::Start& start) {
    ParseRange range;
    range.startOffset = summary.spanBegin;
    range.stopOffset = summary.spanEnd;
    range.start = state;
    // What a parse reads past its last record stays small beside the range.
    const std::uint64_t length = summary.spanEnd - summary.spanBegin;
    range.bufferBytes =
        static_cast<std::size_t>(std::clamp<std::uint64_t>(length / 16, runOnBlock, parseBlock));
    TypeSink sink(rules, start);
    input.hitLimit = false;
    try {
        const std::unique_ptr<detail::ByteSource> source = input.sourceAt(range.startOffset);
        detail::parseRecords(*source, rules.dialect, rules.numbers, range, sink, input.name(),
                             nullptr);
    } catch (const ReadError& error) {
        if (!input.hitLimit) {
            start.failed = true;
            start.errorKind = error.kind();
            start.errorLine = error.line();
            start.errorColumn = error.column() ? static_cast<std::int64_t>(*error.column()) : -1;
            start.errorDetail = detailOf(error);
        }
    }
    start.runsLong = input.hitLimit;
}

}  // namespace

RangeSummary summarizeRange(const std::string& path, std::uint64_t begin, std::uint64_t end,
                            const ReadOptions& options, bool insideQuotes) {
    checkSplittable(options);
    detail::InputFile file = openPlain(path);
    CountedFile input(file, path, std::numeric_limits<std::uint64_t>::max());
    SplitRules rules = rulesOf(options);
    RangeSummary summary;
    summary.path = path;
    summary.fileSize = input.size();
    summary.begin = std::min(begin, summary.fileSize);
    summary.end = std::clamp(end, summary.begin, summary.fileSize);
    readHead(input, rules, options.header, summary);
    if (summary.begin != 0) {
        summary.header.clear();  // the first range's alone
    }
    summary.spanBegin = std::max(lineStartAt(input, summary.begin), summary.recordsBegin);
    summary.spanEnd = std::max(lineStartAt(input, summary.end), summary.recordsBegin);
    summary.spanBegin = std::min(summary.spanBegin, summary.spanEnd);
    if (summary.spanBegin == summary.spanEnd) {
        summary.bytesRead = input.bytesRead;
        return summary;
    }
    // The columns whose type columnTypes fixes need no evidence; by name,
    // they are looked up in the plan.
    for (const auto& [key, type] : options.columnTypes) {
        if (!key.byName()) {
            rules.fixed.resize(std::max(rules.fixed.size(), key.index() + 1));
            rules.fixed[key.index()] = true;
        }
    }
    const std::uint64_t spanLength = summary.spanEnd - summary.spanBegin;
    const std::uint64_t limit = summary.spanEnd + std::max(longestRunOn, spanLength);
    SpanInput span(input, summary.spanBegin, readSpan(input, summary.spanBegin, summary.spanEnd),
                   limit);
    const detail::RangeScan scan =
        scanSpan(span, summary, rules.dialect, summary.spanEnd == input.size());
    summary.lineFeeds = scan.lineFeeds;
    // Where the records start the state is known: outside quotes.
    const bool known = summary.spanBegin == summary.recordsBegin;
    for (int h = outside; h <= (known ? outside : inside); ++h) {
        RangeSummary::Start& start = summary.starts[h];
        start.endsInQuotes = scan.endState[h] == ScanState::InQuotes;
        if (h == inside && !insideQuotes) {
            start.records = scan.records[h];
            start.summarized = false;
        } else if (scan.records[h] != 0) {
            summarizeStart(span, rules, summary,
                           h == outside ? ScanState::LineStart : ScanState::InQuotes, start);
        }
    }
    summary.bytesRead = input.bytesRead;
    return summary;
}

namespace {

void checkCover(const std::vector<RangeSummary>& summaries) {
    if (summaries.empty()) {
        throw std::invalid_argument("csvio::planSplit: no summaries");
    }
    const RangeSummary& first = summaries.front();
    for (std::size_t i = 0; i < summaries.size(); ++i) {
        const RangeSummary& summary = summaries[i];
        const std::uint64_t expected = i == 0 ? 0 : summaries[i - 1].end;
        if (summary.path != first.path || summary.fileSize != first.fileSize ||
            summary.begin != expected || summary.recordsBegin != first.recordsBegin) {
            throw std::invalid_argument("csvio::planSplit: summary " + std::to_string(i) +
                                        " does not follow the one before it in one file");
        }
    }
    if (summaries.back().end != first.fileSize) {
        throw std::invalid_argument("csvio::planSplit: the summaries end before the file");
    }
}

// columnTypes by position.
std::vector<std::optional<ColumnType>> fixedTypes(const ReadOptions& options,
                                                  const std::vector<std::string>& names,
                                                  std::size_t width) {
    std::vector<std::optional<ColumnType>> fixed(width);
    for (const auto& [key, type] : options.columnTypes) {
        std::size_t index = key.index();
        if (key.byName()) {
            const auto found = std::find(names.begin(), names.end(), key.name());
            if (!options.header || found == names.end()) {
                throw std::invalid_argument("csvio::planSplit: columnTypes names \"" + key.name() +
                                            "\", which the header does not have");
            }
            index = static_cast<std::size_t>(found - names.begin());
        }
        if (index >= width) {
            throw std::invalid_argument("csvio::planSplit: columnTypes names column " +
                                        std::to_string(index) + ", but the input has " +
                                        std::to_string(width));
        }
        fixed[index] = type;
    }
    return fixed;
}

void throwIfFailed(const RangeSummary::Start& start, const std::string& path,
                   std::int64_t lineBefore, std::uint64_t longest) {
    if (start.failed) {
        const std::optional<std::size_t> column =
            start.errorColumn >= 0 ? std::optional<std::size_t>(start.errorColumn) : std::nullopt;
        throw ReadError(start.errorKind, path,
                        start.errorLine > 0 ? lineBefore + start.errorLine : 0, column,
                        start.errorDetail);
    }
    if (start.runsLong) {
        throw ReadError(ReadError::Kind::Read, path, 0, std::nullopt,
                        "a record runs on more than " + std::to_string(longest) +
                            " bytes past its range's end; split the file in longer ranges");
    }
}

void checkWidth(const RangeSummary::Start& start, const std::string& path, std::int64_t lineBefore,
                std::size_t width, std::int64_t widthLine) {
    for (const auto& [line, cells] : start.widenings) {
        if (cells > width) {
            // As readFrame says it: the width from line 0 is the header's.
            throw detail::widthMismatch(
                path, lineBefore + line, cells, width, widthLine,
                widthLine == 0 ? nullptr : "ReadOptions::growColumns widens the frame to it");
        }
    }
}

}  // namespace

ColumnType typeOfPossible(unsigned possible) { return typeOf(possible & detail::anyType); }

std::vector<std::size_t> rangesStartingInQuotes(const std::vector<RangeSummary>& summaries) {
    std::vector<std::size_t> found;
    int state = outside;
    for (std::size_t i = 0; i < summaries.size(); ++i) {
        const RangeSummary& summary = summaries[i];
        if (summary.spanBegin < summary.spanEnd) {
            const int h = summary.spanBegin == summary.recordsBegin ? outside : state;
            if (h == inside) {
                found.push_back(i);
            }
            state = summary.starts[h].endsInQuotes ? inside : outside;
        }
    }
    return found;
}

SplitPlan planSplit(const std::vector<RangeSummary>& summaries, const ReadOptions& options) {
    checkSplittable(options);
    checkCover(summaries);
    const RangeSummary& first = summaries.front();
    SplitPlan plan;
    plan.path = first.path;
    const auto width = static_cast<std::size_t>(first.width);
    plan.names = std::vector<std::string>(width);
    if (options.header) {
        // The names as the frame reader gives them: in UTF-8.
        std::transform(
            first.header.begin(), first.header.end(), plan.names.begin(),
            [&](const std::string& name) { return detail::asUtf8(name, options.encoding); });
    }
    plan.header = options.header;
    plan.widthLine = first.widthLine;
    const std::vector<std::optional<ColumnType>> fixed = fixedTypes(options, plan.names, width);
    std::vector<unsigned> possible(width, detail::anyType);
    std::vector<bool> missing(width, false);
    int state = outside;
    std::int64_t line = first.recordsLine;
    for (const RangeSummary& summary : summaries) {
        SplitRange range;
        range.firstRow = plan.rows;
        if (summary.spanBegin < summary.spanEnd) {
            const int h = summary.spanBegin == summary.recordsBegin ? outside : state;
            const RangeSummary::Start& start = summary.starts[h];
            if (!start.summarized) {
                throw std::invalid_argument(
                    "csvio: a range starts inside a quoted cell, and its summary left that "
                    "start out (summarize it with insideQuotes)");
            }
            throwIfFailed(start, plan.path, line - 1,
                          std::max(longestRunOn, summary.spanEnd - summary.spanBegin));
            checkWidth(start, plan.path, line - 1, width, plan.header ? 0 : plan.widthLine);
            for (std::size_t c = 0; c < width; ++c) {
                if (c < start.types.size()) {
                    possible[c] &= start.types[c];
                    missing[c] = missing[c] || start.missing[c];
                } else {
                    missing[c] = missing[c] || start.records != 0;  // short records
                }
            }
            range.rows = start.records;
            range.begin = start.records != 0 ? start.firstRecord : summary.spanEnd;
            range.line = line + start.firstLine - 1;
            state = start.endsInQuotes ? inside : outside;
            line += static_cast<std::int64_t>(summary.lineFeeds);
        } else {
            range.begin = summary.spanEnd;
        }
        plan.rows += range.rows;
        plan.ranges.push_back(range);
    }
    // Each range's records end where the next range's start.
    std::uint64_t next = first.fileSize;
    for (std::size_t i = plan.ranges.size(); i-- > 0;) {
        SplitRange& range = plan.ranges[i];
        range.end = next;
        if (range.rows == 0) {
            range.begin = next;
        }
        next = range.begin;
    }
    for (std::size_t c = 0; c < width; ++c) {
        plan.types.push_back(fixed[c] ? *fixed[c] : typeOf(possible[c]));
        plan.possible.push_back(static_cast<std::uint8_t>(possible[c]));
        plan.missing.push_back(missing[c] || fixed[c].has_value());
    }
    return plan;
}

namespace {

const SplitRange& rangeOf(const SplitPlan& plan, std::size_t index) {
    if (index >= plan.ranges.size()) {
        throw std::out_of_range("csvio: the plan has " + std::to_string(plan.ranges.size()) +
                                " ranges, not " + std::to_string(index + 1));
    }
    return plan.ranges[index];
}

// The options of a read that starts at a record past the header and the
// lines skipped.
ReadOptions sliceOptions(const ReadOptions& options) {
    checkSplittable(options);
    ReadOptions slice = options;
    slice.skipLines = 0;
    return slice;
}

}  // namespace

Frame readPlannedFrame(const SplitPlan& plan, std::size_t index, const ReadOptions& options,
                       std::uint64_t* bytesRead) {
    const SplitRange& range = rangeOf(plan, index);
    ReadOptions slice = sliceOptions(options);
    slice.columnTypes.clear();
    for (std::size_t c = 0; c < plan.types.size(); ++c) {
        slice.columnTypes.emplace_back(c, plan.types[c]);
    }
    detail::InputFile file = openPlain(plan.path);
    CountedFile input(file, plan.path, range.end);
    detail::FrameSlice frameSlice;
    frameSlice.offset = range.begin;
    frameSlice.line = range.line;
    frameSlice.names = plan.names;
    frameSlice.widthLine = plan.header ? 0 : plan.widthLine;
    Frame frame = detail::readFrameSlice(input, slice, plan.path, frameSlice);
    if (bytesRead != nullptr) {
        *bytesRead = input.bytesRead;
    }
    return frame;
}

Matrix readPlannedMatrix(const SplitPlan& plan, std::size_t index, const ReadOptions& options,
                         std::uint64_t* bytesRead) {
    const SplitRange& range = rangeOf(plan, index);
    ReadOptions slice = sliceOptions(options);
    slice.header = false;
    detail::ReadContext context = detail::contextOf(slice);
    if (context.dialect.badCell == BadCell::Skip) {
        context.dialect.badCell = BadCell::NaN;  // as readMatrix: a matrix cannot shift cells
    }
    detail::InputFile file = openPlain(plan.path);
    CountedFile input(file, plan.path, range.end);
    detail::MatrixSink sink(&options.onBadCell, plan.names.size(), plan.widthLine);
    if (options.header) {
        sink.header(std::vector<std::string>(plan.names));
    }
    ParseRange parse;
    parse.startOffset = range.begin;
    parse.firstLine = range.line;
    parse.stopOffset = range.end;
    detail::readRandomInput(input, context, parse, sink);
    if (bytesRead != nullptr) {
        *bytesRead = input.bytesRead;
    }
    return sink.take();
}

}  // namespace csvio

// Summaries and plans as bytes: a tag, then every field in order, numbers
// as little-endian base-128 varints (signed ones zigzagged), texts as their
// length and bytes.
namespace csvio {

namespace {

constexpr std::string_view summaryTag = "csvio-range-summary-2";
constexpr std::string_view planTag = "csvio-split-plan-1";

class ByteWriter {
public:
    explicit ByteWriter(std::string_view tag) : bytes_(tag) {}
    void number(std::uint64_t value) {
        while (value >= 0x80) {
            bytes_.push_back(static_cast<char>((value & 0x7F) | 0x80));
            value >>= 7;
        }
        bytes_.push_back(static_cast<char>(value));
    }
    void signedNumber(std::int64_t value) {
        const auto bits = static_cast<std::uint64_t>(value);
        number((bits << 1) ^ (value < 0 ? ~std::uint64_t{0} : 0));
    }
    void text(std::string_view value) {
        number(value.size());
        bytes_.append(value);
    }
    std::string take() { return std::move(bytes_); }

private:
    std::string bytes_;
};

class ByteReader {
public:
    ByteReader(std::string_view bytes, std::string_view tag, const char* what)
        : bytes_(bytes), what_(what) {
        if (bytes_.substr(0, tag.size()) != tag) {
            fail();
        }
        at_ = tag.size();
    }
    std::uint64_t number() {
        std::uint64_t value = 0;
        for (unsigned shift = 0; shift < 64; shift += 7) {
            if (at_ >= bytes_.size()) {
                fail();
            }
            const auto byte = static_cast<unsigned char>(bytes_[at_++]);
            value |= std::uint64_t{byte & 0x7FU} << shift;
            if ((byte & 0x80U) == 0) {
                return value;
            }
        }
        fail();
    }
    std::int64_t signedNumber() {
        const std::uint64_t bits = number();
        return static_cast<std::int64_t>((bits >> 1) ^ (~(bits & 1) + 1));
    }
    // A count of items each at least one byte long, which the bytes left can hold.
    std::size_t count() {
        const std::uint64_t n = number();
        if (n > bytes_.size() - at_) {
            fail();
        }
        return static_cast<std::size_t>(n);
    }
    std::string text() {
        const std::size_t n = count();
        std::string value(bytes_.substr(at_, n));
        at_ += n;
        return value;
    }
    bool flag() { return number() != 0; }
    void end() const {
        if (at_ != bytes_.size()) {
            fail();
        }
    }

private:
    [[noreturn]] void fail() const {
        throw std::invalid_argument(std::string("csvio: these bytes are not a ") + what_);
    }

    std::string_view bytes_;
    const char* what_;
    std::size_t at_ = 0;
};

void writeStart(ByteWriter& out, const RangeSummary::Start& start) {
    out.number(start.summarized ? 1 : 0);
    out.number(start.failed ? 1 : 0);
    out.number(static_cast<std::uint64_t>(start.errorKind));
    out.signedNumber(start.errorLine);
    out.signedNumber(start.errorColumn);
    out.text(start.errorDetail);
    out.number(start.runsLong ? 1 : 0);
    out.number(start.endsInQuotes ? 1 : 0);
    out.number(start.records);
    out.number(start.firstRecord);
    out.signedNumber(start.firstLine);
    out.number(start.types.size());
    for (std::size_t c = 0; c < start.types.size(); ++c) {
        out.number(start.types[c] | (start.missing[c] ? 0x40U : 0U));
    }
    out.number(start.widenings.size());
    for (const auto& [line, cells] : start.widenings) {
        out.signedNumber(line);
        out.number(cells);
    }
}

void readStart(ByteReader& in, RangeSummary::Start& start) {
    start.summarized = in.flag();
    start.failed = in.flag();
    const std::uint64_t kind = in.number();
    if (kind > static_cast<std::uint64_t>(ReadError::Kind::Column)) {
        throw std::invalid_argument("csvio: these bytes are not a range summary");
    }
    start.errorKind = static_cast<ReadError::Kind>(kind);
    start.errorLine = in.signedNumber();
    start.errorColumn = in.signedNumber();
    start.errorDetail = in.text();
    start.runsLong = in.flag();
    start.endsInQuotes = in.flag();
    start.records = in.number();
    start.firstRecord = in.number();
    start.firstLine = in.signedNumber();
    const std::size_t columns = in.count();
    for (std::size_t c = 0; c < columns; ++c) {
        const std::uint64_t bits = in.number();
        start.types.push_back(static_cast<std::uint8_t>(bits & detail::anyType));
        start.missing.push_back((bits & 0x40U) != 0);
    }
    const std::size_t widenings = in.count();
    for (std::size_t k = 0; k < widenings; ++k) {
        const std::int64_t line = in.signedNumber();
        start.widenings.emplace_back(line, in.number());
    }
}

}  // namespace

std::string RangeSummary::serialize() const {
    ByteWriter out(summaryTag);
    out.text(path);
    for (const std::uint64_t value :
         {fileSize, begin, end, spanBegin, spanEnd, lineFeeds, recordsBegin}) {
        out.number(value);
    }
    out.signedNumber(recordsLine);
    out.number(header.size());
    for (const std::string& name : header) {
        out.text(name);
    }
    out.number(width);
    out.signedNumber(widthLine);
    writeStart(out, starts[0]);
    writeStart(out, starts[1]);
    out.number(bytesRead);
    return out.take();
}

RangeSummary deserializeSummary(std::string_view bytes) {
    ByteReader in(bytes, summaryTag, "range summary");
    RangeSummary summary;
    summary.path = in.text();
    for (std::uint64_t* value :
         {&summary.fileSize, &summary.begin, &summary.end, &summary.spanBegin, &summary.spanEnd,
          &summary.lineFeeds, &summary.recordsBegin}) {
        *value = in.number();
    }
    summary.recordsLine = in.signedNumber();
    const std::size_t names = in.count();
    for (std::size_t k = 0; k < names; ++k) {
        summary.header.push_back(in.text());
    }
    summary.width = in.number();
    summary.widthLine = in.signedNumber();
    readStart(in, summary.starts[0]);
    readStart(in, summary.starts[1]);
    summary.bytesRead = in.number();
    in.end();
    return summary;
}

std::string SplitPlan::serialize() const {
    ByteWriter out(planTag);
    out.text(path);
    out.number(names.size());
    for (std::size_t c = 0; c < names.size(); ++c) {
        out.text(names[c]);
        out.number(static_cast<std::uint64_t>(types[c]));
        out.number(possible[c] | (missing[c] ? 0x40U : 0U));
    }
    out.number(header ? 1 : 0);
    out.signedNumber(widthLine);
    out.number(rows);
    out.number(ranges.size());
    for (const SplitRange& range : ranges) {
        out.number(range.begin);
        out.number(range.end);
        out.signedNumber(range.line);
        out.number(range.firstRow);
        out.number(range.rows);
    }
    return out.take();
}

SplitPlan deserializePlan(std::string_view bytes) {
    ByteReader in(bytes, planTag, "split plan");
    SplitPlan plan;
    plan.path = in.text();
    const std::size_t columns = in.count();
    for (std::size_t c = 0; c < columns; ++c) {
        plan.names.push_back(in.text());
        const std::uint64_t type = in.number();
        if (type > static_cast<std::uint64_t>(ColumnType::Text)) {
            throw std::invalid_argument("csvio: these bytes are not a split plan");
        }
        plan.types.push_back(static_cast<ColumnType>(type));
        const std::uint64_t bits = in.number();
        plan.possible.push_back(static_cast<std::uint8_t>(bits & detail::anyType));
        plan.missing.push_back((bits & 0x40U) != 0);
    }
    plan.header = in.flag();
    plan.widthLine = in.signedNumber();
    plan.rows = in.number();
    const std::size_t ranges = in.count();
    for (std::size_t k = 0; k < ranges; ++k) {
        SplitRange range;
        range.begin = in.number();
        range.end = in.number();
        range.line = in.signedNumber();
        range.firstRow = in.number();
        range.rows = in.number();
        plan.ranges.push_back(range);
    }
    in.end();
    return plan;
}

}  // namespace csvio
