// Numbers read the same whatever the program's locale and rounding mode:
// parse2DCsvFile and csvio::readTable (Double and Single; from a file, a
// stream and, through parseTable, a text) under a German locale (decimal
// comma) and under each directed rounding mode give bit for bit what they
// give in the "C" locale rounding to nearest, and leave the locale and the
// rounding mode as they found them.
//
// Needs the de_DE.UTF-8 locale (Debian: the locales package, generated).
#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <locale>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "CSVReader.h"
#include "TestingKnobs.h"
#include "csvio/TableReader.h"
#include "literal_reader.h"
#include "outcome.h"
#include "test_support.h"

namespace {

using namespace csvio_test;

// Checks number reading by comparing bit patterns. A test writes a file of cells and, in the "C"
// locale rounding to nearest, reads it for a base result, which is first checked against an
// independent conversion: the literal reader, or strtod and strtof. It then enters the
// environments in turn, reads the same file again and compares values, messages and errors with
// the base. The base must be taken before an environment is entered, because the reference
// conversions themselves follow the locale and rounding mode. Those two and the reader's chunk
// size are state outside the tests, so InEnvironment and readTableWith put them back after use.
constexpr const char* german = "de_DE.UTF-8";

// The locale name serves twice: to set the locale, and as the string that expectUnchanged wants to
// get back when it asks for the current one.
struct Environment {
    const char* name;
    const char* locale;  // for setlocale(LC_ALL, ...)
    int rounding;
    bool cxxGlobal = false;  // set through std::locale::global instead
};

// Locale alone, rounding alone, then both together, so the name in a failure message tells which
// of the two the result depends on.
const Environment environments[] = {
    {"de_DE", german, FE_TONEAREST},
    {"de_DE through std::locale::global", german, FE_TONEAREST, true},
    {"upward", "C", FE_UPWARD},
    {"downward", "C", FE_DOWNWARD},
    {"toward zero", "C", FE_TOWARDZERO},
    {"de_DE, upward", german, FE_UPWARD},
    {"de_DE, toward zero", german, FE_TOWARDZERO},
};

// Puts the program in an environment while it lives; "C" and to nearest after.
class InEnvironment {
public:
    // Keeps a reference, so the environment must outlive the guard. The entries of the static
    // table do.
    explicit InEnvironment(const Environment& environment) : environment_(environment) {
        if (environment.cxxGlobal) {
            try {
                // Setting a named C++ locale as the global one also calls setlocale(LC_ALL, ...),
                // so the C locale changes here as well. The constructor of std::locale throws
                // runtime_error for a name the system doesn't have; that is kept as a flag, so
                // that ENTER can fail with instructions.
                std::locale::global(std::locale(environment.locale));
                installed_ = true;
            } catch (const std::runtime_error&) {
                installed_ = false;
            }
        } else {
            // On failure setlocale returns null and leaves the locale as it was.
            installed_ = std::setlocale(LC_ALL, environment.locale) != nullptr;
        }
        std::fesetround(environment.rounding);
    }
    // Sets fixed values instead of the ones found on entry, so guards must not be nested: the end
    // of an inner one would also end the outer one's environment.
    ~InEnvironment() {
        std::locale::global(std::locale::classic());
        std::setlocale(LC_ALL, "C");
        std::fesetround(FE_TONEAREST);
    }
    // A copy would reset the locale and rounding mode on its own destruction, while the first
    // guard still counts on them.
    InEnvironment(const InEnvironment&) = delete;
    InEnvironment& operator=(const InEnvironment&) = delete;

    bool installed() const { return installed_; }

    // The reader left the locale and the rounding mode as they were.
    void expectUnchanged(const std::string& after) const {
        // Has to run while the guard is alive, as its destructor resets what is compared here.
        EXPECT_EQ(std::fegetround(), environment_.rounding)
            << "rounding mode changed by " << after << " under " << environment_.name;
        // With a null pointer setlocale only asks. The string it returns covers all categories, so
        // a change left behind in one of them, such as LC_NUMERIC, shows up too.
        EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), environment_.locale)
            << "locale changed by " << after << " under " << environment_.name;
        if (environment_.cxxGlobal) {
            // A default-constructed std::locale is a copy of the current global one. Its name is
            // compared only where the environment set it; after a plain setlocale the C++ locale
            // is still the classic one.
            EXPECT_EQ(std::locale().name(), environment_.locale)
                << "global C++ locale changed by " << after;
        }
    }

