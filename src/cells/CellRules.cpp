#include "cells/CellRules.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace csvio::detail {

namespace {

constexpr std::int64_t secondsPerDay = 86400;
constexpr std::int64_t secondsPerHour = 3600;
constexpr std::int64_t secondsPerMinute = 60;
constexpr std::int64_t nanosPerSecond = 1000000000;
constexpr int fractionDigits = 9;

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isCSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isCSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool allDigits(std::string_view text) {
    for (const char c : text) {
        if (!isDigit(c)) {
            return false;
        }
    }
    return !text.empty();
}

// The sign (none, + or -) and what follows it.
std::string_view unsignedPart(std::string_view text, bool& negative) {
    negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        text.remove_prefix(1);
    }
    return text;
}

// The magnitude of decimal digits, false past `limit`.
bool magnitudeWithin(std::string_view digits, std::uint64_t limit, std::uint64_t& magnitude) {
    magnitude = 0;
    for (const char c : digits) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (magnitude > (limit - digit) / 10) {
            return false;
        }
        magnitude = magnitude * 10 + digit;
    }
    return true;
}

constexpr std::uint64_t largestPositive = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t largestNegative = largestPositive + 1;

bool startsWithLeadingZero(std::string_view digitsAndMore) {
    return digitsAndMore.size() >= 2 && digitsAndMore[0] == '0' && isDigit(digitsAndMore[1]);
}

// 0x or 0X: a hex number, when it is one.
bool startsWithHexPrefix(std::string_view number) {
    return number.size() >= 2 && number[0] == '0' && (number[1] == 'x' || number[1] == 'X');
}

