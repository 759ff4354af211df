// What only the operating system can do (Platform.h): files read by
// position, files written, synced and renamed into place, large pages and
// the clock. It stays one file, the library's only one that differs between
// systems: each call's POSIX and Windows branches stand side by side, behind
// one set of system includes, and most of its length is those two branches
// of the same few calls.
//
// 64-bit file offsets on 32-bit POSIX systems too.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64  // NOLINT(bugprone-reserved-identifier): the system's own switch
#endif

#include "platform/Platform.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <random>
#include <utility>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace csvio::detail {

namespace {
// Wraps the system's file and page calls twice, once over Win32 handles and once over POSIX
// descriptors, with the code that suits both shared around the two branches. Input is opened once,
// classified as regular or not at that moment, and then read in capped requests that may return
// less than was asked. Replacing a file starts from a temporary in the target's folder, which is
// written, synced and closed before a rename puts it over the target; the folder is opened before
// that rename and synced after it. Errors travel as errno values, and a handle of -1 means that
// nothing is open, so closing code tests for it.
constexpr std::intptr_t closed = -1;
// One request is capped so that its count always fits the system's types.
constexpr std::size_t largestRequest = std::size_t{1} << 30;
}  // namespace

#ifdef _WIN32

namespace {
HANDLE toHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Codes with no entry here become EIO, so a caller still sees a failure when the exact reason has
// no mapping.
int errnoFromWindows(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return ENOENT;
        case ERROR_ACCESS_DENIED: return EACCES;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        // The end of a file is no error. read() and readAt() test for this code themselves before
        // they map the others.
        case ERROR_HANDLE_EOF: return 0;
        default: return EIO;
    }
}
}  // namespace

InputFile::InputFile(const std::string& path) : handle_(closed) {
    // The folder test comes before the open because CreateFileA refuses a folder with "access
    // denied" unless asked for backup semantics, which would be reported as EACCES instead of
    // EISDIR.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        openError_ = EISDIR;
        return;
    }
    // Others may go on reading and writing the file while it is open here. Deleting or renaming it
    // is not shared, so that fails until the handle is closed.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        openError_ = errnoFromWindows(GetLastError());
        return;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    LARGE_INTEGER size{};
    // Pipes and consoles open as well but keep regular_ false and a size of 0, as does a disk file
    // whose size cannot be read.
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

std::ptrdiff_t InputFile::systemRead(char* into, std::size_t size, int& error) noexcept {
    DWORD got = 0;
    const auto request = static_cast<DWORD>(size < largestRequest ? size : largestRequest);
    if (!ReadFile(toHandle(handle_), into, request, &got, nullptr)) {
        const DWORD code = GetLastError();
        if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) {
            return 0;
        }
        error = errnoFromWindows(code);
        return -1;
    }
    return static_cast<std::ptrdiff_t>(got);
}

std::ptrdiff_t InputFile::systemReadAt(std::uint64_t offset, char* into, std::size_t size,
                                       int& error) noexcept {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const auto request = static_cast<DWORD>(size < largestRequest ? size : largestRequest);
    if (!ReadFile(toHandle(handle_), into, request, &got, &at)) {
        const DWORD code = GetLastError();
        if (code == ERROR_HANDLE_EOF) {
            return 0;
        }
        error = errnoFromWindows(code);
        return -1;
    }
    return static_cast<std::ptrdiff_t>(got);
}

#else

namespace {
// Makes a system call again while it fails with EINTR: a signal arrived
// before it did anything. Any other result, -1 with errno included, is the
// call's own.
template <typename SystemCall>
auto retryOnInterrupt(SystemCall call) noexcept -> decltype(call()) {
    // errno is looked at only after a result of -1, because a successful call leaves an older
    // value in it.
    for (;;) {
        const auto result = call();
        if (result != -1 || errno != EINTR) {
            return result;
        }
    }
}
}  // namespace

