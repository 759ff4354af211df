#include "Input.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ios>
#include <istream>
#include <stdexcept>
#include <streambuf>
#include <system_error>

#include "Output.h"
#include "System.h"
#include "csvio/TableWriter.h"

namespace csvio::cli {

namespace {

constexpr std::size_t chunkBytes = std::size_t{1} << 20;
/// An input read as it comes is kept in memory up to this size; past it, and
/// for a compressed one (which only the path readers decompress), in a
/// temporary file.
constexpr std::size_t memoryBytes = std::size_t{64} << 20;

const std::string standardInputName = "standard input";

/// Whether a path names something that gives its bytes only once.
bool readAsItComes(const std::string& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error) {
        return false;  // the readers say why it cannot be opened
    }
    switch (status.type()) {
        case std::filesystem::file_type::fifo:
        case std::filesystem::file_type::character:
        case std::filesystem::file_type::block:
        case std::filesystem::file_type::socket: return true;
        default: return false;
    }
}

/// The first bytes of a gzip member or a zstd frame (a skippable one too).
bool startsCompressed(std::string_view bytes) {
    const auto byte = [&bytes](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    if (bytes.size() >= 2 && byte(0) == 0x1F && byte(1) == 0x8B) {
        return true;
    }
    if (bytes.size() < 4) {
        return false;
    }
    const bool zstd = byte(0) == 0x28 && byte(1) == 0xB5 && byte(2) == 0x2F && byte(3) == 0xFD;
    const bool skippable =
        (byte(0) & 0xF0) == 0x50 && byte(1) == 0x2A && byte(2) == 0x4D && byte(3) == 0x18;
    return zstd || skippable;
}

std::string reasonOf(int systemError) {
    return systemError != 0 ? std::error_code(systemError, std::generic_category()).message()
                            : std::string("unknown error");
}

/// Detection's look at a stream: the first records, as detectDialect takes
/// from a file (1000 records, at most 1 MiB).
constexpr std::size_t sampleBytes = std::size_t{1} << 20;

/// A text in memory, then the rest of a stream (when given), as a stream,
/// without a copy. A failed read of the rest throws, which the readers
/// report as a read failure, not as the end of the input.
class ReplayBuffer : public std::streambuf {
public:
    ReplayBuffer(std::string_view text, std::FILE* rest) : rest_(rest) {
        char* begin = const_cast<char*>(text.data());  // only read: the get area
        setg(begin, begin, begin + text.size());
    }

protected:
    int_type underflow() override {
        if (gptr() < egptr()) {
            return traits_type::to_int_type(*gptr());
        }
        if (rest_ == nullptr) {
            return traits_type::eof();
        }
        chunk_.resize(chunkBytes);
        const std::size_t got = std::fread(chunk_.data(), 1, chunk_.size(), rest_);
        if (got == 0) {
            if (std::ferror(rest_)) {
                throw std::ios_base::failure("read failed",
                                             std::error_code(errno, std::generic_category()));
            }
            return traits_type::eof();
        }
        setg(chunk_.data(), chunk_.data(), chunk_.data() + got);
        return traits_type::to_int_type(*gptr());
    }

private:
    std::FILE* rest_;
    std::string chunk_;
};

}  // namespace

Input::Input(const std::string& operand, Use use)
    : name_(operand == "-" ? standardInputName : operand) {
    if (operand != "-" && !readAsItComes(operand)) {
        path_ = operand;
        return;
    }
    std::FILE* stream = operand == "-" ? stdin : std::fopen(operand.c_str(), "rb");
    if (stream == nullptr) {
        const int error = errno;
        throw ReadError(ReadError::Kind::Open, name_, 0, std::nullopt,
                        "cannot open: " + reasonOf(error), error);
    }
    ownsRest_ = stream != stdin;
    try {
        take(stream, use);
    } catch (...) {
        if (ownsRest_ && rest_ == nullptr) {
            std::fclose(stream);
        }
        release();  // no destructor runs for an object whose constructor throws
        throw;
    }
    if (ownsRest_ && rest_ == nullptr) {
        std::fclose(stream);
    }
}

void Input::take(std::FILE* stream, Use use) {
    if (use == Use::Stream && takeSample(stream)) {
        rest_ = stream;
        return;
    }
    takeAll(stream);
}

/// The first bytes into text_; true when more may follow and the stream can
/// be read on as it comes (it is not compressed).
bool Input::takeSample(std::FILE* stream) {
    text_.resize(sampleBytes);
    const std::size_t got = std::fread(text_.data(), 1, text_.size(), stream);
    text_.resize(got);
    if (std::ferror(stream)) {
        const int error = errno;
        throw ReadError(ReadError::Kind::Read, name_, 0, std::nullopt,
                        "read failed: " + reasonOf(error), error);
    }
    return got == sampleBytes && !startsCompressed(text_);
}

Input::~Input() { release(); }

void Input::release() noexcept {
    if (rest_ != nullptr && ownsRest_) {
        std::fclose(rest_);
    }
    rest_ = nullptr;
    if (spool_ != nullptr) {
        std::fclose(spool_);
        spool_ = nullptr;
    }
    if (!temporary_.empty()) {
        std::remove(temporary_.c_str());
        temporary_.clear();
    }
}

void Input::takeAll(std::FILE* stream) {
    std::string chunk(chunkBytes, '\0');
    for (;;) {
        const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), stream);
        keep(std::string_view(chunk.data(), got));
        if (got == chunk.size()) {
            continue;
        }
        if (std::ferror(stream)) {
            const int error = errno;
            throw ReadError(ReadError::Kind::Read, name_, 0, std::nullopt,
                            "read failed: " + reasonOf(error), error);
        }
        break;
    }
    if (spool_ == nullptr && startsCompressed(text_)) {
        moveToTemporary();
    }
    if (spool_ != nullptr) {
        const bool closed = std::fclose(spool_) == 0;
        const int error = errno;
        spool_ = nullptr;
        if (!closed) {
            throw WriteError(temporary_, error);
        }
        path_ = temporary_;
    }
}

