#include "CSVReader.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace {

using Row = std::vector<double>;
using Table = std::vector<Row>;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isNormalFloat(float value) {
    const float magnitude = std::fabs(value);
    return magnitude > FLT_MIN && magnitude < FLT_MAX;
}

constexpr double exactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The common case in one pass: [-]digits[.digits][e[+-]digits] with at most 19
// digits, a value m * 10^e with |e| <= 22. 10^|e| is an exact double and m
// rounds to double with a relative error of at most 2^-53, so one division or
// multiplication gives a double within two units in the last place of the
// exact value. Rounding that double to float is then correct unless it lies
// within a few units of a point halfway between two floats. Returns the end of
// the number, or nullptr to leave the cell to the general conversion.
const char* convertShortDecimal(const char* p, const char* end, float& value) {
    if (FLT_EVAL_METHOD != 0) {
        return nullptr;  // the argument needs double arithmetic done in double
    }
    constexpr int maxDigits = 19;  // so that the mantissa cannot wrap
    const bool negative = p != end && *p == '-';
    p += negative ? 1 : 0;
    std::uint64_t mantissa = 0;
    int digits = 0;
    for (; p != end && isDigit(*p); ++p) {
        if (++digits > maxDigits) {
            return nullptr;
        }
        mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
    }
    int exponent = 0;
    if (p != end && *p == '.') {
        for (++p; p != end && isDigit(*p); ++p, --exponent) {
            if (++digits > maxDigits) {
                return nullptr;
            }
            mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
        }
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        const bool negativeExponent = q != end && *q == '-';
        q += q != end && (*q == '-' || *q == '+') ? 1 : 0;
        const char* const exponentDigits = q;
        int written = 0;
        for (; q != end && isDigit(*q); ++q) {
            written = written < 1000 ? written * 10 + (*q - '0') : written;
        }
        if (q != exponentDigits) {  // without a digit strtof stops at the 'e'
            exponent += negativeExponent ? -written : written;
            p = q;
        }
    }
    // Zero goes to the general conversion too: it may be the "0" of "0x..".
    if (digits == 0 || mantissa == 0 || exponent < -22 || exponent > 22) {
        return nullptr;
    }
    const double scale = exactPowersOfTen[exponent < 0 ? -exponent : exponent];
    const double rounded = exponent < 0 ? static_cast<double>(mantissa) / scale
                                        : static_cast<double>(mantissa) * scale;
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
    if (!isNormalFloat(result)) {
        return nullptr;
    }
    value = negative ? -result : result;
    return p;
}

// Any other cell that starts like a decimal number and whose value is a normal
// float. White space, '+', hex, inf, nan, zero, tiny and huge values are left
// to convertLikeStof, which decides about range errors exactly as stof does
// (strtof flags a value that rounds up to FLT_MIN from below, for one).
bool convertDecimal(std::string_view cell, float& value) {
    if (cell.empty() || !(isDigit(cell.front()) || cell.front() == '-' || cell.front() == '.')) {
        return false;
    }
    float result = 0;
    const auto parsed = std::from_chars(cell.data(), cell.data() + cell.size(), result);
    if (parsed.ec != std::errc() || !isNormalFloat(result)) {
        return false;
    }
    value = result;
    return true;
}

// Does what std::stof does, without throwing for a cell that holds no number.
// `scratch` gives strtof its terminating zero; a zero byte in the cell ends the
// number there, as it does for stof.
bool convertLikeStof(std::string_view cell, std::string& scratch, float& value) {
    scratch.assign(cell.data(), cell.size());
    const char* begin = scratch.c_str();
    char* end = nullptr;
    const int savedErrno = errno;
    errno = 0;
    const float result = std::strtof(begin, &end);
    const bool outOfRange = errno == ERANGE;
    errno = savedErrno;
    if (end == begin) {
        return false;
    }
    if (outOfRange) {
        throw std::out_of_range("stof");
    }
    value = result;
    return true;
}

// Turns lines into rows and reports the cells that hold no number.
class TableBuilder {
public:
    explicit TableBuilder(const std::string& fileName) : fileName_(fileName) {}

    void addLine(std::string_view line) {
        ++lineNumber_;
        if (!line.empty() && line.front() == '#') {
            return;
        }
        Row row;
        row.reserve(expectedRowSize(line));
        const char* cell = line.data();
        const char* const end = cell + line.size();
        while (cell != end) {
            const char* const cellEnd = addCell(cell, end, row);
            if (cellEnd == end) {
                break;
            }
            cell = cellEnd + 1;
        }
        lastRowSize_ = row.size();
        table_.push_back(std::move(row));
    }

