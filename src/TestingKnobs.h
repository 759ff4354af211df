#pragma once
// Settings that only the tests and fuzzers change, to make small inputs take
// the paths of large ones. None is thread-safe: set them before a read or a
// write starts. The tests set them through the guards of tests/parallel_knobs.h.

#include <cstddef>
#include <cstdint>

namespace csvio::detail {

/// Test-only: cut every input into ranges of about `bytes` bytes, however
/// small, whenever more than one thread is asked for. 0 restores the default.
/// Not thread-safe: set it before a read starts.
void setChunkBytesForTesting(std::size_t bytes);

/// Test-only: the bytes of reports a range may hold on its thread before it
/// is parsed again on the calling thread, its reports going out at once.
/// 0 restores the default (4 MiB). Not thread-safe either.
void setReportBytesForTesting(std::size_t bytes);

/// Test-only: cut every table written into blocks of about `bytes` bytes,
/// however small, so that a few rows take several blocks and threads. 0
/// restores the default.
void setBlockBytesForTesting(std::size_t bytes);

/// Test-only: let the next `starts` threads of the parallel reader and writer
/// start, and refuse every later one as a system out of threads does
/// (std::system_error). A negative count lifts the limit.
void setThreadStartsForTesting(int starts);

/// Test-only: decompress in blocks of `bytes` bytes, compressed and plain,
/// so that a small file crosses block bounds everywhere. 0 restores the
/// defaults.
void setDecompressionBlockBytesForTesting(std::size_t bytes);

/// Test-only: decompress gzip files whole (with libdeflate, where built in)
/// only when their text is at most `bytes`, so that a small file takes the
/// path of a large one. 0 restores the default (1 GiB).
void setWholeGzipLimitForTesting(std::uint64_t bytes);

/// Test-only: the bytes that the planners of parallel reads have looked
/// through for a line feed (to cut ranges and batches at line starts) since
/// the last call, which resets the count. A long record is looked through
/// about once, however many ranges it spans.
std::uint64_t takeLineFeedSearchBytesForTesting();

}  // namespace csvio::detail
