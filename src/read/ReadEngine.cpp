#include "read/ReadEngine.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "read/ReadErrors.h"

namespace csvio::detail {

namespace {

// Reads are a block once the input is known to be large; a small input costs
// a buffer of its own size, an input of unknown size starts at 4 KiB.
constexpr std::size_t blockSize = std::size_t{1} << 18;
constexpr std::size_t smallestBuffer = std::size_t{1} << 12;
constexpr std::size_t smallestKnownSizeBuffer = 64;
// From this length on, a record's cells are counted before its row is
// reserved, so that a huge row never grows by doubling.
constexpr std::ptrdiff_t longRecord = std::ptrdiff_t{1} << 16;

const char* findOr(const char* from, const char* end, char byte) {
    if (from != end && *from == byte) {
        return from;  // the empty cell, common enough to skip the call
    }
    const char* found = findByte(from, end, byte);
    return found != nullptr ? found : end;
}

// The bytes at hand: [0, filled()) read and not yet consumed, the unfinished
// record at the front, room for more after them. Grows without clearing what
// it allocates.
class Buffer {
public:
    explicit Buffer(std::size_t size) : bytes_(new char[size]), size_(size) {}

    char* data() { return bytes_.get(); }
    std::size_t size() const { return size_; }
    std::size_t filled() const { return filled_; }
    bool full() const { return filled_ == size_; }
    char* room() { return bytes_.get() + filled_; }
    std::size_t roomSize() const { return size_ - filled_; }

    /// `count` bytes were read into room().
    void added(std::size_t count) { filled_ += count; }

    /// Drops the first `count` bytes: the rest moves to the front.
    void consume(std::size_t count) {
        if (count == 0) {
            return;
        }
        std::memmove(bytes_.get(), bytes_.get() + count, filled_ - count);
        filled_ -= count;
    }

    /// Doubles the room, keeping the bytes at hand.
    void grow() {
        std::unique_ptr<char[]> bigger(new char[size_ * 2]);
        std::memcpy(bigger.get(), bytes_.get(), filled_);
        bytes_ = std::move(bigger);
        size_ *= 2;
    }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_;
    std::size_t filled_ = 0;
};

// The buffer for an input of known size holds it whole, and the read that
// finds its end, when it is small.
std::size_t firstBufferSize(std::uint64_t sizeHint) {
    if (sizeHint == 0) {
        return smallestBuffer;
    }
    return static_cast<std::size_t>(
        std::clamp<std::uint64_t>(sizeHint + 1, smallestKnownSizeBuffer, blockSize));
}

struct RecordEnd {
    const char* next = nullptr;  // first byte after the record, its line feed included
    std::uint64_t lineFeeds = 0;
    bool incomplete = false;  // the record goes on past the bytes at hand
    bool stop = false;        // the sink asked to stop
};

// The record layer and the cells of one rule. parse() takes the bytes at
// hand, hands every complete record to the sink and returns where the
// unfinished one starts; the caller keeps those bytes and reads more.
template <CellRule rule>
class RecordParser {
public:
    RecordParser(const Dialect& dialect, const NumberContext& numbers, RowSink& sink,
                 const std::string& inputName, const ParseRange& range)
        : d_(dialect),
          numbers_(numbers),
          sink_(sink),
          inputName_(inputName),
          state_(range.start),
          stopOffset_(range.stopOffset),
          line_(range.firstLine),
          headerPending_(range.headerFirst),
          quoteByte_(dialect.quote != '\0' ? static_cast<unsigned char>(dialect.quote) : 256U),
          delimiterInNumbers_(
              isDigit(dialect.delimiter) ||
              (dialect.delimiter != '\0' && std::strchr(".+-eE", dialect.delimiter) != nullptr)),
          atInputStart_(range.startOffset == 0 && range.start == ScanState::LineStart),
          reportsWanted_(sink.wantsReports()) {}

    std::int64_t line() const { return line_; }

