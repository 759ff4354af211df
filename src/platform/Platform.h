#pragma once
// What only the operating system can do, behind one small interface: files
// read by byte position with the exact count that arrived before an error,
// and files written, synced to disk and swapped into place in one step.
// Platform.cpp holds a POSIX and a Windows branch; everything else in the
// module is standard C++. Errors are errno values (Windows codes mapped).

#include <cstddef>
#include <cstdint>
#include <string>

namespace csvio::detail {

/// A file opened for reading, closed when released. Move-only.
/// The error a read of a regular file gives when the file ends before the
/// size it had when it was opened: it was cut while it was read. No errno
/// value is negative.
inline constexpr int fileCutError = -1;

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
    /// 0 at the end, or -1 with `error` set to the errno value, or to
    /// fileCutError when a regular file ends before its size at the open.
    std::ptrdiff_t read(char* into, std::size_t size, int& error) noexcept;
    /// Reads up to `size` bytes at `offset`, leaving the current position
    /// alone (regular files only). Same results as read().
    std::ptrdiff_t readAt(std::uint64_t offset, char* into, std::size_t size, int& error) noexcept;

private:
    std::ptrdiff_t systemRead(char* into, std::size_t size, int& error) noexcept;
    std::ptrdiff_t systemReadAt(std::uint64_t offset, char* into, std::size_t size,
                                int& error) noexcept;
    /// `got` of a read at `offset`, or the failure of a file cut before it.
    std::ptrdiff_t unlessCut(std::uint64_t offset, std::size_t size, std::ptrdiff_t got,
                             int& error) const noexcept;

    std::intptr_t handle_;
    std::uint64_t position_ = 0;  // of read(), which is the only one to move it
    int openError_ = 0;
    bool regular_ = false;
    std::uint64_t regularSize_ = 0;
};

/// A file opened for writing, closed when released (any error then ignored).
/// Move-only.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool isOpen() const noexcept { return handle_ != -1; }
    /// Writes all `size` bytes, retrying short writes. Returns 0 or the errno value.
    int writeAll(const char* data, std::size_t size) noexcept;
    /// Sends the file's bytes and size to the disk (fsync, FlushFileBuffers).
    /// Returns 0 or the errno value.
    int sync() noexcept;
    /// Closes the file. Returns 0 or the errno value: some file systems report
    /// a failed write only here.
    int close() noexcept;

private:
    friend int openForWriting(const std::string& path, bool append, OutputFile& file,
                              std::uint64_t& bytesBefore);
    friend int createTemporaryBeside(const std::string& target, OutputFile& file,
                                     std::string& temporaryPath);
    std::intptr_t handle_ = -1;
};

/// What a path names, links followed.
enum class PathKind {
    Missing,  ///< nothing (the folder that should hold it may be missing too)
    Regular,  ///< a regular file
    Folder,
    Other,  ///< a device, a pipe, a socket
};

/// Tells what `path` names. Returns 0, or the errno value when that cannot be
/// told (a name too long, a file used as a folder, no permission).
int pathKind(const std::string& path, PathKind& kind) noexcept;

/// Puts in `end` the path that `path` leads to once the symbolic link it names
/// is followed, and the link that one names, and so on: the path of a file
/// that exists or not, never a link. A relative link leads into the link's own
/// folder. `path` itself when it names no link. Returns 0, ELOOP for a chain
/// too long to end (a loop), or the errno value of a link that cannot be read.
int followLinks(const std::string& path, std::string& end);

/// Opens `path` for writing where it is: emptied first, or appended to. A new
/// file gets the permissions 0666 less the umask. `bytesBefore` receives the
/// size of a regular file after opening (0 for others). Returns 0 or errno.
int openForWriting(const std::string& path, bool append, OutputFile& file,
                   std::uint64_t& bytesBefore);

/// Creates a new file named `.<name>.tmp-XXXXXX` (hidden, `tmp` in its name,
/// X random) in the folder of `target`, where a rename can replace the
/// target. It gets the target's permissions (and owner, where allowed) when
/// the target is a regular file, else 0666 less the umask. Returns 0 or errno.
int createTemporaryBeside(const std::string& target, OutputFile& file, std::string& temporaryPath);

/// Puts `from` in the place of `to` in one step: a reader of `to` sees either
/// the old file or the new one, never a mix. Returns 0 or errno.
int replaceFile(const std::string& from, const std::string& to) noexcept;

/// The folder that holds a file, kept open so that a rename in it can be
/// synced to disk: opened before the rename, so that a folder that cannot be
/// opened fails while the rename is still to come. Closed when released.
/// Windows needs none: its rename is written through, and both calls return 0.
class FolderOfFile {
public:
    FolderOfFile() = default;
    ~FolderOfFile();
    FolderOfFile(const FolderOfFile&) = delete;
    FolderOfFile& operator=(const FolderOfFile&) = delete;

    /// Opens the folder that holds `path`. Returns 0 or the errno value.
    int open(const std::string& path) noexcept;
    /// Sends the folder's entries to the disk, so that a rename in it survives
    /// a crash. A file system that cannot sync a folder (EINVAL) has nothing
    /// to wait for: 0. Returns 0 or the errno value.
    int sync() noexcept;

private:
    std::intptr_t handle_ = -1;
};

/// Removes the file `path`. Returns 0 or errno.
int removeFile(const std::string& path) noexcept;

/// Asks for large pages behind a big block about to be filled, so that
/// filling it costs a few page faults instead of one per 4 KiB (Linux only;
/// elsewhere, and where refused, nothing changes).
void adviseLargePages(void* begin, std::size_t bytes) noexcept;

/// A block of pages of its own, which goes back to the system as soon as it
/// is unmapped (a freed heap block may stay with the process): Linux only,
/// elsewhere nullptr. Also nullptr when refused.
void* mapPages(std::size_t bytes) noexcept;
/// The same for a block of which only a part may ever be touched: the
/// system sets no memory aside for the rest (Linux only, elsewhere and
/// where refused nullptr). Its pages go back with discardPages, the block
/// with unmapPages.
void* reservePages(std::size_t bytes) noexcept;
/// Makes the whole pages of [begin, begin + bytes) resident and writable at
/// once, where the system can (one call instead of a fault per page); does
/// nothing elsewhere, the pages then coming as they are first written.
void populatePages(void* begin, std::size_t bytes) noexcept;
void unmapPages(void* block, std::size_t bytes) noexcept;
/// Gives the whole pages of [begin, begin + bytes) of a mapPages() block back
/// to the system; they read as zeros if touched again.
void discardPages(void* begin, std::size_t bytes) noexcept;

}  // namespace csvio::detail