// `count` digits at `p` as a number.
bool fixedDigits(std::string_view text, std::size_t at, std::size_t count, unsigned& value) {
    if (at + count > text.size()) {
        return false;
    }
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (!isDigit(text[i])) {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return true;
}

bool isLeapYear(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned daysInMonth(unsigned year, unsigned month) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

constexpr std::size_t dateLength = 10;  // YYYY-MM-DD

// The fixed forms of dates and times from word loads, instead of a check
// and a multiplication per byte: the bytes of `digits` (one 0xFF byte per
// digit) must be digits and those of `separators` the separators given in
// `expected`. False when a byte is out of place (the byte rules then say
// what the text is), and on a machine whose words are not little-endian.
constexpr std::uint64_t zeros = 0x3030303030303030;

std::uint64_t wordAt(const char* p) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    return word;
}

bool wordHolds(std::uint64_t word, std::uint64_t digits, std::uint64_t separators,
               std::uint64_t expected) {
    if ((word & separators) != expected) {
        return false;
    }
    // The separators' places as '0's: no byte then carries into the next.
    const std::uint64_t x = ((word & digits) | (zeros & ~digits)) ^ zeros;
    return (((x + 0x7676767676767676) | x) & 0x8080808080808080) == 0;
}

// Byte i of a word of digits, as its digit.
unsigned digitAt(std::uint64_t word, int i) {
    return static_cast<unsigned>((word >> (8 * i)) & 0xFF) - '0';
}

unsigned twoDigitsAt(std::uint64_t word, int i) {
    return digitAt(word, i) * 10 + digitAt(word, i + 1);
}

// YYYY-MM-DD at p, ten bytes readable: its fields, not yet checked for range.
bool dateWords(const char* p, unsigned& year, unsigned& month, unsigned& day) {
    if (!isLittleEndian()) {
        return false;
    }
    const std::uint64_t head = wordAt(p);      // YYYY-MM-
    const std::uint64_t tail = wordAt(p + 2);  // YY-MM-DD
    if (!wordHolds(head, 0x00FFFF00FFFFFFFF, 0xFF0000FF00000000, 0x2D00002D00000000) ||
        !wordHolds(tail, 0xFFFF000000000000, 0, 0)) {
        return false;
    }
    year = twoDigitsAt(head, 0) * 100 + twoDigitsAt(head, 2);
    month = twoDigitsAt(head, 5);
    day = twoDigitsAt(tail, 6);
    return true;
}

// hh:mm:ss at p, eight bytes readable: its fields, not yet checked for range.
bool timeWords(const char* p, unsigned& hours, unsigned& minutes, unsigned& seconds) {
    if (!isLittleEndian()) {
        return false;
    }
    const std::uint64_t word = wordAt(p);
    if (!wordHolds(word, 0xFFFF00FFFF00FFFF, 0x0000FF0000FF0000, 0x00003A00003A0000)) {
        return false;
    }
    hours = twoDigitsAt(word, 0);
    minutes = twoDigitsAt(word, 3);
    seconds = twoDigitsAt(word, 6);
    return true;
}

// Byte i of a word of digits and byte i + 1, as a two-digit number, for
// every i at once: the word's digits as values, each plus ten times the one
// below it (at most 165: no byte carries into the next).
std::uint64_t digitPairs(std::uint64_t word) {
    const std::uint64_t values = word & 0x0F0F0F0F0F0F0F0F;
    return values * 10 + (values >> 8);
}

unsigned pairAt(std::uint64_t pairs, int i) {
    return static_cast<unsigned>((pairs >> (8 * i)) & 0xFF);
}

// The days from 1970-01-01 to a valid date of the years 0 to 9999, as
// daysFromCivil counts them, in unsigned arithmetic: the year moved on by an
// era of 400 years (146097 days) is never negative.
std::int64_t daysOfYearsFromZero(unsigned year, unsigned month, unsigned day) {
    // The days before each month in a year that starts in March.
    static constexpr unsigned short daysBefore[] = {306, 337, 0,   31,  61,  92,
                                                    122, 153, 184, 214, 245, 275};
    constexpr unsigned eraYears = 400;
    constexpr std::int64_t eraDays = 146097;
    const unsigned shifted = year + eraYears - (month <= 2 ? 1 : 0);
    const unsigned era = shifted / eraYears;
    const unsigned yearOfEra = shifted - era * eraYears;
    const unsigned dayOfEra =
        yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + daysBefore[month - 1] + day - 1;
    return static_cast<std::int64_t>(era) * eraDays + dayOfEra - 719468 - eraDays;
}

// The common form of a timestamp, YYYY-MM-DD[T| ]hh:mm:ss at p (nineteen
// bytes readable), from three word loads checked at once instead of field by
// field: its seconds since 1970-01-01T00:00:00. False when a byte is out of
// place or a field out of range, and on a machine whose words are not
// little-endian: the field-by-field rule then says what the text is.
bool dateTimeWords(const char* p, std::int64_t& seconds) {
    if (!isLittleEndian()) {
        return false;
    }
    const std::uint64_t date = wordAt(p);       // YYYY-MM-
    const std::uint64_t day = wordAt(p + 8);    // DD?hh:mm
    const std::uint64_t time = wordAt(p + 11);  // hh:mm:ss
    const bool placed =
        wordHolds(date, 0x00FFFF00FFFFFFFF, 0xFF0000FF00000000, 0x2D00002D00000000) &&
        wordHolds(day, 0xFFFF00FFFF00FFFF, 0x0000FF0000000000, 0x00003A0000000000) &&
        wordHolds(time, 0xFFFF000000000000, 0x0000FF0000000000, 0x00003A0000000000) &&
        (p[10] == 'T' || p[10] == ' ');
    if (!placed) {
        return false;
    }
    const std::uint64_t datePairs = digitPairs(date);
    const std::uint64_t dayPairs = digitPairs(day);
    const unsigned year = pairAt(datePairs, 0) * 100 + pairAt(datePairs, 2);
    const unsigned month = pairAt(datePairs, 5);
    const unsigned dayOfMonth = pairAt(dayPairs, 0);
    const unsigned hours = pairAt(dayPairs, 3);
    const unsigned minutes = pairAt(dayPairs, 6);
    const unsigned second = pairAt(digitPairs(time), 6);
    constexpr unsigned hoursPerDayU = 24;
    constexpr unsigned sixty = 60;
    constexpr unsigned shortestMonth = 28;
    const bool inRange = month - 1 < 12 && dayOfMonth - 1 < shortestMonth + 3 &&
                         hours < hoursPerDayU && minutes < sixty && second < sixty;
    if (!inRange || (dayOfMonth > shortestMonth && dayOfMonth > daysInMonth(year, month))) {
        return false;
    }
    seconds = daysOfYearsFromZero(year, month, dayOfMonth) * secondsPerDay +
              hours * secondsPerHour + minutes * secondsPerMinute + second;
    return true;
}

// The date at the start of `text`, YYYY-MM-DD.
bool datePrefix(std::string_view text, std::int64_t& days) {
    unsigned year = 0;
    unsigned month = 0;
    unsigned day = 0;
    const bool fromWords = text.size() >= dateLength && dateWords(text.data(), year, month, day);
    if (!fromWords &&
        (!fixedDigits(text, 0, 4, year) || text.size() < dateLength || text[4] != '-' ||
         !fixedDigits(text, 5, 2, month) || text[7] != '-' || !fixedDigits(text, 8, 2, day))) {
        return false;
    }
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) {
        return false;
    }
    days = daysFromCivil(year, month, day);
    return true;
}

