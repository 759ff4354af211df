#pragma once
// What a read needs of its options, built once at the entry point: the
// dialect, the threads and the progress callback.

#include <string>

#include "csvio/ReadOptions.h"
#include "read/Dialect.h"
#include "read/ReadEngine.h"

namespace csvio::detail {

struct ReadContext {
    Dialect dialect;
    unsigned threads = 1;                          ///< at least 1
    const ProgressCallback* onProgress = nullptr;  ///< may be null or empty
    /// A matrix's read: its width is settled from the first record before a
    /// read on several threads or of a range (ReadPlan.h).
    bool wantsWidth = false;
};

/// The context of a read with `options`. Throws std::invalid_argument for
/// options that contradict each other.
ReadContext contextOf(const ReadOptions& options);

/// The threads that ReadOptions::threads asks for: all cores for 0.
unsigned threadsFor(unsigned asked);

/// Reads `range` of `source` (named `name` in errors) on the calling thread,
/// with progress.
ParseEnd readOnCallingThread(ByteSource& source, const std::string& name,
                             const ReadContext& context, const ParseRange& range, RowSink& sink);

}  // namespace csvio::detail
