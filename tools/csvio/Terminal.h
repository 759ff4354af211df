#pragma once
// The one thing the command asks of the operating system itself.

namespace csvio::cli {

/// Whether the standard error stream is a terminal (not a pipe or a file).
bool standardErrorIsTerminal() noexcept;

}  // namespace csvio::cli