constexpr unsigned hoursPerDay = 24;
constexpr unsigned minutesPerHour = 60;

// hh:mm at `at`, the hour 00-23 and the minute 00-59.
bool hoursMinutes(std::string_view text, std::size_t at, bool colon, unsigned& hours,
                  unsigned& minutes) {
    const std::size_t minutesAt = at + (colon ? 3 : 2);
    if (!fixedDigits(text, at, 2, hours) ||
        (colon && (at + 2 >= text.size() || text[at + 2] != ':')) ||
        !fixedDigits(text, minutesAt, 2, minutes)) {
        return false;
    }
    return hours < hoursPerDay && minutes < minutesPerHour;
}

// The offset east of UTC in seconds from `at` to the end: Z, +hh:mm, -hh:mm,
// +hhmm, -hhmm, or nothing.
bool utcOffset(std::string_view text, std::size_t at, std::int64_t& seconds) {
    seconds = 0;
    if (at == text.size()) {
        return true;
    }
    if (text[at] == 'Z') {
        return at + 1 == text.size();
    }
    if (text[at] != '+' && text[at] != '-') {
        return false;
    }
    const bool colon = text.size() - at == 6;
    if (!colon && text.size() - at != 5) {
        return false;
    }
    unsigned hours = 0;
    unsigned minutes = 0;
    if (!hoursMinutes(text, at + 1, colon, hours, minutes)) {
        return false;
    }
    const std::int64_t east = hours * secondsPerHour + minutes * secondsPerMinute;
    seconds = text[at] == '-' ? -east : east;
    return true;
}

// seconds * 1e9 + fraction (0 <= fraction < 1e9) when it fits an int64.
bool toNanoseconds(std::int64_t seconds, std::int64_t fraction, std::int64_t& nanoseconds) {
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
    if (seconds > most / nanosPerSecond || seconds < least / nanosPerSecond - 1) {
        return false;
    }
    if (seconds >= 0) {
        const std::int64_t whole = seconds * nanosPerSecond;
        if (whole > most - fraction) {
            return false;
        }
        nanoseconds = whole + fraction;
        return true;
    }
    // Negative: (seconds + 1) s always fits; then the fraction less a second.
    const std::int64_t whole = (seconds + 1) * nanosPerSecond;
    const std::int64_t rest = fraction - nanosPerSecond;  // in [-1e9, 0)
    if (whole < least - rest) {
        return false;
    }
    nanoseconds = whole + rest;
    return true;
}

void putDigits(std::string& out, std::int64_t value, int width) {
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width) {
        out.append(static_cast<std::size_t>(width) - digits.size(), '0');
    }
    out += digits;
}

std::int64_t floorDivide(std::int64_t value, std::int64_t by) {
    const std::int64_t quotient = value / by;
    return value % by < 0 ? quotient - 1 : quotient;
}

}  // namespace

bool parseBool(std::string_view text, bool& value) {
    if (text == "true" || text == "True" || text == "TRUE") {
        value = true;
        return true;
    }
    if (text == "false" || text == "False" || text == "FALSE") {
        value = false;
        return true;
    }
    return false;
}

