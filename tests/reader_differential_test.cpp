// Thousands of generated files, each read by parse2DCsvFile and by the literal
// algorithm: table, standard output, standard error and exception must agree.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "CSVReader.h"
#include "literal_reader.h"
#include "outcome.h"
#include "test_support.h"

namespace {

using namespace csvio_test;
using namespace std::string_literals;

// Every choice is drawn from one engine, so a pick added or removed anywhere shifts the draws
// after it and changes the files that follow.
class FileGenerator {
public:
    explicit FileGenerator(std::uint64_t seed) : random_(seed) {}

    std::string file() {
        std::string bytes;
        if (chance(20)) {
            // Neither reader gives these three bytes a meaning: a first cell that begins with them
            // is no number, and a '#' behind them opens no comment.
            bytes += "\xEF\xBB\xBF";
        }
        const int atoms = pick(0, 40);
        for (int i = 0; i < atoms; ++i) {
            bytes += chance(40) ? longRun() : atom();
            bytes += separator();
        }
        if (chance(2)) {
            bytes.pop_back();  // no final line feed, or an unfinished line
        }
        return bytes;
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool chance(int oneIn) { return pick(1, oneIn) == 1; }

    std::string format(const char* pattern, double value) {
        char text[64];
        std::snprintf(text, sizeof text, pattern, value);
        return text;
    }

    std::string number() {
        // The range reaches a little past float at both ends: e^90 is about 1.2e39, above the
        // largest float 3.4e38, and e^-90 about 8e-40, below the smallest normal 1.2e-38. A few of
        // the numbers can thus end in a range error.
        const double magnitude = std::exp(std::uniform_real_distribution<double>(-90, 90)(random_));
        const double value = chance(2) ? -magnitude : magnitude;
        switch (pick(0, 6)) {
            case 0: return std::to_string(pick(-100000, 100000));
            case 1: return format("%.9g", value);
            case 2: return format("%.17g", value);
            case 3: return format("%e", value);
            case 4: return format("%a", value);
            // Six decimals are printed, so a value of 0.3 becomes 3e-7 and gives 0.000000, and its
            // negative gives -0.000000.
            case 5: return format("%f", value / 1e6);
            default: return format("%.3g", value);
        }
    }

    std::string atom() {
        // clang-format off
        static const std::string specials[] = {
            "", " ", "\t", "abc", "nan", "-nan(12)", "NaN(x_1)", "inf", "-Infinity", "INF",
            "+1", "+.5", ".", "-", "-.", "1e", "1e+", "2E-3", "0x1A", "0X1p3", "0x", "0x.8p-1",
            "1;2", "\"3\"", "3.5abc", "2 3", " 4", "\v5", "\f6", "\r", "#", "# 1", "#,1",
            "\0"s, "1\0002"s, "0", "-0", "00x1", "0.0",
            "1.17549435e-38", "1.1754943e-38", "0x1p-149", "3.40282356e38", "16777217",
            "0.00000000000000000000000000000000000000000000001", "123456789012345678901234567890",
            "\357\273\2771", " \t\v\f\r-7.25", "1.e5", ".5e-1x", "0e99999", "1e-99999999"};
        static const std::string outOfRange[] = {"1e39", "-1e39", "1e-50", "1e-40", "1e-45",
                                                 "0x1p128", "3.40282357e38", "0x1.8p-149"};
        // clang-format on
        if (chance(300)) {
            // Such a cell makes the read throw, and runReader then holds no table, so they are
            // drawn seldom to leave tables to compare. pick includes both ends, hence the size
            // minus 1.
            return outOfRange[pick(0, std::size(outOfRange) - 1)];
        }
        return chance(3) ? specials[pick(0, std::size(specials) - 1)] : number();
    }

    // Long enough to cross any internal buffer boundary.
    std::string longRun() {
        const std::size_t length = pick(1 << 12, 600000);
        switch (pick(0, 3)) {
            case 0: {
                std::string cells;
                while (cells.size() < length) {
                    cells += number() + ",";
                }
                return cells;
            }
            // A comment just where it starts a line; after a comma it is one long cell that is no
            // number.
            case 1: return "#" + std::string(length, 'c');
            case 2: return "1." + std::string(length, '0') + "1";
            default: return std::string(length, ' ') + "3";
        }
    }

    std::string separator() {
        // Two draws in ten end the line, so a line holds five atoms on average.
        switch (pick(0, 9)) {
            case 0: return "\n";
            case 1: return "\r\n";
            case 2: return ",,";
            default: return ",";
        }
    }

    std::mt19937_64 random_;
};

TEST(ReaderDifferential, AgreesWithTheLiteralAlgorithm) {
    TempDir dir;
    const std::string path = dir.file("generated.csv");
    FileGenerator generator(20261222);
    for (int i = 0; i < 3000; ++i) {
        const std::string bytes = generator.file();
        // Both readers get the same path because their messages contain it.
        writeFile(path, bytes);
        const Outcome fast = runReader(parse2DCsvFile, path);
        const Outcome literal = runReader(literalParse2DCsvFile, path);
        if (fast != literal) {
            dir.keep();
            // FAIL returns from the test, so no later file overwrites the one that differed.
            FAIL() << "file " << i << " (kept as " << path << ") differs\nfast:\n"
                   << describe(fast) << "literal:\n"
                   << describe(literal);
        }
    }
}

}  // namespace
