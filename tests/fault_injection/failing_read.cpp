// A read failure at a chosen byte of one file, for tests: loaded with
// LD_PRELOAD, it wraps read, pread, pread64 and readv (and their fortified
// forms) so that reads of the file named by CSVIO_FAIL_PATH deliver the bytes
// before offset CSVIO_FAIL_AT and then fail with EIO, as a bad sector does: a
// request that spans the offset returns the bytes before it, the next one
// fails. Reads at or past the end of the file still return 0. With
// CSVIO_END_AT instead of CSVIO_FAIL_AT, the file ends at that offset, as one
// cut there after it was opened does: reads from it on return 0. With
// CSVIO_FAIL_FROM_CALL=N, the Nth read call of the file and every one after
// it fail, wherever they read, as on a device that went away; with
// CSVIO_FAIL_AFTER_BYTES=N, reads fail once N bytes were read in all (the
// call that reaches N gets the bytes up to it), counted across calls and
// threads. csvio_failing_read_restart() starts those counts again, and
// csvio_failing_read_first_failure() tells the offset of the first call that
// failed since (-1: none), csvio_failing_read_calls() how many calls came.
// With CSVIO_GROW_FROM=FILE instead, the file grows: the first read call of
// it (since the start or csvio_failing_read_restart()) first appends FILE's
// bytes to it, as a writer that appends to it right after it was opened
// does, and every read then goes through unchanged. The file is
// recognised by its device and inode, so any path to it, and every descriptor
// open on it, fails alike. Both variables are read at every call, so a test
// may change them between reads. Linux only.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

namespace {

using ReadFunction = ssize_t (*)(int, void*, size_t);
using PreadFunction = ssize_t (*)(int, void*, size_t, off_t);
using Pread64Function = ssize_t (*)(int, void*, size_t, off64_t);
using ReadvFunction = ssize_t (*)(int, const iovec*, int);

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

std::atomic<long long> calls{0};
std::atomic<long long> bytesRead{0};
std::atomic<long long> firstFailure{-1};
std::atomic<bool> grown{false};

long long failedCall(long long offset) {
    long long none = -1;
    firstFailure.compare_exchange_strong(none, offset);
    return -1;
}

// The counted modes: -1 once the calls or the bytes run out.
long long allowedByCount(long long offset, size_t count, const char* fromCall,
                         const char* afterBytes) {
    const long long call = ++calls;
    if (fromCall != nullptr) {
        return call >= std::strtoll(fromCall, nullptr, 10) ? failedCall(offset)
                                                           : static_cast<long long>(count);
    }
    const long long budget = std::strtoll(afterBytes, nullptr, 10);
    const long long before = bytesRead.fetch_add(static_cast<long long>(count));
    if (before >= budget) {
        return failedCall(offset);
    }
    return before + static_cast<long long>(count) <= budget ? static_cast<long long>(count)
                                                            : budget - before;
}

// The bytes of the file `from` appended to the file `path`, once since the
// last restart.
void growOnce(const char* path, const char* from) {
    if (grown.exchange(true)) {
        return;
    }
    static const auto realRead = next<ReadFunction>("read");
    const int in = open(from, O_RDONLY);
    const int out = open(path, O_WRONLY | O_APPEND);
    char block[4096];
    for (ssize_t got = 0; in >= 0 && out >= 0 && (got = realRead(in, block, sizeof block)) > 0;) {
        for (ssize_t put = 0; put < got;) {
            const ssize_t now = write(out, block + put, static_cast<size_t>(got - put));
            if (now <= 0) {
                break;
            }
            put += now;
        }
    }
    if (in >= 0) {
        close(in);
    }
    if (out >= 0) {
        close(out);
    }
}

// How many bytes a read of `count` at `offset` of `fd` may deliver: `count`
// when the file is not the chosen one, -1 when the read must fail, 0 past a
// cut.
long long allowed(int fd, long long offset, size_t count) {
    const char* path = std::getenv("CSVIO_FAIL_PATH");
    const char* at = std::getenv("CSVIO_FAIL_AT");
    const char* end = std::getenv("CSVIO_END_AT");
    const char* fromCall = std::getenv("CSVIO_FAIL_FROM_CALL");
    const char* afterBytes = std::getenv("CSVIO_FAIL_AFTER_BYTES");
    const char* growFrom = std::getenv("CSVIO_GROW_FROM");
    const bool counted = fromCall != nullptr || afterBytes != nullptr;
    if (path == nullptr || (at == nullptr && end == nullptr && !counted && growFrom == nullptr) ||
        count == 0) {
        return static_cast<long long>(count);
    }
    struct stat chosen {};
    struct stat opened {};
    if (stat(path, &chosen) != 0 || fstat(fd, &opened) != 0 || chosen.st_dev != opened.st_dev ||
        chosen.st_ino != opened.st_ino || offset < 0) {
        return static_cast<long long>(count);
    }
    if (growFrom != nullptr) {
        growOnce(path, growFrom);
        return static_cast<long long>(count);
    }
    if (counted) {
        return allowedByCount(offset, count, fromCall, afterBytes);
    }
    if (end != nullptr) {
        const long long endAt = std::strtoll(end, nullptr, 10);
        const long long before = offset < endAt ? endAt - offset : 0;
        return before < static_cast<long long>(count) ? before : static_cast<long long>(count);
    }
    const long long failFrom = std::strtoll(at, nullptr, 10);
    if (offset >= static_cast<long long>(opened.st_size)) {
        return static_cast<long long>(count);  // the end of the file reads as the end
    }
    if (offset >= failFrom) {
        return -1;
    }
    const long long before = failFrom - offset;
    return before < static_cast<long long>(count) ? before : static_cast<long long>(count);
}

long long position(int fd) { return static_cast<long long>(lseek(fd, 0, SEEK_CUR)); }

ssize_t failed() {
    errno = EIO;
    return -1;
}

}  // namespace

