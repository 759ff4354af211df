// The record parser of every cell rule (RecordParser) and the reads that run
// it over a byte range on the calling thread. It stays one file: most of it
// is the one class template RecordParser, instantiated per cell rule, whose
// members inline into one another on the hot path.
#include "engine/ReadEngine.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "engine/ReadContext.h"
#include "engine/ReadErrors.h"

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
std::size_t firstBufferSize(std::uint64_t sizeHint, std::size_t largest) {
    if (sizeHint == 0) {
        return std::min(smallestBuffer, largest);
    }
    return static_cast<std::size_t>(
        std::clamp<std::uint64_t>(sizeHint + 1, smallestKnownSizeBuffer, largest));
}

// The most bytes a parse reads at once.
std::size_t largestReadOf(const ParseRange& range) {
    return range.bufferBytes != 0 ? std::max(range.bufferBytes, smallestKnownSizeBuffer)
                                  : blockSize;
}

struct RecordEnd {
    const char* next = nullptr;        // first byte after the record, its line feed included
    const char* contentEnd = nullptr;  // end of its last cell
    std::uint64_t lineFeeds = 0;
    std::size_t cells = 0;
    bool incomplete = false;  // the record goes on past the bytes at hand
    bool stop = false;        // the sink asked to stop
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

const char* skipBlanks(const char* p, const char* end) {
    while (p != end && isBlank(*p)) {
        ++p;
    }
    return p;
}

const char* findBlank(const char* p, const char* end) {
    while (p != end && !isBlank(*p)) {
        ++p;
    }
    return p;
}

constexpr std::size_t notSelected = std::numeric_limits<std::size_t>::max();

// Whether a record walk's cells take a quoted cell's text where it lies
// (textInPlace), instead of as a string of its own.
template <typename Cells, typename = void>
struct TakesTextInPlace : std::false_type {};
template <typename Cells>
struct TakesTextInPlace<Cells, std::void_t<decltype(&Cells::textInPlace)>> : std::true_type {};

// The record layer and the cells of one rule. parse() takes the bytes at
// hand, hands every complete record to the sink and returns where the
// unfinished one starts; the caller keeps those bytes and reads more.
//
// The record grammar has two homes: this parser, and the quote scan's
// Scanner (RecordScanner.cpp), which finds the records of a byte range
// without their cells so that the parallel driver can cut the input and
// count each range's rows before parsing it. They must agree on where every
// record starts and ends; RecordGrammar.ScanCountsTheRecordsTheParserReads
// (tests/record_grammar_test.cpp) proves it over generated inputs, and a
// range that parses to another row count than its scan said stops the read.
//
// `blank`: runs of spaces and tabs separate cells (whitespace separation),
// chosen once per read so that the cell loop of a delimited file holds none
// of its checks.
template <CellRule rule, bool blank>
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
          // A cell that holds a number may be a missing marker ("-999"):
          // then every cell is looked up before it is converted.
          plainNumbers_(!delimiterInNumbers(dialect) && dialect.decimalPoint == '.' &&
                        dialect.missing.empty()),
          numbersAlone_(numbersAlone(dialect, plainNumbers_)),
          skipLinesLeft_(atInputStart(range) ? dialect.skipLines : 0),
          byteOrderMarkPending_(atInputStart(range) && dialect.skipLines == 0),
          reportsWanted_(sink.wantsReports()),
          blockRows_(sink.keepsBlock()),
          selecting_(!dialect.columns.empty()),
          selected_(dialect.selected) {
        if (!selected_.empty()) {
            selectColumns();
        }
        if constexpr (rule == CellRule::Text) {
            plain_.allowed = plainCellsAlone(dialect, sink);
        }
    }

    std::int64_t line() const { return line_; }

    // Parses the records in [begin, end), whose first byte lies at `offset`
    // in the input. `atEnd`: nothing follows `end`.
    const char* parse(const char* begin, const char* end, bool atEnd, std::uint64_t offset,
                      bool& stopped) {
        bufferBegin_ = begin;
        bufferEnd_ = end;
        bufferOffset_ = offset;
        const char* p = begin;
        if (skipLinesLeft_ != 0) {
            p = skipLines(p, end);
            if (skipLinesLeft_ != 0) {
                return end;
            }
        }
        if (byteOrderMarkPending_) {
            if (end - p < byteOrderMarkSize && !atEnd) {
                return p;
            }
            p = skipByteOrderMark(p, end);
        }
        if (state_ != ScanState::LineStart) {
            p = finishRecordOfRangeBefore(p, end, atEnd);
            if (state_ != ScanState::LineStart) {
                return end;
            }
        }
        return parseLines(p, end, atEnd, stopped);
    }

private:
    static constexpr std::ptrdiff_t byteOrderMarkSize = 3;
    enum class Slot : unsigned char { Missing, NoValue, Value };
    struct QuotedText {
        std::size_t cell;       // its place among the record's cells
        std::size_t ownOffset;  // where its text starts in textBytes_
    };

    static bool atInputStart(const ParseRange& range) {
        return range.startOffset == 0 && range.start == ScanState::LineStart;
    }

    // Whether a number may hold the delimiter ('.', '-', 'e', a digit): cells
    // then end first and convert after.
    static bool delimiterInNumbers(const Dialect& dialect) { return inNumbers(dialect.delimiter); }

    static bool inNumbers(char c) {
        return isDigit(c) || (c != '\0' && std::strchr(".+-eE", c) != nullptr);
    }

    // Whether a record may be read by readNumbersAlone: cells of numbers
    // that the rule's scan takes whole, none of whose bytes can open a quote
    // or a comment or end a line, under the rule of doubles or floats.
    static bool numbersAlone(const Dialect& dialect, bool plainNumbers) {
        const bool scannedRule = rule == CellRule::Double || rule == CellRule::Single;
        return scannedRule && !blank && plainNumbers && dialect.columns.empty() &&
               !inNumbers(dialect.quote) && !inNumbers(dialect.comment) &&
               dialect.delimiter != '\r';
    }