private:
    const Environment& environment_;
    bool installed_ = false;
};

// A macro and not a function, because the guard must live in the caller's scope and ASSERT_TRUE
// returns from the function it stands in. It therefore fits only functions returning void, and it
// expands to several statements, so it can't be the unbraced body of an if or a loop. The check of
// the decimal point makes sure that the German locale really has a comma; with a point the
// comparison would pass without testing anything.
#define ENTER(environment, guard)                                                                \
    InEnvironment guard(environment);                                                            \
    ASSERT_TRUE(guard.installed())                                                               \
        << "the " << (environment).locale                                                        \
        << " locale is not installed. On Debian, as root: apt-get install -y locales && "        \
           "sed -i 's/^# *de_DE.UTF-8/de_DE.UTF-8/' /etc/locale.gen && locale-gen";              \
    if (std::strcmp((environment).locale, german) == 0) {                                        \
        ASSERT_STREQ(std::localeconv()->decimal_point, ",") << "de_DE without a decimal comma?"; \
    }

// Everything a configurable read gives back, bit for bit.
struct TableRead {
    // Bit patterns instead of doubles: a NaN then equals itself, and -0 differs from 0.
    std::vector<std::vector<std::uint64_t>> rows;
    std::vector<std::string> reports;  // line, column, offset, text, reason, value bits
    // Empty when the read succeeded.
    std::string error;
    bool operator==(const TableRead& o) const {
        return rows == o.rows && reports == o.reports && error == o.error;
    }
};

// Seventeen significant digits tell any two doubles apart, and the hex bits also show the sign and
// payload of a NaN. The longest result is 24 characters for the number and 21 for the bits with
// their brackets, well within the 64 of the buffer.
std::string bitsText(double value) {
    std::uint64_t bits = 0;
    // Copying the bytes is the defined way to look at a double's bits; reading it through a
    // pointer to an integer would break the aliasing rules.
    std::memcpy(&bits, &value, sizeof bits);
    char text[64];
    std::snprintf(text, sizeof text, "%.17g (0x%016llx)", value,
                  static_cast<unsigned long long>(bits));
    return text;
}

// Where the bytes come from: a file, a stream, a text in memory.
enum class Source { File, Stream, Text };

struct ReadSetting {
    const char* name;
    csvio::Precision precision;
    unsigned threads;
    std::size_t chunkBytes;  // 0: the reader's own
    Source source = Source::File;
};

// The rounding mode belongs to a thread, while setlocale acts on the whole process, so setups with
// several threads are needed beside those with one. The chunks of 4096 bytes are small against the
// generated files: 20,000 cells of 20 characters or more make at least 400,000 bytes, or about a
// hundred chunks.
const ReadSetting setups[] = {
    {"Double, 1 thread", csvio::Precision::Double, 1, 0},
    {"Single, 1 thread", csvio::Precision::Single, 1, 0},
    {"Double, 4 threads", csvio::Precision::Double, 4, 4096},
    {"Single, 4 threads", csvio::Precision::Single, 4, 4096},
    {"Double, a stream", csvio::Precision::Double, 1, 0, Source::Stream},
    {"Single, a stream", csvio::Precision::Single, 1, 0, Source::Stream},
    {"Double, a text, 4 threads", csvio::Precision::Double, 4, 4096, Source::Text},
    {"Single, a text, 1 thread", csvio::Precision::Single, 1, 0, Source::Text},
};

