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
#include "engine/ReadContext.h"
#include "engine/ReadEngine.h"
#include "engine/ReadErrors.h"
#include "engine/RowSink.h"
#include "parallel/RangePlan.h"
#include "platform/Platform.h"
#include "readers/FrameReader.h"
#include "split/SplitFile.h"

namespace csvio {

namespace detail::split {

void checkSplittable(const ReadOptions& options) {
    if (!options.columns.empty()) {
        throw std::invalid_argument("csvio: a split read takes no `columns`");
    }
    if (options.growColumns) {
        throw std::invalid_argument("csvio: a split read takes no `growColumns`");
    }
}

void checkPlain(OpenedInput& opened, const std::string& path) {
    if (opened.codec() != Codec::None) {
        throw std::invalid_argument("csvio: " + path + " is compressed and cannot be split");
    }
    if (!opened.file().isRegularFile()) {
        throw std::invalid_argument("csvio: " + path +
                                    " is not a regular file and cannot be split");
    }
}

}  // namespace detail::split

namespace {

using detail::ParseRange;
using detail::RandomInput;
using detail::ScanState;
using detail::typeOf;
using detail::split::checkPlain;
using detail::split::checkSplittable;
using detail::split::CountedFile;
using detail::split::inside;
using detail::split::longestRunOn;
using detail::split::outside;

// Past its range, and for the line start that begins it, a summary reads
// this much at first, then twice as much each time up to parseBlock, so
// that what it reads and does not need stays small.
constexpr std::size_t runOnBlock = 512;
constexpr std::size_t parseBlock = std::size_t{1} << 16;
// The bytes at a span's start where the scans from inside and outside quotes
// are looked for a meeting first.
constexpr std::uint64_t firstMeetingBytes = 4096;

// The bytes of a range, read once.
struct SpanBytes {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
};

// A summary's view of the file: the range's bytes, from memory when they
// were read once for two parses, else from the file; those after it that a
// parse asked for from the file a block at a time (kept, for the other start
// state's parse), up to a limit past which the input seems to end
// (`hitLimit` tells).
class SpanInput final : public RandomInput {
public:
    SpanInput(CountedFile& file, std::uint64_t spanBegin, std::uint64_t spanEnd, SpanBytes span,
              std::uint64_t limit)
        : file_(file),
          spanBegin_(spanBegin),
          spanEnd_(spanEnd),
          span_(std::move(span)),
          limit_(limit) {}
    std::uint64_t size() const override { return std::min(file_.size(), limit_); }
    const std::string& name() const override { return file_.name(); }
    std::ptrdiff_t readAt(std::uint64_t offset, char* into, std::size_t size, int& error) override {
        if (offset < spanBegin_) {
            return file_.readAt(offset, into, size, error);
        }
        if (offset < spanEnd_) {
            if (!held()) {
                const auto want =
                    static_cast<std::size_t>(std::min<std::uint64_t>(size, spanEnd_ - offset));
                return file_.readAt(offset, into, want, error);
            }
            return copied(span_.data.get() + (offset - spanBegin_), spanEnd_ - offset, into, size);
        }
        while (offset >= spanEnd_ + runOn_.size()) {
            if (offset >= limit_ && limit_ < file_.size()) {
                hitLimit = true;
                return 0;
            }
            const std::ptrdiff_t got = readOn(error);
            if (got <= 0) {
                return got;
            }
        }
        const std::uint64_t kept = spanEnd_ + runOn_.size();
        return copied(runOn_.data() + (offset - spanEnd_), kept - offset, into, size);
    }
    // The span's bytes [from, to): in memory, or read from the file into
    // `storage`.
    std::string_view bytes(std::uint64_t from, std::uint64_t to, std::string& storage) {
        const auto length = static_cast<std::size_t>(to - from);
        if (held()) {
            return {span_.data.get() + (from - spanBegin_), length};
        }
        storage.resize(length);
        int error = 0;
        const std::ptrdiff_t got = file_.readFully(from, storage.data(), length, error);
        if (got != static_cast<std::ptrdiff_t>(length)) {
            throw got < 0 ? detail::readFailure(name(), 0, error) : detail::inputChanged(name());
        }
        return storage;
    }
    bool hitLimit = false;

private:
    static std::ptrdiff_t copied(const char* from, std::uint64_t held, char* into,
                                 std::size_t size) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, held));
        std::memcpy(into, from, n);
        return static_cast<std::ptrdiff_t>(n);
    }

    bool held() const { return span_.data != nullptr; }

    std::ptrdiff_t readOn(int& error) {
        const std::uint64_t kept = spanEnd_ + runOn_.size();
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
    std::uint64_t spanEnd_;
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
        lastRecord = places.front().offset;
        lastLine = line;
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
            case ColumnType::Double: {
                // plainDecimal or plainInt64 in one scan.
                if (rules_.decimalComma) {
                    return false;
                }
                const detail::PlainScan number = detail::wholePlainNumber(text);
                return number.end != nullptr && (number.isInteger || text != "-0");
            }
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

public:
    // The last record's offset and line.
    std::uint64_t lastRecord = 0;
    std::int64_t lastLine = 0;

private:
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

// What the record layer's quote scan of the span tells of one start state:
// the state at the span's end, the records that start in it and the line
// feeds it holds.
struct SpanEnd {
    ScanState state = ScanState::LineStart;
    std::uint64_t records = 0;
    std::uint64_t lineFeeds = 0;
};

// The quote scan of the span from `from` on, in `state` there.
SpanEnd scanned(SpanInput& span, const RangeSummary& summary, const detail::Dialect& dialect,
                ScanState state, std::uint64_t from, bool endsInput) {
    std::string storage;
    const std::string_view bytes = span.bytes(from, summary.spanEnd, storage);
    const detail::ScanResult result = detail::scanRecords(
        dialect, state, bytes.data(), bytes.data() + bytes.size(), false, endsInput, true);
    return {result.state, result.records, result.lineFeeds};
}

// The records of the span that start in `state`, their types; where the
// last of them starts, when the parse read every one.
std::optional<std::pair<std::uint64_t, std::int64_t>> summarizeStart(SpanInput& input,
                                                                     const SplitRules& rules,
                                                                     const RangeSummary& summary,
                                                                     ScanState state,
                                                                     RangeSummary::Start& start) {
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
    if (start.failed || start.runsLong || start.records == 0) {
        return std::nullopt;
    }
    return std::make_pair(sink.lastRecord, sink.lastLine);
}

// The summary of one start state, and its scan. The parse and the quote scan
// agree on where every record starts, and a record starts outside quotes:
// when the parse read every record, the scan from the last one's start
// tells the span's end, and the parse's lines the line feeds before it.
// Else the span is scanned whole; where it holds no record, nothing of the
// parse is kept.
SpanEnd summarizedEnd(SpanInput& span, const SplitRules& rules, const RangeSummary& summary,
                      ScanState state, RangeSummary::Start& start, bool endsInput) {
    const auto last = summarizeStart(span, rules, summary, state, start);
    if (last && !rules.dialect.emptyLineIsRow) {
        SpanEnd end =
            scanned(span, summary, rules.dialect, ScanState::LineStart, last->first, endsInput);
        end.records += start.records - 1;
        end.lineFeeds += static_cast<std::uint64_t>(last->second - 1);
        return end;
    }
    const SpanEnd end = scanned(span, summary, rules.dialect, state, summary.spanBegin, endsInput);
    if (end.records == 0) {
        start = RangeSummary::Start();
    }
    return end;
}

// The scans from inside a quoted cell and from outside quotes over the bytes
// at the span's start, line start by line start of the first, up to where
// both are at a line start: past it both find the same records and end
// alike. `met` false: they do not meet in these bytes, which the scan from
// inside quotes has then read to their end.
struct Meeting {
    bool met = false;
    ScanState inside = ScanState::InQuotes;  // at the bytes' end, when not met
    std::uint64_t insideRecords = 0;         // up to the meeting, or in all
    std::uint64_t outsideRecords = 0;        // up to the meeting
};

Meeting meetingOf(const detail::Dialect& dialect, std::string_view bytes, bool endsInput) {
    Meeting meeting;
    ScanState outsideState = ScanState::LineStart;
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p != end) {
        const char* from = p;
        if (meeting.inside == ScanState::LineStart) {
            // Its stop at the next line start comes after this one's first byte.
            const detail::ScanResult step =
                detail::scanRecords(dialect, meeting.inside, from, from + 1, false,
                                    endsInput && from + 1 == end, false);
            meeting.insideRecords += step.records;
            meeting.inside = step.state;
            from = step.end;
        }
        const detail::ScanResult inside =
            detail::scanRecords(dialect, meeting.inside, from, end, true, endsInput, false);
        meeting.insideRecords += inside.records;
        meeting.inside = inside.state;
        const detail::ScanResult outside = detail::scanRecords(
            dialect, outsideState, p, inside.end, false, endsInput && inside.end == end);
        meeting.outsideRecords += outside.records;
        outsideState = outside.state;
        p = inside.end;
        if (inside.state == ScanState::LineStart && outsideState == ScanState::LineStart &&
            p != end) {
            meeting.met = true;
            return meeting;
        }
    }
    return meeting;
}