    // Parses the records in [begin, end), whose first byte lies at `offset`
    // in the input. `atEnd`: nothing follows `end`.
    const char* parse(const char* begin, const char* end, bool atEnd, std::uint64_t offset,
                      bool& stopped) {
        bufferBegin_ = begin;
        bufferEnd_ = end;
        bufferOffset_ = offset;
        const char* p = begin;
        if (atInputStart_) {
            if (d_.skipByteOrderMark) {
                if (end - p < 3 && !atEnd) {
                    return p;
                }
                if (end - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) {
                    p += 3;
                }
            }
            atInputStart_ = false;
        }
        if (state_ != ScanState::LineStart) {
            // The range starts inside a record or comment of the range before.
            const ScanResult skipped = scanRecords(d_, state_, p, end, true, atEnd);
            line_ += static_cast<std::int64_t>(skipped.lineFeeds);
            state_ = skipped.state;
            if (state_ != ScanState::LineStart) {
                return end;
            }
            p = skipped.end;
        }
        while (p != end) {
            if (offsetOf(p) >= stopOffset_) {
                stopped = true;
                return p;
            }
            const char* const lineFeed = findByte(p, end, '\n');
            if (lineFeed == nullptr && !atEnd) {
                return p;
            }
            const char* const lineEnd = lineFeed != nullptr ? lineFeed : end;
            const char* const next = lineFeed != nullptr ? lineFeed + 1 : end;
            const std::int64_t lineFeeds = lineFeed != nullptr ? 1 : 0;
            if (d_.comment != '\0' && *p == d_.comment) {
                p = next;
                line_ += lineFeeds;
                continue;
            }
            if (contentEnd(p, lineEnd) == p) {
                if (d_.emptyLineIsRow) {
                    sink_.startRow(0);
                    if (!sink_.finishRow(line_)) {
                        stopped = true;
                        return next;
                    }
                }
                p = next;
                line_ += lineFeeds;
                continue;
            }
            const RecordEnd record = headerPending_ ? parseHeader(p, lineEnd, end, atEnd)
                                                    : parseRecord(p, lineEnd, end, atEnd);
            if (record.incomplete) {
                return p;
            }
            p = record.next;
            line_ += static_cast<std::int64_t>(record.lineFeeds);
            if (record.stop) {
                stopped = true;
                return p;
            }
        }
        return p;
    }

private:
    // The line of the cell being read: the record's, plus the line feeds that
    // quoted cells before it held.
    std::int64_t cellLineNow() const { return line_ + static_cast<std::int64_t>(recordLineFeeds_); }

    std::uint64_t offsetOf(const char* p) const {
        return bufferOffset_ + static_cast<std::uint64_t>(p - bufferBegin_);
    }

    // Where a line's cells end: before the CR of a CR LF, if it ends lines.
    const char* contentEnd(const char* lineStart, const char* lineEnd) const {
        return d_.carriageReturnEndsLine && lineEnd != lineStart && lineEnd[-1] == '\r'
                   ? lineEnd - 1
                   : lineEnd;
    }

    // A quoted cell from its opening quote: its text into `text`, and where
    // it ends (after the closing quote). `incomplete` when the bytes at hand
    // end first; `unterminated` when the input does.
    struct QuotedEnd {
        const char* after = nullptr;
        std::uint64_t lineFeeds = 0;
        bool incomplete = false;
        bool unterminated = false;
    };

    QuotedEnd readQuoted(const char* opening, const char* end, bool atEnd, std::string& text) {
        QuotedEnd result;
        text.clear();
        const char* p = opening + 1;
        for (;;) {
            const char* const q = findByte(p, end, d_.quote);
            if (q == nullptr || (q + 1 == end && !atEnd)) {
                // No closing quote yet, or one that may be the first of "".
                if (atEnd && q == nullptr) {
                    result.unterminated = true;
                } else {
                    result.incomplete = true;
                }
                return result;
            }
            text.append(p, q);
            result.lineFeeds += countLineFeeds(p, q);
            if (q + 1 != end && q[1] == d_.quote) {
                text.push_back(d_.quote);
                p = q + 2;
                continue;
            }
            result.after = q + 1;
            return result;
        }
    }