// Turns a read into plain values: an exception ends up as text in error, and rows then stays empty
// because it is assigned only after the reader returns.
TableRead readTableWith(const std::string& path, const ReadSetting& setup, char delimiter = ',') {
    TableRead read;
    csvio::ReadOptions options;
    options.delimiter = delimiter;
    options.precision = setup.precision;
    options.threads = setup.threads;
    // The generated cells include numbers such as 1e309 that no double can hold. Without this
    // setting the first of them would end the read with an exception.
    options.outOfRange = csvio::OutOfRange::Saturate;
    // One string holds all parts of a report, so comparing the two vectors checks the content of
    // the reports and their order.
    options.onBadCell = [&](const csvio::CellReport& r) {
        read.reports.push_back(std::to_string(r.line) + ":" + std::to_string(r.column) + " @" +
                               std::to_string(r.offset) + " \"" + r.text + "\" " +
                               std::to_string(static_cast<int>(r.reason)) + " " +
                               bitsText(r.value));
    };
    // The chunk size is not part of the options but a setting that outlasts this call, hence the
    // reset to 0 below. That reset is also reached after a failed read, because the catch ends the
    // exception here.
    csvio::detail::setChunkBytesForTesting(setup.chunkBytes);
    try {
        if (setup.source == Source::File) {
            read.rows = tableBits(csvio::readTable(path, options).rows);
        } else if (setup.source == Source::Stream) {
            // Binary mode keeps the line ends as they are in the file, so the stream delivers the
            // same bytes as the other two sources.
            std::ifstream in(path, std::ios::binary);
            read.rows = tableBits(csvio::readTable(in, options).rows);
        } else {
            // The text returned by readFile is a temporary that lives to the end of this
            // statement, so it is still there while the rows are converted to bits.
            read.rows = tableBits(csvio::parseTable(readFile(path), options).rows);
        }
    } catch (const std::exception& e) {
        read.error = exceptionText(e);
    }
    csvio::detail::setChunkBytesForTesting(0);
    return read;
}

// The first few cells where two tables differ.
std::string differences(const std::vector<std::vector<std::uint64_t>>& got,
                        const std::vector<std::vector<std::uint64_t>>& want,
                        const std::vector<std::vector<std::string>>& cells) {
    // Used for failure messages: got and want are bit patterns, and cells holds the source texts
    // at the same row and column.
    std::ostringstream text;
    int shown = 0;
    std::size_t count = 0;
    if (got.size() != want.size()) {
        text << got.size() << " rows instead of " << want.size() << '\n';
    }
    // Rows that only one table has are not compared cell by cell; the line above with the two row
    // counts accounts for them.
    for (std::size_t r = 0; r < std::min(got.size(), want.size()); ++r) {
        // Going to the longer of the two rows makes a cell that one side lacks count as a
        // difference. With 3 cells against 2, position 2 is reported, and the absent value prints
        // as 0.
        for (std::size_t c = 0; c < std::max(got[r].size(), want[r].size()); ++c) {
            const bool same = c < got[r].size() && c < want[r].size() && got[r][c] == want[r][c];
            if (same) {
                continue;
            }
            ++count;
            // Prints the first 8 differences, while count goes on for the total in the last line.
            if (shown++ < 8) {
                double g = 0;
                double w = 0;
                if (c < got[r].size()) {
                    std::memcpy(&g, &got[r][c], sizeof g);
                }
                if (c < want[r].size()) {
                    std::memcpy(&w, &want[r][c], sizeof w);
                }
                text << "row " << r << " cell " << c << " \""
                     << (r < cells.size() && c < cells[r].size() ? cells[r][c] : "?")
                     << "\": " << bitsText(g) << " instead of " << bitsText(w) << '\n';
            }
        }
    }
    text << count << " cells differ\n";
    return text.str();
}

// All cells come from one random stream, so an added or removed pick changes the cells generated
// after it. The seed makes a run repeatable with the same standard library; another library's
// distributions may give other cells.
class CellGenerator {
public:
    explicit CellGenerator(std::uint64_t seed) : random_(seed) {}

    // A 19-significant-digit decimal with a decimal exponent in [low, high].
    std::string nineteenDigits(int low, int high) {
        std::string digits(19, '0');
        // A first digit from 1 to 9 keeps all 19 digits significant. That is more than the 53 bits
        // of a double can hold in general, so most of these cells have to be rounded, and there a
        // directed mode shows.
        digits[0] = static_cast<char>('1' + pick(0, 8));
        for (std::size_t i = 1; i < digits.size(); ++i) {
            digits[i] = static_cast<char>('0' + pick(0, 9));
        }
        const int exponent = pick(low, high);
        std::string sign = pick(0, 3) == 0 ? "-" : "";
        // Three spellings of the same value. For the digits 1234567890123456789 and exponent 5
        // they are 1.234567890123456789e5, 1234567890123456789e-13 and, with point at 3,
        // 123.4567890123456789e3.
        switch (pick(0, 2)) {
            case 0:
                return sign + digits[0] + "." + digits.substr(1) + "e" + std::to_string(exponent);
            case 1: return sign + digits + "e" + std::to_string(exponent - 18);
            default: {
                // From 1 to 18, so that at least one digit stands on each side of the point.
                const int point = pick(1, 18);
                return sign + digits.substr(0, point) + "." + digits.substr(point) + "e" +
                       std::to_string(exponent - point + 1);
            }
        }
    }

