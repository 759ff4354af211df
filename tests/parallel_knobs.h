#pragma once
// The parallel reader's and writer's test-only settings, each set for as long as its guard
// lives and restored when it goes.

#include <cstddef>
#include <cstdint>

#include "TestingKnobs.h"
#include "frame/FrameReader.h"

namespace csvio_test {

/// The size of the byte ranges the input is cut into.
class ChunkBytes {
public:
    explicit ChunkBytes(std::size_t bytes) { csvio::detail::setChunkBytesForTesting(bytes); }
    ~ChunkBytes() { csvio::detail::setChunkBytesForTesting(0); }
    ChunkBytes(const ChunkBytes&) = delete;
    ChunkBytes& operator=(const ChunkBytes&) = delete;
};

/// The size of the byte ranges a frame read cuts its input into.
class FrameRangeBytes {
public:
    explicit FrameRangeBytes(std::size_t bytes) {
        csvio::detail::setFrameRangeBytesForTesting(bytes);
    }
    ~FrameRangeBytes() { csvio::detail::setFrameRangeBytesForTesting(0); }
    FrameRangeBytes(const FrameRangeBytes&) = delete;
    FrameRangeBytes& operator=(const FrameRangeBytes&) = delete;
};

/// The reports a range may hold on its thread.
class ReportBytes {
public:
    explicit ReportBytes(std::size_t bytes) { csvio::detail::setReportBytesForTesting(bytes); }
    ~ReportBytes() { csvio::detail::setReportBytesForTesting(0); }
    ReportBytes(const ReportBytes&) = delete;
    ReportBytes& operator=(const ReportBytes&) = delete;
};

/// The size of the blocks a parallel write formats.
class BlockBytes {
public:
    explicit BlockBytes(std::size_t bytes) { csvio::detail::setBlockBytesForTesting(bytes); }
    ~BlockBytes() { csvio::detail::setBlockBytesForTesting(0); }
    BlockBytes(const BlockBytes&) = delete;
    BlockBytes& operator=(const BlockBytes&) = delete;
};

/// The threads that may start before the system refuses more.
class ThreadStarts {
public:
    explicit ThreadStarts(int starts) { csvio::detail::setThreadStartsForTesting(starts); }
    ~ThreadStarts() { csvio::detail::setThreadStartsForTesting(-1); }
    ThreadStarts(const ThreadStarts&) = delete;
    ThreadStarts& operator=(const ThreadStarts&) = delete;
};

/// The blocks that compressed files are read and decompressed in.
class DecompressionBlockBytes {
public:
    explicit DecompressionBlockBytes(std::size_t bytes) {
        csvio::detail::setDecompressionBlockBytesForTesting(bytes);
    }
    ~DecompressionBlockBytes() { csvio::detail::setDecompressionBlockBytesForTesting(0); }
    DecompressionBlockBytes(const DecompressionBlockBytes&) = delete;
    DecompressionBlockBytes& operator=(const DecompressionBlockBytes&) = delete;
};

class WholeGzipLimit {
public:
    explicit WholeGzipLimit(std::uint64_t bytes) {
        csvio::detail::setWholeGzipLimitForTesting(bytes);
    }
    ~WholeGzipLimit() { csvio::detail::setWholeGzipLimitForTesting(0); }
    WholeGzipLimit(const WholeGzipLimit&) = delete;
    WholeGzipLimit& operator=(const WholeGzipLimit&) = delete;
};

}  // namespace csvio_test