InputFile::InputFile(const std::string& path) : handle_(closed) {
    const int fd = retryOnInterrupt([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
    if (fd < 0) {
        openError_ = errno;
        return;
    }
    struct stat status {};
    // When fstat fails the file still counts as open, only not as regular, and its size stays 0.
    if (::fstat(fd, &status) == 0) {
        // POSIX lets a folder be opened read-only, so it has to be turned away here. The
        // descriptor is closed by hand because handle_ is not set yet and the destructor would
        // leave it open.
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
    handle_ = fd;
}

InputFile::~InputFile() {
    if (handle_ != closed) {
        ::close(static_cast<int>(handle_));
    }
}

std::ptrdiff_t InputFile::systemRead(char* into, std::size_t size, int& error) noexcept {
    const std::size_t request = size < largestRequest ? size : largestRequest;
    const ssize_t got =
        retryOnInterrupt([&] { return ::read(static_cast<int>(handle_), into, request); });
    if (got < 0) {
        error = errno;
        return -1;
    }
    return got;
}

std::ptrdiff_t InputFile::systemReadAt(std::uint64_t offset, char* into, std::size_t size,
                                       int& error) noexcept {
    const std::size_t request = size < largestRequest ? size : largestRequest;
    const ssize_t got = retryOnInterrupt([&] {
        return ::pread(static_cast<int>(handle_), into, request, static_cast<off_t>(offset));
    });
    if (got < 0) {
        error = errno;
        return -1;
    }
    return got;
}

#endif

InputFile::InputFile(InputFile&& other) noexcept
    : handle_(other.handle_),
      position_(other.position_),
      openError_(other.openError_),
      regular_(other.regular_),
      regularSize_(other.regularSize_) {
    other.handle_ = closed;
}

bool InputFile::isOpen() const noexcept { return handle_ != closed; }

std::ptrdiff_t InputFile::read(char* into, std::size_t size, int& error) noexcept {
    const std::ptrdiff_t got = unlessCut(position_, size, systemRead(into, size, error), error);
    position_ += got > 0 ? static_cast<std::uint64_t>(got) : 0;
    return got;
}

std::ptrdiff_t InputFile::readAt(std::uint64_t offset, char* into, std::size_t size,
                                 int& error) noexcept {
    return unlessCut(offset, size, systemReadAt(offset, into, size, error), error);
}

// A regular file that reads as ended before the size it had when it was
// opened was cut meanwhile: its end is not the end of its text.
std::ptrdiff_t InputFile::unlessCut(std::uint64_t offset, std::size_t size, std::ptrdiff_t got,
                                    int& error) const noexcept {
    if (got == 0 && size != 0 && regular_ && offset < regularSize_) {
        error = fileCutError;
        return -1;
    }
    return got;
}

}  // namespace csvio::detail

// Writing: files opened in place or as a temporary beside their target, then
// synced and renamed over it.

namespace csvio::detail {

namespace {

// The longest part of the target's name kept in a temporary's name, so that
// the temporary's name fits wherever the target's does.
constexpr std::size_t longestNameInTemporary = 200;

// Splits a path after its last separator: "a/b/c" gives "a/b/" and "c".
void splitFolder(const std::string& path, std::string& folder, std::string& name) {
#ifdef _WIN32
    // The colon counts as a separator so that a path relative to a drive splits too: "C:x.csv"
    // gives "C:" and "x.csv".
    const std::size_t cut = path.find_last_of("/\\:");
#else
    const std::size_t cut = path.find_last_of('/');
#endif
    // The separator stays with the folder, so folder + name is the path again. "/c" gives "/" and
    // "c", "a/" gives "a/" and an empty name, and "c" gives an empty folder, which stands for the
    // current one.
    folder = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    name = cut == std::string::npos ? path : path.substr(cut + 1);
}

// Each step can be undone (a xor with its own shifted value, a product with an odd number), so two
// different inputs never give the same result.
std::uint64_t mix(std::uint64_t x) {  // splitmix64's finalizer
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    return x ^ (x >> 31);
}

std::uint64_t seed() {
    std::uint64_t value =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    try {
        std::random_device device;
        // The first draw fills the upper 32 bits and the second the lower ones, and both are mixed
        // into the clock's value.
        value ^= static_cast<std::uint64_t>(device()) << 32 | device();
    } catch (...) {  // no random device: the clock alone, O_EXCL settles any clash
    }
    return value;
}

// The letters and digits of a temporary's random part, and how many: 62^6
// names, so that a clash is rare and O_EXCL settles the rare one.
constexpr char suffixAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Less one for the terminating zero that sizeof counts: 63 - 1 = 62.
constexpr std::size_t suffixAlphabetSize = sizeof suffixAlphabet - 1;
constexpr std::size_t suffixLength = 6;
// 2^64 over the golden ratio: steps that visit every counter value, far apart.
constexpr std::uint64_t goldenRatioStep = 0x9E3779B97F4A7C15u;

// suffixLength letters or digits, different on every call.
std::string randomSuffix() {
    // The counter is seeded once, on the first call, and advanced atomically, so threads that call
    // at the same time get different counter values.
    static std::atomic<std::uint64_t> counter{seed()};
    std::uint64_t bits = mix(counter.fetch_add(goldenRatioStep));
    std::string suffix(suffixLength, 'x');
    for (char& c : suffix) {
        // Writes the number in base 62, lowest digit first: bits of 64 give 64 % 62 = 2, "C", then
        // 64 / 62 = 1, "B", then zeros, so the suffix is "CBAAAA".
        c = suffixAlphabet[bits % suffixAlphabetSize];
        bits /= suffixAlphabetSize;
    }
    return suffix;
}

// `.<name>.tmp-` in the target's folder; "" when the path names no file.
std::string temporaryPrefix(const std::string& target) {
    std::string folder;
    std::string name;
    splitFolder(target, folder, name);
    // A path such as "out/" or "out/.." names a folder, which a file cannot replace. The empty
    // prefix makes createTemporaryBeside() return EISDIR.
    if (name.empty() || name == "." || name == "..") {
        return {};
    }
    // "out/data.csv" gives "out/.data.csv.tmp-". At its longest the finished name has 1 + 200 + 5
    // + 6 = 212 bytes, within the 255 that common file systems allow.
    return folder + "." + name.substr(0, longestNameInTemporary) + ".tmp-";
}

// Only a name that is already taken leads to another attempt; any other error ends the search at
// once. When every attempt clashes the caller gets EEXIST.
constexpr int attemptsAtAFreeName = 100;

}  // namespace

#ifdef _WIN32

namespace {
// Handles the codes that matter to writing and leaves the rest to errnoFromWindows(), so both
// tables have to be kept in mind when a code is added.
int errnoFromWindowsWrite(DWORD code) {
    switch (code) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME: return ENOENT;
        case ERROR_DIRECTORY: return ENOTDIR;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return EBUSY;
        case ERROR_WRITE_PROTECT: return EROFS;
        default: return errnoFromWindows(code);
    }
}

// Has to run right after the failed call, since a later system call may overwrite the thread's
// last error.
int lastError() { return errnoFromWindowsWrite(GetLastError()); }

bool isDeviceNamespace(const std::string& path) {
    // rfind with position 0 can match only at the very start, so this is a prefix test that does
    // not search the whole path.
    return path.rfind("\\\\.\\", 0) == 0 || path.rfind("//./", 0) == 0;
}
}  // namespace

OutputFile::~OutputFile() {
    if (handle_ != closed) {
        CloseHandle(toHandle(handle_));
    }
}

int OutputFile::writeAll(const char* data, std::size_t size) noexcept {
    while (size > 0) {
        const auto request = static_cast<DWORD>(size < largestRequest ? size : largestRequest);
        DWORD put = 0;
        if (!WriteFile(toHandle(handle_), data, request, &put, nullptr)) {
            return lastError();
        }
        // A write that succeeds without taking a byte would make this loop run for ever, so it
        // ends as an I/O error.
        if (put == 0) {
            return EIO;
        }
        data += put;
        size -= put;
    }
    return 0;
}

int OutputFile::sync() noexcept { return FlushFileBuffers(toHandle(handle_)) ? 0 : lastError(); }

int OutputFile::close() noexcept {
    if (handle_ == closed) {
        return 0;
    }
    const HANDLE file = toHandle(handle_);
    // Marked closed before the system call, so that neither a second close() nor the destructor
    // closes the same handle again, even when this close fails.
    handle_ = closed;
    return CloseHandle(file) ? 0 : lastError();
}

int pathKind(const std::string& path, PathKind& kind) noexcept {
    if (isDeviceNamespace(path)) {  // pipes and devices; opening a pipe would take it
        kind = PathKind::Other;
        return 0;
    }
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            kind = PathKind::Missing;
            return 0;
        }
        return errnoFromWindowsWrite(code);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        kind = PathKind::Folder;
        return 0;
    }
    // Devices such as NUL have attributes too; only a disk file is regular.
    HANDLE file =
        CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return lastError();
    }
    kind = GetFileType(file) == FILE_TYPE_DISK ? PathKind::Regular : PathKind::Other;
    CloseHandle(file);
    return 0;
}