    // The midpoint of two neighbouring doubles (or floats) with magnitude
    // 10^[low, high], written with many digits and nudged by one in the last.
    std::string nearMidpoint(int low, int high, bool single) {
        // The exponent is drawn evenly, not the value, so small magnitudes come up as often as
        // large ones. Close to a midpoint the choice between two neighbours hangs on the last
        // digits of the text, which makes these the hardest cells to round.
        const double magnitude =
            std::pow(10.0, std::uniform_real_distribution<double>(low, high)(random_));
        char text[128];
        if (single) {
            const auto value = static_cast<float>(magnitude);
            // The midpoint of two neighbouring floats needs one bit more than a float has, so a
            // double holds it exactly.
            const double mid =
                (static_cast<double>(value) +
                 static_cast<double>(std::nextafter(value, std::numeric_limits<float>::max()))) /
                2;
            std::snprintf(text, sizeof text, "%.*e", pick(20, 40), mid);
        } else {
            // For doubles the extra bit needs a wider long double. The wider range matters as
            // well: two values near 1e308 add up to 2e308, more than a double can hold.
            const long double mid = (static_cast<long double>(magnitude) +
                                     static_cast<long double>(std::nextafter(magnitude, DBL_MAX))) /
                                    2;
            std::snprintf(text, sizeof text, "%.*Le", pick(20, 45), mid);
        }
        std::string cell = text;
        // The mantissa's last digit stands just before the e of the exponent.
        const std::size_t last = cell.find('e') - 1;
        const int nudge = pick(0, 2);  // exactly as printed, one up or one down
        // There is no carry: a 9 is not raised and a 0 is not lowered, and such a cell stays as
        // printed.
        if (nudge == 1 && cell[last] < '9') {
            ++cell[last];
        } else if (nudge == 2 && cell[last] > '0') {
            --cell[last];
        }
        return pick(0, 3) == 0 ? "-" + cell : cell;
    }

    // 20 to 80 digits around a decimal point, at most `integerDigits` before
    // it, with up to 20 zeros right after it.
    std::string longDecimal(int integerDigits) {
        // With 0 digits before the point the cell starts with a single 0; otherwise the first
        // digit is 1 to 9, so there are no leading zeros.
        const int before = pick(0, integerDigits);
        std::string cell = before == 0 ? "0" : std::string(1, static_cast<char>('1' + pick(0, 8)));
        for (int i = 1; i < before; ++i) {
            cell += static_cast<char>('0' + pick(0, 9));
        }
        cell += '.';
        // Half of the cells get no zeros here, the others 1 to 20.
        cell.append(static_cast<std::size_t>(pick(0, 1) == 0 ? 0 : pick(1, 20)), '0');
        cell += static_cast<char>('1' + pick(0, 8));
        // The count can be negative, and then nothing is added: with before at 60 and a pick of 20
        // it starts at -40, and the cell ends with the one digit appended above.
        for (int i = pick(20, 80) - before; i > 0; --i) {
            cell += static_cast<char>('0' + pick(0, 9));
        }
        return cell;
    }

private:
    // Both ends are included, so pick(0, 3) == 0 holds in one of four cases.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    std::mt19937_64 random_;
};

