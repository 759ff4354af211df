#pragma once
// How a table is written: its delimiter, its quoting, its header, whether it
// replaces the target in one step, and its compression. The rules they select
// are described in TableWriter.h.

#include <string>
#include <vector>

namespace csvio {

/// Whether the file is compressed.
enum class Compression {
    ByName,  ///< gzip for a target ending in `.gz`, zstd for `.zst`, else none
    None,
    Gzip,  ///< one gzip member (RFC 1952), zlib's default level
    Zstd,  ///< one zstd frame, libzstd's default level
};

/// Which fields are put between quotes.
enum class Quoting {
    Minimal,  ///< those that need it to be split back (RFC 4180), see TableWriter.h
    All,      ///< every field, numbers included
    None,     ///< none: a field holding the delimiter or a line break cannot be split back
};

struct WriteOptions {
    /// Between neighbouring fields: one byte or more, no quote, CR or LF.
    std::string delimiter = ",";
    Quoting quoting = Quoting::Minimal;
    /// The column names, written as the first record when not empty.
    std::vector<std::string> header;
    /// Replace the target in one step once everything is on disk (see TableWriter.h).
    bool atomic = true;
    /// Append to the file instead of replacing it; never atomic.
    bool append = false;
    /// Compressed output (see TableWriter.h); by the target's name unless forced.
    Compression compression = Compression::ByName;
    /// Threads that format the rows of writeTable, in blocks written in order:
    /// 1 formats on the calling thread, 0 takes as many as
    /// std::thread::hardware_concurrency(). The bytes never depend on it.
    /// TableWriter always formats on the calling thread.
    unsigned threads = 1;
};

}  // namespace csvio
