#pragma once
// Bytes in, in one home. The engine reads every input through ByteSource, in
// blocks, and learns of a failure only after the bytes that came before it.
// The parallel driver also needs to read an input at any offset, from several
// threads at once: a regular file or a text in memory, through RandomInput.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "engine/Codec.h"
#include "platform/Platform.h"

namespace csvio::detail {

/// The byte-order mark the reader skips at the start of an input.
inline constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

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

/// Bytes already read from a source that cannot give them again (a pipe's
/// first bytes, read to learn its codec), then the rest of that source; a
/// read of them that failed fails again after them.
class ReplaySource final : public ByteSource {
public:
    ReplaySource(std::string first, int firstError, std::unique_ptr<ByteSource> rest)
        : first_(std::move(first)), firstError_(firstError), rest_(std::move(rest)) {}
    std::ptrdiff_t read(char* into, std::size_t size, int& error) override;

private:
    std::string first_;
    std::size_t taken_ = 0;
    int firstError_;
    std::unique_ptr<ByteSource> rest_;
};

/// The file from its start, as a source, and its codec, told by its first
/// bytes (gzip 1F 8B, zstd 28 B5 2F FD or a skippable frame) whatever its name: read in place
/// from a regular file, read from a pipe and given again by the source.
std::unique_ptr<ByteSource> sourceFromStart(InputFile& file, Codec& codec);

/// A stream read to its end.
class StreamSource final : public ByteSource {
public:
    explicit StreamSource(std::istream& in) : in_(in) {}
    std::ptrdiff_t read(char* into, std::size_t size, int& error) override;

private:
    std::istream& in_;
    bool atEnd_ = false;
};

/// An input that several threads can read at any offset: a regular file of a
/// known size or a text in memory.
class RandomInput {
public:
    virtual ~RandomInput() = default;
    virtual std::uint64_t size() const = 0;
    /// The name errors give.
    virtual const std::string& name() const = 0;
    /// Reads up to `size` bytes at `offset`, as ByteSource::read.
    virtual std::ptrdiff_t readAt(std::uint64_t offset, char* into, std::size_t size,
                                  int& error) = 0;

    /// Reads exactly `size` bytes at `offset`, short only at the end.
    std::ptrdiff_t readFully(std::uint64_t offset, char* into, std::size_t size, int& error);
    /// The input from `offset` on, as a source; several may read one input.
    std::unique_ptr<ByteSource> sourceAt(std::uint64_t offset);
};

/// A regular file as large as it was when it was opened: reads stop at that
/// size, so that every read of a range reads the same bytes however the file
/// grows meanwhile (one that shrinks fails them with fileCutError).
class FileInput final : public RandomInput {
public:
    FileInput(InputFile& file, const std::string& path) : file_(file), path_(path) {}
    std::uint64_t size() const override { return file_.regularFileSize(); }
    const std::string& name() const override { return path_; }
    std::ptrdiff_t readAt(std::uint64_t offset, char* into, std::size_t size, int& error) override {
        const std::uint64_t end = file_.regularFileSize();
        if (offset >= end) {
            return 0;
        }
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size, end - offset));
        return file_.readAt(offset, into, want, error);
    }

private:
    InputFile& file_;
    const std::string& path_;
};

/// A text in memory; named `name` in errors when given (the file a text was
/// decompressed from), else "<text>".
class TextInput final : public RandomInput {
public:
    explicit TextInput(std::string_view text, const std::string* name = nullptr)
        : text_(text), name_(name) {}
    std::uint64_t size() const override { return text_.size(); }
    const std::string& name() const override;
    std::ptrdiff_t readAt(std::uint64_t offset, char* into, std::size_t size, int&) override;

private:
    std::string_view text_;
    const std::string* name_;
};

/// A path opened for a read, the one way every reader opens one: its codec
/// told by its first bytes, and how it can be read. A regular file of a size
/// it tells is read where it lies, at any offset, and as large as it was when
/// opened (FileInput). Any other input (a pipe, a FIFO, a device, a file
/// that tells the size 0, as many under /proc and /sys and some FUSE file
/// systems do) has no size to trust: it is read once, from its start, to its end.
class OpenedInput {
public:
    /// What the reader takes: any input, or only a regular file (a range
    /// needs one it can read at any offset).
    enum class Accepts { Any, RegularFile };

    /// Opens `path` and reads its first bytes. Throws the ReadError of an
    /// open that failed, and for Accepts::RegularFile that of another input
    /// (ESPIPE) before reading it.
    explicit OpenedInput(const std::string& path, Accepts accepts = Accepts::Any);
    OpenedInput(const OpenedInput&) = delete;
    OpenedInput& operator=(const OpenedInput&) = delete;

    Codec codec() const { return codec_; }
    /// A regular file whose size is not 0: sized() reads it.
    bool hasTrustedSize() const { return file_.isRegularFile() && file_.regularFileSize() != 0; }
    /// The file as large as it was when opened; only for a regular file.
    RandomInput& sized() { return sized_; }
    /// Its bytes from the start, once: those of a regular file of a trusted
    /// size up to that size, a pipe's first bytes given again.
    std::unique_ptr<ByteSource> takeSource();
    InputFile& file() { return file_; }
    const InputFile& file() const { return file_; }

private:
    std::string path_;
    InputFile file_;
    FileInput sized_;
    Codec codec_ = Codec::None;
    std::unique_ptr<ByteSource> source_;
};

/// The bytes of an input read whole (a stream, a pipe, a file of unknown
/// size), in one block that grows by doubling, large pages asked for.
class LoadedText {
public:
    /// Every byte of `source` after those so far. A failed read throws the
    /// ReadError of the line it stopped in, `name` in its text.
    void appendFrom(ByteSource& source, const std::string& name);
    std::string_view text() const { return {bytes_.get(), size_}; }

private:
    void resize(std::size_t capacity);

    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

/// Whether `input` starts with a byte-order mark.
bool startsWithByteOrderMark(RandomInput& input);

/// The first line start at or after `offset`: 0, or right after a LF.
/// Returns `limit` when none comes before it; -1 when a read fails.
std::int64_t lineStartFrom(RandomInput& input, std::uint64_t offset, std::uint64_t limit);

/// Counts `bytes` looked through for a line feed by a planner, for the tests
/// (TestingKnobs.h). Any thread may call it.
void countLineFeedSearch(std::uint64_t bytes) noexcept;

}  // namespace csvio::detail
