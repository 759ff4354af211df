// Folder syncs and folder opens that fail, for tests: loaded with LD_PRELOAD,
// it wraps fsync so that syncing a folder fails with the errno value in
// CSVIO_FAIL_FOLDER_SYNC, and open and open64 (and their fortified forms) so
// that opening a folder (O_DIRECTORY) fails with the one in
// CSVIO_FAIL_FOLDER_OPEN. Files are left alone, and so is everything while
// the variables are unset. They are read at every call, so a test may change
// them between writes. Linux only.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

namespace {

using FsyncFunction = int (*)(int);
using OpenFunction = int (*)(const char*, int, ...);

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The errno value named by the variable, or 0 when it is unset.
int injected(const char* variable) {
    const char* value = std::getenv(variable);
    return value == nullptr ? 0 : std::atoi(value);
}

int failWith(int error) {
    errno = error;
    return -1;
}

bool isFolder(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
}

// The mode argument exists only when a file may be created.
bool takesMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

OpenFunction realOpen() {
    static const auto real = next<OpenFunction>("open");
    return real;
}

OpenFunction realOpen64() {
    static const auto real = next<OpenFunction>("open64");
    return real;
}

int openOrFail(OpenFunction real, const char* path, int flags, mode_t mode) {
    const int error = (flags & O_DIRECTORY) != 0 ? injected("CSVIO_FAIL_FOLDER_OPEN") : 0;
    return error != 0 ? failWith(error) : real(path, flags, mode);
}

mode_t modeArgument(int flags, va_list arguments) {
    return takesMode(flags) ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

extern "C" {

int fsync(int fd) {
    static const auto real = next<FsyncFunction>("fsync");
    const int error = injected("CSVIO_FAIL_FOLDER_SYNC");
    return error != 0 && isFolder(fd) ? failWith(error) : real(fd);
}

int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return openOrFail(realOpen(), path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return openOrFail(realOpen64(), path, flags, mode);
}

// The forms that _FORTIFY_SOURCE builds call when the flags take no mode.
int __open_2(const char* path, int flags) { return openOrFail(realOpen(), path, flags, 0); }

int __open64_2(const char* path, int flags) { return openOrFail(realOpen64(), path, flags, 0); }

}  // extern "C"