bool parseInt64(std::string_view text, bool leadingZeros, std::int64_t& value) {
    if (plainInt64(text, value)) {
        return true;
    }
    bool negative = false;
    std::string_view digits = unsignedPart(trimmed(text), negative);
    if (!allDigits(digits) || (!leadingZeros && startsWithLeadingZero(digits))) {
        return false;
    }
    while (digits.size() > 1 && digits.front() == '0') {
        digits.remove_prefix(1);
    }
    std::uint64_t magnitude = 0;
    if (!magnitudeWithin(digits, negative ? largestNegative : largestPositive, magnitude)) {
        return false;
    }
    if (negative && magnitude == 0) {
        return false;  // -0 keeps its sign only as a double
    }
    value =
        negative ? static_cast<std::int64_t>(~magnitude + 1) : static_cast<std::int64_t>(magnitude);
    return true;
}

DoubleFit parseDouble(std::string_view text, const NumberContext& numbers, std::string& scratch,
                      double& value) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    if (!text.empty()) {
        const char* const numberEnd = scanShortDouble(begin, end, end, value);
        if (numberEnd == end) {
            return DoubleFit::Number;
        }
    }
    switch (convertDouble(begin, end, numbers, scratch, value)) {
        case Conversion::Ok: return DoubleFit::Number;
        case Conversion::OutOfRange: return DoubleFit::OutOfRange;
        case Conversion::NotANumber: break;
    }
    return DoubleFit::NotANumber;
}

bool keptAsText(std::string_view text) {
    bool negative = false;
    std::string_view number = unsignedPart(trimmed(text), negative);
    if (startsWithLeadingZero(number) || startsWithHexPrefix(number)) {
        return true;
    }
    if (!allDigits(number)) {
        return false;
    }
    std::uint64_t magnitude = 0;
    return !magnitudeWithin(number, negative ? largestNegative : largestPositive, magnitude);
}

bool toDecimalPoint(std::string_view text, std::string& out) {
    if (text.find('.') != std::string_view::npos) {
        return false;
    }
    out.assign(text.data(), text.size());
    std::replace(out.begin(), out.end(), ',', '.');
    return true;
}

namespace {

// Whether inference takes the cell as a Double.
bool inferredDouble(std::string_view text, const NumberContext& numbers, std::string& scratch,
                    bool decimalComma) {
    std::string pointed;
    if (decimalComma) {
        if (!toDecimalPoint(text, pointed)) {
            return false;
        }
        text = pointed;
    }
    double number = 0;
    return !keptAsText(text) &&
           parseDouble(text, numbers, scratch, number) != DoubleFit::NotANumber;
}

}  // namespace

unsigned typesOf(std::string_view text, unsigned possible, const NumberContext& numbers,
                 std::string& scratch, bool decimalComma) {
    unsigned fits = textOnly;
    bool flag = false;
    std::int64_t integer = 0;
    if ((possible & typeBit(ColumnType::Bool)) != 0 && parseBool(text, flag)) {
        fits |= typeBit(ColumnType::Bool);
    }
    if ((possible & typeBit(ColumnType::Int64)) != 0 && parseInt64(text, false, integer)) {
        fits |= typeBit(ColumnType::Int64) | typeBit(ColumnType::Double);
    } else if ((possible & typeBit(ColumnType::Double)) != 0 &&
               inferredDouble(text, numbers, scratch, decimalComma)) {
        fits |= typeBit(ColumnType::Double);
    }
    if ((possible & typeBit(ColumnType::Date)) != 0 && parseDate(text, integer)) {
        fits |= typeBit(ColumnType::Date);
    }
    if ((possible & typeBit(ColumnType::Timestamp)) != 0 && parseTimestamp(text, integer)) {
        fits |= typeBit(ColumnType::Timestamp);
    }
    return fits;
}

bool parseDate(std::string_view text, std::int64_t& days) {
    return text.size() == dateLength && datePrefix(text, days);
}

