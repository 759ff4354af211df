#pragma once
// What the command asks of the operating system itself.

#include <cstdio>
#include <string>

namespace csvio::cli {

/// Whether the standard error stream is a terminal (not a pipe or a file).
bool standardErrorIsTerminal() noexcept;

/// Creates a new file that only this user can read, in the temporary folder,
/// open for writing in binary; sets `path` to its name. nullptr (errno set)
/// when it cannot.
std::FILE* createPrivateTemporary(std::string& path);

}  // namespace csvio::cli
