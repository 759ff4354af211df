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

/// The cell whole in the plain forms of a number that the record layer
/// reads where it lies (scanPlainNumber, the one home of that grammar): its
/// scan, or one without an end when the number stops before the cell does.
CSVIO_HOT_INLINE PlainScan wholePlainNumber(std::string_view text) {
    const char* const end = text.data() + text.size();
    PlainScan number = scanPlainNumber<false>(text.data(), end, end);
    if (number.end != end) {
        number = PlainScan();
    }
    return number;
}

/// The common case of parseInt64, inline: the plain form of an integer (an
/// optional '-' and digits without a leading zero, that fit an int64; "-0"
/// is none), nothing else. False leaves the cell to parseInt64's whole rule
/// (it may still be an integer).
CSVIO_HOT_INLINE bool plainInt64(std::string_view text, std::int64_t& value) {
    const PlainScan number = wholePlainNumber(text);
    if (!number.isInteger) {
        return false;
    }
    value = number.integer;
    return true;
}

/// Whether the text is a plain decimal with a fraction or an exponent: an
/// optional '-', digits without a leading zero before another digit, then
/// '.' and digits (maybe none), or an exponent, or both ("-12.5", "0.25",
/// "5.", "3e-7"). The Double rule reads every such text (one past the
/// double's range as +-inf or 0) and inference keeps it as a number, so it
/// fits a Double column without being converted.
inline bool plainDecimal(std::string_view text) {
    const PlainScan number = wholePlainNumber(text);
    // "-0", the one plain number that is neither, is the double negative zero.
    return number.end != nullptr && !number.isInteger && text != "-0";
}

/// How a cell of a Double column reads by plainDouble.
enum class PlainNumber : unsigned char {
    Converted,  ///< plain, and `value` holds it, correctly rounded
    Plain,      ///< plain (a Double under inference), but left to parseDouble
    NotPlain,   ///< neither a plain integer nor a plainDecimal (nor "-0")
};

/// The value of the first `count` (1 to 7) digit bytes of a word.
CSVIO_HOT_INLINE std::uint64_t leadingDigitsValue(std::uint64_t word, int count) {
    return leadingDigitValuesValue(word ^ 0x3030303030303030, count);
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
/// another), a '.' and one to eight digits. Its value is plainDouble's: the
/// mantissa, below 2^53, over an exact power of ten, correctly rounded. False
/// for any other cell: plainDouble reads those. A shorter cell, or one on a
/// machine whose words are not little-endian, goes by one loop over its
/// bytes (shortDecimalBytes), the same forms.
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
    // The fraction's digits as values in the word's top bytes, zeros below
    // them: each byte below 10 when they are all digits.
    std::uint64_t fraction = 0;
    std::memcpy(&fraction, end - word, word);
    const auto fill = static_cast<int>(8 * (word - fractionDigits));
    const std::uint64_t values = (fraction ^ 0x3030303030303030) & (~std::uint64_t{0} << fill);
    if ((((values + 0x7676767676767676) | values) & 0x8080808080808080) != 0) {
        return false;
    }
    // At most fifteen digits: below 2^53, and 10^-8 is an exact power.
    const std::uint64_t mantissa =
        integer * tables::powersOfTen[fractionDigits] + eightDigitValuesValue(values);
    const double magnitude =
        static_cast<double>(mantissa) / tables::exactPowersOfTen[fractionDigits];
    value = negative ? -magnitude : magnitude;
    return true;
}

/// A Double column's common cell in one scan: a plain number (plainInt64's
/// form, "-0" or a plainDecimal), which inference keeps as a Double. Its
/// value comes at once when the scan converted it, or for an integer up to
/// 2^53, which a double holds exactly.
CSVIO_HOT_INLINE PlainNumber plainDouble(std::string_view text, double& value) {
    constexpr std::int64_t exactInteger = std::int64_t{1} << 53;
    const PlainScan number = wholePlainNumber(text);
    if (number.end == nullptr) {
        return PlainNumber::NotPlain;
    }
    if (number.isInteger) {
        if (number.integer < -exactInteger || number.integer > exactInteger) {
            return PlainNumber::Plain;
        }
        value = static_cast<double>(number.integer);
        return PlainNumber::Converted;
    }
    if (!number.converted) {
        return PlainNumber::Plain;
    }
    value = number.value;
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

/// The first type in inference order that every cell fits; Text when no cell
/// was there to tell.
inline ColumnType typeOf(unsigned possible) {
    constexpr ColumnType inferenceOrder[] = {ColumnType::Bool,      ColumnType::Int64,
                                             ColumnType::Double,    ColumnType::Date,
                                             ColumnType::Timestamp, ColumnType::Text};
    if (possible == anyType) {
        return ColumnType::Text;
    }
    for (const ColumnType type : inferenceOrder) {
        if ((possible & typeBit(type)) != 0) {
            return type;
        }
    }
    return ColumnType::Text;
}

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
