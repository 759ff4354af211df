#include "engine/RecordScanner.h"

#include "engine/Dialect.h"

namespace csvio::detail {

namespace {

// The state machine over one stretch of bytes. Most lines hold no quote at
// all, so the next quote is looked for once and lines before it are passed
// with a single search for their line feed.
//
// The record grammar has two homes: this scan, and the record layer's
// RecordParser (ReadEngine.cpp), which reads the cells too. They must agree
// on where every record starts and ends, or the parallel driver's ranges
// count other rows than they parse: RecordGrammar.ScanCountsTheRecordsTheParserReads
// (tests/record_grammar_test.cpp) proves it over generated inputs.
class Scanner {
public:
    Scanner(const Dialect& dialect, const char* p, const char* end, bool endsInput, bool countLines)
        : d_(dialect), p_(p), end_(end), endsInput_(endsInput), countLines_(countLines) {
        nextQuote_ = dialect.quote != '\0' ? findQuote(p) : end;
    }

    ScanResult run(ScanState state, bool stopAtLineStart) {
        for (;;) {
            if (p_ == end_ && state != ScanState::CarriageReturnAtLineStart) {
                return result(state);
            }
            switch (state) {
                case ScanState::LineStart:
                    if (stopAtLineStart) {
                        return result(state);
                    }
                    state = lineStart();
                    break;
                case ScanState::CellStart:
                    if (*p_ == d_.quote && d_.quote != '\0') {
                        ++p_;
                        state = ScanState::InQuotes;
                    } else {
                        state = ScanState::InCell;
                    }
                    break;
                case ScanState::InCell: state = inCell(); break;
                case ScanState::InQuotes: state = inQuotes(); break;
                case ScanState::QuoteInQuotes:
                    if (*p_ == d_.quote) {  // a doubled quote: still inside
                        ++p_;
                        state = ScanState::InQuotes;
                    } else {  // the closing quote: the rest of the cell follows
                        state = ScanState::InCell;
                    }
                    break;
                case ScanState::InComment: state = toNextLine(ScanState::InComment); break;
                case ScanState::LeadingBlanks: state = leadingBlanks(); break;
                case ScanState::CarriageReturnAtLineStart:
                    if (p_ == end_) {
                        if (!endsInput_) {
                            return result(state);
                        }
                        // At the end of the input a lone CR is an empty last line.
                        records_ += d_.emptyLineIsRow ? 1 : 0;
                        return result(ScanState::LineStart);
                    }
                    state = afterLineStartCarriageReturn();
                    break;
            }
        }
    }

private:
    const char* findQuote(const char* from) const {
        const char* q = findByte(from, end_, d_.quote);
        return q != nullptr ? q : end_;
    }

    ScanResult result(ScanState state) const { return {p_, state, lineFeeds_, records_}; }

    ScanState lineStart() {
        const char c = *p_;
        if (d_.comment != '\0' && c == d_.comment) {
            ++p_;
            return ScanState::InComment;
        }
        if (c == '\n') {
            ++p_;
            ++lineFeeds_;
            records_ += d_.emptyLineIsRow ? 1 : 0;
            return ScanState::LineStart;
        }
        if (c == '\r' && d_.carriageReturnEndsLine) {
            ++p_;
            return ScanState::CarriageReturnAtLineStart;
        }
        if (d_.whitespaceSeparated && isBlank(c)) {
            return ScanState::LeadingBlanks;
        }
        ++records_;
        return ScanState::CellStart;
    }

    static bool isBlank(char c) { return c == ' ' || c == '\t'; }

    // Spaces and tabs that start a line, when they separate cells: the line
    // is empty if its line ending follows them, else a record starts after
    // them (a CR then decides as at a line's start).
    ScanState leadingBlanks() {
        while (p_ != end_ && isBlank(*p_)) {
            ++p_;
        }
        if (p_ == end_) {
            return ScanState::LeadingBlanks;
        }
        const char c = *p_;
        if (c == '\n') {
            ++p_;
            ++lineFeeds_;
            records_ += d_.emptyLineIsRow ? 1 : 0;
            return ScanState::LineStart;
        }
        if (c == '\r' && d_.carriageReturnEndsLine) {
            ++p_;
            return ScanState::CarriageReturnAtLineStart;
        }
        ++records_;
        return ScanState::CellStart;
    }

    bool separates(char c) const {
        return c == d_.delimiter || (d_.whitespaceSeparated && isBlank(c));
    }

    ScanState afterLineStartCarriageReturn() {
        if (*p_ == '\n') {  // an empty line
            ++p_;
            ++lineFeeds_;
            records_ += d_.emptyLineIsRow ? 1 : 0;
            return ScanState::LineStart;
        }
        // The CR was the first byte of a record's first cell.
        ++records_;
        if (d_.quote == '\r') {
            return ScanState::InQuotes;
        }
        return d_.delimiter == '\r' ? ScanState::CellStart : ScanState::InCell;
    }

    // Outside quotes, inside a cell: on to the line's end, unless a quote
    // opens a later cell of the line first.
    ScanState inCell() {
        const char* const lineFeed = findByte(p_, end_, '\n');
        const char* const limit = lineFeed != nullptr ? lineFeed : end_;
        while (nextQuote_ < limit) {
            const char* const q = nextQuote_;
            nextQuote_ = findQuote(q + 1);
            // Only the first byte of a cell opens a quote.
            if (q != p_ && separates(q[-1])) {
                p_ = q + 1;
                return ScanState::InQuotes;
            }
        }
        if (lineFeed == nullptr) {
            const bool afterDelimiter = separates(end_[-1]);
            p_ = end_;
            return afterDelimiter ? ScanState::CellStart : ScanState::InCell;
        }
        p_ = lineFeed + 1;
        ++lineFeeds_;
        return ScanState::LineStart;
    }

    ScanState inQuotes() {
        const char* const q = nextQuote_ >= p_ ? nextQuote_ : findQuote(p_);
        if (countLines_) {
            lineFeeds_ += countLineFeeds(p_, q);
        }
        if (q == end_) {
            p_ = end_;
            return ScanState::InQuotes;
        }
        p_ = q + 1;
        nextQuote_ = findQuote(p_);
        return ScanState::QuoteInQuotes;
    }

    ScanState toNextLine(ScanState inside) {
        const char* const lineFeed = findByte(p_, end_, '\n');
        if (lineFeed == nullptr) {
            p_ = end_;
            return inside;
        }
        p_ = lineFeed + 1;
        ++lineFeeds_;
        if (nextQuote_ < p_) {
            nextQuote_ = findQuote(p_);
        }
        return ScanState::LineStart;
    }

    const Dialect& d_;
    const char* p_;
    const char* const end_;
    const bool endsInput_;
    const bool countLines_;
    const char* nextQuote_;
    std::uint64_t lineFeeds_ = 0;
    std::uint64_t records_ = 0;
};

}  // namespace

ScanResult scanRecords(const Dialect& dialect, ScanState state, const char* p, const char* end,
                       bool stopAtLineStart, bool endsInput, bool countLines) {
    return Scanner(dialect, p, end, endsInput, countLines).run(state, stopAtLineStart);
}

}  // namespace csvio::detail
