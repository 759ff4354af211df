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

inline bool isDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

/// The white space that strtod skips in the "C" locale.
inline bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

namespace tables {
constexpr double exactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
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

inline ScannedDecimal scanDecimal(const char* p, const char* end) {
    ScannedDecimal number;
    number.negative = p != end && *p == '-';
    p += number.negative ? 1 : 0;
    const char* const integerStart = p;
    std::uint64_t mantissa = 0;
    for (; p != end && isDigit(*p); ++p) {
        mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
    }
    int digits = static_cast<int>(p - integerStart);
    int exponent = 0;
    if (p != end && *p == '.') {
        const char* const fractionStart = ++p;
        for (; p != end && isDigit(*p); ++p) {
            mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
        }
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

/// The hot path for doubles: a decimal of at most 19 digits whose mantissa
/// is below 2^53, scaled by an exact power of ten up to 10^22. Both operands
/// are exact, so the one multiplication or division rounds correctly (the
/// read runs under round-to-nearest). Returns the end of the number, or
/// nullptr to leave the cell to convertDouble. Zero is taken: a caller that
/// needs the whole cell sees the 'x' of "0x1p3" after it.
inline const char* scanShortDouble(const char* p, const char* end, double& value) {
    if (FLT_EVAL_METHOD != 0) {
        return nullptr;  // the arithmetic must be done in double, not wider
    }
    const ScannedDecimal number = scanDecimal(p, end);
    constexpr std::uint64_t exactMantissa = std::uint64_t{1} << 53;
    if (number.end == nullptr || number.digits > 19 || number.mantissa > exactMantissa ||
        number.exponent < -22 || number.exponent > 22) {
        return nullptr;
    }
    const auto mantissa = static_cast<double>(number.mantissa);
    const double scale =
        tables::exactPowersOfTen[number.exponent < 0 ? -number.exponent : number.exponent];
    const double magnitude = number.exponent < 0 ? mantissa / scale : mantissa * scale;
    value = number.negative ? -magnitude : magnitude;
    return number.end;
}

/// The hot path for floats: the same scan, rounded through double. The double
/// lies within two units in its last place of the exact value, so rounding it
/// to float is correct unless it lies within a few units of a point halfway
/// between two floats; those, and results that are not normal floats (zero
/// too: "0x..." may follow it), go to the slower tiers.
inline const char* scanShortFloat(const char* p, const char* end, float& value) {
    if (FLT_EVAL_METHOD != 0) {
        return nullptr;
    }
    const ScannedDecimal number = scanDecimal(p, end);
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