    // Walks the cells of the record at `p`, whose first line ends at
    // `lineEnd`. For an unquoted cell, cells.unquoted(cell, contentEnd,
    // column, line) returns where the cell ends; a quoted cell's text goes to
    // cells.text(text, column, line, offset).
    template <typename Cells>
    RecordEnd walkRecord(const char* p, const char* lineEnd, const char* end, bool atEnd,
                         Cells& cells) {
        RecordEnd record;
        const char* content = contentEnd(p, lineEnd);
        std::size_t column = 0;
        recordLineFeeds_ = 0;
        const char* cell = p;
        for (;;) {
            const char* cellEnd = nullptr;
            if (static_cast<unsigned char>(*cell) == quoteByte_ && cell != content) {
                const std::int64_t cellLine = cellLineNow();
                const QuotedEnd quoted = readQuoted(cell, end, atEnd, text_);
                if (quoted.incomplete) {
                    record.incomplete = true;
                    return record;
                }
                if (quoted.unterminated) {
                    throw unterminatedQuote(inputName_, cellLine, column);
                }
                recordLineFeeds_ += quoted.lineFeeds;
                if (quoted.after > lineEnd) {  // the quote held the line feed: the record goes on
                    const char* const lineFeed = findByte(quoted.after, end, '\n');
                    if (lineFeed == nullptr && !atEnd) {
                        record.incomplete = true;
                        return record;
                    }
                    lineEnd = lineFeed != nullptr ? lineFeed : end;
                    content = contentEnd(quoted.after, lineEnd);
                }
                cellEnd = findOr(quoted.after, content, d_.delimiter);
                text_.append(quoted.after, cellEnd);
                cells.text(text_, column, cellLine, offsetOf(cell));
            } else {
                cellEnd = cells.unquoted(cell, content, column);
            }
            ++column;
            if (cellEnd == content) {
                break;
            }
            cell = cellEnd + 1;
            if (cell == content && !d_.lastEmptyCellCounts) {
                break;
            }
        }
        const bool endsWithLineFeed = lineEnd != end;
        record.next = endsWithLineFeed ? lineEnd + 1 : end;
        record.lineFeeds = recordLineFeeds_ + (endsWithLineFeed ? 1 : 0);
        return record;
    }

    RecordEnd parseHeader(const char* p, const char* lineEnd, const char* end, bool atEnd) {
        struct Names {
            std::vector<std::string> names;
            const char* unquoted(const char* cell, const char* content, std::size_t) {
                const char* const cellEnd = findOr(cell, content, delimiter);
                names.emplace_back(cell, cellEnd);
                return cellEnd;
            }
            void text(const std::string& text, std::size_t, std::int64_t, std::uint64_t) {
                names.push_back(text);
            }
            char delimiter;
        } names{{}, d_.delimiter};
        RecordEnd record = walkRecord(p, lineEnd, end, atEnd, names);
        if (!record.incomplete) {
            headerPending_ = false;
            sink_.header(std::move(names.names));
        }
        return record;
    }

    RecordEnd parseRecord(const char* p, const char* lineEnd, const char* end, bool atEnd) {
        if constexpr (rule == CellRule::Text) {
            return parseTexts(p, lineEnd, end, atEnd);
        } else {
            return parseValues(p, lineEnd, end, atEnd);
        }
    }