namespace {

// The rest of a timestamp from `at`, past its minutes (and its seconds when
// `withSeconds`): a fraction of a second after the seconds, then the offset;
// `clock` is the seconds since 1970-01-01T00:00:00 of its date and time.
bool finishTimestamp(std::string_view text, std::size_t at, bool withSeconds, std::int64_t clock,
                     std::int64_t& nanoseconds) {
    std::int64_t fraction = 0;
    if (withSeconds) {
        if (at < text.size() && text[at] == '.') {
            const std::size_t first = ++at;
            while (at < text.size() && isDigit(text[at])) {
                ++at;
            }
            const std::size_t count = at - first;
            if (count == 0 || count > fractionDigits) {
                return false;  // finer than a nanosecond
            }
            unsigned digits = 0;
            fixedDigits(text, first, count, digits);
            fraction = digits;
            for (std::size_t i = count; i < fractionDigits; ++i) {
                fraction *= 10;
            }
        }
    }
    std::int64_t offset = 0;
    if (!utcOffset(text, at, offset)) {
        return false;
    }
    return toNanoseconds(clock - offset, fraction, nanoseconds);
}

}  // namespace

bool parseTimestamp(std::string_view text, std::int64_t& nanoseconds) {
    constexpr std::size_t timeAt = dateLength + 1;
    constexpr std::size_t timeLength = 8;  // hh:mm:ss
    std::int64_t clock = 0;
    if (text.size() >= timeAt + timeLength && dateTimeWords(text.data(), clock)) {
        return text.size() == timeAt + timeLength
                   ? toNanoseconds(clock, 0, nanoseconds)
                   : finishTimestamp(text, timeAt + timeLength, true, clock, nanoseconds);
    }
    std::int64_t days = 0;
    unsigned hours = 0;
    unsigned minutes = 0;
    if (!datePrefix(text, days) || text.size() < timeAt ||
        (text[dateLength] != 'T' && text[dateLength] != ' ')) {
        return false;
    }
    constexpr unsigned secondsPerMinuteU = 60;
    std::size_t at = timeAt + 5;  // past hh:mm
    unsigned seconds = 0;
    bool withSeconds = text.size() >= timeAt + timeLength &&
                       timeWords(text.data() + timeAt, hours, minutes, seconds);
    if (withSeconds) {
        if (hours >= hoursPerDay || minutes >= minutesPerHour || seconds >= secondsPerMinuteU) {
            return false;
        }
        at = timeAt + timeLength;
    } else {
        if (!hoursMinutes(text, timeAt, true, hours, minutes)) {
            return false;
        }
        if (at < text.size() && text[at] == ':') {
            if (!fixedDigits(text, at + 1, 2, seconds) || seconds >= secondsPerMinuteU) {
                return false;
            }
            at += 3;
            withSeconds = true;
        }
    }
    clock = days * secondsPerDay + hours * secondsPerHour + minutes * secondsPerMinute + seconds;
    return finishTimestamp(text, at, withSeconds, clock, nanoseconds);
}

const std::vector<std::string>& defaultMissingMarkers() {
    static const std::vector<std::string> markers = {"",     "NA",   "N/A",  "n/a",
                                                     "#N/A", "NULL", "null", "None"};
    return markers;
}

namespace {

// Whether the text starts, past white space, with a byte that a number, a
// boolean, a date or a marker can start with: most texts do not, and are
// told at once.
bool mayBeOtherThanText(std::string_view text) {
    const std::string_view rest = trimmed(text);
    if (rest.empty()) {
        return text.empty();  // "" is a marker; white space alone is a text
    }
    const char first = rest.front();
    return isDigit(first) || std::string_view("+-.iInNtTfF#").find(first) != std::string_view::npos;
}

}  // namespace