    // Whether records may be read by readPlainNumberRun: texts for a sink that
    // takes records of plain numbers, none of whose bytes can open a quote
    // or a comment or end a cell or a line.
    static bool plainCellsAlone(const Dialect& dialect, RowSink& sink) {
        return !blank && !delimiterInNumbers(dialect) && dialect.columns.empty() &&
               !inNumbers(dialect.quote) && !inNumbers(dialect.comment) &&
               dialect.delimiter != '\r' && sink.mayTakePlainNumbers();
    }

    // The input's first physical lines, whatever they hold.
    const char* skipLines(const char* p, const char* end) {
        while (skipLinesLeft_ != 0) {
            const char* const lineFeed = findByte(p, end, '\n');
            if (lineFeed == nullptr) {
                return end;
            }
            p = lineFeed + 1;
            ++line_;
            --skipLinesLeft_;
        }
        return p;
    }

    const char* skipByteOrderMark(const char* p, const char* end) {
        byteOrderMarkPending_ = false;
        if (d_.skipByteOrderMark && end - p >= byteOrderMarkSize &&
            std::memcmp(p, "\xEF\xBB\xBF", byteOrderMarkSize) == 0) {
            return p + byteOrderMarkSize;
        }
        return p;
    }

    // The range starts inside a record or comment of the range before: the
    // rest of it is that range's.
    const char* finishRecordOfRangeBefore(const char* p, const char* end, bool atEnd) {
        const ScanResult skipped = scanRecords(d_, state_, p, end, true, atEnd);
        line_ += static_cast<std::int64_t>(skipped.lineFeeds);
        state_ = skipped.state;
        return skipped.end;
    }

