#include "CSVReader.h"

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

// The common case: a cell that starts like a plain decimal number and whose
// value is a normal float. Everything else (white space, '+', hex, inf, nan,
// zero, tiny or huge values) goes to convertLikeStof, which decides exactly.
bool convertPlainDecimal(std::string_view cell, float& value) {
    if (cell.empty()) {
        return false;
    }
    const char first = cell.front();
    if (!(first >= '0' && first <= '9') && first != '-' && first != '.') {
        return false;
    }
    float result = 0;
    const auto [end, error] = std::from_chars(cell.data(), cell.data() + cell.size(), result);
    (void)end;
    // A zero result may be the "0" of a hex "0x..", and strtof flags a value
    // that rounds to FLT_MIN from below as a range error.
    const float magnitude = std::fabs(result);
    if (error != std::errc() || !(magnitude > FLT_MIN && magnitude < FLT_MAX)) {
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
        row.reserve(lastRowSize_);
        const char* cell = line.data();
        const char* const end = cell + line.size();
        while (cell != end) {
            const auto* comma = static_cast<const char*>(std::memchr(cell, ',', end - cell));
            const char* const cellEnd = comma != nullptr ? comma : end;
            addCell(std::string_view(cell, cellEnd - cell), row);
            if (comma == nullptr) {
                break;
            }
            cell = comma + 1;
        }
        lastRowSize_ = row.size();
        table_.push_back(std::move(row));
    }

    Table take() { return std::move(table_); }

private:
    void addCell(std::string_view cell, Row& row) {
        float value = 0;
        if (convertPlainDecimal(cell, value) || convertLikeStof(cell, scratch_, value)) {
            row.push_back(value);
        } else {
            std::cout << "NaN found in file " << fileName_ << " line " << lineNumber_
                      << std::endl;
        }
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

constexpr std::size_t blockSize = std::size_t{1} << 18;

// Reads the stream in blocks and hands each line, without its line feed, to
// `table`. Returns false when the stream fails before its end.
bool readLines(std::istream& in, TableBuilder& table) {
    Buffer buffer(blockSize);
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

        // Keep the unfinished line at the front; a line longer than the buffer grows it.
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

std::vector<std::vector<double>> parse2DCsvFile(std::string inputFileName) {
    std::ifstream inputFile(inputFileName);
    TableBuilder table(inputFileName);
    if (!inputFile.is_open() || !readLines(inputFile, table)) {
        std::cerr << "Could not read file " << inputFileName << "\n";
        throw std::invalid_argument("File not found.");
    }
    return table.take();
}
