#pragma once
// Cells to numbers. One entry point per rule, each in tiers named after what
// they do:
//   scan*     scan the digits once and convert in the same pass, when the
//             result is sure to be correctly rounded (the hot path, inline);
//   convert*  the whole cell through std::from_chars, then strtod/strtof for
//             the forms it does not take (hex, inf, nan(...), '+') and for
//             the results it leaves open (range errors, payloads).
// The reads run with the rounding mode set to nearest (RoundingToNearest) and
// feed strtod/strtof text rewritten for the global locale's decimal point
// (NumberContext), so that no setting of the program changes a value.

#include <cfenv>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <string>

namespace csvio::detail {

enum class Conversion : unsigned char { Ok, NotANumber, OutOfRange };

/// What the slow tier needs to know of the program's global state, taken
/// once on the calling thread (localeconv() is not safe to call from many).
struct NumberContext {
    std::string decimalPoint = ".";  ///< the global C locale's decimal point
    static NumberContext ofGlobalLocale();
};

/// Sets the rounding mode to nearest for as long as it lives.
class RoundingToNearest {
public:
    RoundingToNearest() : saved_(std::fegetround()) {
        if (saved_ != FE_TONEAREST) {
            std::fesetround(FE_TONEAREST);
        }
    }
    ~RoundingToNearest() {
        if (saved_ != FE_TONEAREST) {
            std::fesetround(saved_);
        }
    }
    RoundingToNearest(const RoundingToNearest&) = delete;
    RoundingToNearest& operator=(const RoundingToNearest&) = delete;

private:
    int saved_;
};

// The hot paths and the scans under them are called from every loop that
// takes a row's cells (a table's rows, a block's, selected columns), where a
// call per cell costs more than the scan of a short number; the compiler,
// seeing many callers, would not inline all of them on its own.
#if defined(__GNUC__) || defined(__clang__)
#define CSVIO_HOT_INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define CSVIO_HOT_INLINE __forceinline
#else
#define CSVIO_HOT_INLINE inline
#endif

// The rare way out of a hot loop, kept out of it so that the loop's own
// code stays small and its values stay in registers.
#if defined(__GNUC__) || defined(__clang__)
#define CSVIO_COLD __attribute__((noinline, cold))
#elif defined(_MSC_VER)
#define CSVIO_COLD __declspec(noinline)
#else
#define CSVIO_COLD
#endif

inline bool isDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

/// The white space that strtod skips in the "C" locale.
inline bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

namespace tables {
constexpr double exactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr std::uint64_t powersOfTen[] = {1,      10,      100,      1000,     10000,
                                         100000, 1000000, 10000000, 100000000};
}  // namespace tables

/// The digits of [-]digits[.digits][(e|E)[+-]digits], read once. `digits`
/// counts every digit of the mantissa; past 19 the mantissa may have wrapped.
struct ScannedDecimal {
    const char* end = nullptr;  ///< after the number; nullptr when none
    std::uint64_t mantissa = 0;
    int exponent = 0;
    int digits = 0;
    bool negative = false;
};

// Up to eight digits at once where eight bytes can be loaded: the bytes as
// one little-endian word, the leading digits counted with one mask and
// combined in a few multiplications.
inline bool isLittleEndian() {
    const std::uint32_t one = 1;
    unsigned char first = 0;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// The value of eight digits given as their values (0 to 9 a byte), the
// first one in the lowest byte.
CSVIO_HOT_INLINE std::uint64_t eightDigitValuesValue(std::uint64_t word) {
    constexpr std::uint64_t mask = 0x000000FF000000FF;
    constexpr std::uint64_t mul1 = 0x000F424000000064;  // 100 + (1000000 << 32)
    constexpr std::uint64_t mul2 = 0x0000271000000001;  // 1 + (10000 << 32)
    word = (word * 10) + (word >> 8);
    return (((word & mask) * mul1) + (((word >> 16) & mask) * mul2)) >> 32;
}

// The value of eight digit bytes, the first one in the lowest byte.
CSVIO_HOT_INLINE std::uint64_t eightDigitsValue(std::uint64_t word) {
    return eightDigitValuesValue(word - 0x3030303030303030);
}

// The value of the first `count` (1 to 7) digits of a word of their values
// (a digit byte xor '0'): shifted into its top bytes, the zeros that come in
// below them are leading zeros, and the bytes after them go out.
CSVIO_HOT_INLINE std::uint64_t leadingDigitValuesValue(std::uint64_t values, int count) {
    return eightDigitValuesValue(values << (64 - 8 * count));
}

// How many of the word's first bytes are digits, 0 to 8. A byte of x at or
// above 10 sets its top bit in (x + 0x76) | x; a carry only leaves a byte
// that is already no digit, so the bytes before the first such are exact.
CSVIO_HOT_INLINE int leadingDigits(std::uint64_t word) {
    const std::uint64_t x = word ^ 0x3030303030303030;
    const std::uint64_t notDigit = ((x + 0x7676767676767676) | x) & 0x8080808080808080;
    if (notDigit == 0) {
        return 8;
    }
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_ctzll(notDigit) / 8;
#else
    int zeros = 0;
    for (std::uint64_t bit = notDigit & (~notDigit + 1); bit > 1; bit >>= 1) {
        ++zeros;
    }
    return zeros / 8;
#endif
}

// Appends the digits from p to `mantissa` and returns their end. Bytes up to
// `readable` may be loaded; digits end at `end` at the latest.
template <bool eightAtOnce>
CSVIO_HOT_INLINE const char* scanDigits(const char* p, const char* end, const char* readable,
                                        std::uint64_t& mantissa) {
    if (eightAtOnce && isLittleEndian()) {
        while (readable - p >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, p, sizeof word);
            int count = leadingDigits(word);
            count = end - p < count ? static_cast<int>(end - p) : count;
            if (count == 0) {
                return p;
            }
            if (count < 8) {
                mantissa = mantissa * tables::powersOfTen[count] +
                           leadingDigitValuesValue(word ^ 0x3030303030303030, count);
                return p + count;
            }
            mantissa = mantissa * 100000000 + eightDigitsValue(word);
            p += 8;
        }
    }
    for (; p != end && isDigit(*p); ++p) {
        mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
    }
    return p;
}

// One to seven digits at p, the integer part of most cells in tables, from one
// word load and without a loop: their value and their end, or nullptr when
// there are none or more, or eight bytes cannot be loaded from p.
// With `pointAfterDigit`, the single digit that goes by bytes (below) is
// only one before a point: the scans of whole numbers then test one byte
// less for a cell of several digits; a single digit before anything else
// reads the same from the word.
template <bool pointAfterDigit = false>
CSVIO_HOT_INLINE const char* scanShortInteger(const char* p, const char* end, const char* readable,
                                              std::uint64_t& value) {
    // A single digit, as in the "0." of a fraction below one, goes by bytes:
    // the processor predicts these branches and goes on to the fraction at
    // once, where it would wait for the count that the word load gives.
    const bool single = pointAfterDigit ? end - p >= 2 && p[1] == '.' && isDigit(p[0])
                                        : end - p >= 2 && isDigit(p[0]) && !isDigit(p[1]);
    if (single) {
        value = static_cast<unsigned>(p[0] - '0');
        return p + 1;
    }
    constexpr int wordBytes = 8;
    if (!isLittleEndian() || readable - p < wordBytes) {
        return nullptr;
    }
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    int count = leadingDigits(word);
    count = end - p < count ? static_cast<int>(end - p) : count;
    if (count == 0 || count == wordBytes) {
        return nullptr;
    }
    value = leadingDigitValuesValue(word ^ 0x3030303030303030, count);
    return p + count;
}

// Whether a number's integer part goes on into a fraction or an exponent.
inline bool continuesNumber(char c) { return c == '.' || c == 'e' || c == 'E'; }

// The rest of a decimal whose integer part [integerStart, p) has been read
// into `mantissa`: the fraction (its digits eight at a time with
// `eightAtOnce`) and the exponent.
template <bool eightAtOnce>
CSVIO_HOT_INLINE ScannedDecimal scanAfterInteger(const char* integerStart, const char* p,
                                                 const char* end, const char* readable,
                                                 std::uint64_t mantissa, bool negative) {
    ScannedDecimal number;
    number.negative = negative;
    int digits = static_cast<int>(p - integerStart);
    int exponent = 0;
    if (p != end && *p == '.') {
        const char* const fractionStart = ++p;
        p = scanDigits<eightAtOnce>(p, end, readable, mantissa);
        exponent = -static_cast<int>(p - fractionStart);
        digits -= exponent;
    }
    if (digits == 0) {
        return number;
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        const bool negativeExponent = q != end && *q == '-';
        q += q != end && (*q == '-' || *q == '+') ? 1 : 0;
        const char* const exponentDigits = q;
        int written = 0;
        for (; q != end && isDigit(*q); ++q) {
            written = written < 100000 ? written * 10 + (*q - '0') : written;
        }
        if (q != exponentDigits) {  // without a digit the number stops at the 'e'
            exponent += negativeExponent ? -written : written;
            p = q;
        }
    }
    number.end = p;
    number.mantissa = mantissa;
    number.exponent = exponent;
    number.digits = digits;
    return number;
}

/// A scanned decimal whose mantissa (up to 2^53, of at most 19 digits) and
/// power of ten (up to 10^22) are exact in a double: the one multiplication
/// or division then rounds correctly, under round-to-nearest. False, with
/// `value` untouched, for any other.
CSVIO_HOT_INLINE bool exactDecimal(const ScannedDecimal& number, double& value) {
    constexpr std::uint64_t exactMantissa = std::uint64_t{1} << 53;
    if (number.digits > 19 || number.mantissa > exactMantissa || number.exponent < -22 ||
        number.exponent > 22) {
        return false;
    }
    double magnitude = static_cast<double>(number.mantissa);
    if (number.exponent < 0) {
        magnitude /= tables::exactPowersOfTen[-number.exponent];
    } else if (number.exponent > 0) {
        magnitude *= tables::exactPowersOfTen[number.exponent];
    }
    value = number.negative ? -magnitude : magnitude;
    return true;
}

/// The hot path for doubles: a decimal of at most 19 digits whose mantissa
/// is below 2^53, scaled by an exact power of ten up to 10^22. Both operands
/// are exact, so the one multiplication or division rounds correctly (the
/// read runs under round-to-nearest). Returns the end of the number, or
/// nullptr to leave the cell to convertDouble. Zero is taken: a caller that
/// needs the whole cell sees the 'x' of "0x1p3" after it. Bytes up to
/// `readable` (at least `end`) may be loaded.
CSVIO_HOT_INLINE const char* scanShortDouble(const char* p, const char* end, const char* readable,
                                             double& value) {
    if (FLT_EVAL_METHOD != 0) {
        return nullptr;  // the arithmetic must be done in double, not wider
    }
    // The integer part from one word load where it can be; a whole number
    // of up to seven digits is exact in a double and done.
    const bool negative = p != end && *p == '-';
    const char* const integerStart = p + (negative ? 1 : 0);
    std::uint64_t integer = 0;
    const char* const integerEnd = scanShortInteger<true>(integerStart, end, readable, integer);
    if (integerEnd != nullptr && (integerEnd == end || !continuesNumber(*integerEnd))) {
        value = negative ? -static_cast<double>(integer) : static_cast<double>(integer);
        return integerEnd;
    }
    // Else the integer part digit by digit (`integer` is still zero), then
    // the rest from one place in the code, which keeps this function small
    // enough to be inlined into the record layer's loop.
    const char* const integerPartEnd =
        integerEnd != nullptr ? integerEnd
                              : scanDigits<false>(integerStart, end, readable, integer);
    const ScannedDecimal number =
        scanAfterInteger<true>(integerStart, integerPartEnd, end, readable, integer, negative);
    if (number.end == nullptr || !exactDecimal(number, value)) {
        return nullptr;
    }
    return number.end;
}

/// A number in the plain forms that a frame's inference takes as they stand,
/// scanned where it lies (see scanPlainNumber).
struct PlainScan {
    const char* end = nullptr;  ///< after the number; nullptr: none of the plain forms
    bool isInteger = false;     ///< an Int64: `integer` holds it
    bool converted = false;     ///< not an integer, and `value` holds it, correctly rounded
    std::int64_t integer = 0;
    double value = 0;
};

/// The number at p in its plain forms: an optional '-', digits without a
/// leading zero before another digit ("0" and "0.5", not "007" or "00.5"),
/// then a fraction, an exponent, both or neither, as the Double rule's scan
/// reads them ("1.", "1.e5" too). Without fraction and exponent it is an
/// integer, which must fit an int64 (else there is no plain form: its digits
/// stay a text); "-0" is the double negative zero. A decimal is converted
/// when its mantissa and power of ten are exact, as in scanShortDouble; else
/// the caller converts [p, end) with std::from_chars. The scan stops at the
/// first byte that is no part of the number, which the caller checks. Bytes
/// up to `readable` (at least `end`) may be loaded. Without
/// `shortIntegerFirst`, the integer part goes straight to scanDigits: a cell
/// scanned whole, `readable` at its end, has no word past a short integer
/// part for scanShortInteger to load, and scanDigits loads a long one by
/// words too.
template <bool shortIntegerFirst = true>
CSVIO_HOT_INLINE PlainScan scanPlainNumber(const char* p, const char* end, const char* readable) {
    constexpr int int64Digits = 19;
    constexpr std::uint64_t largestPositive = (std::uint64_t{1} << 63) - 1;
    PlainScan number;
    const bool negative = p != end && *p == '-';
    const char* const integerStart = p + (negative ? 1 : 0);
    std::uint64_t integer = 0;
    const char* integerEnd =
        shortIntegerFirst ? scanShortInteger(integerStart, end, readable, integer) : nullptr;
    if (integerEnd == nullptr) {
        integerEnd = scanDigits<true>(integerStart, end, readable, integer);
    }
    const std::ptrdiff_t integerDigits = integerEnd - integerStart;
    if (integerDigits == 0 || (*integerStart == '0' && integerDigits > 1)) {
        return number;
    }
    if (integerEnd == end || !continuesNumber(*integerEnd)) {
        // 19 digits never wrap an uint64; more never fit an int64.
        if (integerDigits > int64Digits || integer > largestPositive + (negative ? 1 : 0)) {
            return number;
        }
        number.end = integerEnd;
        if (negative && integer == 0) {
            number.converted = true;
            number.value = -0.0;
            return number;
        }
        number.isInteger = true;
        number.integer =
            negative ? static_cast<std::int64_t>(~integer + 1) : static_cast<std::int64_t>(integer);
        return number;
    }
    const ScannedDecimal decimal =
        scanAfterInteger<true>(integerStart, integerEnd, end, readable, integer, negative);
    number.end = decimal.end;
    number.converted = FLT_EVAL_METHOD == 0 && exactDecimal(decimal, number.value);
    return number;
}

/// The plain form of an Int64 cell at p, as scanPlainNumber takes it: an
/// optional '-', then digits without a leading zero before another digit,
/// that fit an int64 ("-0" is no integer: it is the double negative zero).
/// Returns the end of the digits, where the caller checks that the cell ends
/// (a fraction or an exponent would go on there); nullptr, with `value`
/// untouched, for anything else. Up to seven digits from one word load
/// without scanShortInteger's first test for a single digit, which is good
/// for the "0." of a fraction and cost a read of small integers 5 %. Bytes up
/// to `readable` (at least `end`) may be loaded.
CSVIO_HOT_INLINE const char* scanPlainInteger(const char* p, const char* end, const char* readable,
                                              std::int64_t& value) {
    constexpr int wordBytes = 8;
    const bool negative = p != end && *p == '-';
    const char* const digits = p + (negative ? 1 : 0);
    if (isLittleEndian() && readable - digits >= wordBytes) {
        std::uint64_t word = 0;
        std::memcpy(&word, digits, sizeof word);
        int count = leadingDigits(word);
        count = end - digits < count ? static_cast<int>(end - digits) : count;
        const bool leadingZero = *digits == '0' && (count > 1 || negative);
        if (count != 0 && count != wordBytes && !leadingZero) {
            const auto magnitude = static_cast<std::int64_t>(
                leadingDigitValuesValue(word ^ 0x3030303030303030, count));
            value = negative ? -magnitude : magnitude;
            return digits + count;
        }
    }
    const PlainScan number = scanPlainNumber(p, end, readable);
    if (!number.isInteger) {
        return nullptr;
    }
    value = number.integer;
    return number.end;
}

/// The hot path for floats: the same scan, rounded through double. The double
/// lies within two units in its last place of the exact value, so rounding it
/// to float is correct unless it lies within a few units of a point halfway
/// between two floats; those, and results that are not normal floats (zero
/// too: "0x..." may follow it), go to the slower tiers.
CSVIO_HOT_INLINE const char* scanShortFloat(const char* p, const char* end, const char* readable,
                                            float& value) {
    if (FLT_EVAL_METHOD != 0) {
        return nullptr;
    }
    // As for doubles; a nonzero whole number of up to seven digits is exact
    // in a float.
    const bool negative = p != end && *p == '-';
    const char* const integerStart = p + (negative ? 1 : 0);
    std::uint64_t integer = 0;
    const char* const integerEnd = scanShortInteger(integerStart, end, readable, integer);
    const bool whole =
        integerEnd != nullptr && (integerEnd == end || !continuesNumber(*integerEnd));
    if (whole && integer != 0) {
        value = negative ? -static_cast<float>(integer) : static_cast<float>(integer);
        return integerEnd;
    }
    const char* const integerPartEnd =
        integerEnd != nullptr ? integerEnd
                              : scanDigits<false>(integerStart, end, readable, integer);
    const ScannedDecimal number =
        scanAfterInteger<false>(integerStart, integerPartEnd, end, readable, integer, negative);
    if (number.end == nullptr || number.digits > 19 || number.mantissa == 0 ||
        number.exponent < -22 || number.exponent > 22) {
        return nullptr;
    }
    const double scale =
        tables::exactPowersOfTen[number.exponent < 0 ? -number.exponent : number.exponent];
    const auto mantissa = static_cast<double>(number.mantissa);
    const double rounded = number.exponent < 0 ? mantissa / scale : mantissa * scale;
    if (!(rounded < FLT_MAX)) {
        return nullptr;  // also keeps the cast to float defined
    }
    // The 29 bits that a double has beyond a float: 2^28 there is halfway.
    std::uint64_t bits = 0;
    std::memcpy(&bits, &rounded, sizeof bits);
    const std::uint64_t beyondFloat = bits & ((std::uint64_t{1} << 29) - 1);
    const std::uint64_t halfway = std::uint64_t{1} << 28;
    const std::uint64_t margin = 4;  // units in the last place, twice the error
    if (beyondFloat + margin >= halfway && beyondFloat <= halfway + margin) {
        return nullptr;
    }
    const auto result = static_cast<float>(rounded);
    if (!(result > FLT_MIN && result < FLT_MAX)) {
        return nullptr;
    }
    value = number.negative ? -result : result;
    return number.end;
}

/// A whole cell, white space around it allowed, as strtod reads it in the "C"
/// locale. OutOfRange leaves the rounded value (+-inf or a signed zero).
Conversion convertDouble(const char* begin, const char* end, const NumberContext& context,
                         std::string& scratch, double& value);

/// The same, rounded to float as strtof does.
Conversion convertSingle(const char* begin, const char* end, const NumberContext& context,
                         std::string& scratch, float& value);

/// The prefix of a cell as std::stof reads it: leading white space, then the
/// longest number; what follows is ignored. OutOfRange wherever strtof
/// reports ERANGE (an inexact subnormal included).
Conversion convertLikeStof(const char* begin, const char* end, const NumberContext& context,
                           std::string& scratch, float& value);

}  // namespace csvio::detail
