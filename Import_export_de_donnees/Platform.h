#pragma once
// What only the operating system can do, behind one small interface: files
// read by byte position with the exact count that arrived before an error.
// Platform.cpp holds a POSIX and a Windows branch; everything else in the
// module is standard C++.

#include <cstddef>
#include <cstdint>
#include <string>

namespace csvio::detail {

/// A file opened for reading, closed when released. Move-only.
class InputFile {
public:
    /// Opens `path`; a folder fails as a folder (EISDIR), not at the first read.
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) = delete;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool isOpen() const noexcept;
    /// The errno value of a failed open; 0 when open.
    int openError() const noexcept { return openError_; }
    /// The size of a regular file; 0 for pipes, devices and the like.
    std::uint64_t regularFileSize() const noexcept { return regularSize_; }
    bool isRegularFile() const noexcept { return regular_; }

    /// Reads up to `size` bytes at the current position. Returns the count,
    /// 0 at the end, or -1 with `error` set to the errno value.
    std::ptrdiff_t read(char* into, std::size_t size, int& error) noexcept;
    /// Reads up to `size` bytes at `offset`, leaving the current position
    /// alone (regular files only). Same results as read().
    std::ptrdiff_t readAt(std::uint64_t offset, char* into, std::size_t size,
                          int& error) noexcept;

private:
    std::intptr_t handle_;
    int openError_ = 0;
    bool regular_ = false;
    std::uint64_t regularSize_ = 0;
};

}  // namespace csvio::detail
