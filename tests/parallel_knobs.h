#pragma once
// The parallel reader's test-only settings, each set for as long as its guard
// lives and restored when it goes.

#include <cstddef>

#include "TestingKnobs.h"

namespace csvio_test {

/// The size of the byte ranges the input is cut into.
class ChunkBytes {
public:
    explicit ChunkBytes(std::size_t bytes) { csvio::detail::setChunkBytesForTesting(bytes); }
    ~ChunkBytes() { csvio::detail::setChunkBytesForTesting(0); }
    ChunkBytes(const ChunkBytes&) = delete;
    ChunkBytes& operator=(const ChunkBytes&) = delete;
};

/// The reports a range may hold on its thread.
class ReportBytes {
public:
    explicit ReportBytes(std::size_t bytes) { csvio::detail::setReportBytesForTesting(bytes); }
    ~ReportBytes() { csvio::detail::setReportBytesForTesting(0); }
    ReportBytes(const ReportBytes&) = delete;
    ReportBytes& operator=(const ReportBytes&) = delete;
};

}  // namespace csvio_test