    const char* parseLines(const char* p, const char* end, bool atEnd, bool& stopped) {
        while (p != end) {
            if (offsetOf(p) >= stopOffset_) {
                stopped = true;
                return p;
            }
            if constexpr (rule == CellRule::Text) {
                if (plain_.allowed && !headerPending_) {
                    if (PlainNumberRun* const run = sink_.plainNumberRun()) {
                        bool gaveUp = false;
                        p = readPlainNumberRun(p, *run, gaveUp);
                        if (!gaveUp) {
                            continue;
                        }
                    }
                }
            }
            if (numbersAlone_ && !headerPending_) {
                bool stop = false;
                if (const char* const next = readNumbersAlone(p, stop)) {
                    p = next;
                    ++line_;
                    if (stop) {
                        stopped = true;
                        return p;
                    }
                    continue;
                }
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
            if (isEmptyLine(p, lineEnd)) {
                if (d_.emptyLineIsRow && !passEmptyRow()) {
                    stopped = true;
                    return next;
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

    // A line with nothing on it but its line ending (and, when they separate
    // cells, spaces and tabs).
    bool isEmptyLine(const char* p, const char* lineEnd) const {
        const char* const content = contentEnd(p, lineEnd);
        return (blank ? skipBlanks(p, content) : p) == content;
    }

    bool passEmptyRow() {
        sink_.startRow(0);
        return sink_.finishRow(line_);
    }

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

    bool isDelimiter(char c) const { return c == d_.delimiter || (blank && c == '\t'); }

    // Where the unquoted cell (or the rest of a cell after its closing quote)
    // at `from` ends: at the next delimiter, or at the end of the content.
    const char* cellEndFrom(const char* from, const char* content) const {
        return blank ? findBlank(from, content) : findOr(from, content, d_.delimiter);
    }

    // A quoted cell from its opening quote: its text into `text`, and where
    // it ends (after the closing quote). `incomplete` when the bytes at hand
    // end first; `unterminated` when the input does.
    // `inPlace`: no doubled quote, the text is [opening + 1, after - 1) of
    // the bytes at hand, and `text` was left empty.
    struct QuotedEnd {
        const char* after = nullptr;
        std::uint64_t lineFeeds = 0;
        bool incomplete = false;
        bool unterminated = false;
        bool inPlace = false;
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
            result.lineFeeds += countLineFeeds(p, q);
            const bool closing = q + 1 == end || q[1] != d_.quote;
            if (closing && p == opening + 1) {
                result.after = q + 1;
                result.inPlace = true;
                return result;
            }
            text.append(p, q);
            if (!closing) {
                text.push_back(d_.quote);
                p = q + 2;
                continue;
            }
            result.after = q + 1;
            return result;
        }
    }

    // The common quoted cell, which ends at its closing quote and holds no
    // doubled quote, to cells that take a text where it lies: no copy.
    template <typename Cells>
    bool tookInPlace(Cells& cells, const QuotedEnd& quoted, const char* opening,
                     const char* cellEnd, std::int64_t line) {
        if constexpr (TakesTextInPlace<Cells>::value) {
            if (quoted.inPlace && cellEnd == quoted.after) {
                cells.textInPlace(opening + 1, static_cast<std::size_t>(cellEnd - opening - 2),
                                  line, offsetOf(opening));
                return true;
            }
        }
        return false;
    }

    // Walks the cells of the record at `p`, whose first line ends at
    // `lineEnd`. For an unquoted cell, cells.unquoted(cell, contentEnd,
    // column) returns where the cell ends; a quoted cell's text goes to
    // cells.text(text, column, line, offset). `column` is the cell's position
    // in the record. From `firstColumn`: then `p` is that cell's start, the
    // cells before it on the first line taken already.
    template <typename Cells>
    RecordEnd walkRecord(const char* p, const char* lineEnd, const char* end, bool atEnd,
                         Cells& cells, std::size_t firstColumn = 0) {
        RecordEnd record;
        const char* content = contentEnd(p, lineEnd);
        std::size_t column = firstColumn;
        recordLineFeeds_ = 0;
        const char* cell = blank ? skipBlanks(p, content) : p;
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
                cellEnd = cellEndFrom(quoted.after, content);
                if (!tookInPlace(cells, quoted, cell, cellEnd, cellLine)) {
                    if (quoted.inPlace) {
                        text_.assign(cell + 1, quoted.after - 1);
                    }
                    text_.append(quoted.after, cellEnd);
                    cells.text(text_, column, cellLine, offsetOf(cell));
                }
            } else {
                cellEnd = cells.unquoted(cell, content, column);
            }
            ++column;
            if (cellEnd == content) {
                break;
            }
            cell = cellEnd + 1;
            if constexpr (blank) {
                cell = skipBlanks(cell, content);  // a run is one delimiter, and ends no cell
                if (cell == content) {
                    break;
                }
            } else if (cell == content && !d_.lastEmptyCellCounts) {
                break;
            }
        }
        const bool endsWithLineFeed = lineEnd != end;
        record.next = endsWithLineFeed ? lineEnd + 1 : end;
        record.contentEnd = content;
        record.cells = column;
        record.lineFeeds = recordLineFeeds_ + (endsWithLineFeed ? 1 : 0);
        return record;
    }

    RecordEnd parseHeader(const char* p, const char* lineEnd, const char* end, bool atEnd) {
        struct Names {
            RecordParser& parser;
            std::vector<std::string> names;
            const char* unquoted(const char* cell, const char* content, std::size_t) {
                const char* const cellEnd = parser.cellEndFrom(cell, content);
                names.emplace_back(cell, cellEnd);
                return cellEnd;
            }
            void text(const std::string& text, std::size_t, std::int64_t, std::uint64_t) {
                names.push_back(text);
            }
        } names{*this, {}};
        RecordEnd record = walkRecord(p, lineEnd, end, atEnd, names);
        if (!record.incomplete) {
            headerPending_ = false;
            takeHeader(std::move(names.names));
        }
        return record;
    }

    // The header's names, as selected, to the sink; the selection's names
    // found in them when no one did before; a matrix's width when nothing
    // else fixed it.
    void takeHeader(std::vector<std::string>&& names) {
        if (selecting_) {
            if (selected_.empty()) {
                selected_ = resolveColumns(d_.columns, names, inputName_);
                selectColumns();
            }
            names = selectedFrom(names);
        }
        if (blockRows_ && sink_.rowWidth() == 0) {
            sink_.fixWidth(names.size(), line_);
        }
        sink_.header(std::move(names));
    }

    RecordEnd parseRecord(const char* p, const char* lineEnd, const char* end, bool atEnd) {
        if constexpr (rule == CellRule::Text) {
            return parseTexts(p, lineEnd, end, atEnd);
        } else {
            if (selecting_) {
                return parseSelected(p, lineEnd, end, atEnd);
            }
            if (blockRows_ && widthKnown()) {
                return parseFixedRow(p, lineEnd, end, atEnd);
            }
            return parseValues(p, lineEnd, end, atEnd);
        }
    }

    // A record's cells as texts: an unquoted cell is a view of the buffer, a
    // quoted one is copied into the record's own bytes (its quotes removed).
    RecordEnd parseTexts(const char* p, const char* lineEnd, const char* end, bool atEnd) {
        struct Texts {
            RecordParser& parser;
            const char* unquoted(const char* cell, const char* content, std::size_t) {
                const char* const cellEnd = parser.cellEndFrom(cell, content);
                parser.addTextCell(cell, static_cast<std::size_t>(cellEnd - cell),
                                   parser.offsetOf(cell), parser.cellLineNow(), false);
                return cellEnd;
            }
            void textInPlace(const char* text, std::size_t size, std::int64_t line,
                             std::uint64_t offset) {
                parser.addTextCell(text, size, offset, line, true);
            }
            void text(const std::string& text, std::size_t, std::int64_t line,
                      std::uint64_t offset) {
                parser.quotedTexts_.push_back({parser.cellViews_.size(), parser.textBytes_.size()});
                parser.addTextCell(nullptr, text.size(), offset, line, true);
                parser.textBytes_ += text;
            }
        } texts{*this};
        cellViews_.clear();
        cellPlaces_.clear();
        quotedTexts_.clear();
        textBytes_.clear();
        RecordEnd record;
        const char* const quoted = takeUnquotedCells(p, lineEnd, end, record);
        if (quoted != nullptr) {
            record = walkRecord(quoted, lineEnd, end, atEnd, texts, record.cells);
            if (record.incomplete) {
                return record;
            }
        }
        // The quoted cells' texts, now that their bytes no longer move.
        for (const QuotedText& quoted : quotedTexts_) {
            std::string_view& view = cellViews_[quoted.cell];
            view = std::string_view(textBytes_.data() + quoted.ownOffset, view.size());
        }
        if (selecting_) {
            selectTexts();
        }
        record.stop = !sink_.placedTextRecord(line_, cellViews_, cellPlaces_);
        return record;
    }

    // The cells of the line at `p` up to its first quoted cell, as the walk
    // would take them, found from the marks of its delimiters and quotes 64
    // bytes at a time. Returns the quoted cell's opening quote, from which
    // the walk goes on at column record.cells; nullptr when the line held
    // none, with `record` the whole record's end.
    const char* takeUnquotedCells(const char* p, const char* lineEnd, const char* end,
                                  RecordEnd& record) {
        if constexpr (blank) {
            return p;  // runs of blanks are one delimiter: the walk's
        }
        const char delimiter = d_.delimiter;
        // No quoting: the quote's marks are the delimiter's.
        const char quote = quoteByte_ < 256U ? d_.quote : delimiter;
        if (quote == delimiter && quoteByte_ < 256U) {
            return p;
        }
        const char* const content = contentEnd(p, lineEnd);
        const std::int64_t line = line_;
        recordLineFeeds_ = 0;
        std::size_t column = 0;
        const char* cell = p;
        constexpr std::ptrdiff_t window = 64;
        for (const char* base = p; base < content; base += window) {
            const auto count = static_cast<std::size_t>(std::min(window, content - base));
            std::uint64_t marks = markTwoBytes(base, count, end - base >= window, delimiter, quote);
            for (; marks != 0; marks &= marks - 1) {
                const char* const at = base + bits::lowestSetBit64(marks);
                if (*at != delimiter) {
                    if (at == cell) {  // an opening quote
                        record.cells = column;
                        return cell;
                    }
                    continue;  // a quote inside an unquoted cell is one of its bytes
                }
                addTextCell(cell, static_cast<std::size_t>(at - cell), offsetOf(cell), line, false);
                ++column;
                cell = at + 1;
            }
        }
        if (cell != content || column == 0 || d_.lastEmptyCellCounts) {
            addTextCell(cell, static_cast<std::size_t>(content - cell), offsetOf(cell), line,
                        false);
            ++column;
        }
        const bool endsWithLineFeed = lineEnd != end;
        record.next = endsWithLineFeed ? lineEnd + 1 : end;
        record.contentEnd = content;
        record.cells = column;
        record.lineFeeds = endsWithLineFeed ? 1 : 0;
        return nullptr;
    }

    // The selected cells of a record's texts; a column past its end is an
    // empty view without data. The first record is the header when names
    // are selected.
    void selectTexts() {
        if (selected_.empty()) {
            const std::vector<std::string> names(cellViews_.begin(), cellViews_.end());
            selected_ = resolveColumns(d_.columns, names, inputName_);
            selectColumns();
        }
        // Into the selection's own vectors, which keep their room from
        // record to record, and swapped with the record's.
        selectedViews_.clear();
        selectedPlaces_.clear();
        for (const std::size_t column : selected_) {
            const bool present = column < cellViews_.size();
            selectedViews_.push_back(present ? cellViews_[column] : std::string_view());
            selectedPlaces_.push_back(present ? cellPlaces_[column] : TextCellPlace{});
        }
        cellViews_.swap(selectedViews_);
        cellPlaces_.swap(selectedPlaces_);
    }

    // Field by field: a whole struct built first and then copied makes the
    // store of its parts and the load of the whole wait for each other.
    // A quoted cell's view has no data until the record is whole.
    void addTextCell(const char* inBuffer, std::size_t size, std::uint64_t offset,
                     std::int64_t line, bool quoted) {
        cellViews_.emplace_back() = std::string_view(inBuffer, size);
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
                return parser.unquotedCell(cell, content, column,
                                           [this](double value) { row.push_back(value); });
            }
            void text(const std::string& text, std::size_t column, std::int64_t line,
                      std::uint64_t offset) {
                parser.convertText(text.data(), text.data() + text.size(), column, line, offset,
                                   [this](double value) { row.push_back(value); });
            }
        } values{*this, sink_.startRow(expectedRowSize(p, contentEnd(p, lineEnd)))};
        RecordEnd record = walkRecord(p, lineEnd, end, atEnd, values);
        if (record.incomplete) {
            abandonRecord(true);
            return record;
        }
        lastRowSize_ = values.row.size();
        return finishRecord(record);
    }