    // A record's cells as texts: an unquoted cell is a view of the buffer, a
    // quoted one is copied into the record's own bytes (its quotes removed).
    RecordEnd parseTexts(const char* p, const char* lineEnd, const char* end, bool atEnd) {
        struct Texts {
            RecordParser& parser;
            const char* unquoted(const char* cell, const char* content, std::size_t) {
                const char* const cellEnd = findOr(cell, content, parser.d_.delimiter);
                parser.addTextCell(cell, 0, static_cast<std::size_t>(cellEnd - cell),
                                   parser.offsetOf(cell), parser.cellLineNow(), false);
                return cellEnd;
            }
            void text(const std::string& text, std::size_t, std::int64_t line,
                      std::uint64_t offset) {
                parser.addTextCell(nullptr, parser.textBytes_.size(), text.size(), offset, line,
                                   true);
                parser.textBytes_ += text;
            }
        } texts{*this};
        textCells_.clear();
        cellPlaces_.clear();
        textBytes_.clear();
        RecordEnd record = walkRecord(p, lineEnd, end, atEnd, texts);
        if (record.incomplete) {
            return record;
        }
        cellViews_.clear();
        for (const TextCell& cell : textCells_) {
            const char* const begin =
                cell.inBuffer != nullptr ? cell.inBuffer : textBytes_.data() + cell.ownOffset;
            cellViews_.emplace_back(begin, cell.size);
        }
        record.stop = !sink_.placedTextRecord(line_, cellViews_, cellPlaces_);
        return record;
    }

    // Field by field: a whole struct built first and then copied makes the
    // store of its parts and the load of the whole wait for each other.
    void addTextCell(const char* inBuffer, std::size_t ownOffset, std::size_t size,
                     std::uint64_t offset, std::int64_t line, bool quoted) {
        TextCell& cell = textCells_.emplace_back();
        cell.inBuffer = inBuffer;
        cell.ownOffset = ownOffset;
        cell.size = size;
        TextCellPlace& place = cellPlaces_.emplace_back();
        place.offset = offset;
        place.line = line;
        place.quoted = quoted;
    }

    RecordEnd parseValues(const char* p, const char* lineEnd, const char* end, bool atEnd) {
        struct Values {
            RecordParser& parser;
            std::vector<double>& row;
            const char* unquoted(const char* cell, const char* content, std::size_t column) {
                return parser.unquotedCell(cell, content, column, row);
            }
            void text(const std::string& text, std::size_t column, std::int64_t line,
                      std::uint64_t offset) {
                parser.convertText(text.data(), text.data() + text.size(), column, line, offset,
                                   row);
            }
        } values{*this, sink_.startRow(expectedRowSize(p, contentEnd(p, lineEnd)))};
        RecordEnd record = walkRecord(p, lineEnd, end, atEnd, values);
        if (record.incomplete) {
            // Parsed again once more bytes are in: its reports so far are out.
            reportsDelivered_ = std::max(reportsDelivered_, reportsInRecord_);
            reportsInRecord_ = 0;
            sink_.abandonRow();
            return record;
        }
        reportsDelivered_ = reportsInRecord_ = 0;
        lastRowSize_ = values.row.size();
        record.stop = !sink_.finishRow(line_);
        return record;
    }

    // The hot path: the cell's number scanned in one pass, its end found
    // right after it. Anything unusual goes to convertText.
    const char* unquotedCell(const char* cell, const char* content, std::size_t column,
                             std::vector<double>& row) {
        if (delimiterInNumbers_) {
            // A number may hold the delimiter ('.', '-', 'e', a digit): the
            // cell ends first, then converts.
            const char* const cellEnd = findOr(cell, content, d_.delimiter);
            convertText(cell, cellEnd, column, cellLineNow(), offsetOf(cell), row);
            return cellEnd;
        }
        if constexpr (rule == CellRule::Double) {
            double value = 0;
            const char* const numberEnd = scanShortDouble(cell, content, bufferEnd_, value);
            if (numberEnd != nullptr && (numberEnd == content || *numberEnd == d_.delimiter)) {
                row.push_back(value);
                return numberEnd;
            }
        } else {
            float value = 0;
            const char* const numberEnd = scanShortFloat(cell, content, bufferEnd_, value);
            if constexpr (rule == CellRule::LikeStof) {
                if (numberEnd != nullptr) {  // whatever follows the number is ignored
                    row.push_back(value);
                    return findOr(numberEnd, content, d_.delimiter);
                }
            } else if (numberEnd != nullptr &&
                       (numberEnd == content || *numberEnd == d_.delimiter)) {
                row.push_back(value);
                return numberEnd;
            }
        }
        const char* const cellEnd = findOr(cell, content, d_.delimiter);
        convertText(cell, cellEnd, column, cellLineNow(), offsetOf(cell), row);
        return cellEnd;
    }