// The scan from inside a quoted cell, whose records are not summarized,
// from where it meets the scan from outside quotes (`outsideEnd`), as a
// rule soon after the span's start: the span's first bytes are looked at,
// more when they do not meet in them, at last the whole span.
SpanEnd insideEnd(SpanInput& span, const RangeSummary& summary, const detail::Dialect& dialect,
                  const SpanEnd& outsideEnd, bool endsInput) {
    const std::uint64_t length = summary.spanEnd - summary.spanBegin;
    std::string storage;
    for (std::uint64_t head = firstMeetingBytes;; head *= 64) {
        const bool whole = head >= length;
        const std::string_view bytes =
            span.bytes(summary.spanBegin, summary.spanBegin + std::min(head, length), storage);
        const Meeting meeting = meetingOf(dialect, bytes, whole && endsInput);
        if (meeting.met) {
            return {outsideEnd.state,
                    meeting.insideRecords + (outsideEnd.records - meeting.outsideRecords), 0};
        }
        if (whole) {
            return {meeting.inside, meeting.insideRecords, 0};
        }
    }
}

}  // namespace

RangeSummary summarizeRange(const std::string& path, std::uint64_t begin, std::uint64_t end,
                            const ReadOptions& options, bool insideQuotes) {
    checkSplittable(options);
    detail::OpenedInput file(path);
    checkPlain(file, path);
    CountedFile input(file.sized(), std::numeric_limits<std::uint64_t>::max());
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
    // The span is read into memory when it is parsed twice, from both start
    // states; once, it is read as it is parsed.
    const bool twoParses = summary.spanBegin != summary.recordsBegin && insideQuotes;
    SpanInput span(input, summary.spanBegin, summary.spanEnd,
                   twoParses ? readSpan(input, summary.spanBegin, summary.spanEnd) : SpanBytes(),
                   limit);
    const bool endsInput = summary.spanEnd == input.size();
    const SpanEnd outsideEnd = summarizedEnd(span, rules, summary, ScanState::LineStart,
                                             summary.starts[outside], endsInput);
    summary.lineFeeds = outsideEnd.lineFeeds;
    summary.starts[outside].endsInQuotes = outsideEnd.state == ScanState::InQuotes;
    // Where the records start the state is known: outside quotes.
    if (summary.spanBegin != summary.recordsBegin) {
        RangeSummary::Start& start = summary.starts[inside];
        SpanEnd end = outsideEnd;
        if (rules.dialect.quote != '\0' && insideQuotes) {
            end = summarizedEnd(span, rules, summary, ScanState::InQuotes, start, endsInput);
        } else if (rules.dialect.quote != '\0') {
            end = insideEnd(span, summary, rules.dialect, outsideEnd, endsInput);
        } else if (insideQuotes && end.records != 0) {
            summarizeStart(span, rules, summary, ScanState::InQuotes, start);
        }
        start.endsInQuotes = end.state == ScanState::InQuotes;
        if (!insideQuotes) {
            start.records = end.records;
            start.summarized = false;
        }
    }
    summary.bytesRead = input.bytesRead;
    return summary;
}

}  // namespace csvio