// Hex floats, subnormals, the edges of both ranges, specials and signs.
const std::vector<std::string> edgeCells = {"0x1.8p3",
                                            "-0x1.fffffffffffffp1023",
                                            "0x1p-1074",
                                            "0x1p-1075",
                                            "0x1.0000000000001p-1074",
                                            "0x1.fffffep+127",
                                            "0x1.ffffffp+127",
                                            "0x1p-149",
                                            "0x1p-150",
                                            "0x.8p-1022",
                                            "0X1P4",
                                            "4.9406564584124654e-324",
                                            "2.4703282292062327e-324",
                                            "2.4703282292062328e-324",
                                            "2.2250738585072011e-308",
                                            "2.2250738585072014e-308",
                                            "1e-310",
                                            "-1e-320",
                                            "1.7976931348623157e308",
                                            "1.7976931348623158e308",
                                            "1.797693134862315807e308",
                                            "1.7976931348623159e308",
                                            "1e309",
                                            "-1e400",
                                            "1e-400",
                                            "-1e-400",
                                            "3.4028234663852886e38",
                                            "3.4028235677973366e38",
                                            "3.4028235677973367e38",
                                            "3.5e38",
                                            "1.1754943508222875e-38",
                                            "1.1754942807573643e-38",
                                            "1.40129846e-45",
                                            "7.006492321624085e-46",
                                            "7.006492321624086e-46",
                                            "1e-46",
                                            "0",
                                            "-0",
                                            "0e999",
                                            "-0.0e-999",
                                            "inf",
                                            "-infinity",
                                            "nan",
                                            "-nan",
                                            "nan(123)",
                                            "INF",
                                            "+1.5",
                                            " 1.5",
                                            "1.5 ",
                                            "\t-2.5",
                                            ".5",
                                            "5.",
                                            "1e+0005",
                                            "0.000000000000000000000000000000000000000000001",
                                            "123456789012345678901234567890.5"};

// A file of ten cells a line; returns its cells line by line.
std::vector<std::vector<std::string>> writeCells(const std::string& path,
                                                 const std::vector<std::string>& all) {
    // The cells are written without quoting, so they must not contain a comma, a quote or a line
    // break. The returned lines have the same rows and columns as the file, which lets differences
    // look up the text of a cell.
    std::vector<std::vector<std::string>> lines;
    std::string bytes;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (i % 10 == 0) {
            lines.emplace_back();
        } else {
            bytes += ',';
        }
        bytes += all[i];
        lines.back().push_back(all[i]);
        // The last line may be shorter but still ends in a line break: 23 cells give lines of 10,
        // 10 and 3.
        if (i % 10 == 9 || i + 1 == all.size()) {
            bytes += '\n';
        }
    }
    writeFile(path, bytes);
    return lines;
}

// What the rules give in the "C" locale rounding to nearest: the whole trimmed
// cell converted by strtod or strtof (every cell here is a number).
std::vector<std::vector<std::uint64_t>> expectedTable(
    const std::vector<std::vector<std::string>>& lines, csvio::Precision precision) {
    Table table;
    for (const auto& line : lines) {
        table.emplace_back();
        for (const std::string& cell : line) {
            // A cell must hold something other than white space. For a blank one first would be
            // npos, and substr would throw.
            const std::size_t first = cell.find_first_not_of(" \t\r\n\v\f");
            const std::size_t last = cell.find_last_not_of(" \t\r\n\v\f");
            const std::string trimmed = cell.substr(first, last - first + 1);
            // Single goes straight from the text to a float with strtof. Converting to double
            // first and narrowing afterwards would round twice, which can give the neighbouring
            // float. Widening the float to double for the table is exact.
            table.back().push_back(
                precision == csvio::Precision::Double
                    ? std::strtod(trimmed.c_str(), nullptr)
                    : static_cast<double>(std::strtof(trimmed.c_str(), nullptr)));
        }
    }
    return tableBits(table);
}

// The cells parse2DCsvFile can take whole: stof's range, no subnormal float.
std::vector<std::string> floatRangeCells(std::size_t count) {
    // Exponents from -30 to 30 stay well inside the range of a float, roughly 1e-38 to 3e38.
    // Beyond it std::stof throws out_of_range, and a single such cell would end the whole read.
    CellGenerator generate(7);
    std::vector<std::string> cells = {
        "1.5",          "+1.5", " 1.5", "0x1.8p3", "-0x1.fffffep+127", "1.17549435e-38",
        "3.4028234e38", "inf",  "-nan", "nan(7)"};
    for (std::size_t i = 0; i < count; ++i) {
        // Half of the cells have 19 digits, a quarter lie near float midpoints and a quarter are
        // long decimals, all after the ten fixed ones.
        switch (i % 4) {
            case 0:
            case 1: cells.push_back(generate.nineteenDigits(-30, 30)); break;
            case 2: cells.push_back(generate.nearMidpoint(-30, 30, true)); break;
            default: cells.push_back(generate.longDecimal(30)); break;
        }
    }
    return cells;
}

