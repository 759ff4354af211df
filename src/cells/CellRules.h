#pragma once
// The rules that tell what a cell's text is, one pure function per type, and
// the calendar arithmetic that dates and timestamps share with the writer.
// Each takes the text as it stands (quotes already removed) and returns
// whether it fits, with the value.

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "csvio/Calendar.h"
#include "csvio/ColumnType.h"
#include "csvio/ReadOptions.h"
#include "engine/NumberParser.h"

namespace csvio::detail {

/// true false True False TRUE FALSE, exactly.
bool parseBool(std::string_view text, bool& value);

/// The common case of parseInt64, inline: an optional '-' and one to
/// eighteen digits, no leading zero, nothing else. False leaves the cell to
/// parseInt64's whole rule (it may still be an integer).
inline bool plainInt64(std::string_view text, std::int64_t& value) {
    constexpr std::size_t safeDigits = 18;  // any 18 digits fit
    const char* p = text.data();
    const char* const end = p + text.size();
    const bool negative = p != end && *p == '-';
    p += negative ? 1 : 0;
    const auto digits = static_cast<std::size_t>(end - p);
    if (digits == 0 || digits > safeDigits || (*p == '0' && (digits > 1 || negative))) {
        return false;
    }
    std::int64_t magnitude = 0;
    for (; p != end; ++p) {
        if (!isDigit(*p)) {
            return false;
        }
        magnitude = magnitude * 10 + (*p - '0');
    }
    value = negative ? -magnitude : magnitude;
    return true;
}

/// Whether the text is a plain decimal with a fraction or an exponent: an
/// optional '-', digits without a leading zero before another digit, then
/// '.' and digits, or an exponent, or both ("-12.5", "0.25", "3e-7"). The
/// Double rule reads every such text (one past the double's range as +-inf
/// or 0) and inference keeps it as a number, so it fits a Double column
/// without being converted.
inline bool plainDecimal(std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    auto skipDigits = [&p, end] {
        const char* const first = p;
        while (p != end && isDigit(*p)) {
            ++p;
        }
        return p - first;
    };
    p += p != end && *p == '-' ? 1 : 0;
    const char* const integer = p;
    const std::ptrdiff_t integerDigits = skipDigits();
    if (integerDigits == 0 || (*integer == '0' && integerDigits > 1)) {
        return false;
    }
    bool fractionOrExponent = false;
    if (p != end && *p == '.') {
        ++p;
        if (skipDigits() == 0) {
            return false;
        }
        fractionOrExponent = true;
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        p += p != end && (*p == '+' || *p == '-') ? 1 : 0;
        if (skipDigits() == 0) {
            return false;
        }
        fractionOrExponent = true;
    }
    return p == end && fractionOrExponent;
}

/// How a cell of a Double column reads by plainDouble.
enum class PlainNumber : unsigned char {
    Converted,  ///< plain, and `value` holds it, correctly rounded
    Plain,      ///< plain (a Double under inference), but left to parseDouble
    NotPlain,   ///< neither a plain integer of up to eighteen digits nor a plainDecimal
};

/// The value of the first `count` (1 to 7) digit bytes of a word.
CSVIO_HOT_INLINE std::uint64_t leadingDigitsValue(std::uint64_t word, int count) {
    const int shift = 8 * (8 - count);  // right-aligned, '0's before them
    return eightDigitsValue((word << shift) | (0x3030303030303030 >> (64 - shift)));
}

/// The cell under shortPlainDouble's rule from one loop over its bytes,
/// which for a cell shorter than a word is faster than gathering it into one.
CSVIO_HOT_INLINE bool shortDecimalBytes(const char* p, std::size_t size, bool negative,
                                        double& value) {
    constexpr std::size_t safeDigits = 15;  // below 2^53
    std::uint64_t mantissa = 0;
    std::size_t i = 0;
    for (; i < size && isDigit(p[i]); ++i) {
        mantissa = mantissa * 10 + static_cast<unsigned>(p[i] - '0');
    }
    const std::size_t integerDigits = i;
    if (integerDigits == 0 || integerDigits > 7 || (*p == '0' && integerDigits > 1)) {
        return false;
    }
    std::size_t fractionDigits = 0;
    if (i != size) {
        if (p[i] != '.') {
            return false;
        }
        for (++i; i < size && isDigit(p[i]); ++i) {
            mantissa = mantissa * 10 + static_cast<unsigned>(p[i] - '0');
        }
        fractionDigits = size - integerDigits - 1;
        if (i != size || fractionDigits == 0 || fractionDigits > safeDigits - 7) {
            return false;
        }
    }
    double magnitude = static_cast<double>(mantissa);
    if (fractionDigits != 0) {
        magnitude /= tables::exactPowersOfTen[fractionDigits];
    }
    value = negative ? -magnitude : magnitude;
    return true;
}

/// plainDouble's common cells of eight to sixteen bytes from two word loads
/// (the cell's first eight bytes and its last eight) instead of a loop over
/// their bytes: an optional '-', one to seven digits (no leading zero before
/// another), a '.' and one to eight digits. Its value then comes as
/// plainDouble's does, from the same mantissa and power of ten. False for
/// any other cell, and on a machine whose words are not little-endian:
/// plainDouble's scan reads those. A shorter cell, or one on such a machine,
/// goes by one loop over its bytes (shortDecimalBytes), the same forms.
CSVIO_HOT_INLINE bool shortPlainDouble(std::string_view text, double& value) {
    constexpr std::size_t word = 8;
    constexpr std::size_t longest = 7 + 1 + 8;
    const char* p = text.data();
    const char* const end = p + text.size();
    const bool negative = p != end && *p == '-';
    p += negative ? 1 : 0;
    const auto size = static_cast<std::size_t>(end - p);
    if (FLT_EVAL_METHOD != 0 || size > longest) {
        return false;
    }
    if (size < word || !isLittleEndian()) {
        return shortDecimalBytes(p, size, negative, value);
    }
    std::uint64_t head = 0;
    std::memcpy(&head, p, word);
    const int integerDigits = leadingDigits(head);
    if (integerDigits == 0 || integerDigits == 8 || (*p == '0' && integerDigits > 1)) {
        return false;
    }
    const auto integerBytes = static_cast<std::size_t>(integerDigits);
    const std::size_t fractionDigits = size - integerBytes - 1;
    if (p[integerBytes] != '.' || fractionDigits == 0 || fractionDigits > word) {
        return false;
    }
    const std::uint64_t integer = leadingDigitsValue(head, integerDigits);
    // The fraction's bytes in the word's top bytes, '0's below them.
    std::uint64_t fraction = 0;
    std::memcpy(&fraction, end - word, word);
    const auto fill = static_cast<int>(8 * (word - fractionDigits));
    if (fill != 0) {
        fraction = (fraction & (~std::uint64_t{0} << fill)) | (0x3030303030303030 >> (64 - fill));
    }
    if (leadingDigits(fraction) != 8) {
        return false;
    }
    // At most fifteen digits: below 2^53, and 10^-8 is an exact power.
    const std::uint64_t mantissa =
        integer * tables::powersOfTen[fractionDigits] + eightDigitsValue(fraction);
    const double magnitude =
        static_cast<double>(mantissa) / tables::exactPowersOfTen[fractionDigits];
    value = negative ? -magnitude : magnitude;
    return true;
}

/// A Double column's common cell in one scan: a plain integer of up to
/// eighteen digits (plainInt64's form, "-0" too) or a plainDecimal, which
/// inference keeps as a Double. Its value comes at once when its digits make
/// a mantissa up to 2^53 and its power of ten is exact (up to 10^22): the one
/// multiplication or division then rounds correctly, under round-to-nearest.
inline PlainNumber plainDouble(std::string_view text, double& value) {
    constexpr std::size_t safeDigits = 18;
    constexpr std::size_t mantissaDigits = 19;
    constexpr int largestExponent = 22;
    constexpr int exponentCap = 100000;
    constexpr std::uint64_t exactMantissa = std::uint64_t{1} << 53;
    if (shortPlainDouble(text, value)) {
        return PlainNumber::Converted;
    }
    const char* p = text.data();
    const char* const end = p + text.size();
    const bool negative = p != end && *p == '-';
    p += negative ? 1 : 0;
    std::uint64_t mantissa = 0;
    const char* const integer = p;
    p = scanDigits<true>(p, end, end, mantissa);  // eight at a time where the cell has them
    const auto integerDigits = static_cast<std::size_t>(p - integer);
    if (integerDigits == 0 || (*integer == '0' && integerDigits > 1)) {
        return PlainNumber::NotPlain;
    }
    std::size_t digits = integerDigits;
    int exponent = 0;
    bool fractionOrExponent = false;
    if (p != end && *p == '.') {
        const char* const fraction = ++p;
        p = scanDigits<true>(p, end, end, mantissa);
        if (p == fraction) {
            return PlainNumber::NotPlain;
        }
        digits += static_cast<std::size_t>(p - fraction);
        exponent = -static_cast<int>(std::min<std::ptrdiff_t>(p - fraction, exponentCap));
        fractionOrExponent = true;
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool negativeExponent = p != end && *p == '-';
        p += p != end && (*p == '+' || *p == '-') ? 1 : 0;
        const char* const exponentDigits = p;
        int written = 0;
        for (; p != end && isDigit(*p); ++p) {
            written = written < exponentCap ? written * 10 + (*p - '0') : written;
        }
        if (p == exponentDigits) {
            return PlainNumber::NotPlain;
        }
        exponent += negativeExponent ? -written : written;
        fractionOrExponent = true;
    }
    if (p != end || (!fractionOrExponent && integerDigits > safeDigits)) {
        return PlainNumber::NotPlain;
    }
    // digits may have wrapped the mantissa past 19: then it is not used.
    if (FLT_EVAL_METHOD != 0 || digits > mantissaDigits || mantissa > exactMantissa ||
        exponent < -largestExponent || exponent > largestExponent) {
        return PlainNumber::Plain;
    }
    double magnitude = static_cast<double>(mantissa);
    if (exponent < 0) {
        magnitude /= tables::exactPowersOfTen[-exponent];
    } else if (exponent > 0) {
        magnitude *= tables::exactPowersOfTen[exponent];
    }
    value = negative ? -magnitude : magnitude;
    return PlainNumber::Converted;
}

/// An optional sign and decimal digits that fit an int64, white space around
/// allowed as the Double rule allows it. Without `leadingZeros`, a digit
/// after a leading 0 ("007") does not fit. "-0" never fits: it is the Double
/// negative zero.
bool parseInt64(std::string_view text, bool leadingZeros, std::int64_t& value);

/// How a cell reads as a Double.
enum class DoubleFit : unsigned char {
    Number,      ///< a number, correctly rounded
    OutOfRange,  ///< a number past the double's range: `value` holds +-inf or +-0
    NotANumber,
};

/// readTable's Double rule (strtod in the "C" locale, white space around).
DoubleFit parseDouble(std::string_view text, const NumberContext& numbers, std::string& scratch,
                      double& value);

/// Whether inference leaves a number that the Double rule takes as text, to
/// keep its digits: an integer (sign and digits only) that an int64 cannot
/// hold, a number with a leading zero before another digit ("007", "-01",
/// "00.5"), or a hex number ("0x60d24054e17a0698", which a double rounds).
bool keptAsText(std::string_view text);

/// A cell written with a decimal comma as the Double rule reads it: its
/// commas turned into points, in `out`. False when the cell holds a point,
/// which a decimal comma makes no part of a number.
bool toDecimalPoint(std::string_view text, std::string& out);

/// The types of a set, one bit each, as inference narrows them.
constexpr unsigned typeBit(ColumnType type) { return 1U << static_cast<unsigned>(type); }
constexpr unsigned anyType = (1U << (static_cast<unsigned>(ColumnType::Text) + 1)) - 1;
constexpr unsigned textOnly = typeBit(ColumnType::Text);

/// The types among `possible` that inference lets the cell's text have;
/// Text always. With `decimalComma`, numbers are written with a decimal
/// comma (toDecimalPoint).
unsigned typesOf(std::string_view text, unsigned possible, const NumberContext& numbers,
                 std::string& scratch, bool decimalComma = false);

/// The markers of a missing cell when ReadOptions::missing is empty.
const std::vector<std::string>& defaultMissingMarkers();

/// What one cell is to inference on its own: the first type of the order
/// Bool, Int64, Double, Date, Timestamp, Text that holds it, or missing (an
/// unquoted cell equal to a default marker). Detection and the command tell
/// cells apart by it, so that they call a cell what readFrame makes of it.
enum class CellShape : unsigned char { Missing, Boolean, Integer, Decimal, Date, Timestamp, Text };
CellShape shapeOf(std::string_view text, const NumberContext& numbers, std::string& scratch,
                  bool decimalComma = false);

/// YYYY-MM-DD, a valid date of the proleptic Gregorian calendar; `days`
/// since 1970-01-01.
bool parseDate(std::string_view text, std::int64_t& days);

/// YYYY-MM-DD[T| ]hh:mm[:ss[.f]] with at most nine fraction digits and an
/// optional offset Z, +hh:mm, -hh:mm, +hhmm or -hhmm (none: UTC);
/// `nanoseconds` since 1970-01-01T00:00:00Z, within the int64 range.
bool parseTimestamp(std::string_view text, std::int64_t& nanoseconds);

// The calendar is public (csvio/Calendar.h); the rules use it by these names.
using csvio::CivilDate;
using csvio::civilFromDays;
using csvio::daysFromCivil;
using csvio::formatDate;
using csvio::formatTimestamp;

/// Whether every byte is ASCII, the same text in every encoding.
bool isAscii(std::string_view text);

/// Appends `text`, whose bytes are in `from`, as UTF-8: a Latin-1 byte is its
/// own code point, a Windows-1252 byte of 0x80-0x9F its printable character
/// (the five it leaves undefined their own code points); UTF-8 is appended
/// as it is.
void appendAsUtf8(std::string& out, std::string_view text, Encoding from);
std::string asUtf8(std::string_view text, Encoding from);

/// The type's name as errors and reports spell it: "Int64", "Text", ...
const char* typeName(ColumnType type);

}  // namespace csvio::detail