void Input::keep(std::string_view bytes) {
    if (spool_ == nullptr) {
        text_.append(bytes);
        if (text_.size() > memoryBytes || (text_.size() >= 4 && startsCompressed(text_))) {
            moveToTemporary();
        }
        return;
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), spool_) != bytes.size()) {
        throw WriteError(temporary_, errno);
    }
}

void Input::moveToTemporary() {
    spool_ = createPrivateTemporary(temporary_);
    if (spool_ == nullptr) {
        throw WriteError("a temporary file for " + name_, errno);
    }
    std::string held;
    held.swap(text_);
    keep(held);
}

void Input::rethrowNamed(const ReadError& error) const {
    throw ReadError(error.kind(), name_, error.line(), error.column(), readErrorReason(error),
                    error.systemError());
}

/// Detection of a text in memory. The library's own csvio::parseDialect,
/// found by argument-dependent lookup, is taken over this template where it
/// has one; this one calls detectDialect's overload for a text.
template <typename Hints>
DetectedDialect parseDialect(std::string_view text, const Hints& hints) {
    return detectDialect(text, hints);
}

/// `text` cut at the end of its last whole line, unless `whole`.
std::string_view wholeLines(std::string_view text, bool whole) {
    const std::size_t lineEnd = whole ? std::string_view::npos : text.rfind('\n');
    return lineEnd == std::string_view::npos ? text : text.substr(0, lineEnd + 1);
}

bool Input::firstBytes(std::size_t bytes, std::string& into) const {
    if (path_.empty()) {
        into.assign(text_, 0, std::min(bytes, text_.size()));
        return true;
    }
    std::ifstream file(path_, std::ios::binary);
    into.resize(bytes);
    file.read(into.data(), static_cast<std::streamsize>(bytes));
    into.resize(static_cast<std::size_t>(file.gcount()));
    return !file.bad() && !startsCompressed(into);
}

DetectedDialect Input::detect(const DialectHints& hints, std::uint64_t skipLines) const {
    try {
        std::string head;
        if (skipLines != 0 && firstBytes(2 * sampleBytes, head)) {
            // What follows the lines skipped, up to detection's sample, in whole lines.
            std::size_t start = 0;
            for (std::uint64_t line = 0; line < skipLines && start < head.size(); ++line) {
                const std::size_t end = head.find('\n', start);
                start = end == std::string::npos ? head.size() : end + 1;
            }
            const std::string_view rest = std::string_view(head).substr(start, sampleBytes);
            const bool whole =
                rest.size() < sampleBytes && head.size() < 2 * sampleBytes && rest_ == nullptr;
            return parseDialect(wholeLines(rest, whole), hints);
        }
        if (!path_.empty()) {
            return detectDialect(path_, hints);
        }
        // A stream's first bytes end where its last whole line there does.
        return parseDialect(wholeLines(text_, rest_ == nullptr), hints);
    } catch (const ReadError& error) {
        rethrowNamed(error);
    }
}

Frame Input::readFrame(const ReadOptions& options) const {
    if (rest_ != nullptr) {
        throw std::logic_error("csvio: a frame needs the whole input, not a stream");
    }
    try {
        return path_.empty() ? parseFrame(text_, options) : csvio::readFrame(path_, options);
    } catch (const ReadError& error) {
        rethrowNamed(error);
    }
}

void Input::forEachRecord(const ReadOptions& options, const RecordCallback& onRecord) const {
    try {
        if (!path_.empty()) {
            csvio::forEachRecord(path_, options, onRecord);
            return;
        }
        if (streamed_) {
            throw std::logic_error("csvio: a stream's records are read once");
        }
        streamed_ = rest_ != nullptr;
        ReplayBuffer buffer(text_, rest_);
        std::istream in(&buffer);
        csvio::forEachRecord(in, options, onRecord);
    } catch (const ReadError& error) {
        rethrowNamed(error);
    }
}

}  // namespace csvio::cli
