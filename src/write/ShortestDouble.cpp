// The shortest text that reads back as the same double, byte for byte what
// std::to_chars(first, last, value) writes, in about half the time of
// libstdc++'s.
//
// - Digits: Schubfach (R. Giulietti, "The Schubfach way to render doubles",
//   2020). The value and the two ends of its rounding interval are scaled by
//   a power of ten so that about 17 digits stand before the point, each with
//   one 128-bit multiplication rounded to odd; then the shortest decimal in
//   the interval is taken, the closest to the value if several are as short
//   (ties to even). The powers of ten are in ShortestDoubleTable.h.
// - Text: fixed or scientific notation, whichever is shorter (fixed on a
//   tie), as to_chars chooses. A whole number above 2^53 in fixed notation is
//   written with its exact digits, as to_chars does, not with the shortest
//   digits padded with zeros.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "write/ShortestDouble.h"

#include "csvio/NumberFormat.h"
#include "write/ShortestDoubleTable.h"

#if defined(_MSC_VER) && !defined(__clang__) && defined(_M_X64)
#include <intrin.h>
#endif

namespace csvio::detail {

namespace {

constexpr int significandBits = 52;
constexpr int exponentBias = 1075;  // of the significand taken as an integer
constexpr std::uint64_t hiddenBit = std::uint64_t{1} << significandBits;
constexpr int signBit = 63;
constexpr int infiniteOrNaNExponent = 0x7FF;  // the biased exponent's every bit set

// The decimal digits that the scaled value stands on, at most: 10^17 > 2^55.
constexpr int scaledDigits = 17;
// 10^8: the digits go out eight at a time.
constexpr int eightDigits = 8;
constexpr std::uint32_t tenToTheEighth = 100000000;

struct Product128 {
    std::uint64_t high;
    std::uint64_t low;
};

Product128 multiply64(std::uint64_t a, std::uint64_t b) noexcept {
#if defined(__SIZEOF_INT128__)
    __extension__ using Unsigned128 = unsigned __int128;
    const Unsigned128 product = static_cast<Unsigned128>(a) * b;
    return {static_cast<std::uint64_t>(product >> 64), static_cast<std::uint64_t>(product)};
#elif defined(_MSC_VER) && !defined(__clang__) && defined(_M_X64)
    std::uint64_t high = 0;
    const std::uint64_t low = _umul128(a, b, &high);
    return {high, low};
#else
    const std::uint64_t aLow = a & 0xFFFFFFFFU;
    const std::uint64_t aHigh = a >> 32;
    const std::uint64_t bLow = b & 0xFFFFFFFFU;
    const std::uint64_t bHigh = b >> 32;
    const std::uint64_t lowLow = aLow * bLow;
    const std::uint64_t highLow = aHigh * bLow;
    const std::uint64_t lowHigh = aLow * bHigh;
    const std::uint64_t highHigh = aHigh * bHigh;
    const std::uint64_t middle = (lowLow >> 32) + (highLow & 0xFFFFFFFFU) + lowHigh;
    return {highHigh + (highLow >> 32) + (middle >> 32), (middle << 32) | (lowLow & 0xFFFFFFFFU)};
#endif
}

// floor(x / 2^n) for negative x too (>> of a negative number is the
// implementation's choice before C++20).
constexpr int floorDivPow2(std::int32_t x, int n) {
    return x >= 0 ? x >> n : -((-x + (1 << n) - 1) >> n);
}

// Logarithms as fixed-point numbers: log10(2) ~ 1262611 / 2^22,
// log10(3/4) ~ -524031 / 2^22 and log2(10) ~ 1741647 / 2^19, close enough
// that the floors below are exact over the whole range of a double
// (scripts/generate_powers_of_ten.py checks every exponent).
constexpr int log10Of2Shift = 22;
constexpr std::int32_t log10Of2Scaled = 1262611;
constexpr std::int32_t minusLog10Of3QuartersScaled = 524031;
constexpr int log2Of10Shift = 19;
constexpr std::int32_t log2Of10Scaled = 1741647;

// floor(log10(2^q)), or with `threeQuarters` floor(log10(3/4 * 2^q)), for q
// in [-1076, 971].
int floorLog10Pow2(int q, bool threeQuarters) {
    return floorDivPow2(q * log10Of2Scaled - (threeQuarters ? minusLog10Of3QuartersScaled : 0),
                        log10Of2Shift);
}

// floor(log2(10^k)) for k in [-400, 400].
int floorLog2Pow10(int k) { return floorDivPow2(k * log2Of10Scaled, log2Of10Shift); }

// g * cp / 2^128 rounded to odd: the quotient, its lowest bit set when the
// remainder is not zero. The low word is compared with 1, not 0, because g
// is rounded up (Giulietti's proof bounds the error below that).
std::uint64_t roundToOdd(const Significand128& g, std::uint64_t cp) noexcept {
    const Product128 low = multiply64(g.low, cp);
    const Product128 high = multiply64(g.high, cp);
    const std::uint64_t middle = high.low + low.high;
    const std::uint64_t top = high.high + (middle < high.low ? 1 : 0);
    return top | (middle > 1 ? 1 : 0);
}

struct Decimal {
    std::uint64_t digits;
    int exponent;  // the value is digits * 10^exponent
};

Decimal removeTrailingZeros(Decimal d) {
    if (d.digits % 10 != 0 || d.digits == 0) {
        return d;  // as with most values
    }
    while (d.digits % tenToTheEighth == 0) {
        d.digits /= tenToTheEighth;
        d.exponent += eightDigits;
    }
    while (d.digits % 10 == 0) {
        d.digits /= 10;
        d.exponent += 1;
    }
    return d;
}

// The shortest decimal in the rounding interval of c * 2^q, with c > 0.
Decimal shortestDecimal(std::uint64_t c, int q, bool lowerBoundaryIsCloser) {
    const bool even = c % 2 == 0;
    // The value and its interval's ends, times 4 so that they are integers.
    const std::uint64_t cbl = 4 * c - 2 + (lowerBoundaryIsCloser ? 1 : 0);
    const std::uint64_t cb = 4 * c;
    const std::uint64_t cbr = 4 * c + 2;

    const int k = floorLog10Pow2(q, lowerBoundaryIsCloser);
    const int h = q + floorLog2Pow10(-k) + 1;  // 1 to 4
    const Significand128& g = powerOfTenSignificands[-k - minPowerOfTen];
    const std::uint64_t vbl = roundToOdd(g, cbl << h);
    const std::uint64_t vb = roundToOdd(g, cb << h);
    const std::uint64_t vbr = roundToOdd(g, cbr << h);
    // The interval's ends belong to it when c is even (they round to it).
    const std::uint64_t lower = vbl + (even ? 0 : 1);
    const std::uint64_t upper = vbr - (even ? 0 : 1);

    const std::uint64_t s = vb / 4;
    if (s >= 10) {
        // One digit fewer: at most one of 10 * sp and 10 * (sp + 1) is inside.
        const std::uint64_t sp = s / 10;
        const bool lowInside = lower <= 40 * sp;
        const bool highInside = 40 * sp + 40 <= upper;
        if (lowInside != highInside) {
            return {sp + (highInside ? 1 : 0), k + 1};
        }
    }
    const bool lowInside = lower <= 4 * s;
    const bool highInside = 4 * s + 4 <= upper;
    if (lowInside != highInside) {
        return {s + (highInside ? 1 : 0), k};
    }
    // Both s and s + 1 are inside: the closer one, to even on a tie.
    const std::uint64_t middle = 4 * s + 2;
    const bool roundUp = vb > middle || (vb == middle && (s & 1) != 0);
    return {s + (roundUp ? 1 : 0), k};
}

// Copies a literal's characters, without its terminating zero.
template <std::size_t size>
char* copyLiteral(char* out, const char (&text)[size]) {
    for (std::size_t i = 0; i + 1 < size; ++i) {
        out[i] = text[i];
    }
    return out + size - 1;
}

constexpr char digitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// 10^0 to 10^19, every power of ten that a 64-bit integer holds.
constexpr std::uint64_t exactPowersOfTen[] = {1U,
                                              10U,
                                              100U,
                                              1000U,
                                              10000U,
                                              100000U,
                                              1000000U,
                                              10000000U,
                                              100000000U,
                                              1000000000U,
                                              10000000000U,
                                              100000000000U,
                                              1000000000000U,
                                              10000000000000U,
                                              100000000000000U,
                                              1000000000000000U,
                                              10000000000000000U,
                                              100000000000000000U,
                                              1000000000000000000U,
                                              10000000000000000000U};

int bitLength(std::uint64_t v) {
#if defined(__GNUC__) || defined(__clang__)
    return v == 0 ? 0 : 64 - __builtin_clzll(v);
#else
    int bits = 0;
    while (v != 0) {
        v >>= 1;
        ++bits;
    }
    return bits;
#endif
}

// log10(2) ~ 1233 / 2^12: coarse, but it never guesses high.
constexpr int coarseLog10Of2Shift = 12;
constexpr int coarseLog10Of2Scaled = 1233;

// The number of decimal digits of v (1 for 0), without a branch on it: the
// bit length times log10(2) gives it or one less.
int decimalLength(std::uint64_t v) {
    const int guess = (bitLength(v) * coarseLog10Of2Scaled) >> coarseLog10Of2Shift;
    return guess + (v >= exactPowersOfTen[guess] ? 1 : 0) + (v == 0 ? 1 : 0);
}

// Writes the `length` digits of v (below 10^17) at out, and zeros after
// them up to out + 17: v is scaled to 17 digits, written in the same steps
// whatever its length (one digit, then twice eight).
void writeDigits(char* out, std::uint64_t v, int length) {
    v *= exactPowersOfTen[scaledDigits - length];
    const std::uint64_t high = v / tenToTheEighth;  // below 10^9
    const auto low = static_cast<std::uint32_t>(v - high * tenToTheEighth);
    const auto top = static_cast<std::uint32_t>(high / tenToTheEighth);
    out[0] = static_cast<char>('0' + top);
    writeEightDigits(out + 1,
                     static_cast<std::uint32_t>(high - std::uint64_t{top} * tenToTheEighth));
    writeEightDigits(out + 1 + eightDigits, low);
}

// The exact digits of c * 2^q, a whole number below 10^23 (q below 25):
// base-10^9 limbs doubled q times.
char* writeExactInteger(char* out, std::uint64_t c, int q) {
    constexpr std::uint64_t limbBase = 1000000000U;
    // A limb (below 2^30) times 2^25, plus a carry, still fits 64 bits.
    constexpr int largestLimbShift = 25;
    std::uint64_t limbs[4] = {c % limbBase, c / limbBase % limbBase, c / limbBase / limbBase, 0};
    for (int done = 0; done < q;) {
        const int shift = q - done < largestLimbShift ? q - done : largestLimbShift;
        std::uint64_t carry = 0;
        for (std::uint64_t& limb : limbs) {
            const std::uint64_t value = (limb << shift) + carry;
            limb = value % limbBase;
            carry = value / limbBase;
        }
        done += shift;
    }
    int top = 3;
    while (top > 0 && limbs[top] == 0) {
        --top;
    }
    const int topLength = decimalLength(limbs[top]);
    writeDigits(out, limbs[top], topLength);
    out += topLength;
    for (int i = top - 1; i >= 0; --i) {
        const auto limb = static_cast<std::uint32_t>(limbs[i]);
        *out = static_cast<char>('0' + limb / tenToTheEighth);
        writeEightDigits(out + 1, limb % tenToTheEighth);
        out += 1 + eightDigits;
    }
    return out;
}

char* writeScientific(char* out, Decimal d, int length) {
    writeDigits(out + 1, d.digits, length);
    out[0] = out[1];
    if (length > 1) {
        out[1] = '.';
        out += length + 1;
    } else {
        out += 1;
    }
    int exponent = d.exponent + length - 1;
    *out++ = 'e';
    *out++ = exponent < 0 ? '-' : '+';
    if (exponent < 0) {
        exponent = -exponent;
    }
    if (exponent >= 100) {
        *out++ = static_cast<char>('0' + exponent / 100);
        exponent %= 100;
    }
    std::memcpy(out, digitPairs + std::ptrdiff_t{2} * exponent, 2);
    return out + 2;
}

// Fixed notation for a decimal with a fraction (negative exponent).
char* writeFixedFraction(char* out, Decimal d, int length) {
    const int point = length + d.exponent;  // digits before the point
    if (point > 0) {
        writeDigits(out, d.digits, length);
        std::memmove(out + point + 1, out + point, static_cast<std::size_t>(length - point));
        out[point] = '.';
        return out + length + 1;
    }
    // At most three zeros after the point: with more, the scientific form
    // would be shorter.
    copyLiteral(out, "0.000");
    writeDigits(out + 2 - point, d.digits, length);
    return out + 2 - point + length;
}

}  // namespace

// Writes the 8 digits of v (below 10^8), zeros in front: v / 10^6 in the top
// half of a 64-bit fixed-point number, two more digits per multiplication by
// 100 (exact for every v below 10^8: the tests check them all).
void writeEightDigits(char* out, std::uint32_t v) noexcept {
    constexpr std::uint64_t twoTo48OverMillion = 281474977U;  // rounded up
    constexpr int fractionBits = 32;
    constexpr std::uint64_t fractionMask = (std::uint64_t{1} << fractionBits) - 1;
    std::uint64_t y = ((std::uint64_t{v} * twoTo48OverMillion) >> (48 - fractionBits)) + 1;
    for (std::ptrdiff_t i = 0; i < eightDigits; i += 2) {
        std::memcpy(out + i, digitPairs + 2 * (y >> fractionBits), 2);
        y = (y & fractionMask) * 100;
    }
}

char* formatShortestDouble(char* out, double value) noexcept {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const std::uint64_t significand = bits & (hiddenBit - 1);
    const auto biasedExponent =
        static_cast<int>((bits >> significandBits) & unsigned{infiniteOrNaNExponent});
    if (biasedExponent == infiniteOrNaNExponent) {
        if (significand != 0) {
            return copyLiteral(out, "nan");
        }
        if ((bits >> signBit) != 0) {
            *out++ = '-';
        }
        return copyLiteral(out, "inf");
    }
    if ((bits >> signBit) != 0) {
        *out++ = '-';
    }
    if (biasedExponent == 0 && significand == 0) {
        *out = '0';
        return out + 1;
    }

    std::uint64_t c = significand;
    int q = 1 - exponentBias;
    Decimal d{};
    if (biasedExponent != 0) {
        c |= hiddenBit;
        q = biasedExponent - exponentBias;
        if (q <= 0 && q > -significandBits - 1 && (c & ((std::uint64_t{1} << -q) - 1)) == 0) {
            d = {c >> -q, 0};  // a whole number below 2^53: its digits are the shortest
        } else {
            d = shortestDecimal(c, q, significand == 0 && biasedExponent > 1);
        }
    } else {
        d = shortestDecimal(c, q, false);
    }
    d = removeTrailingZeros(d);

    const int length = decimalLength(d.digits);
    const int exponent10 = d.exponent + length - 1;  // of the scientific form
    const int scientificLength =
        length + (length > 1 ? 1 : 0) + 2 + (exponent10 >= 100 || exponent10 <= -100 ? 3 : 2);
    int fixedLength = 0;
    if (d.exponent >= 0) {
        fixedLength = length + d.exponent;
    } else if (length + d.exponent > 0) {
        fixedLength = length + 1;
    } else {
        fixedLength = 2 - d.exponent;
    }
    if (fixedLength > scientificLength) {
        return writeScientific(out, d, length);
    }
    if (d.exponent < 0) {
        return writeFixedFraction(out, d, length);
    }
    if (q > 0) {
        return writeExactInteger(out, c, q);  // above 2^53: not just padded digits
    }
    // No more than five zeros: with more, the scientific form would be shorter.
    writeDigits(out, d.digits, length);
    copyLiteral(out + length, "00000");
    return out + length + d.exponent;
}

}  // namespace csvio::detail