// Links are rare on Windows: a link itself is replaced, not what it leads to.
int followLinks(const std::string& path, std::string& end) {
    end = path;
    return 0;
}

int openForWriting(const std::string& path, bool append, OutputFile& file,
                   std::uint64_t& bytesBefore) {
    // Append rights without the general write right make the system put each write at the file's
    // end, wherever the end is by then.
    const DWORD access = append ? FILE_APPEND_DATA | SYNCHRONIZE : GENERIC_WRITE;
    // Only reading is shared, so opening a file that another program holds open for writing fails,
    // as EBUSY.
    HANDLE opened = CreateFileA(path.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        return lastError();
    }
    bytesBefore = 0;
    if (GetFileType(opened) == FILE_TYPE_DISK) {
        LARGE_INTEGER size{};
        // OPEN_ALWAYS keeps the old content. When not appending, SetEndOfFile cuts the file at the
        // current position, which is still 0 right after the open. Pipes and devices skip both
        // steps.
        if (append && GetFileSizeEx(opened, &size)) {
            bytesBefore = static_cast<std::uint64_t>(size.QuadPart);
        } else if (!append && !SetEndOfFile(opened)) {
            const int error = lastError();
            CloseHandle(opened);
            return error;
        }
    }
    // The file held before is let go only once the new one is ready, so a failed open leaves
    // `file` as it was.
    file.close();
    file.handle_ = reinterpret_cast<std::intptr_t>(opened);
    return 0;
}