    void convertText(const char* begin, const char* end, std::size_t column, std::int64_t line,
                     std::uint64_t offset, std::vector<double>& row) {
        Conversion conversion = Conversion::Ok;
        double value = 0;
        if constexpr (rule == CellRule::Double) {
            conversion = convertDouble(begin, end, numbers_, scratch_, value);
        } else {
            float single = 0;
            conversion = rule == CellRule::Single
                             ? convertSingle(begin, end, numbers_, scratch_, single)
                             : convertLikeStof(begin, end, numbers_, scratch_, single);
            value = single;
        }
        if (conversion == Conversion::Ok) {
            row.push_back(value);
            return;
        }
        if (!reportsWanted_ && !failsOn(conversion)) {
            // Nobody listens and the read goes on: no report to build.
            if (conversion == Conversion::OutOfRange) {
                row.push_back(value);
            } else if (d_.badCell == BadCell::NaN) {
                row.push_back(std::numeric_limits<double>::quiet_NaN());
            }
            return;
        }
        CellReport report;
        report.line = line;
        report.column = column;
        report.offset = offset;
        report.text.assign(begin, end);
        if (conversion == Conversion::NotANumber) {
            report.reason = CellReport::Reason::NotANumber;
            report.value = std::numeric_limits<double>::quiet_NaN();
            deliver(report);
            if (d_.badCell == BadCell::Fail) {
                throw cellFailure(inputName_, report, precisionName());
            }
            if (d_.badCell == BadCell::NaN) {
                row.push_back(std::numeric_limits<double>::quiet_NaN());
            }
            return;
        }
        report.reason = CellReport::Reason::OutOfRange;
        report.value = value;
        deliver(report);
        if (d_.outOfRange == OutOfRange::Fail) {
            throw cellFailure(inputName_, report, precisionName());
        }
        row.push_back(value);
    }

    bool failsOn(Conversion conversion) const {
        return conversion == Conversion::NotANumber ? d_.badCell == BadCell::Fail
                                                    : d_.outOfRange == OutOfRange::Fail;
    }

    static const char* precisionName() { return rule == CellRule::Double ? "double" : "float"; }

    // Reports go out at once, even for a record of millions of bad cells. A
    // record cut off by the end of the buffer is parsed again from its
    // start; the reports it gave the first time are not given twice.
    void deliver(const CellReport& report) {
        if (reportsInRecord_++ >= reportsDelivered_) {
            sink_.report(report);
        }
    }

    // A row is usually as long as the one before. A long record has the cells
    // that can hold a value counted instead, so that its row never grows by
    // doubling: while a row of many millions of values grows, old and new
    // storage are both alive. Cells that then yield nothing make the sink
    // shrink the row.
    std::size_t expectedRowSize(const char* p, const char* content) const {
        if (content - p < longRecord) {
            return lastRowSize_;
        }
        const char delimiter = d_.delimiter;
        std::size_t cells = 0;
        if (d_.badCell == BadCell::NaN && rule != CellRule::LikeStof) {
            cells = 1 + static_cast<std::size_t>(std::count(p, content, delimiter));
        } else {  // only a cell with a byte in it can give a value
            cells = *p != delimiter ? 1 : 0;
            for (const char* c = p + 1; c < content; ++c) {
                cells += c[-1] == delimiter && *c != delimiter ? 1 : 0;
            }
        }
        return cells;
    }

