// What a cell's text is: a number as the readers convert it, a date, a
// boolean, empty, or text. Written as a scan rather than a conversion: only
// the shape matters here, and it must not depend on the locale.

#include <cstddef>
#include <string_view>

#include "csvio/DetectDialect.h"

namespace csvio {

namespace {

// The six bytes are those std::isspace accepts in the "C" locale, spelled out so that the global
// locale cannot change the answer and a negative char needs no cast.
bool isSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

bool isHexDigit(char c) noexcept {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `text` is folded, so `word` has to be given in lower case; a capital in it could never
// match.
bool equalsIgnoringCase(std::string_view text, std::string_view word) noexcept {
    if (text.size() != word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (lower(text[i]) != word[i]) {
            return false;
        }
    }
    return true;
}

// The result views the same bytes as `text`, and a cell of nothing but blanks comes back empty.
std::string_view trimmed(std::string_view text) noexcept {
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

/// Moves past the digits at `at` that `digit` accepts; returns how many.
template <typename Predicate>
std::size_t skipDigits(std::string_view text, std::size_t& at, Predicate digit) noexcept {
    const std::size_t start = at;
    while (at < text.size() && digit(text[at])) {
        ++at;
    }
    return at - start;
}

/// An exponent at `at` (marker, optional sign, decimal digits), or none.
bool skipExponent(std::string_view text, std::size_t& at, char marker) noexcept {
    if (at >= text.size() || lower(text[at]) != marker) {
        // Nothing is consumed here, so a stray byte as in "12x" is left for the caller's check
        // that `at` reached the end.
        return true;  // no exponent
    }
    // Works on a copy, so that `at` stays on the marker when no digit follows, as in "1e+".
    std::size_t next = at + 1;
    if (next < text.size() && (text[next] == '+' || text[next] == '-')) {
        ++next;
    }
    if (skipDigits(text, next, isDigit) == 0) {
        return false;
    }
    at = next;
    return true;
}

/// "nan(" n-char-sequence ")" as strtod takes it.
bool isNanWithPayload(std::string_view text) noexcept {
    // Five bytes are the least, "nan()" with an empty payload; the size test also keeps the
    // subtraction below from wrapping.
    if (text.size() < 5 || !equalsIgnoringCase(text.substr(0, 4), "nan(") || text.back() != ')') {
        return false;
    }
    for (const char c : text.substr(4, text.size() - 5)) {
        if (!(isHexDigit(c) || (c >= 'g' && c <= 'z') || (c >= 'G' && c <= 'Z') || c == '_')) {
            return false;
        }
    }
    return true;
}

bool isHexNumber(std::string_view text) noexcept {
    std::size_t at = 2;  // past 0x
    const std::size_t whole = skipDigits(text, at, isHexDigit);
    std::size_t fraction = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        fraction = skipDigits(text, at, isHexDigit);
    }
    // Digits on one side of the point are enough: "0x.8" and "0x1." pass, "0x." does not. The
    // exponent has to be skipped before `at` is compared with the end.
    return whole + fraction > 0 && skipExponent(text, at, 'p') && at == text.size();
}

// In "1.5e3" one whole and one fraction digit bring `at` to 3, and the exponent moves it to 5, the
// size. A lone "." has no digits and fails.
bool isDecimalNumber(std::string_view text) noexcept {
    std::size_t at = 0;
    const std::size_t whole = skipDigits(text, at, isDigit);
    std::size_t fraction = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        fraction = skipDigits(text, at, isDigit);
    }
    return whole + fraction > 0 && skipExponent(text, at, 'e') && at == text.size();
}

// std::strtod's grammar in the "C" locale, as the readers convert.
bool isNumber(std::string_view text) noexcept {
    // Takes off one sign only: "+-1" leaves "-1", which no branch below accepts.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return false;
    }
    if (equalsIgnoringCase(text, "inf") || equalsIgnoringCase(text, "infinity") ||
        equalsIgnoringCase(text, "nan") || isNanWithPayload(text)) {
        return true;
    }
    // A bare "0x" goes on to the decimal scan, which stops at the x and refuses it.
    if (text.size() > 2 && text[0] == '0' && lower(text[1]) == 'x') {
        return isHexNumber(text);
    }
    return isDecimalNumber(text);
}

// Checks the length itself, so callers may ask about positions past the end and get false.
bool hasDigits(std::string_view text, std::size_t at, std::size_t count) noexcept {
    if (at + count > text.size()) {
        return false;
    }
    for (std::size_t i = at; i < at + count; ++i) {
        if (!isDigit(text[i])) {
            return false;
        }
    }
    return true;
}

// hh:mm, then optionally :ss, a fraction and a zone (Z or +hh:mm / -hhmm).
bool isTimeOfDay(std::string_view text) noexcept {
    constexpr std::size_t hoursMinutes = 5;  // hh:mm
    // The length is tested before `text[2]` is read, since two digits alone would pass the first
    // test.
    if (!hasDigits(text, 0, 2) || text.size() < hoursMinutes || text[2] != ':' ||
        !hasDigits(text, 3, 2)) {
        return false;
    }
    std::size_t at = hoursMinutes;
    if (at < text.size() && text[at] == ':') {
        if (!hasDigits(text, at + 1, 2)) {
            return false;
        }
        // Steps over the colon and two digits. A fraction is only looked for after seconds, so
        // "12:30.5" ends up at the zone test and fails.
        at += 3;
        if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
            ++at;
            if (skipDigits(text, at, isDigit) == 0) {
                return false;
            }
        }
    }
    if (at == text.size()) {
        return true;
    }
    if (text[at] == 'Z' && at + 1 == text.size()) {
        return true;
    }
    if (text[at] != '+' && text[at] != '-') {
        return false;
    }
    // The zone's length picks its form: "+05", "+0530" or "+05:30". Any other length, an empty
    // zone included, is refused before `zone[2]` is read.
    std::string_view zone = text.substr(at + 1);
    return zone.size() == 2   ? hasDigits(zone, 0, 2)
           : zone.size() == 4 ? hasDigits(zone, 0, 4)
                              : zone.size() == hoursMinutes && zone[2] == ':' &&
                                    hasDigits(zone, 0, 2) && hasDigits(zone, 3, 2);
}