int createTemporaryBeside(const std::string& target, OutputFile& file, std::string& temporaryPath) {
    const std::string prefix = temporaryPrefix(target);
    if (prefix.empty()) {
        return EISDIR;
    }
    for (int attempt = 0; attempt < attemptsAtAFreeName; ++attempt) {
        const std::string candidate = prefix + randomSuffix();
        // CREATE_NEW fails when the name exists, so no other file is overwritten. Sharing deletion
        // lets the temporary be renamed or removed while a handle to it is still open.
        HANDLE created =
            CreateFileA(candidate.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (created == INVALID_HANDLE_VALUE) {
            const int error = lastError();
            if (error == EEXIST) {
                continue;
            }
            return error;
        }
        file.close();
        file.handle_ = reinterpret_cast<std::intptr_t>(created);
        temporaryPath = candidate;
        return 0;
    }
    return EEXIST;
}

int replaceFile(const std::string& from, const std::string& to) noexcept {
    // Write-through makes the call return only after the move has reached the disk, which is why
    // FolderOfFile has nothing to do on Windows.
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : lastError();
}

FolderOfFile::~FolderOfFile() = default;

int FolderOfFile::open(const std::string&) noexcept { return 0; }

int FolderOfFile::sync() noexcept { return 0; }

int removeFile(const std::string& path) noexcept {
    return DeleteFileA(path.c_str()) ? 0 : lastError();
}

#else

namespace {
constexpr mode_t newFileMode = 0666;      // less the umask, as the shell creates files
constexpr mode_t permissionBits = 07777;  // with set-user-ID, set-group-ID and sticky
// The links followed in a row before the chain counts as a loop: Linux's
// own limit (MAXSYMLINKS).
constexpr int longestChainOfLinks = 40;

// The text of the link `path`, whose lstat() gave `status`. Returns 0 or errno.
int readLink(const std::string& path, const struct stat& status, std::string& target) {
    // st_size is the text's length, or 0 where the file system does not tell.
    std::size_t room = status.st_size > 0 ? static_cast<std::size_t>(status.st_size) + 1 : PATH_MAX;
    for (;;) {
        target.resize(room);
        const ssize_t length = ::readlink(path.c_str(), &target[0], room);
        if (length < 0) {
            return errno;
        }
        // readlink cuts a long text short without saying so, and a filled buffer may hold such a
        // cut text. Only a length below the room proves that it is whole: a text of 5 bytes gets
        // room for 6 and passes, while a result of 6 doubles the room to 12 and reads again.
        if (static_cast<std::size_t>(length) < room) {
            target.resize(static_cast<std::size_t>(length));
            return 0;
        }
        room *= 2;  // the link changed since its lstat()
    }
}

// Where the link `link` leads when its text is `target`: an absolute target as
// it is, a relative one in the link's own folder.
std::string linkTargetPath(const std::string& link, const std::string& target) {
    // The link "a/b" with the text "c" leads to "a/c", whatever the current folder is.
    if (!target.empty() && target.front() == '/') {
        return target;
    }
    std::string folder;
    std::string name;
    splitFolder(link, folder, name);
    return folder + target;
}
}  // namespace

OutputFile::~OutputFile() {
    if (handle_ != closed) {
        ::close(static_cast<int>(handle_));
    }
}

int OutputFile::writeAll(const char* data, std::size_t size) noexcept {
    while (size > 0) {
        // A short write is not an error: the loop goes on with the bytes that are left. With a
        // size of 0 no call is made and the result is 0.
        const std::size_t request = size < largestRequest ? size : largestRequest;
        const ssize_t put =
            retryOnInterrupt([&] { return ::write(static_cast<int>(handle_), data, request); });
        if (put < 0) {
            return errno;
        }
        if (put == 0) {
            return EIO;
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return 0;
}

int OutputFile::sync() noexcept {
    return retryOnInterrupt([&] { return ::fsync(static_cast<int>(handle_)); }) == 0 ? 0 : errno;
}

int OutputFile::close() noexcept {
    if (handle_ == closed) {
        return 0;
    }
    const int fd = static_cast<int>(handle_);
    handle_ = closed;
    // After EINTR the descriptor is gone all the same (Linux, BSD).
    return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

int pathKind(const std::string& path, PathKind& kind) noexcept {
    struct stat status {};
    // stat follows links, so a link that leads nowhere counts as Missing.
    if (::stat(path.c_str(), &status) != 0) {
        // ENOTDIR is not treated as missing: a path that runs through a file cannot be created
        // later either, so it goes back as an error.
        if (errno == ENOENT) {
            kind = PathKind::Missing;
            return 0;
        }
        return errno;
    }
    kind = S_ISREG(status.st_mode)   ? PathKind::Regular
           : S_ISDIR(status.st_mode) ? PathKind::Folder
                                     : PathKind::Other;
    return 0;
}

int followLinks(const std::string& path, std::string& end) {
    // Works on a copy and sets `end` only on success, so the caller may pass the same string for
    // both.
    std::string current = path;
    for (int links = 0;; ++links) {
        struct stat status {};
        // Any lstat failure ends the chain without an error, so that a file yet to be created, or
        // a link to one, gives a usable path.
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            end = std::move(current);  // the end of the chain, there or not
            return 0;
        }
        // The test follows the lstat, so a chain of exactly 40 links still resolves; a 41st link
        // gives ELOOP.
        if (links == longestChainOfLinks) {
            return ELOOP;
        }
        std::string target;
        if (const int error = readLink(current, status, target); error != 0) {
            return error;
        }
        current = linkTargetPath(current, target);
    }
}

int openForWriting(const std::string& path, bool append, OutputFile& file,
                   std::uint64_t& bytesBefore) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    // A pipe's open waits for its reader, so a signal may well come first.
    const int fd = retryOnInterrupt([&] { return ::open(path.c_str(), flags, newFileMode); });
    if (fd < 0) {
        return errno;
    }
    struct stat status {};
    // Measured after the open, so O_TRUNC has already done its work: a file of 500 bytes gives 500
    // when appending and 0 otherwise.
    bytesBefore = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)
                      ? static_cast<std::uint64_t>(status.st_size)
                      : 0;
    file.close();
    file.handle_ = fd;
    return 0;
}

int createTemporaryBeside(const std::string& target, OutputFile& file, std::string& temporaryPath) {
    const std::string prefix = temporaryPrefix(target);
    if (prefix.empty()) {
        return EISDIR;
    }
    struct stat status {};
    const bool replacing = ::stat(target.c_str(), &status) == 0 && S_ISREG(status.st_mode);
    // open() takes the umask off this mode. For a target of 0664 and a umask of 022 the temporary
    // starts as 0644, and the fchmod below brings back 0664. A new file keeps what the umask
    // leaves.
    const mode_t mode = replacing ? (status.st_mode & permissionBits) : newFileMode;
    for (int attempt = 0; attempt < attemptsAtAFreeName; ++attempt) {
        const std::string candidate = prefix + randomSuffix();
        const int fd = retryOnInterrupt([&] {
            // O_EXCL makes the open fail when the name exists, even as a link, so that two writers
            // never share one temporary.
            return ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        });
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return errno;
        }
        if (replacing) {
            // The umask took bits off; the owner only root can give back. Both
            // are best effort: the data matters more than its permissions.
            if ((status.st_uid != ::geteuid() || status.st_gid != ::getegid()) &&
                ::fchown(fd, status.st_uid, status.st_gid) != 0) {
                errno = 0;
            }
            // The mode is set after the owner because a change of owner may clear the set-user-ID
            // and set-group-ID bits.
            if (::fchmod(fd, mode) != 0) {
                errno = 0;
            }
        }
        file.close();
        file.handle_ = fd;
        temporaryPath = candidate;
        return 0;
    }
    return EEXIST;
}