    const Dialect& d_;
    const NumberContext& numbers_;
    RowSink& sink_;
    const std::string& inputName_;
    ScanState state_;
    std::uint64_t stopOffset_;
    std::int64_t line_;
    bool headerPending_;
    unsigned quoteByte_;  // 256, no byte, when quoting is off
    bool delimiterInNumbers_;
    bool atInputStart_;
    const bool reportsWanted_;
    const char* bufferBegin_ = nullptr;
    const char* bufferEnd_ = nullptr;
    std::uint64_t bufferOffset_ = 0;
    std::uint64_t recordLineFeeds_ = 0;  // inside quotes, so far in the record
    std::size_t lastRowSize_ = 0;
    std::string text_;
    std::string scratch_;
    struct TextCell {
        const char* inBuffer;   // the cell's bytes in the buffer, or nullptr:
        std::size_t ownOffset;  // at this offset in textBytes_
        std::size_t size;
    };
    std::vector<TextCell> textCells_;  // the record's cells, under CellRule::Text
    std::vector<TextCellPlace> cellPlaces_;
    std::string textBytes_;  // the quoted ones' texts
    std::vector<std::string_view> cellViews_;
    std::size_t reportsInRecord_ = 0;   // reports of the record being parsed
    std::size_t reportsDelivered_ = 0;  // of those, already handed to the sink
};

// The search for the end of the record the parser left unfinished. A record
// ends only at a line feed outside quotes or at the end of the input: until
// the bytes read since the parser stopped hold such a line feed, parsing again
// would only find the same record unfinished. The quote scan follows the
// record over each new stretch once, where the parser would walk it again
// from its start after every read: a record that a stream hands over a few
// bytes at a time costs its length, not its length times the reads.
class RecordEndSearch {
public:
    explicit RecordEndSearch(const Dialect& dialect) : dialect_(dialect) {}

    /// The unfinished record starts at byte `begin` of the buffer.
    void restart(std::size_t begin) {
        searched_ = begin;
        state_ = ScanState::LineStart;
    }