    // Whether a block's width is known yet: from the sink, which the header,
    // the first record or the caller fixed.
    bool widthKnown() {
        if (width_ == 0) {
            width_ = sink_.rowWidth();
            widthLine_ = sink_.widthLine();
        }
        return width_ != 0;
    }

    // A record of a block's rows: its values written in place, its cell
    // count checked against the width. Cells past the width are not
    // converted.
    RecordEnd parseFixedRow(const char* p, const char* lineEnd, const char* end, bool atEnd) {
        struct Cells {
            RecordParser& parser;
            double* out;
            std::size_t width;
            const char* unquoted(const char* cell, const char* content, std::size_t column) {
                if (column >= width) {
                    return parser.cellEndFrom(cell, content);
                }
                return parser.unquotedCell(cell, content, column,
                                           [this, column](double value) { out[column] = value; });
            }
            void text(const std::string& text, std::size_t column, std::int64_t line,
                      std::uint64_t offset) {
                if (column < width) {
                    parser.convertText(text.data(), text.data() + text.size(), column, line, offset,
                                       [this, column](double value) { out[column] = value; });
                }
            }
        } cells{*this, sink_.startFixedRow(), width_};
        RecordEnd record = walkRecord(p, lineEnd, end, atEnd, cells);
        if (record.incomplete) {
            abandonRecord(true);
            return record;
        }
        if (record.cells != width_) {
            if (record.cells > width_ || !d_.padShortRecords) {
                throw widthMismatch(inputName_, line_, record.cells, width_, widthLine_);
            }
            for (std::size_t column = record.cells; column < width_; ++column) {
                cells.out[column] = missingCell(column, record);
            }
        }
        return finishRecord(record);
    }

