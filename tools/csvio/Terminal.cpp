/*
 * Asks the C runtime whether descriptor 2 is a terminal, through the platform's own call.
 */
#include "Terminal.h"

#if defined(_WIN32)
#include <io.h>
#else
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

}  // namespace csvio::cli
