#pragma once
// Detection and a frame read in one call: the dialect found from a sample of
// the input (DetectDialect.h), then the whole input read as a Frame under it.
// An input that can be read only once (a pipe, a FIFO, /dev/stdin, a stream)
// is read once: detection samples the bytes kept in memory, and the frame is
// read from them. A regular file is sampled and then read where it lies.

#include <iosfwd>
#include <string>

#include "DetectDialect.h"
#include "Frame.h"
#include "ReadOptions.h"

namespace csvio {

struct DetectedFrame {
    /// What detection found; `dialect.options` is what the frame was read
    /// with (`base` with the detected delimiter, quote, comment and header).
    DetectedDialect dialect;
    Frame frame;
};

/// Detects the dialect of the file at `path` under `hints`, then reads it as
/// a frame with `base` and the dialect found. Throws what detectDialect and
/// readFrame throw.
DetectedFrame readFrameDetected(const std::string& path, const DialectHints& hints = {},
                                const ReadOptions& base = {});

/// The same for a stream, read to its end once.
DetectedFrame readFrameDetected(std::istream& in, const DialectHints& hints = {},
                                const ReadOptions& base = {});

}  // namespace csvio
