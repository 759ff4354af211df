#pragma once
// What one call of a reader does, captured whole: its table bit for bit, what
// it wrote on standard output and error, and the exception that left it.

#include <cstdint>
#include <cstring>
#include <exception>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace csvio_test {

using Table = std::vector<std::vector<double>>;

struct Outcome {
    std::vector<std::vector<std::uint64_t>> bits;  // the table, NaN payloads and zero signs kept
    std::string out;
    std::string err;
    std::string exception;  // "" or "<type>: <what>"

    bool operator==(const Outcome& other) const {
        return bits == other.bits && out == other.out && err == other.err &&
               exception == other.exception;
    }
    bool operator!=(const Outcome& other) const { return !(*this == other); }
};

inline std::string exceptionText(const std::exception& e) {
    const std::type_info& type = typeid(e);
    const char* name = type == typeid(std::invalid_argument) ? "invalid_argument"
                       : type == typeid(std::out_of_range)   ? "out_of_range"
                                                             : type.name();
    return std::string(name) + ": " + e.what();
}

inline std::vector<std::vector<std::uint64_t>> tableBits(const Table& table) {
    std::vector<std::vector<std::uint64_t>> bits;
    for (const auto& row : table) {
        bits.emplace_back(row.size());
        if (!row.empty()) {  // an empty row's data() may be null
            std::memcpy(bits.back().data(), row.data(), row.size() * sizeof(double));
        }
    }
    return bits;
}

// Swaps a stream's buffer for a string buffer for as long as it lives.
class StreamCapture {
public:
    explicit StreamCapture(std::ostream& stream) : stream_(stream), saved_(stream.rdbuf(&text_)) {}
    ~StreamCapture() { stream_.rdbuf(saved_); }
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;
    std::string text() const { return text_.str(); }

private:
    std::ostream& stream_;
    std::stringbuf text_;
    std::streambuf* saved_;
};

template <typename Reader>
Outcome runReader(Reader reader, const std::string& path) {
    Outcome outcome;
    StreamCapture out(std::cout);
    StreamCapture err(std::cerr);
    try {
        outcome.bits = tableBits(reader(path));
    } catch (const std::exception& e) {
        outcome.exception = exceptionText(e);
    }
    outcome.out = out.text();
    outcome.err = err.text();
    return outcome;
}

inline std::string describe(const Outcome& outcome) {
    std::ostringstream text;
    text << "rows:";
    for (const auto& row : outcome.bits) {
        text << " [";
        for (std::uint64_t value : row) {
            double d = 0;
            std::memcpy(&d, &value, sizeof d);
            text << ' ' << d << "(0x" << std::hex << value << std::dec << ")";
        }
        text << " ]";
    }
    text << "\nstdout: \"" << outcome.out << "\"\nstderr: \"" << outcome.err
         << "\"\nexception: " << outcome.exception << '\n';
    return text.str();
}

}  // namespace csvio_test