CellShape shapeOf(std::string_view text, const NumberContext& numbers, std::string& scratch,
                  bool decimalComma) {
    if (!mayBeOtherThanText(text)) {
        return CellShape::Text;
    }
    constexpr std::size_t longestMarker = 4;
    const std::vector<std::string>& markers = defaultMissingMarkers();
    if (text.size() <= longestMarker &&
        std::find(markers.begin(), markers.end(), text) != markers.end()) {
        return CellShape::Missing;
    }
    // The first type of inference's order that holds the cell, as typesOf
    // tells them.
    bool flag = false;
    std::int64_t integer = 0;
    if (parseBool(text, flag)) {
        return CellShape::Boolean;
    }
    if (parseInt64(text, false, integer)) {
        return CellShape::Integer;
    }
    if (inferredDouble(text, numbers, scratch, decimalComma)) {
        return CellShape::Decimal;
    }
    if (parseDate(text, integer)) {
        return CellShape::Date;
    }
    return parseTimestamp(text, integer) ? CellShape::Timestamp : CellShape::Text;
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

namespace {

// The code points of Windows-1252's bytes 0x80-0x9F.
constexpr char32_t windows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void appendCodePoint(std::string& out, char32_t point) {
    constexpr char32_t oneByte = 0x80;
    constexpr char32_t twoBytes = 0x800;
    if (point < oneByte) {
        out += static_cast<char>(point);
    } else if (point < twoBytes) {
        out += static_cast<char>(0xC0 | (point >> 6));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else {  // the table's code points all lie below U+10000
        out += static_cast<char>(0xE0 | (point >> 12));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    }
}

}  // namespace

void appendAsUtf8(std::string& out, std::string_view text, Encoding from) {
    if (from == Encoding::Utf8) {
        out.append(text.data(), text.size());
        return;
    }
    constexpr unsigned char firstHigh = 0x80;
    constexpr unsigned char lastWindows = 0x9F;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (from == Encoding::Windows1252 && byte >= firstHigh && byte <= lastWindows) {
            appendCodePoint(out, windows1252High[byte - firstHigh]);
        } else {
            appendCodePoint(out, byte);
        }
    }
}

std::string asUtf8(std::string_view text, Encoding from) {
    std::string out;
    out.reserve(text.size());
    appendAsUtf8(out, text, from);
    return out;
}

const char* typeName(ColumnType type) {
    switch (type) {
        case ColumnType::Bool: return "Bool";
        case ColumnType::Int64: return "Int64";
        case ColumnType::Double: return "Double";
        case ColumnType::Date: return "Date";
        case ColumnType::Timestamp: return "Timestamp";
        case ColumnType::Text: break;
    }
    return "Text";
}

}  // namespace csvio::detail

namespace csvio {

using detail::floorDivide;
using detail::fractionDigits;
using detail::nanosPerSecond;
using detail::putDigits;
using detail::secondsPerDay;
using detail::secondsPerHour;
using detail::secondsPerMinute;

std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // Howard Hinnant's days_from_civil: years start in March, in eras of 400.
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

CivilDate civilFromDays(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthFromMarch = (5 * dayOfYear + 2) / 153;
    CivilDate date;
    date.day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
    date.month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
    date.year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (date.month <= 2 ? 1 : 0);
    return date;
}

std::string formatDate(std::int64_t days) {
    const CivilDate date = civilFromDays(days);
    std::string out;
    if (date.year < 0) {
        out += '-';
    }
    putDigits(out, date.year < 0 ? -date.year : date.year, 4);
    out += '-';
    putDigits(out, date.month, 2);
    out += '-';
    putDigits(out, date.day, 2);
    return out;
}

std::string formatTimestamp(std::int64_t nanoseconds) {
    const std::int64_t seconds = floorDivide(nanoseconds, nanosPerSecond);
    // From the remainder, not nanoseconds - seconds * nanosPerSecond: that
    // product leaves int64 in the earliest second of the range.
    std::int64_t fraction = nanoseconds % nanosPerSecond;
    if (fraction < 0) {
        fraction += nanosPerSecond;
    }
    const std::int64_t days = floorDivide(seconds, secondsPerDay);
    const std::int64_t inDay = seconds - days * secondsPerDay;
    std::string out = formatDate(days);
    out += 'T';
    putDigits(out, inDay / secondsPerHour, 2);
    out += ':';
    putDigits(out, inDay % secondsPerHour / secondsPerMinute, 2);
    out += ':';
    putDigits(out, inDay % secondsPerMinute, 2);
    if (fraction != 0) {
        int width = fractionDigits;
        while (fraction % 10 == 0) {
            fraction /= 10;
            --width;
        }
        out += '.';
        putDigits(out, fraction, width);
    }
    out += 'Z';
    return out;
}

}  // namespace csvio
