#pragma once
// The writer's formatter: floating-point numbers in the shortest text that
// reads back as the same value, whatever the global locale.
//
// - double: the bytes of std::to_chars without a format, which gives the
//   shortest digits that round-trip, in fixed or scientific notation,
//   whichever is shorter ("0.1", "1e+300", "1234567", "5e-324"), from the
//   module's own faster formatter (ShortestDouble.cpp).
// - float, long double: std::to_chars itself. A library without
//   floating-point std::to_chars gets the fewest %g digits that read back as
//   the same value.
// - NaN of any sign or payload is "nan", the infinities "inf" and "-inf", and
//   negative zero "-0": the texts that the readers turn back into the same
//   value (std::strtod, csvio::readTable).

#include <cmath>
#include <cstddef>
#include <type_traits>

#include <charconv>

#if !defined(__cpp_lib_to_chars)
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#endif

namespace csvio::detail {

/// Room that any formatShortest() result fits in, with space to spare.
inline constexpr std::size_t maxShortestChars = 64;

#if !defined(__cpp_lib_to_chars)
// For libraries without floating-point std::to_chars: the fewest significant
// digits that read back (each type through its own strto* function, so no
// double rounding), then the locale's decimal point turned into '.'.
template <typename Float>
char* formatShortestByPrinting(char* out, Float value) noexcept {
    char text[maxShortestChars];
    int length = 0;
    for (int digits = 1; digits <= std::numeric_limits<Float>::max_digits10; ++digits) {
        length = std::snprintf(text, sizeof text, "%.*Lg", digits, static_cast<long double>(value));
        Float back = 0;
        if constexpr (std::is_same_v<Float, float>) {
            back = std::strtof(text, nullptr);
        } else if constexpr (std::is_same_v<Float, double>) {
            back = std::strtod(text, nullptr);
        } else {
            back = std::strtold(text, nullptr);
        }
        if (back == value) {
            break;
        }
    }
    const char* point = std::localeconv()->decimal_point;
    const std::size_t pointLength = std::strlen(point);
    for (int i = 0; i < length;) {
        if (pointLength > 0 && std::strncmp(text + i, point, pointLength) == 0) {
            *out++ = '.';
            i += static_cast<int>(pointLength);
        } else {
            *out++ = text[i++];
        }
    }
    return out;
}
#endif

/// Writes what std::to_chars(out, out + maxShortestChars, value) writes (NaN
/// as "nan") and returns the end of the text. Bytes past that end, within
/// the maxShortestChars, may be overwritten.
char* formatShortestDouble(char* out, double value) noexcept;

/// Writes the shortest text that reads back as `value` at `out`, which has
/// room for maxShortestChars bytes (all of which it may use as scratch), and
/// returns the end of the text.
template <typename Float>
char* formatShortest(char* out, Float value) noexcept {
    static_assert(std::is_floating_point_v<Float>, "formatShortest takes floating-point values");
    if constexpr (std::is_same_v<Float, double>) {
        return formatShortestDouble(out, value);
    } else {
        if (std::isnan(value)) {
            out[0] = 'n';
            out[1] = 'a';
            out[2] = 'n';
            return out + 3;
        }
#if defined(__cpp_lib_to_chars)
        return std::to_chars(out, out + maxShortestChars, value).ptr;
#else
        return formatShortestByPrinting(out, value);
#endif
    }
}

}  // namespace csvio::detail