extern "C" {

void csvio_failing_read_restart() {
    calls = 0;
    bytesRead = 0;
    firstFailure = -1;
    grown = false;
}

long long csvio_failing_read_first_failure() { return firstFailure.load(); }

long long csvio_failing_read_calls() { return calls.load(); }

ssize_t read(int fd, void* buffer, size_t count) {
    static const auto real = next<ReadFunction>("read");
    const long long limit = allowed(fd, position(fd), count);
    return limit < 0 ? failed() : real(fd, buffer, static_cast<size_t>(limit));
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    static const auto real = next<PreadFunction>("pread");
    const long long limit = allowed(fd, static_cast<long long>(offset), count);
    return limit < 0 ? failed() : real(fd, buffer, static_cast<size_t>(limit), offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
    static const auto real = next<Pread64Function>("pread64");
    const long long limit = allowed(fd, static_cast<long long>(offset), count);
    return limit < 0 ? failed() : real(fd, buffer, static_cast<size_t>(limit), offset);
}

ssize_t readv(int fd, const iovec* vectors, int vectorCount) {
    static const auto real = next<ReadvFunction>("readv");
    size_t count = 0;
    for (int i = 0; i < vectorCount; ++i) {
        count += vectors[i].iov_len;
    }
    const long long limit = allowed(fd, position(fd), count);
    if (limit < 0) {
        return failed();
    }
    if (static_cast<size_t>(limit) == count) {
        return real(fd, vectors, vectorCount);
    }
    // The first vectors up to the limit, the last of them shortened.
    iovec shortened[64];
    int used = 0;
    size_t left = static_cast<size_t>(limit);
    for (int i = 0; i < vectorCount && left > 0 && used < 64; ++i, ++used) {
        shortened[used] = vectors[i];
        if (shortened[used].iov_len > left) {
            shortened[used].iov_len = left;
        }
        left -= shortened[used].iov_len;
    }
    return real(fd, shortened, used);
}

// The forms that _FORTIFY_SOURCE builds call.
ssize_t __read_chk(int fd, void* buffer, size_t count, size_t) { return read(fd, buffer, count); }

ssize_t __pread_chk(int fd, void* buffer, size_t count, off_t offset, size_t) {
    return pread(fd, buffer, count, offset);
}

ssize_t __pread64_chk(int fd, void* buffer, size_t count, off64_t offset, size_t) {
    return pread64(fd, buffer, count, offset);
}

}  // extern "C"
