// The frame reader's cell rules, one case table per type.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <system_error>

#include "cells/CellRules.h"

namespace {

using namespace csvio::detail;

// Each spelling goes through parseBool. Three casings of each word are taken, all lower,
// capitalised and all upper; mixed case such as "tRUE", surrounding blanks, digits and prefixes
// are refused. The value column is read only in rows that fit.
TEST(FrameCellRules, Bool) {
    struct Case {
        const char* text;
        bool fits;
        bool value;
    };
    const Case cases[] = {
        {"true", true, true},   {"True", true, true},    {"TRUE", true, true},
        {"false", true, false}, {"False", true, false},  {"FALSE", true, false},
        {"tRUE", false, false}, {"1", false, false},     {"0", false, false},
        {"yes", false, false},  {" true", false, false}, {"true ", false, false},
        {"", false, false},     {"T", false, false},     {"truee", false, false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected value, so a parse that returns true without
        // storing its result fails the comparison below.
        bool value = !c.value;
        EXPECT_EQ(parseBool(c.text, value), c.fits) << c.text;
        if (c.fits) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

// Runs every text through parseInt64 twice, since its flag changes one thing only: whether leading
// zeros are allowed. Range, sign and blanks follow the same rules in both modes.
TEST(FrameCellRules, Int64) {
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
    struct Case {
        const char* text;
        bool fits;  // for inference: no leading zero
        bool fitsWithZeros;
        std::int64_t value;
    };
    // "-0" and "-00" are refused in both modes, as an integer has no negative zero to hold the
    // sign. Leading zeros do not count towards the range: "0009223372036854775807" has 22 digits
    // and still gives the largest value once zeros are allowed. One more than that, or one less
    // than the smallest, is refused rather than wrapped or clamped.
    const Case cases[] = {
        {"0", true, true, 0},
        {"7", true, true, 7},
        {"-7", true, true, -7},
        {"+7", true, true, 7},
        {" 42\t", true, true, 42},
        {"007", false, true, 7},
        {"-01", false, true, -1},
        {"00", false, true, 0},
        {"-0", false, false, 0},
        {"-00", false, false, 0},
        {"9223372036854775807", true, true, most},
        {"-9223372036854775808", true, true, least},
        {"9223372036854775808", false, false, 0},
        {"-9223372036854775809", false, false, 0},
        {"99999999999999999999999", false, false, 0},
        {"0009223372036854775807", false, true, most},
        {"", false, false, 0},
        {"-", false, false, 0},
        {"+", false, false, 0},
        {"1.0", false, false, 0},
        {"1e3", false, false, 0},
        {"1 2", false, false, 0},
        {"0x10", false, false, 0},
        {"--1", false, false, 0},
        {"1_000", false, false, 0},
    };
    for (const Case& c : cases) {
        std::int64_t value = -1;
        EXPECT_EQ(parseInt64(c.text, false, value), c.fits) << c.text;
        if (c.fits) {
            EXPECT_EQ(value, c.value) << c.text;
        }
        // Reset between the calls: for "7" the first call leaves 7 behind, and a second call that
        // stored nothing would otherwise pass.
        value = -1;
        EXPECT_EQ(parseInt64(c.text, true, value), c.fitsWithZeros) << c.text;
        if (c.fitsWithZeros) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

// Two questions are asked of each text: whether parseDouble can read it, and whether inference
// keeps it as text all the same. The answers are independent, so "007" is a Number to the first
// and text to the second.
TEST(FrameCellRules, DoubleAndWhatInferenceKeepsAsText) {
    const NumberContext numbers;
    std::string scratch;
    struct Case {
        const char* text;
        DoubleFit fit;
        bool keptAsText;
    };
    // Hexadecimal forms, leading zeros and integers outside Int64's range can be read as doubles
    // but stay text for inference. The point decides at the edge: "9223372036854775808" stays
    // text, "9223372036854775808.0" does not. Cells that are no number at all, such as "NA", have
    // keptAsText false, because NotANumber already rules the Double out. Values too large and too
    // small both give OutOfRange.
    const Case cases[] = {
        {"1.5", DoubleFit::Number, false},
        {"-0", DoubleFit::Number, false},
        {"0.5", DoubleFit::Number, false},
        {"-0.5", DoubleFit::Number, false},
        {".5", DoubleFit::Number, false},
        {"1e300", DoubleFit::Number, false},
        {"1e999", DoubleFit::OutOfRange, false},
        {"1e-999", DoubleFit::OutOfRange, false},
        {"nan", DoubleFit::Number, false},
        {"inf", DoubleFit::Number, false},
        {"-inf", DoubleFit::Number, false},
        {"0x1p3", DoubleFit::Number, true},
        {"-0X10", DoubleFit::Number, true},
        {" 0x60d24054e17a0698", DoubleFit::Number, true},
        {" 2.5 ", DoubleFit::Number, false},
        {"007", DoubleFit::Number, true},
        {"-01", DoubleFit::Number, true},
        {"00.5", DoubleFit::Number, true},
        {"+00", DoubleFit::Number, true},
        {"9223372036854775807", DoubleFit::Number, false},
        {"9223372036854775808", DoubleFit::Number, true},
        {"-9223372036854775809", DoubleFit::Number, true},
        {"9223372036854775808.0", DoubleFit::Number, false},
        {"0", DoubleFit::Number, false},
        {"NA", DoubleFit::NotANumber, false},
        {"", DoubleFit::NotANumber, false},
        {"1,5", DoubleFit::NotANumber, false},
        {"2023-01-02", DoubleFit::NotANumber, false},
    };
    for (const Case& c : cases) {
        double value = 0;
        EXPECT_EQ(parseDouble(c.text, numbers, scratch, value), c.fit) << c.text;
        EXPECT_EQ(keptAsText(c.text), c.keptAsText) << c.text;
    }
    double value = 0;
    ASSERT_EQ(parseDouble("-0", numbers, scratch, value), DoubleFit::Number);
    // -0.0 == 0.0 holds for doubles, so only the sign bit shows that the minus survived.
    EXPECT_TRUE(std::signbit(value));
    ASSERT_EQ(parseDouble("0.1", numbers, scratch, value), DoubleFit::Number);
    // Exact equality on purpose: the literal 0.1 is the nearest double, and the parsed value has
    // to be that same double, not a neighbour.
    EXPECT_EQ(value, 0.1);
}

// Dates are counted in days from 1970-01-01, negative before it. Only the ten-byte form YYYY-MM-DD
// is taken, without the surrounding blanks that the number rules allow.
TEST(FrameCellRules, Date) {
    struct Case {
        const char* text;
        bool fits;
        std::int64_t days;
    };
    // 2000-02-29 is 30 * 365 days plus 7 leap days to the start of 2000, that is 10957, plus 59
    // more: 11016. 1900 is divisible by 100 but not by 400, so its 29 February is refused. Year
    // 0000 is accepted and ends up at -719528.
    const Case cases[] = {
        {"1970-01-01", true, 0},     {"1970-01-02", true, 1},        {"1969-12-31", true, -1},
        {"2000-02-29", true, 11016}, {"2024-02-29", true, 19782},    {"2023-02-29", false, 0},
        {"1900-02-29", false, 0},    {"2023-02-30", false, 0},       {"2023-04-31", false, 0},
        {"2023-12-31", true, 19722}, {"2023-13-01", false, 0},       {"2023-00-10", false, 0},
        {"2023-01-00", false, 0},    {"0000-01-01", true, -719528},  {"9999-12-31", true, 2932896},
        {"2023-1-02", false, 0},     {"2023/01/02", false, 0},       {"20230102", false, 0},
        {"2023-01-02 ", false, 0},   {"2023-01-02T00:00", false, 0}, {"+2023-01-02", false, 0},
    };
    for (const Case& c : cases) {
        // 12345 is no row's expected count, so a parse that accepts a text but leaves the result
        // alone is caught.
        std::int64_t days = 12345;
        EXPECT_EQ(parseDate(c.text, days), c.fits) << c.text;
        if (c.fits) {
            EXPECT_EQ(days, c.days) << c.text;
            // The accepted form has one spelling per day, so formatting must give back the very
            // same text.
            EXPECT_EQ(formatDate(days), c.text);
        }
    }
}

// Timestamps are nanoseconds from 1970-01-01T00:00 UTC in an int64. The rows cover the optional
// parts (seconds, fraction, offset) and the exact ends of the range, then each accepted value is
// formatted and parsed again.
TEST(FrameCellRules, Timestamp) {
    constexpr std::int64_t second = 1000000000;
    constexpr std::int64_t day = 86400 * second;
    struct Case {
        const char* text;
        bool fits;
        std::int64_t nanoseconds;
    };
    // An offset is subtracted from the local time: 01:00+01:00 is 0, and 00:00-01:30 is 5400
    // seconds. A fraction needs seconds before it and has one to nine digits. The range applies to
    // the final instant: 2262-04-12T00:47:16.854775807+01:00 fits, although its local time lies
    // past the largest timestamp, because taking off the hour brings it back to the limit.
    const Case cases[] = {
        {"1970-01-01T00:00", true, 0},
        {"1970-01-01 00:00", true, 0},
        {"1970-01-01T00:00:01", true, second},
        {"1970-01-01T00:00:00.5", true, second / 2},
        {"1970-01-01T00:00:00.000000001", true, 1},
        {"1970-01-01T00:00:00.0000000001", false, 0},
        {"1970-01-01T00:00:00.", false, 0},
        {"1970-01-01T00:00Z", true, 0},
        {"1970-01-01T01:00+01:00", true, 0},
        {"1970-01-01T01:00+0100", true, 0},
        {"1970-01-01T00:00-01:30", true, 5400 * second},
        {"1970-01-01T00:00+01", false, 0},
        {"1970-01-01T00:00+1:00", false, 0},
        {"1970-01-01T00:00z", false, 0},
        {"1970-01-01T00:00 Z", false, 0},
        {"1969-12-31T23:59:59.999999999", true, -1},
        {"1970-01-02T00:00", true, day},
        {"1970-01-01T24:00", false, 0},
        {"1970-01-01T23:60", false, 0},
        {"1970-01-01T23:59:60", false, 0},
        {"1970-01-01T0:00", false, 0},
        {"1970-01-01T00:00:0", false, 0},
        {"1970-01-01", false, 0},
        {"1970-01-01T", false, 0},
        {"1970-02-30T00:00", false, 0},
        {"1970-01-01t00:00", false, 0},
        {"1970-01-01T00:00.5", false, 0},
        {"2262-04-11T23:47:16.854775807Z", true, std::numeric_limits<std::int64_t>::max()},
        {"2262-04-11T23:47:16.854775808Z", false, 0},
        {"1677-09-21T00:12:43.145224192Z", true, std::numeric_limits<std::int64_t>::min()},
        {"1677-09-21T00:12:43.145224191Z", false, 0},
        {"2262-04-12T00:47:16.854775807+01:00", true, std::numeric_limits<std::int64_t>::max()},
        {"9999-12-31T23:59:59", false, 0},
        {"0000-01-01T00:00", false, 0},
    };
    for (const Case& c : cases) {
        std::int64_t nanoseconds = 12345;
        EXPECT_EQ(parseTimestamp(c.text, nanoseconds), c.fits) << c.text;
        if (c.fits) {
            EXPECT_EQ(nanoseconds, c.nanoseconds) << c.text;
            std::int64_t back = 0;
            // The round trip compares instants and not texts, since several spellings share one
            // instant: "1970-01-01T01:00+0100" is formatted as "1970-01-01T00:00:00Z".
            EXPECT_TRUE(parseTimestamp(formatTimestamp(nanoseconds), back)) << c.text;
            EXPECT_EQ(back, nanoseconds) << c.text;
        }
    }
    EXPECT_EQ(formatTimestamp(0), "1970-01-01T00:00:00Z");
    // One nanosecond before the epoch belongs to the previous second, so the split into seconds
    // and fraction must round down: -1 is second -1 plus 999999999 nanoseconds. Division that
    // truncates towards zero would give second 0 and a negative fraction.
    EXPECT_EQ(formatTimestamp(-1), "1969-12-31T23:59:59.999999999Z");
    EXPECT_EQ(formatTimestamp(second / 2), "1970-01-01T00:00:00.5Z");
    // The smallest int64 has no positive counterpart, so formatting cannot rely on negating the
    // value.
    EXPECT_EQ(formatTimestamp(std::numeric_limits<std::int64_t>::min()),
              "1677-09-21T00:12:43.145224192Z");
}

// Every byte value at every place of a date and of a timestamp's first
// nineteen bytes (which the rules read from words), against the form read
// byte by byte: digits where digits go, the separators, the fields' ranges.
TEST(FrameCellRules, EveryByteAtEveryPlaceOfADateAndATime) {
    // A leap day, so that changing a single digit of the year also tests the calendar:
    // "2023-02-29" has digits and separators in place and must still be refused.
    const std::string date = "2024-02-29";
    const std::string stamp = "2024-02-29 23:59:58";
    constexpr std::int64_t second = 1000000000;
    // The slow reference reading. It returns whether the text is valid and, only then, stores
    // seconds from the epoch in total, for a date as well as for a timestamp. Its day count comes
    // from daysFromCivil, which the four-century test below checks against civilFromDays.
    const auto expected = [](const std::string& text, std::int64_t& total) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const bool digit = i != 4 && i != 7 && i != 10 && i != 13 && i != 16;
            const char separator = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : ':';
            const bool fits = digit ? text[i] >= '0' && text[i] <= '9'
                                    : text[i] == separator || (i == 10 && text[i] == 'T');
            if (!fits) {
                return false;
            }
        }
        // To be called only after the loop above has accepted every byte: std::stoul throws on a
        // text without digits and would skip blanks or take a sign.
        const auto field = [&text](std::size_t at, std::size_t count) {
            return static_cast<unsigned>(std::stoul(text.substr(at, count)));
        };
        const unsigned year = field(0, 4);
        const unsigned month = field(5, 2);
        const unsigned day = field(8, 2);
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        const unsigned days[] = {31, leap ? 29U : 28U, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        // The month is checked before the table is read; month 0 would otherwise index far outside
        // days[].
        if (month < 1 || month > 12 || day < 1 || day > days[month - 1]) {
            return false;
        }
        std::int64_t seconds = daysFromCivil(year, month, day) * 86400;
        if (text.size() > 10) {
            // Second 60 is refused, so a leap second does not count as a time.
            if (field(11, 2) >= 24 || field(14, 2) >= 60 || field(17, 2) >= 60) {
                return false;
            }
            seconds += field(11, 2) * 3600 + field(14, 2) * 60 + field(17, 2);
        }
        // Applies to timestamps only, as a plain date has no such limit: "2324-02-29" is a good
        // date, but with a time it lies past 2262 and must be refused. The comparisons may leave
        // out the two boundary seconds, because no single changed byte turns 2024 into 2262 or
        // 1677.
        if (text.size() > 10 && (seconds >= std::numeric_limits<std::int64_t>::max() / second ||
                                 seconds <= std::numeric_limits<std::int64_t>::min() / second)) {
            return false;  // past a timestamp's nanoseconds
        }
        total = seconds;
        return true;
    };
    for (const std::string& valid : {date, stamp}) {
        for (std::size_t at = 0; at < valid.size(); ++at) {
            // An int, since the loop has to reach 256 to end, a value that a byte type cannot
            // hold.
            for (int byte = 0; byte < 256; ++byte) {
                std::string text = valid;
                text[at] = static_cast<char>(byte);
                std::int64_t want = 0;
                const bool fits = expected(text, want);
                std::int64_t got = 0;
                // Replacing a byte never changes the length, so the length still tells the two
                // forms apart.
                if (text.size() == date.size()) {
                    ASSERT_EQ(parseDate(text, got), fits) << text;
                    // The values are compared only for accepted texts; after a refusal, nothing is
                    // asked of got. The reference counts seconds, hence the days times 86400.
                    ASSERT_TRUE(!fits || got * 86400 == want) << text;
                } else {
                    ASSERT_EQ(parseTimestamp(text, got), fits) << text;
                    // The product cannot overflow: it is evaluated only where the reference
                    // accepted the text, and that includes its range check.
                    ASSERT_TRUE(!fits || got == want * second) << text;
                    // What follows the seconds is read as before.
                    ASSERT_EQ(parseTimestamp(text + ".5Z", got), fits) << text;
                    ASSERT_TRUE(!fits || got == want * second + second / 2) << text;
                }
            }
        }
    }
}

// The common timestamp of a date and a time to the second, which the rules
// read from words with a calendar of their own, on every day that a
// timestamp's nanoseconds reach, against the date's days.
TEST(FrameCellRules, TimestampsToTheSecondOnEveryDayTheyReach) {
    constexpr std::int64_t second = 1000000000;
    // The first and last whole days. The range starts within 1677-09-21 and ends within
    // 2262-04-11, so those two partial days are left to the checks after the loop.
    const std::int64_t first = daysFromCivil(1677, 9, 22);
    const std::int64_t last = daysFromCivil(2262, 4, 10);
    for (std::int64_t days = first; days <= last; ++days) {
        const std::string date = formatDate(days);
        const std::int64_t midnight = days * 86400 * second;
        std::int64_t got = 0;
        ASSERT_TRUE(parseTimestamp(date + " 00:00:00", got)) << date;
        ASSERT_EQ(got, midnight) << date;
        // Midnight is written with a space and the last second with a T, so both separators and
        // both ends of the day are covered.
        ASSERT_TRUE(parseTimestamp(date + "T23:59:59", got)) << date;
        ASSERT_EQ(got, midnight + 86399 * second) << date;
    }
    // Where the nanoseconds end, to the second, and past them.
    std::int64_t got = 0;
    EXPECT_TRUE(parseTimestamp("2262-04-11 23:47:16", got));
    // Integer division drops the fraction: 9223372036 whole seconds are 106751 days and 85636
    // seconds, which is 23:47:16 on 2262-04-11.
    EXPECT_EQ(got, std::numeric_limits<std::int64_t>::max() / second * second);
    EXPECT_FALSE(parseTimestamp("2262-04-11 23:47:17", got));
    EXPECT_TRUE(parseTimestamp("1677-09-21 00:12:44", got));
    // Division truncates towards zero here, giving -9223372036 seconds, the first whole second
    // inside the range.
    EXPECT_EQ(got, std::numeric_limits<std::int64_t>::min() / second * second);
    // Without a fraction this second lies before the smallest timestamp, yet the same second with
    // .145224192 is accepted in the Timestamp test. A reader may therefore not decide on the whole
    // seconds alone at this end.
    EXPECT_FALSE(parseTimestamp("1677-09-21 00:12:43", got));
    // Valid calendar dates whose nanoseconds do not fit an int64: they must be refused, not
    // wrapped into some other instant.
    EXPECT_FALSE(parseTimestamp("0000-03-01 00:00:00", got));
    EXPECT_FALSE(parseTimestamp("9999-12-31 23:59:59", got));
}

// Walks a running day number next to year, month and day, and checks both conversions at each
// step. The Gregorian calendar repeats after 400 years, so the span meets every case of the leap
// rule: 2000 is a leap year; 1900, 2100 and 2200 are not.
TEST(FrameCellRules, CalendarRoundTripsOverEveryDayOfFourCenturies) {
    std::int64_t days = daysFromCivil(1900, 1, 1);
    for (std::int64_t year = 1900; year < 2300; ++year) {
        for (unsigned month = 1; month <= 12; ++month) {
            for (unsigned d = 1; d <= 31; ++d) {
                const CivilDate date = civilFromDays(days);
                if (date.month != month) {
                    // The counter is not advanced here. For April it already stands on 1 May when
                    // d reaches 31, which is where the next month's loop has to begin.
                    break;  // past the month's last day
                }
                ASSERT_EQ(date.year, year);
                ASSERT_EQ(date.day, d);
                ASSERT_EQ(daysFromCivil(year, month, d), days);
                ++days;
            }
        }
    }
}

// The test without conversion claims a cell only where the Double rule reads
// it and inference keeps it a number; it may leave any cell to them.
TEST(FrameCellRules, PlainDecimalsAreDoublesThatInferenceKeeps) {
    const NumberContext numbers;
    std::string scratch;
    struct Case {
        const char* text;
        bool plain;
    };
    // A plain decimal needs a point or an exponent after an integer part without extra zeros, so
    // "12" and "-0" are not claimed while "-0.0" and "3e7" are. Only the form counts, not the
    // size: "1e999" is plain although no double can hold it.
    const Case cases[] = {
        {"1.5", true},
        {"-12.25", true},
        {"0.5", true},
        {"-0.0", true},
        {"3e7", true},
        {"3E-7", true},
        {"-7.275e+08", true},
        {"0e5", true},
        {"1e999", true},
        {"1e-999", true},
        {"1.5e99999999999999999999", true},
        {"0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000001",
         true},
        {"123456789012345678901234567890.5", true},
        {"12", false},
        {"-0", false},
        {"00.5", false},
        {"-01.5", false},
        {".5", false},
        {"5.", true},  // a fraction without digits, as strtod and the record layer take it
        {"5.e3", true},
        {"+1.5", false},
        {"1.5e", false},
        {"1e+", false},
        {"1.5 ", false},
        {" 1.5", false},
        {"1..5", false},
        {"1.5.2", false},
        {"0x1p3", false},
        {"nan", false},
        {"inf", false},
        {"-", false},
        {"", false},
        {"1,5", false},
        {"1.5x", false},
        {"--1.5", false},
        {"1e5.5", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plainDecimal(c.text), c.plain) << c.text;
        if (c.plain) {
            double value = 0;
            // OutOfRange is allowed as well as Number, because plainDecimal does not look at the
            // magnitude: "1e999" and "1e-999" are claimed and then fail the range.
            EXPECT_NE(parseDouble(c.text, numbers, scratch, value), DoubleFit::NotANumber)
                << c.text;
            EXPECT_FALSE(keptAsText(c.text)) << c.text;
        }
    }
}

// Texts at the edges of the plain forms of numbers, then generated decimals
// of every length, each handed to check() until a fatal failure.
template <typename Check>
void forEachNumberText(Check check) {
    const char* const edges[] = {"0",
                                 "-0",
                                 "00",
                                 "-00",
                                 "9223372036854775807",
                                 "-9223372036854775808",
                                 "9223372036854775808",
                                 "-9223372036854775809",
                                 "99999999999999999999",
                                 "1.e5",
                                 "12345678901234567.5",
                                 "0.0",
                                 "-0.0",
                                 "0e5",
                                 "12",
                                 "-12",
                                 "1.5",
                                 "0.1",
                                 "0.3",
                                 "123456789.12345678",
                                 "999999999999999999",
                                 "1234567890123456789",
                                 "9007199254740992",
                                 "9007199254740993",
                                 "9007199254740992.0",
                                 "900719925474099.3",
                                 "1e22",
                                 "1e23",
                                 "1e-22",
                                 "1.5e-23",
                                 "4.9e-324",
                                 "1.7976931348623157e308",
                                 "1e999",
                                 "12345678",
                                 "1234567.8",
                                 "12345678.9",
                                 "0.12345678",
                                 "0.123456789012345678",
                                 "0.1234567890123456789",
                                 "00.5",
                                 "-01",
                                 "1.",
                                 ".5",
                                 "1e",
                                 "1e+",
                                 "+1",
                                 " 1",
                                 "1 ",
                                 "1.5x",
                                 "12345678x",
                                 "1234567890123456x"};
    for (const char* text : edges) {
        check(text);
        // A failed ASSERT inside check returns only from check itself, so the loop has to ask for
        // the failure in order to stop. Otherwise one fault could be reported for many thousands
        // of texts.
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
    // A fixed seed, so a failing text turns up again when the test is rerun.
    std::mt19937_64 random(7);
    // Builds count random digits. With leading set, the first is 1 to 9, so the number has no
    // leading zero.
    const auto digits = [&](std::size_t count, bool leading) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) {
            out += static_cast<char>('0' + (i == 0 && leading ? 1 + random() % 9 : random() % 10));
        }
        return out;
    };
    for (int i = 0; i < 200000; ++i) {
        std::string text = random() % 4 == 0 ? "-" : "";
        // 1 to 20 digits, which crosses the end of Int64's range, whose largest value has 19. A
        // single digit may be 0; longer integer parts start with a nonzero digit and so keep to
        // the plain forms.
        const std::size_t integerDigits = 1 + random() % 20;
        text += integerDigits == 1 ? digits(1, false) : digits(integerDigits, true);
        if (random() % 4 != 0) {
            text += "." + digits(1 + random() % 20, false);
        }
        // A third of the texts get an exponent from -39 to 39, on both sides of 1e22, the largest
        // power of ten that a double holds exactly.
        if (random() % 3 == 0) {
            text += (random() % 2 == 0 ? "e" : "E") + std::string(random() % 2 == 0 ? "-" : "") +
                    std::to_string(random() % 40);
        }
        if (random() % 20 == 0) {
            // One text in twenty has a byte overwritten. The index stays below 7, the number of
            // characters in the literal, so its terminating null is never picked.
            text[random() % text.size()] = "x.e-+ 0"[random() % 7];  // a form it may not take
        }
        check(text);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

// plainDouble against the Double rule: the texts it takes are those of
// plainDecimal and plainInt64 (and "-0"), each a Double for inference, and a
// value it converts has the Double rule's bits. Edges of the fast path, then
// generated decimals of every length.
TEST(FrameCellRules, PlainDoublesReadAsTheDoubleRuleReadsThem) {
    const NumberContext numbers;
    std::string scratch;
    // Two checks in one: plainDouble must recognise exactly the expected forms, and where it also
    // reports a conversion, the value must match parseDouble's. A recognised text that was not
    // converted leaves nothing to compare.
    const auto check = [&](const std::string& text) {
        double value = 0;
        const PlainNumber plain = plainDouble(text, value);
        std::int64_t integer = 0;
        // "-0" is listed by itself: plainDecimal does not claim it, and it is no integer either,
        // but it is a Double for inference.
        const bool expected = plainDecimal(text) || plainInt64(text, integer) || text == "-0";
        ASSERT_EQ(plain != PlainNumber::NotPlain, expected) << text;
        if (plain == PlainNumber::NotPlain) {
            return;
        }
        ASSERT_NE(typesOf(text, anyType, numbers, scratch) & typeBit(csvio::ColumnType::Double), 0U)
            << text;
        if (plain == PlainNumber::Converted) {
            double rule = 0;
            ASSERT_EQ(parseDouble(text, numbers, scratch, rule), DoubleFit::Number) << text;
            // Equality alone would let 0.0 pass for -0.0, so the sign is compared first.
            ASSERT_EQ(std::signbit(value), std::signbit(rule)) << text;
            ASSERT_EQ(value, rule) << text;
        }
    };
    forEachNumberText(check);
}

// The short path of plainDouble (words for cells of eight bytes and more, a
// loop for shorter ones): the forms it takes, with the Double rule's bits,
// and those it leaves to the scan (which the test above checks). Each text lies in an
// allocation of its own size, so that the sanitizers catch a load past its end.
TEST(FrameCellRules, ShortPlainDoubles) {
    const NumberContext numbers;
    std::string scratch;
    struct Case {
        const char* text;
        bool taken;
    };
    // The longest forms taken have seven integer and eight fraction digits. As an integer those 15
    // digits stay below 2^53, so a double holds them exactly. '/' and ':' are the ASCII neighbours
    // of '0' and '9' and catch a digit test that is off by one. The literal with \x80 is split
    // because the hexadecimal escape would otherwise swallow the 5 after it.
    const Case cases[] = {
        {"1.2345678", true},
        {"0.1234567", true},
        {"-0.1234567", true},
        {"0.12345678", true},
        {"1234567.12345678", true},
        {"-1234567.87654321", true},
        {"452.251797", true},
        {"-975.234458", true},
        {"47.4111779", true},
        {"1234567.0", true},
        {"1000000.00000001", true},
        {"9999999.99999999", true},
        {"12345678.5", false},  // eight integer digits: the scan's
        {"1234567.", false},
        {"0.123456789", false},
        {"1234567.123456789", false},
        {"00.12345", false},
        {"01234567", false},
        {"12345678", false},
        {"1.5e-300", false},
        {"1.234e56", false},
        {"1.2.3456", false},
        {"1..23456", false},
        {"+1.23456", false},
        {" 1.23456", false},
        {"1.23456 ", false},
        {"1,234567", false},
        {"--1.2345", false},
        {"1.234\x80"
         "5",
         false},
        {"1.23456/", false},
        {"1:234567", false},
        // Shorter than a word: one loop over the bytes, the same forms.
        {"14.28", true},
        {"-0.5", true},
        {"0", true},
        {"-0", true},
        {"1234567", true},
        {"1.234567", true},
        {"9.99", true},
        {"", false},
        {"-", false},
        {"00.5", false},
        {"01", false},
        {"5.", false},
        {".5", false},
        {"1e5", false},
        {"1.5e3", false},
        {"1.5x", false},
        {"1.2.3", false},
        {"+1.5", false},
        {" 1.5", false},
    };
    for (const Case& c : cases) {
        const std::string text(c.text);
        // No terminating null is copied, so even a read of one byte past the text leaves the
        // allocation. The empty text gets one byte, but its view still has length 0.
        const std::unique_ptr<char[]> exact(new char[text.empty() ? 1 : text.size()]);
        std::copy(text.begin(), text.end(), exact.get());
        const std::string_view view(exact.get(), text.size());
        double value = 0;
        ASSERT_EQ(shortPlainDouble(view, value), c.taken) << text;
        if (c.taken) {
            double rule = 0;
            ASSERT_EQ(parseDouble(text, numbers, scratch, rule), DoubleFit::Number) << text;
            EXPECT_EQ(std::signbit(value), std::signbit(rule)) << text;
            EXPECT_EQ(value, rule) << text;
        }
    }
}

// scanPlainNumber, which reads records of plain numbers where they lie,
// against inference: what it takes whole, followed by a delimiter, is an
// Int64 exactly when the Int64 rule says so, else a Double with the Double
// rule's bits; it takes every plain integer and plain decimal. The scan of
// an Int64 column's cell, scanPlainInteger, takes whole exactly the integers
// that scanPlainNumber takes whole, with their values.
TEST(FrameCellRules, PlainNumbersScannedWhereTheyLie) {
    const NumberContext numbers;
    std::string scratch;
    forEachNumberText([&](const std::string& text) {
        // A delimiter and another cell follow, as in a record, so the scan has to stop at the
        // comma by itself and not at the end of the buffer.
        const std::string buffer = text + ",7\n";
        const char* const begin = buffer.data();
        const char* const end = begin + buffer.size();
        const PlainScan scan = scanPlainNumber(begin, end, end);
        std::int64_t scanned = 0;
        const bool wholeInteger = scan.end == begin + text.size() && scan.isInteger;
        // Holds in both directions: scanPlainInteger must reach the end of the text for a whole
        // integer and must not for anything else, for example "12.5" or "-0".
        ASSERT_EQ(scanPlainInteger(begin, end, end, scanned) == begin + text.size(), wholeInteger)
            << text;
        if (wholeInteger) {
            ASSERT_EQ(scanned, scan.integer) << text;
        }
        std::int64_t integer = 0;
        const bool plain = plainDecimal(text) || plainInt64(text, integer) || text == "-0";
        // Stopping early is allowed for odd forms such as "+1" or " 1", which are then left to the
        // full rules, but never for a plain number.
        if (scan.end != begin + text.size()) {
            ASSERT_FALSE(plain) << text;
            return;
        }
        const unsigned types = typesOf(text, anyType, numbers, scratch);
        // Inference decides here. For "-0" the scan may not report an integer, as the Int64 rule
        // refuses it.
        ASSERT_EQ(scan.isInteger, (types & typeBit(csvio::ColumnType::Int64)) != 0) << text;
        if (scan.isInteger) {
            ASSERT_TRUE(parseInt64(text, false, integer)) << text;
            ASSERT_EQ(scan.integer, integer) << text;
            return;
        }
        // An integer past Int64's range is only text for inference, so if the scan took
        // "9223372036854775808" whole, it would fail here.
        ASSERT_NE(types & typeBit(csvio::ColumnType::Double), 0U) << text;
        double rule = 0;
        const DoubleFit fit = parseDouble(text, numbers, scratch, rule);
        double value = scan.value;
        // The scan may accept a form without computing its value. std::from_chars then does the
        // conversion, and must use up the whole text to count.
        if (!scan.converted) {  // as the record layer converts it then
            const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
            if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) {
                return;  // a range error: the Double rule decides
            }
        }
        ASSERT_EQ(fit, DoubleFit::Number) << text;
        ASSERT_EQ(std::signbit(value), std::signbit(rule)) << text;
        ASSERT_EQ(value, rule) << text;
    });
}

// typesOf returns a set of bits, one for each type that can hold the cell. In these cases Text is
// always in the set, and a cell that fits Int64 also fits Double. "007" and 18446744073709551616
// are left with Text alone, though parseDouble can read such digits.
TEST(FrameCellRules, TypesOfACell) {
    const NumberContext numbers;
    std::string scratch;
    const auto types = [&](const char* text) { return typesOf(text, anyType, numbers, scratch); };
    const unsigned text = typeBit(csvio::ColumnType::Text);
    const unsigned number = typeBit(csvio::ColumnType::Double) | text;
    EXPECT_EQ(types("true"), typeBit(csvio::ColumnType::Bool) | text);
    EXPECT_EQ(types("12"), typeBit(csvio::ColumnType::Int64) | number);
    EXPECT_EQ(types("1.5"), number);
    EXPECT_EQ(types("-0"), number);
    EXPECT_EQ(types("nan"), number);
    EXPECT_EQ(types("007"), text);
    EXPECT_EQ(types("18446744073709551616"), text);
    EXPECT_EQ(types("2023-01-02"), typeBit(csvio::ColumnType::Date) | text);
    EXPECT_EQ(types("2023-01-02 10:00"), typeBit(csvio::ColumnType::Timestamp) | text);
    EXPECT_EQ(types("NA"), text);
    // Only the types asked about are tried.
    EXPECT_EQ(typesOf("12", number, numbers, scratch), number);
}

}  // namespace
