/*
 * Finds where records and lines begin in raw bytes without converting a cell, by running a small
 * state machine over one block at a time. The work is in scanRecords, which jumps between line
 * feeds and quotes with memchr instead of testing each byte of a cell. Its result holds the
 * position reached and the state there, so a later call can go on with the next bytes even if the
 * cut fell inside quotes or between two quotes. Line feeds are counted for the current call alone.
 */
#include "RecordScanner.h"

#include <cstring>

#include "ReadEngine.h"

namespace csvio::detail {

namespace {

const char* find(const char* from, const char* end, char byte) {
    return static_cast<const char*>(std::memchr(from, byte, static_cast<std::size_t>(end - from)));
}

std::uint64_t countLineFeeds(const char* from, const char* end) {
    std::uint64_t count = 0;
    for (; from != end; ++from) {
        count += *from == '\n' ? 1 : 0;
    }
    return count;
}

// A quote that opens a cell: the first byte of a cell after a delimiter in
// [from, limit). A quote elsewhere in an unquoted cell is an ordinary byte.
const char* findOpeningQuote(const char* from, const char* limit, char quote, char delimiter) {
    // A quote at `from` itself is passed over, because the byte before it lies outside the range;
    // CellStart deals with a quote that begins a cell there. In `a,"b` the quote at index 2
    // follows the comma and opens a cell, while in `a"b` none does.
    for (const char* q = from; (q = find(q, limit, quote)) != nullptr; ++q) {
        if (q != from && q[-1] == delimiter) {
            return q;
        }
    }
    return nullptr;
}

}  // namespace

ScanResult scanRecords(const Dialect& dialect, ScanState state, const char* p, const char* end,
                       bool stopAtLineStart, bool endsInput) {
    const char quote = dialect.quote;
    std::uint64_t lineFeeds = 0;
    // Comments and empty lines leave this false, and so does the remainder of a record that began
    // before this call.
    bool sawRecord = false;
    for (;;) {
        switch (state) {
            case ScanState::LineStart: {
                // With stopAtLineStart the scan returns before it looks at the line's first byte.
                // If it is entered in this state, it consumes nothing.
                if (stopAtLineStart || p == end) {
                    return {p, state, lineFeeds, sawRecord};
                }
                const char c = *p;
                if (dialect.comment != '\0' && c == dialect.comment) {
                    state = ScanState::InComment;
                    ++p;
                } else if (c == '\n') {
                    ++lineFeeds;
                    ++p;
                } else if (c == '\r' && dialect.carriageReturnEndsLine) {
                    // The next byte decides whether this is an empty CR LF line or a record that
                    // starts with a CR, and it may lie in the next block.
                    state = ScanState::CarriageReturnAtLineStart;
                    ++p;
                } else {
                    sawRecord = true;
                    // `p` stays where it is, so CellStart can test the same byte for an opening
                    // quote.
                    state = ScanState::CellStart;
                }
                break;
            }
            case ScanState::CellStart:
                if (p == end) {
                    return {p, state, lineFeeds, sawRecord};
                }
                if (quote != '\0' && *p == quote) {
                    state = ScanState::InQuotes;
                    ++p;
                } else {
                    state = ScanState::InCell;
                }
                break;
            case ScanState::InCell: {
                if (p == end) {
                    return {p, state, lineFeeds, sawRecord};
                }
                // The search for quotes stops at this line feed, but a quote that opens before it
                // wins: in `a,"b\nc"` the line feed belongs to the cell.
                const char* const lineEnd = find(p, end, '\n');
                const char* const limit = lineEnd != nullptr ? lineEnd : end;
                if (quote != '\0') {
                    if (const char* q = findOpeningQuote(p, limit, quote, dialect.delimiter)) {
                        p = q + 1;
                        state = ScanState::InQuotes;
                        break;
                    }
                }
                if (lineEnd == nullptr) {
                    // `p != end` holds here, so end[-1] is a byte of this block. If the block ends
                    // in `1,` and the next starts with `"2"`, CellStart lets that quote open a
                    // cell; InCell would take it for an ordinary byte.
                    const bool afterDelimiter = end[-1] == dialect.delimiter;
                    return {end, afterDelimiter ? ScanState::CellStart : ScanState::InCell,
                            lineFeeds, sawRecord};
                }
                p = lineEnd + 1;
                ++lineFeeds;
                state = ScanState::LineStart;
                break;
            }
            case ScanState::InQuotes: {
                const char* const q = find(p, end, quote);
                if (q == nullptr) {
                    return {end, state, lineFeeds + countLineFeeds(p, end), sawRecord};
                }
                // Line feeds inside quotes count as physical lines but do not end the record.
                lineFeeds += countLineFeeds(p, q);
                p = q + 1;
                state = ScanState::QuoteInQuotes;
                break;
            }
            case ScanState::QuoteInQuotes:
                if (p == end) {
                    return {p, state, lineFeeds, sawRecord};
                }
                if (*p == quote) {  // a doubled quote: still inside
                    ++p;
                    state = ScanState::InQuotes;
                } else {  // the closing quote: the rest of the cell follows
                    // The byte after the closing quote is not consumed, since it may be the
                    // delimiter that findOpeningQuote must see before the next quote.
                    state = ScanState::InCell;
                }
                break;
            case ScanState::CarriageReturnAtLineStart:
                if (p == end) {
                    // No LF can follow any more, so a lone CR at the very end does not start a
                    // record.
                    if (endsInput) {
                        return {p, ScanState::LineStart, lineFeeds,
                                sawRecord};  // an empty last line
                    }
                    return {p, state, lineFeeds, sawRecord};
                }
                if (*p == '\n') {  // an empty line
                    ++lineFeeds;
                    ++p;
                    state = ScanState::LineStart;
                    break;
                }
                // The CR was the first byte of a record's first cell.
                sawRecord = true;
                // The CR is already consumed, so the state is the one that follows it: inside
                // quotes if it is the quote, at a new cell if it is the delimiter, otherwise
                // within the cell.
                state = quote != '\0' && quote == '\r' ? ScanState::InQuotes
                        : dialect.delimiter == '\r'    ? ScanState::CellStart
                                                       : ScanState::InCell;
                break;
            case ScanState::InComment: {
                // Only a line feed ends a comment; quotes in it have no effect.
                const char* const lineEnd = find(p, end, '\n');
                if (lineEnd == nullptr) {
                    return {end, state, lineFeeds, sawRecord};
                }
                p = lineEnd + 1;
                ++lineFeeds;
                state = ScanState::LineStart;
                break;
            }
        }
    }
}

}  // namespace csvio::detail
