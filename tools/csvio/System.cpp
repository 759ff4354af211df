/*
 * Asks the platform whether descriptor 2 is a terminal, and for a new temporary file whose name
 * reaches the caller only on success.
 */
#include "System.h"

#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#else
#include <stdlib.h>
#include <unistd.h>
#endif

namespace csvio::cli {

bool standardErrorIsTerminal() noexcept {
#if defined(_WIN32)
    return _isatty(2) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

std::FILE* createPrivateTemporary(std::string& path) {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    std::string name = (error ? std::filesystem::path("/tmp") : folder) / "csvio-input-XXXXXX";
#if defined(_WIN32)
    // The size counts the terminating null.
    if (_mktemp_s(name.data(), name.size() + 1) != 0) {
        return nullptr;
    }
    // The x makes fopen fail if the name has been taken since it was picked.
    std::FILE* file = std::fopen(name.c_str(), "wbx");
#else
    // mkstemp: created exclusively, mode 0600, so that other users cannot read the input.
    const int descriptor = mkstemp(name.data());
    if (descriptor < 0) {
        return nullptr;
    }
    std::FILE* file = fdopen(descriptor, "wb");
    // mkstemp has already made the file, so a failed fdopen must close the descriptor and delete
    // the file.
    if (file == nullptr) {
        close(descriptor);
        std::remove(name.c_str());
    }
#endif
    if (file != nullptr) {
        path = name;
    }
    return file;
}

}  // namespace csvio::cli