std::vector<std::string> allRangeCells(std::size_t count) {
    CellGenerator generate(11);
    std::vector<std::string> cells = edgeCells;
    for (std::size_t i = 0; i < count; ++i) {
        // The ranges go past both ends on purpose. Exponents from -330 to 310 reach values that
        // round to zero or overflow as doubles, and -46 to 39 does the same for floats, with
        // subnormals on the way.
        switch (i % 6) {
            case 0:
            case 1: cells.push_back(generate.nineteenDigits(-330, 310)); break;
            case 2: cells.push_back(generate.nineteenDigits(-46, 39)); break;
            case 3: cells.push_back(generate.nearMidpoint(-320, 308, false)); break;
            case 4: cells.push_back(generate.nearMidpoint(-45, 38, true)); break;
            default: cells.push_back(generate.longDecimal(60)); break;
        }
    }
    return cells;
}

void parse2DCsvFileIsTheSameEverywhere(std::size_t count) {
    TempDir dir;
    const std::string path = dir.file("cells.csv");
    const auto lines = writeCells(path, floatRangeCells(count));
    // Runs before the loop because std::stof follows the current locale and rounding mode, so the
    // literal reader is a valid reference only here.
    const Outcome literal = runReader(csvio_test::literalParse2DCsvFile, path);
    const Outcome base = runReader(parse2DCsvFile, path);
    // These are assertions and not expectations: with a wrong base, the comparisons below would
    // say nothing about the environments.
    ASSERT_EQ(base.exception, "");
    // Each cell converts to a number, nan included, so no "NaN found" line may be printed.
    ASSERT_EQ(base.out, "");
    ASSERT_EQ(base.bits, literal.bits)
        << "differs from the literal algorithm in the \"C\" locale, to nearest:\n"
        << differences(base.bits, literal.bits, lines);
    for (const Environment& environment : environments) {
        // The guard ends with each turn of the loop, so the next environment starts from "C" and
        // to nearest again.
        ENTER(environment, guard);
        const Outcome here = runReader(parse2DCsvFile, path);
        guard.expectUnchanged("parse2DCsvFile");
        EXPECT_EQ(here.exception, base.exception) << environment.name;
        EXPECT_EQ(here.out, base.out) << environment.name;
        // A comparison inside EXPECT_TRUE keeps googletest from printing the tables themselves.
        // The message, and with it the call to differences, is evaluated only on failure.
        EXPECT_TRUE(here.bits == base.bits) << "parse2DCsvFile under " << environment.name << ":\n"
                                            << differences(here.bits, base.bits, lines);
    }
}

void readTableIsTheSameEverywhere(std::size_t count) {
    TempDir dir;
    const std::string path = dir.file("cells.csv");
    const auto lines = writeCells(path, allRangeCells(count));
    for (const ReadSetting& setup : setups) {
        const TableRead base = readTableWith(path, setup);
        ASSERT_EQ(base.error, "") << setup.name;
        // Computed outside any guard, since strtod and strtof would otherwise take the
        // environment's decimal point and rounding mode.
        const auto expected = expectedTable(lines, setup.precision);
        ASSERT_TRUE(base.rows == expected)
            << "readTable, " << setup.name << ", in the \"C\" locale to nearest:\n"
            << differences(base.rows, expected, lines);
        for (const Environment& environment : environments) {
            ENTER(environment, guard);
            const TableRead here = readTableWith(path, setup);
            guard.expectUnchanged("readTable");
            EXPECT_EQ(here.error, base.error);
            EXPECT_TRUE(here.rows == base.rows)
                << "readTable, " << setup.name << ", under " << environment.name << ":\n"
                << differences(here.rows, base.rows, lines);
            // The reports contain position, text, reason and value, so a cell that is judged
            // differently is noticed even where the resulting number is the same.
            EXPECT_TRUE(here.reports == base.reports)
                << "reports differ, " << setup.name << ", under " << environment.name;
        }
    }
}