    /// Whether the bytes [0, filled) of the buffer at `data` may finish the
    /// record; looks only at the bytes that came since the last call.
    bool mayFinish(const char* data, std::size_t filled) {
        const ScanResult scan =
            scanRecords(dialect_, state_, data + searched_, data + filled, false, false, false);
        searched_ = filled;
        state_ = scan.state;
        return scan.lineFeeds != 0;  // inside quotes they are not counted
    }

private:
    const Dialect& dialect_;
    std::size_t searched_ = 0;
    ScanState state_ = ScanState::LineStart;
};

// After the first block, a table makes room for the rows that the rest of the
// input will give at the same density, and a little more, so that it rarely
// grows again.
constexpr double expectedRowsMargin = 1.05;
constexpr std::size_t expectedRowsExtra = 16;

void reserveRows(RowSink& sink, std::uint64_t bytesParsed, std::uint64_t bytesExpected) {
    const std::size_t rows = sink.rowCount();
    if (rows == 0 || bytesParsed == 0 || bytesParsed >= bytesExpected) {
        return;
    }
    const double perByte = static_cast<double>(rows) / static_cast<double>(bytesParsed);
    const double remaining = static_cast<double>(bytesExpected - bytesParsed) * perByte;
    sink.expectRows(static_cast<std::size_t>(remaining * expectedRowsMargin) + expectedRowsExtra);
}

template <CellRule rule>
ParseEnd runParser(ByteSource& source, const Dialect& dialect, const NumberContext& numbers,
                   const ParseRange& range, RowSink& sink, const std::string& inputName,
                   ProgressReporter* progress) {
    RecordParser<rule> parser(dialect, numbers, sink, inputName, range);
    Buffer buffer(firstBufferSize(range.sizeHint));
    RecordEndSearch search(dialect);
    std::uint64_t offset = range.startOffset;  // of the buffer's first byte
    bool lastReadFilledBuffer = false;
    bool sized = false;          // room for the rows of the whole input was made
    bool recordPending = false;  // the parser left an unfinished record at the front
    for (;;) {
        // Grow when an unfinished record fills the buffer, or while reads of
        // an input of unknown size keep filling it.
        if (buffer.full() || (lastReadFilledBuffer && buffer.size() < blockSize)) {
            buffer.grow();
        }
        int error = 0;
        const std::size_t room = buffer.roomSize();
        const std::ptrdiff_t got = source.read(buffer.room(), room, error);
        if (got < 0) {
            const auto pending = countLineFeeds(buffer.data(), buffer.room());
            throw readFailure(inputName, parser.line() + static_cast<std::int64_t>(pending), error);
        }
        const bool atEnd = got == 0;
        lastReadFilledBuffer = static_cast<std::size_t>(got) == room;
        buffer.added(static_cast<std::size_t>(got));
        if (progress != nullptr) {
            progress->update(offset + buffer.filled(), range.bytesTotal);
        }
        if (recordPending && !atEnd && !search.mayFinish(buffer.data(), buffer.filled())) {
            continue;
        }
        bool stopped = false;
        const char* const consumed =
            parser.parse(buffer.data(), buffer.room(), atEnd, offset, stopped);
        const auto used = static_cast<std::size_t>(consumed - buffer.data());
        if (!sized && !atEnd && range.sizeHint > buffer.filled()) {
            sized = true;
            reserveRows(sink, offset + used - range.startOffset, range.sizeHint);
        }
        if (stopped) {
            return ParseEnd::Stopped;
        }
        if (atEnd) {
            return ParseEnd::Finished;
        }
        buffer.consume(used);
        offset += used;
        recordPending = buffer.filled() != 0;
        search.restart(0);
    }
}

std::int64_t steadyMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

Dialect dialectOf(const ReadOptions& options) {
    if (options.delimiter == '\n' || options.quote == '\n' || options.comment == '\n') {
        throw std::invalid_argument("csvio: a line feed cannot be the delimiter, quote or comment");
    }
    if (options.quote != '\0' && options.delimiter == options.quote) {
        throw std::invalid_argument("csvio: the delimiter and the quote must differ");
    }
    Dialect dialect;
    dialect.delimiter = options.delimiter;
    dialect.comment = options.comment;
    dialect.quote = options.quote;
    dialect.header = options.header;
    dialect.skipByteOrderMark = options.skipByteOrderMark;
    dialect.carriageReturnEndsLine = options.carriageReturnEndsLine;
    dialect.rule = options.precision == Precision::Double ? CellRule::Double : CellRule::Single;
    dialect.badCell = options.badCell;
    dialect.outOfRange = options.outOfRange;
    return dialect;
}

ParseEnd parseRecords(ByteSource& source, const Dialect& dialect, const NumberContext& numbers,
                      const ParseRange& range, RowSink& sink, const std::string& inputName,
                      ProgressReporter* progress) {
    switch (dialect.rule) {
        case CellRule::Double:
            return runParser<CellRule::Double>(source, dialect, numbers, range, sink, inputName,
                                               progress);
        case CellRule::Single:
            return runParser<CellRule::Single>(source, dialect, numbers, range, sink, inputName,
                                               progress);
        case CellRule::Text:
            return runParser<CellRule::Text>(source, dialect, numbers, range, sink, inputName,
                                             progress);
        case CellRule::LikeStof: break;
    }
    return runParser<CellRule::LikeStof>(source, dialect, numbers, range, sink, inputName,
                                         progress);
}

// A few times per second at most: the first call a quarter of a second in,
// then a quarter of a second apart, and one at the end.
void ProgressReporter::update(std::uint64_t bytesRead, std::uint64_t bytesTotal) {
    if (!wanted()) {
        return;
    }
    bytesRead_ = bytesRead;
    bytesTotal_ = bytesTotal;
    constexpr std::int64_t interval = 250;
    const std::int64_t now = steadyMilliseconds();
    if (start_ < 0) {
        start_ = lastCall_ = now;
        return;
    }
    if (now - lastCall_ >= interval) {
        lastCall_ = now;
        (*onProgress_)(bytesRead, bytesTotal);
    }
}

void ProgressReporter::finish() {
    if (wanted()) {
        (*onProgress_)(bytesRead_, bytesTotal_);
    }
}

}  // namespace csvio::detail