    // A record of which only the selected columns are read: their values
    // into slots, then into the row in the selection's order.
    RecordEnd parseSelected(const char* p, const char* lineEnd, const char* end, bool atEnd) {
        if (selected_.empty()) {
            throw std::logic_error("csvio: the selected names were not looked up in a header");
        }
        struct Cells {
            RecordParser& parser;
            const char* unquoted(const char* cell, const char* content, std::size_t column) {
                const std::size_t slot = parser.slotOf(column);
                if (slot == notSelected) {
                    return parser.cellEndFrom(cell, content);
                }
                parser.slots_[slot] = Slot::NoValue;
                return parser.unquotedCell(cell, content, column,
                                           [this, slot](double value) { fill(slot, value); });
            }
            void text(const std::string& text, std::size_t column, std::int64_t line,
                      std::uint64_t offset) {
                const std::size_t slot = parser.slotOf(column);
                if (slot != notSelected) {
                    parser.slots_[slot] = Slot::NoValue;
                    parser.convertText(text.data(), text.data() + text.size(), column, line, offset,
                                       [this, slot](double value) { fill(slot, value); });
                }
            }
            void fill(std::size_t slot, double value) {
                parser.slotValues_[slot] = value;
                parser.slots_[slot] = Slot::Value;
            }
        } cells{*this};
        std::fill(slots_.begin(), slots_.end(), Slot::Missing);
        RecordEnd record = walkRecord(p, lineEnd, end, atEnd, cells);
        if (record.incomplete) {
            abandonRecord(false);
            return record;
        }
        for (const std::size_t slot : slotsInFileOrder_) {
            if (slots_[slot] != Slot::Missing) {
                continue;
            }
            if (blockRows_ && !d_.padShortRecords) {
                throw selectedPastEnd(inputName_, line_, record.cells, selected_[slot]);
            }
            cells.fill(slot, missingCell(selected_[slot], record));
        }
        if (blockRows_) {
            std::copy(slotValues_.begin(), slotValues_.end(), sink_.startFixedRow());
        } else {
            std::vector<double>& row = sink_.startRow(selected_.size());
            for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
                if (slots_[slot] == Slot::Value) {
                    row.push_back(slotValues_[slot]);
                }
            }
        }
        return finishRecord(record);
    }

    std::size_t slotOf(std::size_t column) const {
        return column < slotOfColumn_.size() ? slotOfColumn_[column] : notSelected;
    }

    // Where each selected column's value goes, and the order in which the
    // file holds them (that of their reports).
    void selectColumns() {
        const std::size_t last = *std::max_element(selected_.begin(), selected_.end());
        slotOfColumn_.assign(last + 1, notSelected);
        slotsInFileOrder_.clear();
        for (std::size_t slot = 0; slot < selected_.size(); ++slot) {
            slotOfColumn_[selected_[slot]] = slot;
            slotsInFileOrder_.push_back(slot);
        }
        std::sort(slotsInFileOrder_.begin(), slotsInFileOrder_.end(),
                  [this](std::size_t a, std::size_t b) { return selected_[a] < selected_[b]; });
        slotValues_.assign(selected_.size(), 0);
        slots_.assign(selected_.size(), Slot::Missing);
    }

    std::vector<std::string> selectedFrom(const std::vector<std::string>& names) const {
        std::vector<std::string> chosen;
        chosen.reserve(selected_.size());
        for (const std::size_t column : selected_) {
            chosen.push_back(column < names.size() ? names[column] : std::string());
        }
        return chosen;
    }

    // A cell past the end of its record: NaN, counted and reported.
    double missingCell(std::size_t column, const RecordEnd& record) {
        return missingAt(column, record.contentEnd, record.contentEnd);
    }

    // A missing cell, [begin, end) its text: NaN, counted and reported.
    double missingAt(std::size_t column, const char* begin, const char* end) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        ++recordCounts_.missing;
        if (reportsWanted_) {
            CellReport report;
            report.line = cellLineNow();
            report.column = column;
            report.offset = offsetOf(begin);
            report.text.assign(begin, end);
            report.reason = CellReport::Reason::Missing;
            report.value = nan;
            deliver(report);
        }
        return nan;
    }

    RecordEnd finishRecord(RecordEnd record) {
        reportsDelivered_ = reportsInRecord_ = 0;
        if (recordCounts_.total() != 0) {
            sink_.addBadCells(recordCounts_);
            recordCounts_ = CellCounts();
        }
        record.stop = !sink_.finishRow(line_);
        return record;
    }

    // The record goes on past the bytes at hand: it is parsed again once
    // more are in, and its reports so far are out.
    void abandonRecord(bool rowStarted) {
        reportsDelivered_ = std::max(reportsDelivered_, reportsInRecord_);
        reportsInRecord_ = 0;
        recordCounts_ = CellCounts();
        if (rowStarted) {
            sink_.abandonRow();
        }
    }

    // A record that holds nothing but numbers of the hot path, read in one
    // pass: each cell's number scanned, the byte after it a delimiter or the
    // line's end, so that the line feed needs no search of its own and no
    // cell takes the general walk's checks. Returns where the next record
    // starts; nullptr, with nothing kept and nothing reported, when a cell
    // needs more than the scan (a quote, a bad cell, an empty one, the end of
    // the bytes at hand): the general walk then reads the record from its start.
    const char* readNumbersAlone(const char* p, bool& stop) {
        if (blockRows_) {
            return widthKnown() ? readFixedRowAlone(p, stop) : nullptr;
        }
        if (lastRowSize_ > longestRowAlone) {
            return nullptr;
        }
        aloneValues_.clear();
        const char* const next = scanNumbersAlone(p, [this](double value) {
            if (aloneValues_.size() == longestRowAlone) {
                return false;
            }
            aloneValues_.push_back(value);
            return true;
        });
        if (next == nullptr) {
            return nullptr;
        }
        std::vector<double>& row = sink_.startRow(aloneValues_.size());
        row.assign(aloneValues_.begin(), aloneValues_.end());
        lastRowSize_ = row.size();
        stop = finishRecord(RecordEnd()).stop;
        return next;
    }

    // A table row's values wait in aloneValues_ up to this many; a longer
    // record, and those after it, take the general walk, which sizes the row
    // by its cells.
    static constexpr std::size_t longestRowAlone = std::size_t{1} << 12;

    // The row is started only for a line that starts as a number does: a
    // record, which the sink has room for, where an empty line or a comment
    // is none.
    const char* readFixedRowAlone(const char* p, bool& stop) {
        if (!isDigit(*p) && *p != '-' && *p != '.') {
            return nullptr;
        }
        double* const out = sink_.startFixedRow();
        std::size_t cells = 0;
        const char* const next = scanNumbersAlone(p, [&](double value) {
            if (cells == width_) {
                return false;
            }
            out[cells++] = value;
            return true;
        });
        if (next == nullptr || cells != width_) {
            sink_.abandonRow();
            return nullptr;
        }
        stop = finishRecord(RecordEnd()).stop;
        return next;
    }

    // The cells of readNumbersAlone: put(value) for each, which returns
    // false to give the record up.
    template <typename Put>
    CSVIO_HOT_INLINE const char* scanNumbersAlone(const char* cell, Put put) {
        const char* const recordStart = cell;
        const char delimiter = d_.delimiter;
        for (;;) {
            double value = 0;
            const char* cellEnd = scanNumber(cell, value);
            // Most numbers end at a delimiter: the cell needs no other check.
            const bool delimited =
                cellEnd != nullptr && cellEnd != bufferEnd_ && *cellEnd == delimiter;
            if (!delimited && (cellEnd == nullptr || !endsCellAlone(cellEnd))) {
                cellEnd = convertCellAlone(cell, cell == recordStart, value);
            }
            if (cellEnd == nullptr || !put(value)) {
                return nullptr;
            }
            if (!delimited && *cellEnd != delimiter) {  // the line's end: LF, or CR LF
                return cellEnd + (*cellEnd == '\n' ? 1 : 2);
            }
            cell = cellEnd + 1;
        }
    }

    // Records of plain numbers, under CellRule::Text for a sink that takes
    // them, written straight into the sink's run: each cell's number scanned
    // where it lies and its value put in its column's slot, without the views
    // and places of the general walk. Stops before a record that does not fit
    // (`gaveUp`: a cell that is anything else, such as quoted, empty, a text,
    // a leading zero, an integer past int64, a decimal in an Int64 column or
    // a range error; another cell count; a record that the bytes at hand end
    // first), when the run is full, or at the end of the bytes at hand or of
    // the range. Returns where the records written end.
    const char* readPlainNumberRun(const char* p, PlainNumberRun& run, bool& gaveUp) {
        const std::uint64_t rangeLeft = stopOffset_ > offsetOf(p) ? stopOffset_ - offsetOf(p) : 0;
        const char* const stop =
            static_cast<std::uint64_t>(bufferEnd_ - p) > rangeLeft ? p + rangeLeft : bufferEnd_;
        std::size_t rows = run.rows;
        while (p < stop && rows != run.room) {
            const char* const next = readPlainRecord(p, run, rows);
            if (next == nullptr) {
                gaveUp = true;
                break;
            }
            p = next;
            ++rows;
            ++line_;
        }
        run.rows = rows;
        sink_.plainNumberRunPaused(gaveUp);
        return p;
    }

    // One record of readPlainNumberRun into row `row` of the run: where the
    // next record starts, or nullptr, with the record's text bytes taken
    // back, when it does not fit.
    const char* readPlainRecord(const char* p, PlainNumberRun& run, std::size_t row) {
        PlainNumberRun::Column* const columns = run.columns.data();
        const std::size_t count = run.columns.size();
        const std::size_t at = row * sizeof(std::int64_t);
        const char* cell = p;
        for (std::size_t c = 0; c != count; ++c) {
            PlainNumberRun::Column& column = columns[c];
            const char* const cellEnd = column.integer ? putPlainInteger(cell, column.values + at)
                                                       : putPlainDouble(cell, column.values + at);
            if (cellEnd == nullptr || cellEnd == bufferEnd_) {
                return givePlainRecordUp(p, run, c);
            }
            const char next = *cellEnd;
            const char* recordEnd = nullptr;
            if (c + 1 != count) {
                if (next != d_.delimiter) {
                    return givePlainRecordUp(p, run, c);
                }
            } else if (next == '\n') {
                recordEnd = cellEnd + 1;
            } else if (next == '\r' && d_.carriageReturnEndsLine && bufferEnd_ - cellEnd >= 2 &&
                       cellEnd[1] == '\n') {
                recordEnd = cellEnd + 2;
            } else {
                return givePlainRecordUp(p, run, c);
            }
            column.textBytes += static_cast<std::uint64_t>(cellEnd - cell);
            if (recordEnd != nullptr) {
                return recordEnd;
            }
            cell = cellEnd + 1;
        }
        return givePlainRecordUp(p, run, 0);  // a run of no columns
    }

    // An Int64 cell's value into `slot`; the end of its number, or nullptr.
    CSVIO_HOT_INLINE const char* putPlainInteger(const char* cell, char* slot) const {
        std::int64_t value = 0;
        const char* const end = scanPlainInteger(cell, bufferEnd_, bufferEnd_, value);
        std::memcpy(slot, &value, sizeof value);
        return end;
    }

    // A Double cell's value into `slot` (an integer converted, as the Double
    // rule rounds it); the end of its number, or nullptr.
    CSVIO_HOT_INLINE const char* putPlainDouble(const char* cell, char* slot) const {
        const PlainScan number = scanPlainNumber(cell, bufferEnd_, bufferEnd_);
        double value = number.isInteger ? static_cast<double>(number.integer) : number.value;
        if (number.end == nullptr || (!number.isInteger && !number.converted &&
                                      !convertPlainDecimal(cell, number.end, value))) {
            return nullptr;
        }
        std::memcpy(slot, &value, sizeof value);
        return number.end;
    }

    // A record that does not fit the run, after its first `written` cells
    // went in: their text bytes are taken back (each ends at the first
    // delimiter, which no plain number holds), and the record comes to the
    // general walk.
    CSVIO_COLD const char* givePlainRecordUp(const char* p, PlainNumberRun& run,
                                             std::size_t written) const {
        const char* cell = p;
        for (std::size_t c = 0; c < written; ++c) {
            const char* end = cell;
            while (*end != d_.delimiter) {
                ++end;
            }
            run.columns[c].textBytes -= static_cast<std::uint64_t>(end - cell);
            cell = end + 1;
        }
        return nullptr;
    }

    // A plain decimal that the scan leaves (a mantissa past 2^53, a power of
    // ten past 10^22) through std::from_chars, as the Double rule converts
    // it first; false for a range error, which the rule then decides.
    CSVIO_COLD static bool convertPlainDecimal(const char* begin, const char* end, double& value) {
        const auto parsed = std::from_chars(begin, end, value);
        return parsed.ec == std::errc() && parsed.ptr == end;
    }

    // Whether the scanned number's cell ends at `at`: a delimiter, or the
    // line's end, there.
    bool endsCellAlone(const char* at) const {
        if (at == bufferEnd_) {
            return false;
        }
        const char c = *at;
        return c == d_.delimiter || c == '\n' ||
               (c == '\r' && d_.carriageReturnEndsLine && bufferEnd_ - at >= 2 && at[1] == '\n');
    }

    // A plain decimal (most cells the scan leaves: mantissas past 2^53)
    // straight through std::from_chars, which the conversion of the whole
    // cell would call on the same bytes: a byte that ends the cell stops it
    // as the cell's end would. Its end when a cell's end follows it; nullptr
    // for anything else (a range error, hex, white space, a bad cell), which
    // the cell's conversion then decides.
    const char* convertDecimalAlone(const char* cell, double& value) const {
        const char* const end = bufferEnd_;
        const char* const digits = cell != end && *cell == '-' ? cell + 1 : cell;
        if (digits == end || !(isDigit(*digits) || *digits == '.')) {
            return nullptr;
        }
        std::conditional_t<rule == CellRule::Double, double, float> result = 0;
        const auto parsed = std::from_chars(cell, end, result);
        if (parsed.ec != std::errc() || !endsCellAlone(parsed.ptr)) {
            return nullptr;
        }
        value = result;
        return parsed.ptr;
    }

    // A cell that the scan does not take whole, of a record read by
    // readNumbersAlone: its value through the cell rule's exact conversion,
    // and where it ends (its delimiter, LF, or the CR of a CR LF); nullptr
    // when the cell is quoted, empty, a comment's start, not a number, or
    // goes on past the bytes at hand.
    CSVIO_COLD const char* convertCellAlone(const char* cell, bool firstInRecord, double& value) {
        if (const char* const decimalEnd = convertDecimalAlone(cell, value)) {
            return decimalEnd;
        }
        const char* const end = bufferEnd_;
        if (cell == end || static_cast<unsigned char>(*cell) == quoteByte_ ||
            (firstInRecord && d_.comment != '\0' && *cell == d_.comment)) {
            return nullptr;
        }
        const char* after = cell;
        while (after != end && *after != d_.delimiter && *after != '\n') {
            ++after;
        }
        if (after == end) {
            return nullptr;
        }
        const char* const cellEnd =
            *after == '\n' && d_.carriageReturnEndsLine && after != cell && after[-1] == '\r'
                ? after - 1
                : after;
        if (cellEnd == cell || convertCell(cell, cellEnd, value) != Conversion::Ok) {
            return nullptr;
        }
        return cellEnd;
    }

    // The rule's scan of the number at `cell`, bounded by the bytes at hand
    // alone (a line's end stops it as any byte that is no part of a number
    // does): its end, or nullptr where the scan leaves the cell to others.
    CSVIO_HOT_INLINE const char* scanNumber(const char* cell, double& value) const {
        if constexpr (rule == CellRule::Double) {
            return scanShortDouble(cell, bufferEnd_, bufferEnd_, value);
        } else {
            float single = 0;
            const char* const numberEnd = scanShortFloat(cell, bufferEnd_, bufferEnd_, single);
            value = single;
            return numberEnd;
        }
    }

    // The hot path: the cell's number scanned in one pass, its end found
    // right after it; put(value) takes the value, if the cell holds one.
    // Anything unusual goes to convertText.
    template <typename Put>
    const char* unquotedCell(const char* cell, const char* content, std::size_t column, Put put) {
        if (!plainNumbers_) {
            const char* const cellEnd = cellEndFrom(cell, content);
            if (isMissingMarker(cell, cellEnd)) {
                put(missingAt(column, cell, cellEnd));
            } else {
                convertText(cell, cellEnd, column, cellLineNow(), offsetOf(cell), put);
            }
            return cellEnd;
        }
        if constexpr (rule == CellRule::Double) {
            double value = 0;
            const char* const numberEnd = scanShortDouble(cell, content, bufferEnd_, value);
            if (numberEnd != nullptr && (numberEnd == content || isDelimiter(*numberEnd))) {
                put(value);
                return numberEnd;
            }
        } else {
            float value = 0;
            const char* const numberEnd = scanShortFloat(cell, content, bufferEnd_, value);
            if constexpr (rule == CellRule::LikeStof) {
                if (numberEnd != nullptr) {  // whatever follows the number is ignored
                    put(value);
                    return cellEndFrom(numberEnd, content);
                }
            } else if (numberEnd != nullptr && (numberEnd == content || isDelimiter(*numberEnd))) {
                put(value);
                return numberEnd;
            }
        }
        const char* const cellEnd = cellEndFrom(cell, content);
        convertText(cell, cellEnd, column, cellLineNow(), offsetOf(cell), put);
        return cellEnd;
    }

    // Whether the unquoted cell [begin, end) is one of the dialect's missing
    // markers.
    bool isMissingMarker(const char* begin, const char* end) const {
        const std::string_view text(begin, static_cast<std::size_t>(end - begin));
        return std::find(d_.missing.begin(), d_.missing.end(), text) != d_.missing.end();
    }

    // A cell's text through the cell rule, then the bad-cell policy.
    template <typename Put>
    void convertText(const char* begin, const char* end, std::size_t column, std::int64_t line,
                     std::uint64_t offset, Put put) {
        double value = 0;
        const Conversion conversion = convertCell(begin, end, value);
        if (conversion == Conversion::Ok ||
            applyPolicy(conversion, value, {begin, static_cast<std::size_t>(end - begin)}, column,
                        line, offset)) {
            put(value);
        }
    }

    // The cell rule alone: the number the text holds, or why it holds none.
    Conversion convertCell(const char* begin, const char* end, double& value) {
        if (d_.decimalPoint != '.') {
            if (!withDecimalDot(begin, end)) {
                return Conversion::NotANumber;
            }
            begin = decimalScratch_.data();
            end = begin + decimalScratch_.size();
        }
        if constexpr (rule == CellRule::Double) {
            return convertDouble(begin, end, numbers_, scratch_, value);
        } else {
            float single = 0;
            const Conversion conversion =
                rule == CellRule::Single ? convertSingle(begin, end, numbers_, scratch_, single)
                                         : convertLikeStof(begin, end, numbers_, scratch_, single);
            value = single;
            return conversion;
        }
    }

    // The cell's text with '.' for the decimal point, into decimalScratch_;
    // false when it holds a '.', which is then no decimal point.
    bool withDecimalDot(const char* begin, const char* end) {
        decimalScratch_.assign(begin, end);
        for (char& c : decimalScratch_) {
            if (c == '.') {
                return false;
            }
            c = c == d_.decimalPoint ? '.' : c;
        }
        return true;
    }

    // The bad-cell policy for a cell that did not convert: it is counted and
    // reported, and the read fails where the policy says so. Returns whether
    // the cell holds `value` then (NaN for a bad cell, the rounded value out
    // of range); a bad cell under BadCell::Skip holds none.
    bool applyPolicy(Conversion conversion, double& value, std::string_view text,
                     std::size_t column, std::int64_t line, std::uint64_t offset) {
        const bool notANumber = conversion == Conversion::NotANumber;
        if (notANumber) {
            value = std::numeric_limits<double>::quiet_NaN();
            ++recordCounts_.notANumber;
        } else {
            ++recordCounts_.outOfRange;
        }
        const bool fails =
            notANumber ? d_.badCell == BadCell::Fail : d_.outOfRange == OutOfRange::Fail;
        if (reportsWanted_ || fails) {  // else nobody listens and the read goes on
            CellReport report;
            report.line = line;
            report.column = column;
            report.offset = offset;
            report.text.assign(text.data(), text.size());
            report.reason =
                notANumber ? CellReport::Reason::NotANumber : CellReport::Reason::OutOfRange;
            report.value = value;
            deliver(report);
            if (fails) {
                throw cellFailure(inputName_, report, precisionName());
            }
        }
        return !notANumber || d_.badCell == BadCell::NaN;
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
    unsigned quoteByte_;               // 256, no byte, when quoting is off
    const bool plainNumbers_;          // the hot path's number rule is the cell rule
    const bool numbersAlone_;          // records may go through readNumbersAlone
    std::vector<double> aloneValues_;  // a table row's values there, before the row is made
    std::uint64_t skipLinesLeft_;
    bool byteOrderMarkPending_;
    const bool reportsWanted_;
    const bool blockRows_;  // rows of one width, written in place
    const bool selecting_;
    std::size_t width_ = 0;  // of a block's rows, once known
    std::int64_t widthLine_ = 0;
    const char* bufferBegin_ = nullptr;
    const char* bufferEnd_ = nullptr;
    std::uint64_t bufferOffset_ = 0;
    std::uint64_t recordLineFeeds_ = 0;  // inside quotes, so far in the record
    std::size_t lastRowSize_ = 0;
    std::string text_;
    std::string scratch_;
    std::string decimalScratch_;
    std::vector<QuotedText> quotedTexts_;  // the record's quoted cells, under CellRule::Text
    std::vector<TextCellPlace> cellPlaces_;
    std::string textBytes_;  // the quoted ones' texts
    std::vector<std::string_view> cellViews_;
    std::vector<std::string_view> selectedViews_;  // selectTexts()'s, kept for their room
    std::vector<TextCellPlace> selectedPlaces_;
    std::size_t reportsInRecord_ = 0;   // reports of the record being parsed
    std::size_t reportsDelivered_ = 0;  // of those, already handed to the sink
    CellCounts recordCounts_;           // of the record being parsed
    // The selection: the file's positions in the order given, the slot of
    // each position (notSelected for the others), and a record's values.
    std::vector<std::size_t> selected_;
    std::vector<std::size_t> slotOfColumn_;
    std::vector<std::size_t> slotsInFileOrder_;
    std::vector<double> slotValues_;
    std::vector<Slot> slots_;
    // Under CellRule::Text, whether records may go through
    // readPlainNumberRun; under the rules of numbers nothing, so that
    // their parser holds no more than it needs.
    struct PlainCells {
        bool allowed = false;
    };
    struct NoPlainCells {};
    std::conditional_t<rule == CellRule::Text, PlainCells, NoPlainCells> plain_;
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
    /// record: whether a line feed outside quotes follows its start. Looks
    /// only at the bytes that came since the last call, up to that line feed.
    bool mayFinish(const char* data, std::size_t filled) {
        const char* from = data + searched_;
        const char* const end = data + filled;
        if (from == end) {
            return false;
        }
        if (state_ == ScanState::LineStart) {
            // The record's first byte takes the scan out of the line start,
            // where a scan that stops at line starts would stop at once.
            const ScanResult first = scanRecords(dialect_, state_, from, from + 1, false, false);
            if (first.state == ScanState::LineStart) {
                return true;  // an empty line
            }
            from = first.end;
            state_ = first.state;
        }
        const ScanResult scan = scanRecords(dialect_, state_, from, end, true, false, false);
        searched_ = static_cast<std::size_t>(scan.end - data);
        state_ = scan.state;
        return state_ == ScanState::LineStart;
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

template <CellRule rule, bool blank>
ParseEnd runParserOf(ByteSource& source, const Dialect& dialect, const NumberContext& numbers,
                     const ParseRange& range, RowSink& sink, const std::string& inputName,
                     ProgressReporter* progress) {
    RecordParser<rule, blank> parser(dialect, numbers, sink, inputName, range);
    const std::size_t largestRead = largestReadOf(range);
    Buffer buffer(firstBufferSize(range.sizeHint, largestRead));
    RecordEndSearch search(dialect);
    std::uint64_t offset = range.startOffset;  // of the buffer's first byte
    bool lastReadFilledBuffer = false;
    bool sized = false;          // room for the rows of the whole input was made
    bool recordPending = false;  // the parser left an unfinished record at the front
    for (;;) {
        // Grow when an unfinished record fills the buffer, or while reads of
        // an input of unknown size keep filling it.
        if (buffer.full() || (lastReadFilledBuffer && buffer.size() < largestRead)) {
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

template <CellRule rule>
ParseEnd runParser(ByteSource& source, const Dialect& dialect, const NumberContext& numbers,
                   const ParseRange& range, RowSink& sink, const std::string& inputName,
                   ProgressReporter* progress) {
    return dialect.whitespaceSeparated
               ? runParserOf<rule, true>(source, dialect, numbers, range, sink, inputName, progress)
               : runParserOf<rule, false>(source, dialect, numbers, range, sink, inputName,
                                          progress);
}

std::int64_t steadyMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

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

ParseEnd readOnCallingThread(ByteSource& source, const std::string& name,
                             const ReadContext& context, const ParseRange& range, RowSink& sink) {
    const RoundingToNearest rounding;
    const NumberContext numbers = NumberContext::ofGlobalLocale();
    ProgressReporter progress(context.onProgress);
    const ParseEnd end =
        parseRecords(source, context.dialect, numbers, range, sink, name, &progress);
    progress.finish();
    return end;
}

}  // namespace csvio::detail
