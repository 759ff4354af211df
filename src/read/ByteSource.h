#pragma once
// Bytes in: the engine reads every input through this one interface, in
// blocks, and learns of a failure only after the bytes that came before it.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string_view>

#include "platform/Platform.h"

namespace csvio::detail {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    /// Reads up to `size` bytes. Returns the count, 0 at the end, or -1 with
    /// `error` set to the errno value (0 when the system gives none).
    virtual std::ptrdiff_t read(char* into, std::size_t size, int& error) = 0;
};

/// A file read from its current position to its end.
class FileSource final : public ByteSource {
public:
    explicit FileSource(InputFile& file) : file_(file) {}
    std::ptrdiff_t read(char* into, std::size_t size, int& error) override {
        return file_.read(into, size, error);
    }

private:
    InputFile& file_;
};

/// A regular file read from `offset` on; several may share one file.
class FileRangeSource final : public ByteSource {
public:
    FileRangeSource(InputFile& file, std::uint64_t offset) : file_(file), offset_(offset) {}
    std::ptrdiff_t read(char* into, std::size_t size, int& error) override {
        const std::ptrdiff_t got = file_.readAt(offset_, into, size, error);
        offset_ += got > 0 ? static_cast<std::uint64_t>(got) : 0;
        return got;
    }

private:
    InputFile& file_;
    std::uint64_t offset_;
};

/// A stream read to its end.
class StreamSource final : public ByteSource {
public:
    explicit StreamSource(std::istream& in) : in_(in) {}
    std::ptrdiff_t read(char* into, std::size_t size, int& error) override;

private:
    std::istream& in_;
    bool atEnd_ = false;
};

/// A text in memory, from `offset` on.
class TextSource final : public ByteSource {
public:
    explicit TextSource(std::string_view text, std::size_t offset = 0)
        : text_(text), offset_(offset < text.size() ? offset : text.size()) {}
    std::ptrdiff_t read(char* into, std::size_t size, int& error) override;

private:
    std::string_view text_;
    std::size_t offset_;
};

}  // namespace csvio::detail