TEST(LocaleAndRounding, IssueExample) {
    TempDir dir;
    const std::string comma = dir.file("comma.csv");
    writeFile(comma, "1.5,+1.5, 1.5\n");
    const std::string semicolon = dir.file("semicolon.csv");
    // Under the German locale strtod would take 1,5 for 1.5 and 2,0e3 for 2000; in the "C" locale
    // it would stop at the comma and give 1 and 2. Neither is wanted: both cells must come out as
    // NaN.
    writeFile(semicolon, "1,5;1.5;+1.5; 1.5 ;2,0e3\n");
    const auto expected = tableBits({{1.5, 1.5, 1.5}});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto semicolonExpected = tableBits({{nan, 1.5, 1.5, 1.5, nan}});

    for (const Environment& environment : environments) {
        ENTER(environment, guard);
        const Outcome outcome = runReader(parse2DCsvFile, comma);
        guard.expectUnchanged("parse2DCsvFile");
        EXPECT_EQ(outcome.bits, expected) << environment.name << '\n' << describe(outcome);
        for (const ReadSetting& setup : setups) {
            const TableRead read = readTableWith(comma, setup);
            guard.expectUnchanged("readTable");
            EXPECT_EQ(read.rows, expected)
                << environment.name << ", " << setup.name << ": " << read.error;
            // A decimal comma is no number, whatever the locale.
            const TableRead semi = readTableWith(semicolon, setup, ';');
            EXPECT_EQ(semi.rows, semicolonExpected)
                << environment.name << ", " << setup.name << ": " << semi.error;
            // One report each for 1,5 and 2,0e3; the three cells between them are numbers, with or
            // without a sign or spaces.
            EXPECT_EQ(semi.reports.size(), 2u) << environment.name << ", " << setup.name;
        }
    }
}

// The locale and rounding mode come back after a read that throws too.
TEST(LocaleAndRounding, RestoredAfterFailures) {
    TempDir dir;
    const std::string tooLarge = dir.file("too-large.csv");
    // 1e99 fits a double but not a float, whose largest value is about 3.4e38. It therefore fails
    // in parse2DCsvFile, which converts to float, and in readTable only with Single precision.
    writeFile(tooLarge, "1.5,1e99\n");
    // Nothing is written to this path, so opening it fails.
    const std::string missing = dir.file("missing.csv");
    const std::string unterminated = dir.file("unterminated.csv");
    writeFile(unterminated, "1.5,\"2.5\n");
    for (const Environment& environment : environments) {
        ENTER(environment, guard);
        const Outcome outcome = runReader(parse2DCsvFile, tooLarge);
        EXPECT_EQ(outcome.exception, "out_of_range: stof") << environment.name;
        // Checked after each failing read, so that the message names the read that left the state
        // changed.
        guard.expectUnchanged("parse2DCsvFile raising out_of_range");
        const Outcome notFound = runReader(parse2DCsvFile, missing);
        EXPECT_EQ(notFound.exception, "invalid_argument: File not found.") << environment.name;
        guard.expectUnchanged("parse2DCsvFile on a missing file");

        // Unlike readTableWith, this leaves outOfRange at its default, under which a value out of
        // range raises ReadError.
        csvio::ReadOptions options;
        options.precision = csvio::Precision::Single;
        options.threads = 1;
        EXPECT_THROW(csvio::readTable(tooLarge, options), csvio::ReadError) << environment.name;
        guard.expectUnchanged("readTable raising OutOfRange");
        EXPECT_THROW(csvio::readTable(unterminated, options), csvio::ReadError) << environment.name;
        guard.expectUnchanged("readTable raising UnterminatedQuote");
        EXPECT_THROW(csvio::readTable(missing, options), csvio::ReadError) << environment.name;
        guard.expectUnchanged("readTable on a missing file");
    }
}

TEST(LocaleAndRounding, Parse2DCsvFileGeneratedCells) { parse2DCsvFileIsTheSameEverywhere(20'000); }

TEST(LocaleAndRounding, ReadTableGeneratedCells) { readTableIsTheSameEverywhere(20'000); }

// The count at which the fault showed: about half of 600,000 19-digit cells differed under
// FE_UPWARD while the reader left the rounding mode as it found it.
TEST(SlowLocaleAndRounding, Parse2DCsvFileGeneratedCells) {
    parse2DCsvFileIsTheSameEverywhere(600'000);
}

// Reads the file 64 times: for each of the eight setups once for the base and once in each of the
// seven environments. The separate suite name lets a test filter leave the long runs out.
TEST(SlowLocaleAndRounding, ReadTableGeneratedCells) { readTableIsTheSameEverywhere(600'000); }

}  // namespace