int replaceFile(const std::string& from, const std::string& to) noexcept {
    // rename works only within one file system, which is why the temporary is made in the target's
    // own folder.
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

FolderOfFile::~FolderOfFile() {
    if (handle_ != closed) {
        ::close(static_cast<int>(handle_));
    }
}

int FolderOfFile::open(const std::string& path) noexcept {
    std::string folder;
    std::string name;
    // The function is noexcept, so running out of memory while the path is split has to become an
    // error value; an escaping exception would end the process.
    try {
        splitFolder(path, folder, name);
    } catch (...) {
        return ENOMEM;
    }
    // A bare file name has an empty folder part, and open("") would fail, so it is opened as the
    // current folder.
    const char* const opened = folder.empty() ? "." : folder.c_str();
    const int fd =
        retryOnInterrupt([&] { return ::open(opened, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) {
        return errno;
    }
    // A folder opened earlier is closed only after the new one has opened, so a failure keeps the
    // old one usable.
    if (handle_ != closed) {
        ::close(static_cast<int>(handle_));
    }
    handle_ = fd;
    return 0;
}

int FolderOfFile::sync() noexcept {
    // On POSIX, open() has to have succeeded first; a sync without it is an error, not a silent
    // success.
    if (handle_ == closed) {
        return EBADF;
    }
    const int error =
        retryOnInterrupt([&] { return ::fsync(static_cast<int>(handle_)); }) == 0 ? 0 : errno;
    return error == EINVAL ? 0 : error;  // some file systems cannot sync a folder
}

int removeFile(const std::string& path) noexcept { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

#endif

void adviseLargePages(void* begin, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t page = std::uintptr_t{2} << 20;  // a large page: 2 MiB
    const auto start = reinterpret_cast<std::uintptr_t>(begin);
    // Rounds the start up and the end down, so that only large pages wholly inside the block are
    // advised. A block of 6 MiB that starts at 3 MiB gives 4 to 8 MiB; one of 1 MiB there gives 4
    // and 4, and no call is made.
    const std::uintptr_t first = (start + page - 1) & ~(page - 1);
    const std::uintptr_t last = (start + bytes) & ~(page - 1);
    if (last > first) {
        ::madvise(static_cast<char*>(begin) + (first - start), last - first, MADV_HUGEPAGE);
    }
#else
    (void)begin;
    (void)bytes;
#endif
}

void* mapPages(std::size_t bytes) noexcept {
#ifdef __linux__
    void* const block =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure with MAP_FAILED, which is not a null pointer, so it is translated for
    // callers that test for nullptr.
    return block == MAP_FAILED ? nullptr : block;
#else
    (void)bytes;
    return nullptr;
#endif
}

void* reservePages(std::size_t bytes) noexcept {
#ifdef __linux__
    void* const block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
#else
    (void)bytes;
    return nullptr;
#endif
}

void populatePages(void* begin, std::size_t bytes) noexcept {
#ifdef __linux__
    constexpr int populateWrite = 23;  // MADV_POPULATE_WRITE, Linux 5.14 on; refused before
    constexpr std::uintptr_t page = 4096;
    const auto start = reinterpret_cast<std::uintptr_t>(begin);
    const std::uintptr_t first = (start + page - 1) & ~(page - 1);
    const std::uintptr_t last = (start + bytes) & ~(page - 1);
    if (last > first) {
        ::madvise(static_cast<char*>(begin) + (first - start), last - first, populateWrite);
    }
#else
    (void)begin;
    (void)bytes;
#endif
}

void unmapPages(void* block, std::size_t bytes) noexcept {
#ifdef __linux__
    // The pages go first, then the mapping, left empty: the system changes
    // a process's map under one lock, which an unmap holds while it frees
    // the pages, so that threads unmapping at once waited for each other
    // (15 threads placing a frame's ranges spent 100 ms in all on 74 rooms
    // instead of 4 on one thread), while pages given back by madvise go
    // under a lock that they share.
    ::madvise(block, bytes, MADV_DONTNEED);
    ::munmap(block, bytes);
#else
    (void)block;
    (void)bytes;
#endif
}

void discardPages(void* begin, std::size_t bytes) noexcept {
#ifdef __linux__
    constexpr std::uintptr_t page = 4096;
    const auto start = reinterpret_cast<std::uintptr_t>(begin);
    // Rounding inwards matters here because discarded pages lose their content: a partly covered
    // page may hold bytes still in use outside the range. For a start of 100 and 10000 bytes,
    // first is 4096 and last is 8192, so one page goes back and the edges stay as they are.
    const std::uintptr_t first = (start + page - 1) & ~(page - 1);
    const std::uintptr_t last = (start + bytes) & ~(page - 1);
    if (last > first) {
        ::madvise(static_cast<char*>(begin) + (first - start), last - first, MADV_DONTNEED);
    }
#else
    (void)begin;
    (void)bytes;
#endif
}

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(other.handle_) {
    other.handle_ = closed;
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    // Without this test, moving an object onto itself would close its own file and leave it with
    // none.
    if (this != &other) {
        // The file held so far has to be closed here or its handle would leak. An error from that
        // close is dropped, so call close() first where its result counts.
        close();
        handle_ = other.handle_;
        other.handle_ = closed;
    }
    return *this;
}

}  // namespace csvio::detail
