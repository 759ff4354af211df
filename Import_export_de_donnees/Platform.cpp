// 64-bit file offsets on 32-bit POSIX systems too.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include "Platform.h"

#include <cerrno>
#include <climits>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace csvio::detail {

namespace {
// Serves both systems: POSIX descriptors are never negative, and INVALID_HANDLE_VALUE is -1 as
// well. Zero would not do, since it is a valid descriptor.
constexpr std::intptr_t closed = -1;
// One request is capped so that its count always fits the system's types.
constexpr std::size_t largestRequest = std::size_t{1} << 30;
}  // namespace

#ifdef _WIN32

namespace {
HANDLE toHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Gives callers errno values on Windows too, so they need no branch per system. Codes not listed
// become EIO.
int errnoFromWindows(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return ENOENT;
        case ERROR_ACCESS_DENIED: return EACCES;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_HANDLE_EOF: return 0;
        default: return EIO;
    }
}
}  // namespace

InputFile::InputFile(const std::string& path) : handle_(closed) {
    // A folder is looked for first because CreateFileA refuses one with "access denied", which
    // would be reported as EACCES. The failure value has all its bits set, so it must be ruled out
    // before the folder bit is tested.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        openError_ = EISDIR;
        return;
    }
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        openError_ = errnoFromWindows(GetLastError());
        return;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    LARGE_INTEGER size{};
    // Pipes and consoles have no fixed size; they stay open with regular_ false and a size of 0.
    if (GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &size)) {
        regular_ = true;
        regularSize_ = static_cast<std::uint64_t>(size.QuadPart);
    }
}

InputFile::~InputFile() {
    if (handle_ != closed) {
        CloseHandle(toHandle(handle_));
    }
}

std::ptrdiff_t InputFile::read(char* into, std::size_t size, int& error) noexcept {
    DWORD got = 0;
    // Capped before the cast: a size of 2^32 would otherwise turn into a request for 0 bytes,
    // whose count of 0 reads as the end of the file. A count below `size` is therefore no sign of
    // the end.
    const auto request = static_cast<DWORD>(size < largestRequest ? size : largestRequest);
    if (!ReadFile(toHandle(handle_), into, request, &got, nullptr)) {
        const DWORD code = GetLastError();
        // A pipe whose writer has closed its end reports a broken pipe; for a reader that is the
        // normal end of input.
        if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) {
            return 0;
        }
        error = errnoFromWindows(code);
        return -1;
    }
    return static_cast<std::ptrdiff_t>(got);
}

std::ptrdiff_t InputFile::readAt(std::uint64_t offset, char* into, std::size_t size,
                                 int& error) noexcept {
    OVERLAPPED at{};
    // The offset travels in two 32-bit halves: 0x100000005 becomes OffsetHigh 1 and Offset 5.
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const auto request = static_cast<DWORD>(size < largestRequest ? size : largestRequest);
    if (!ReadFile(toHandle(handle_), into, request, &got, &at)) {
        const DWORD code = GetLastError();
        // With an explicit offset, a read at or past the end fails with this code instead of
        // succeeding with 0 bytes.
        if (code == ERROR_HANDLE_EOF) {
            return 0;
        }
        error = errnoFromWindows(code);
        return -1;
    }
    return static_cast<std::ptrdiff_t>(got);
}

#else

InputFile::InputFile(const std::string& path) : handle_(closed) {
    int fd = -1;
    // A signal can interrupt open() before it finishes, for instance on a named pipe, so EINTR
    // means try again and not failure.
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        openError_ = errno;
        return;
    }
    struct stat status {};
    // open() accepts a folder for reading, so only the status reveals it. If fstat itself fails,
    // the file stays usable but counts as not regular, with size 0.
    if (::fstat(fd, &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            ::close(fd);
            openError_ = EISDIR;
            return;
        }
        if (S_ISREG(status.st_mode)) {
            regular_ = true;
            regularSize_ = static_cast<std::uint64_t>(status.st_size);
        }
    }
    // Set last, so that the early returns above leave the object closed and the destructor does
    // not close a descriptor twice.
    handle_ = fd;
}

InputFile::~InputFile() {
    if (handle_ != closed) {
        ::close(static_cast<int>(handle_));
    }
}

std::ptrdiff_t InputFile::read(char* into, std::size_t size, int& error) noexcept {
    const std::size_t request = size < largestRequest ? size : largestRequest;
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(handle_), into, request);
        if (got >= 0) {
            return got;
        }
        // EINTR means that no byte had arrived yet, so repeating the call loses nothing. Bytes
        // that did arrive are returned at once, even if fewer than requested.
        if (errno != EINTR) {
            error = errno;
            return -1;
        }
    }
}

std::ptrdiff_t InputFile::readAt(std::uint64_t offset, char* into, std::size_t size,
                                 int& error) noexcept {
    const std::size_t request = size < largestRequest ? size : largestRequest;
    for (;;) {
        // pread takes its own offset and does not move the position that read() uses.
        const ssize_t got =
            ::pread(static_cast<int>(handle_), into, request, static_cast<off_t>(offset));
        if (got >= 0) {
            return got;
        }
        if (errno != EINTR) {
            error = errno;
            return -1;
        }
    }
}

#endif

InputFile::InputFile(InputFile&& other) noexcept
    : handle_(other.handle_),
      openError_(other.openError_),
      regular_(other.regular_),
      regularSize_(other.regularSize_) {
    // Leaves one owner for the handle; otherwise both destructors would close it.
    other.handle_ = closed;
}

bool InputFile::isOpen() const noexcept { return handle_ != closed; }

}  // namespace csvio::detail