// YYYY-MM-DD, then optionally 'T' or a space and a time of day.
bool isDate(std::string_view text) noexcept {
    constexpr std::size_t dateLength = 10;  // YYYY-MM-DD
    if (text.size() < dateLength || !hasDigits(text, 0, 4) || text[4] != '-' ||
        !hasDigits(text, 5, 2) || text[7] != '-' || !hasDigits(text, 8, 2)) {
        return false;
    }
    // Both characters are known to be digits by now, so "07" gives 0 * 10 + 7 = 7.
    const int month = (text[5] - '0') * 10 + (text[6] - '0');
    const int day = (text[8] - '0') * 10 + (text[9] - '0');
    constexpr int months = 12;
    constexpr int longestMonth = 31;
    // One upper bound serves all months, so the day is not checked against the month's own length.
    if (month < 1 || month > months || day < 1 || day > longestMonth) {
        return false;
    }
    if (text.size() == dateLength) {
        return true;
    }
    // A separator with nothing after it passes an empty text on, which isTimeOfDay refuses.
    return (text[dateLength] == 'T' || text[dateLength] == ' ') &&
           isTimeOfDay(text.substr(dateLength + 1));
}

bool isBoolean(std::string_view text) noexcept {
    return equalsIgnoringCase(text, "true") || equalsIgnoringCase(text, "false");
}

}  // namespace

// Blanks around the cell are dropped once here, so the tests below see the bare text and refuse
// any blank except the one between date and time. No text satisfies two of them: "2024" is a
// number, while "2024-07-15" stops the number scan at its first dash and is a date.
CellKind classifyCell(std::string_view cell) noexcept {
    const std::string_view text = trimmed(cell);
    if (text.empty()) {
        return CellKind::Empty;
    }
    if (isNumber(text)) {
        return CellKind::Number;
    }
    if (isDate(text)) {
        return CellKind::Date;
    }
    if (isBoolean(text)) {
        return CellKind::Boolean;
    }
    return CellKind::Text;
}

}  // namespace csvio
