// The number hot paths (whole numbers from one word load, decimals scanned
// once, the exact fallback) against the reference reader, which converts every
// cell with strtod/strtof: cells at the edges of each path, alone as the whole
// input (where no byte past the number can be loaded), in the middle of a
// line and at a line's end, in both precisions.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "csvio/TableReader.h"
#include "reference_table_reader.h"
#include "table_outcome.h"

namespace {

using namespace csvio_test;

// clang-format off
const std::vector<std::string> edgeCells = {
    // whole numbers of every length around the one-word path's seven digits
    "0", "7", "-0", "-7", "00", "007", "-007", "0000000", "9999999", "-9999999", "10000000",
    "99999999", "123456789", "0000000001", "00000000000000000000000001",
    // around 2^53 and 2^63, and 19 and 20 digits
    "9007199254740991", "9007199254740992", "9007199254740993", "-9007199254740993",
    "9007199254740994", "9007199254740995", "18014398509481985", "9223372036854775807",
    "9223372036854775808", "-9223372036854775809", "18446744073709551615",
    "18446744073709551616", "1234567890123456789", "12345678901234567890",
    "99999999999999999999", "9999999999999999999",
    // integer parts the word path ends at a '.', an 'e' or another byte
    "1.5", "12.", "1234567.", "1234567.25", "12345678.5", "-0.0", "0.", "-1234567.8901234",
    "1e5", "1E5", "1e", "1e+", "1e-", "7e22", "7e23", "1234567e-22", "1234567e-23",
    "0x1p3", "0X10", "1x", "12abc", "1 ", " 1", "1\t", "+1", "+1234567", "--1", "-",
    // long fractions and mantissas of 19 and 20 digits
    "0.1234567890123456789", "0.12345678901234567890", "1.0000000000000000001",
    "0.30000000000000004", "0.1000000000000000055511151231257827",
    "2.2250738585072011e-308", "2.2250738585072014e-308", "4.9e-324", "2.4703282292062327e-324",
    "2.4703282292062328e-324", "1.7976931348623157e308", "1.7976931348623158e308",
    "1.7976931348623159e308", "1e308", "1e309", "1e-324", "1e-400", "-1e-400",
    "3.4028235e38", "3.40282357e38", "1.17549435e-38", "1.4e-45", "7e-46", "16777217",
    "16777216.5", "0.000000000000000000000000000001",
    // exponents around the exact powers of ten, and past any range
    "1e22", "1e-22", "9007199254740991e22", "9007199254740993e-22", "1e+000000000000000000005",
    "1e99999999999", "1e-99999999999", "0e99999",
    // hex, inf and nan
    "0x1.8p3", "-0x1p-1074", "0x1p1024", "0x.8", "inf", "-inf", "Infinity", "nan", "-nan",
    "nan(123)", "NaN(x_y)",
};
// clang-format on

// Whole numbers of each length up to 20 digits, decimals of up to 20 digits
// with the point anywhere, and exponents near the exact and the range edges.
std::vector<std::string> generatedCells() {
    std::mt19937_64 random(20261225);
    const auto digits = [&random](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            text += static_cast<char>('0' + random() % 10);
        }
        return text;
    };
    std::vector<std::string> cells;
    const char* const signs[] = {"", "-"};
    for (int length = 1; length <= 20; ++length) {
        for (int i = 0; i < 12; ++i) {
            const std::string sign = signs[random() % 2];
            const std::string whole = digits(length);
            cells.push_back(sign + whole);
            const auto point = static_cast<std::size_t>(random() % (whole.size() + 1));
            cells.push_back(sign + whole.substr(0, point) + "." + whole.substr(point));
            const int exponents[] = {-325, -308, -23, -22, -1, 1, 22, 23, 308, 309};
            cells.push_back(sign + whole + "e" + std::to_string(exponents[random() % 10]));
        }
    }
    return cells;
}

std::vector<std::string> allCells() {
    std::vector<std::string> cells = edgeCells;
    const std::vector<std::string> generated = generatedCells();
    cells.insert(cells.end(), generated.begin(), generated.end());
    return cells;
}

csvio::ReadOptions optionsFor(csvio::Precision precision) {
    csvio::ReadOptions options;
    options.precision = precision;
    options.badCell = csvio::BadCell::NaN;
    options.outOfRange = csvio::OutOfRange::Saturate;
    options.threads = 1;
    return options;
}

std::string check(const std::string& text, const csvio::ReadOptions& options) {
    const TableOutcome expected = captureTable(
        [&](const csvio::ReadOptions& o) { return reference::parseTable(text, o); }, options);
    const TableOutcome got = captureTable(
        [&](const csvio::ReadOptions& o) { return csvio::parseTable(text, o); }, options);
    return difference(expected, got, Match::IgnoreMessage);
}

constexpr csvio::Precision precisions[] = {csvio::Precision::Double, csvio::Precision::Single};

TEST(NumberScan, EachCellAloneAsTheWholeInput) {
    for (const auto precision : precisions) {
        for (const std::string& cell : allCells()) {
            for (const std::string& text : {cell, cell + "\n"}) {
                const std::string account = check(text, optionsFor(precision));
                EXPECT_EQ(account, "") << "input " << escaped(text);
            }
        }
    }
}

// Each cell first, in the middle and last on a line of other cells, so that
// every cell is seen with bytes to load after it and with the line's end
// right after it.
TEST(NumberScan, EachCellAmongOthers) {
    const std::vector<std::string> cells = allCells();
    for (const auto precision : precisions) {
        std::string text;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const std::string& neighbour = cells[(i * 7 + 3) % cells.size()];
            text += cells[i] + "," + neighbour + "," + cells[i] + "," + neighbour + "," + cells[i] +
                    "\n";
        }
        EXPECT_EQ(check(text, optionsFor(precision)), "");
        csvio::ReadOptions semicolons = optionsFor(precision);
        semicolons.delimiter = ';';
        std::string withSemicolons = text;
        for (char& c : withSemicolons) {
            c = c == ',' ? ';' : c;
        }
        EXPECT_EQ(check(withSemicolons, semicolons), "");
    }
}

}  // namespace
