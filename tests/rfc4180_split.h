#pragma once
// A test-only RFC 4180 splitter, written the obvious way and strict: a record
// ends at a LF outside quotes; its fields split at the delimiter outside
// quotes; a field that starts with a quote runs to the closing quote, "" inside
// standing for one quote, and must be followed by the delimiter or the LF. An
// unquoted field holds no quote and no CR. An empty line is a record of no
// fields. Anything else, a last record without its LF included, is not
// RFC 4180 and gives no records.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace csvio_test {

using Records = std::vector<std::vector<std::string>>;

inline std::optional<Records> splitRfc4180(std::string_view text, std::string_view delimiter) {
    Records records;
    std::size_t at = 0;
    auto startsHere = [&](std::string_view what) { return text.substr(at, what.size()) == what; };
    while (at < text.size()) {
        records.emplace_back();
        if (text[at] == '\n') {  // an empty line: no fields
            ++at;
            continue;
        }
        for (;;) {
            if (at >= text.size()) {
                return std::nullopt;  // a delimiter ends the text
            }
            std::string field;
            if (text[at] == '"') {
                ++at;
                for (;;) {
                    if (at >= text.size()) {
                        return std::nullopt;  // the quote never closes
                    }
                    if (text[at] == '"') {
                        if (at + 1 < text.size() && text[at + 1] == '"') {
                            field += '"';
                            at += 2;
                            continue;
                        }
                        ++at;
                        break;
                    }
                    field += text[at++];
                }
            } else {
                while (at < text.size() && text[at] != '\n' && !startsHere(delimiter)) {
                    if (text[at] == '"' || text[at] == '\r') {
                        return std::nullopt;
                    }
                    field += text[at++];
                }
            }
            records.back().push_back(field);
            if (at >= text.size()) {
                return std::nullopt;  // no LF after the last record
            }
            if (text[at] == '\n') {
                ++at;
                break;
            }
            if (!startsHere(delimiter)) {
                return std::nullopt;  // bytes after a closing quote
            }
            at += delimiter.size();
        }
    }
    return records;
}

}  // namespace csvio_test
