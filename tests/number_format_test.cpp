// The writers' double formatter writes the bytes of std::to_chars: the
// shortest digits that read back, in the shorter notation, whole numbers
// above 2^53 with their exact digits.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "csvio/NumberFormat.h"
#include "write/ShortestDouble.h"

namespace {

using csvio::detail::formatShortestDouble;
using csvio::detail::maxShortestChars;

std::string formatted(double value) {
    char text[maxShortestChars];
    return {text, formatShortestDouble(text, value)};
}

double fromBits(std::uint64_t bits) {
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

#if defined(__cpp_lib_to_chars)
std::string byToChars(double value) {
    char text[maxShortestChars];
    return {text, std::to_chars(text, text + sizeof text, value).ptr};
}

// Counts the values that differ from std::to_chars and shows the first few.
class Differences {
public:
    void check(double value) {
        if (std::isnan(value)) {
            return;
        }
        const std::string mine = formatted(value);
        const std::string expected = byToChars(value);
        if (mine != expected && ++count_ <= 10) {
            ADD_FAILURE() << std::hexfloat << value << ": " << mine << " instead of " << expected;
        }
    }
    void checkWithNeighbours(double value) {
        check(value);
        check(std::nextafter(value, 0.0));
        check(std::nextafter(value, std::numeric_limits<double>::infinity()));
        check(-value);
    }
    int count() const { return count_; }

private:
    int count_ = 0;
};

TEST(ShortestDouble, RandomBitPatternsAsToChars) {
    Differences differences;
    std::mt19937_64 random(2024);
    for (int i = 0; i < 3'000'000; ++i) {
        differences.check(fromBits(random()));
    }
    EXPECT_EQ(differences.count(), 0);
}

// Where shortest formatting goes wrong: the ends of the binades, where the
// lower neighbour is closer; powers of ten; subnormals; whole numbers on both
// sides of 2^53; short decimals, whose digits must come out as typed.
TEST(ShortestDouble, HardCasesAsToChars) {
    Differences differences;
    for (int exponent = -1074; exponent <= 1023; ++exponent) {
        differences.checkWithNeighbours(std::ldexp(1.0, exponent));
        differences.checkWithNeighbours(std::ldexp(1.5, exponent));
    }
    for (int exponent = -325; exponent <= 308; ++exponent) {
        const std::string text = "1e" + std::to_string(exponent);
        differences.checkWithNeighbours(std::strtod(text.c_str(), nullptr));
    }
    std::mt19937_64 random(7);
    for (int i = 0; i < 200'000; ++i) {
        differences.check(static_cast<double>(random() >> (random() % 64)));  // up to 2^64
        differences.check(static_cast<double>(random() % 100'000));
        differences.check(fromBits(random() % (std::uint64_t{1} << 52)));  // subnormal
        const std::string decimal = std::to_string(random() % 100'000'000) + "e" +
                                    std::to_string(static_cast<int>(random() % 60) - 30);
        differences.check(std::strtod(decimal.c_str(), nullptr));
    }
    for (const double value :
         {0.0, std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
          std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::epsilon(),
          std::numeric_limits<double>::infinity()}) {
        differences.checkWithNeighbours(value);
    }
    EXPECT_EQ(differences.count(), 0);
}
#endif

// A few answers written out: the notation is the shorter one, fixed on a tie.
TEST(ShortestDouble, ExactTexts) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0"},
        {-0.0, "-0"},
        {0.1, "0.1"},
        {0.001, "0.001"},
        {1e-5, "1e-05"},
        {2.0 / 3, "0.6666666666666666"},
        {10000, "10000"},
        {100000, "1e+05"},
        {123456, "123456"},
        {1234567, "1234567"},
        {1e300, "1e+300"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {1152921504606846976.0, "1152921504606846976"},  // 2^60: exact digits, not ...847000
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {-std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatted(c.value), c.text) << c.text;
    }
}

TEST(ShortestDouble, EveryEightDigitGroup) {
    char text[8];
    int wrong = 0;
    for (std::uint32_t v = 0; v < 100'000'000; ++v) {
        csvio::detail::writeEightDigits(text, v);
        std::uint32_t rest = v;
        for (int i = 7; i >= 0; --i) {
            wrong += text[i] != static_cast<char>('0' + rest % 10) ? 1 : 0;
            rest /= 10;
        }
    }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
