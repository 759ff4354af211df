/*
 * Turns single-byte cells into UTF-8, each byte giving one code point. Records that need no change
 * pass straight through; others are built in texts_, with views_ pointing at them. Both vectors
 * are reused, so a converting call overwrites the previous result.
 */
#include "Transcode.h"

#include <algorithm>
#include <cstdint>

namespace csvio::cli {

namespace {

/// Windows-1252's characters for 0x80-0x9F; the five bytes it leaves
/// undefined keep their C1 code points, as WHATWG's decoder keeps them.
constexpr std::uint16_t windows1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Three bytes are enough, since no caller passes more than 0x2122: 0x20AC becomes E2 82 AC.
void appendUtf8(std::string& out, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

void Transcoder::append(std::string& out, unsigned char byte) const {
    if (encoding_ == Encoding::Windows1252 && byte >= 0x80 && byte < 0xA0) {
        appendUtf8(out, windows1252[byte - 0x80]);
    } else {
        // Here the byte equals its code point: 0xE9 becomes C3 A9.
        appendUtf8(out, byte);
    }
}

const std::vector<std::string_view>& Transcoder::cells(const std::vector<std::string_view>& cells) {
    // Hands back the caller's own vector, so the result lives only as long as the argument.
    if (encoding_ == Encoding::Utf8 || std::all_of(cells.begin(), cells.end(), isAscii)) {
        return cells;
    }
    // Sized before the loop: growing texts_ inside it could move short strings and leave earlier
    // views dangling.
    texts_.resize(cells.size());
    views_.resize(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
        std::string& text = texts_[i];
        text.clear();
        for (const char c : cells[i]) {
            append(text, static_cast<unsigned char>(c));
        }
        // Taken once the text is complete, as appending may reallocate it.
        views_[i] = text;
    }
    return views_;
}

}  // namespace csvio::cli
