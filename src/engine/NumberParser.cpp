#include "engine/NumberParser.h"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace csvio::detail {

namespace {

// strtod and strtof, told what they would read in the "C" locale whatever the
// global one says: a byte that starts the locale's decimal point ends a C
// number, so the text stops there, and the C decimal point '.' becomes the
// locale's. Only the first '.' can belong to a number.
template <typename T>
struct StrtoResult {
    T value;
    std::size_t consumed;  // bytes of the original text
    bool rangeError;
};

template <typename T>
StrtoResult<T> strtoInCLocale(std::string& text, const NumberContext& context) {
    const std::string& point = context.decimalPoint;
    std::size_t replacedDot = std::string::npos;
    if (point != ".") {
        const std::size_t cut = text.find(point[0]);
        if (cut != std::string::npos) {
            text.resize(cut);
        }
        replacedDot = text.find('.');
        if (replacedDot != std::string::npos) {
            text.replace(replacedDot, 1, point);
        }
    }
    const int savedErrno = errno;
    errno = 0;
    char* stop = nullptr;
    StrtoResult<T> result{};
    if constexpr (std::is_same_v<T, float>) {
        result.value = std::strtof(text.c_str(), &stop);
    } else {
        result.value = std::strtod(text.c_str(), &stop);
    }
    result.rangeError = errno == ERANGE;
    errno = savedErrno;
    result.consumed = static_cast<std::size_t>(stop - text.c_str());
    if (replacedDot != std::string::npos && result.consumed > replacedDot) {
        result.consumed -= point.size() - 1;
    }
    return result;
}

void trimCSpace(const char*& begin, const char*& end) {
    while (begin != end && isCSpace(*begin)) {
        ++begin;
    }
    while (end != begin && isCSpace(end[-1])) {
        --end;
    }
}

bool startsHex(const char* p, const char* end) {
    return end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
}

// A whole trimmed cell: from_chars for plain decimals (correctly rounded and
// locale-free), strtod/strtof for every other form and for range errors,
// which from_chars reports without a value.
template <typename T>
Conversion convertWhole(const char* begin, const char* end, const NumberContext& context,
                        std::string& scratch, T& value) {
    trimCSpace(begin, end);
    if (begin == end) {
        return Conversion::NotANumber;
    }
    const char* const unsigned_ = begin + (*begin == '-' ? 1 : 0);
    if (unsigned_ != end && (isDigit(*unsigned_) || *unsigned_ == '.') &&
        !startsHex(unsigned_, end)) {
        T result = 0;
        const auto parsed = std::from_chars(begin, end, result);
        if (parsed.ec == std::errc() && parsed.ptr == end) {
            value = result;
            return Conversion::Ok;
        }
        if (parsed.ec == std::errc()) {
            return Conversion::NotANumber;  // the same prefix as strtod's, not the whole cell
        }
        // A range error or no number: strtod decides, below.
    }
    scratch.assign(begin, end);
    const auto converted = strtoInCLocale<T>(scratch, context);
    if (converted.consumed != static_cast<std::size_t>(end - begin) || converted.consumed == 0) {
        return Conversion::NotANumber;
    }
    value = converted.value;
    if (converted.rangeError && (std::isinf(converted.value) || converted.value == 0)) {
        return Conversion::OutOfRange;
    }
    return Conversion::Ok;  // a subnormal result is a value like any other
}

}  // namespace

NumberContext NumberContext::ofGlobalLocale() {
    NumberContext context;
    const std::lconv* conventions = std::localeconv();
    if (conventions != nullptr && conventions->decimal_point != nullptr &&
        conventions->decimal_point[0] != '\0') {
        context.decimalPoint = conventions->decimal_point;
    }
    return context;
}

Conversion convertDouble(const char* begin, const char* end, const NumberContext& context,
                         std::string& scratch, double& value) {
    return convertWhole(begin, end, context, scratch, value);
}

Conversion convertSingle(const char* begin, const char* end, const NumberContext& context,
                         std::string& scratch, float& value) {
    return convertWhole(begin, end, context, scratch, value);
}

Conversion convertLikeStof(const char* begin, const char* end, const NumberContext& context,
                           std::string& scratch, float& value) {
    while (begin != end && isCSpace(*begin)) {
        ++begin;
    }
    // Any other cell that starts like a decimal number and whose value is a
    // normal float: from_chars. Everything else (white space, '+', hex, inf,
    // nan, zero, tiny and huge values) takes strtof, which decides about range
    // errors exactly as stof does: it flags an inexact subnormal, for one.
    if (begin != end && (isDigit(*begin) || *begin == '-' || *begin == '.')) {
        float result = 0;
        const auto parsed = std::from_chars(begin, end, result);
        const float magnitude = std::fabs(result);
        if (parsed.ec == std::errc() && magnitude > FLT_MIN && magnitude < FLT_MAX) {
            value = result;
            return Conversion::Ok;
        }
    }
    // A zero byte in the cell ends the number there, as it does for stof.
    scratch.assign(begin, end);
    const auto converted = strtoInCLocale<float>(scratch, context);
    if (converted.consumed == 0) {
        return Conversion::NotANumber;
    }
    if (converted.rangeError) {
        return Conversion::OutOfRange;
    }
    value = converted.value;
    return Conversion::Ok;
}

}  // namespace csvio::detail