    Table take() { return std::move(table_); }

private:
    // Converts the cell that starts at `cell` and returns its end: the next
    // comma, or `lineEnd`. A number cannot hold a comma, so the short path may
    // look for the number's end before the cell's.
    const char* addCell(const char* cell, const char* lineEnd, Row& row) {
        float value = 0;
        if (const char* numberEnd = convertShortDecimal(cell, lineEnd, value)) {
            row.push_back(value);
            return findComma(numberEnd, lineEnd);
        }
        const char* const cellEnd = findComma(cell, lineEnd);
        const std::string_view text(cell, static_cast<std::size_t>(cellEnd - cell));
        if (convertDecimal(text, value) || convertLikeStof(text, scratch_, value)) {
            row.push_back(value);
        } else {
            std::cout << "NaN found in file " << fileName_ << " line " << lineNumber_ << std::endl;
        }
        return cellEnd;
    }

    // A row is usually as long as the one before. A long line has its cells
    // counted instead, so that its row never grows by doubling: while a row of
    // many millions of values grows, old and new storage are both alive.
    std::size_t expectedRowSize(std::string_view line) const {
        constexpr std::size_t countFrom = std::size_t{1} << 16;
        if (line.size() < countFrom) {
            return lastRowSize_;
        }
        const auto commas = static_cast<std::size_t>(std::count(line.begin(), line.end(), ','));
        return commas + (line.back() == ',' ? 0 : 1);
    }

    static const char* findComma(const char* from, const char* end) {
        if (from != end && *from == ',') {
            return from;
        }
        const void* comma = std::memchr(from, ',', static_cast<std::size_t>(end - from));
        return comma != nullptr ? static_cast<const char*>(comma) : end;
    }

    const std::string& fileName_;
    std::int64_t lineNumber_ = 0;
    std::size_t lastRowSize_ = 0;
    std::string scratch_;
    Table table_;
};

// A growable byte buffer that does not clear what it allocates.
class Buffer {
public:
    explicit Buffer(std::size_t size) : bytes_(new char[size]), size_(size) {}

    char* data() { return bytes_.get(); }
    std::size_t size() const { return size_; }

    void grow(std::size_t keep) {
        std::unique_ptr<char[]> bigger(new char[size_ * 2]);
        std::memcpy(bigger.get(), bytes_.get(), keep);
        bytes_ = std::move(bigger);
        size_ *= 2;
    }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_;
};

// Reads are at least half a block once the buffer has grown; it starts small
// so that a small file costs a small allocation.
constexpr std::size_t blockSize = std::size_t{1} << 18;
constexpr std::size_t firstBufferSize = std::size_t{1} << 12;

// Reads the stream in blocks and hands each line, without its line feed, to
// `table`. Returns false when the stream fails before its end.
bool readLines(std::istream& in, TableBuilder& table) {
    Buffer buffer(firstBufferSize);
    std::size_t lineStart = 0;  // first byte of the line not yet handed over
    std::size_t scanned = 0;    // bytes already searched for a line feed
    std::size_t filled = 0;
    for (;;) {
        char* const bytes = buffer.data();
        while (const void* found = std::memchr(bytes + scanned, '\n', filled - scanned)) {
            const std::size_t lineEnd = static_cast<const char*>(found) - bytes;
            table.addLine(std::string_view(bytes + lineStart, lineEnd - lineStart));
            lineStart = scanned = lineEnd + 1;
        }

        // Keep the unfinished line at the front and leave room for a good read.
        std::memmove(bytes, bytes + lineStart, filled - lineStart);
        filled -= lineStart;
        scanned = filled;
        lineStart = 0;
        if (buffer.size() - filled < blockSize / 2) {
            buffer.grow(filled);
        }

        in.read(buffer.data() + filled, static_cast<std::streamsize>(buffer.size() - filled));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) {
            if (!in.eof()) {
                return false;
            }
            if (filled != 0) {
                table.addLine(std::string_view(buffer.data(), filled));
            }
            return true;
        }
        filled += got;
    }
}

}  // namespace

// Takes the path by value: that is the function's published signature.
std::vector<std::vector<double>> parse2DCsvFile(
    std::string inputFileName) {  // NOLINT(performance-unnecessary-value-param)
    std::ifstream inputFile(inputFileName);
    TableBuilder table(inputFileName);
    if (!inputFile.is_open() || !readLines(inputFile, table)) {
        std::cerr << "Could not read file " << inputFileName << "\n";
        throw std::invalid_argument("File not found.");
    }
    return table.take();
}
