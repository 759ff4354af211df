#pragma once
// The frame reader's test-only setting (see TestingKnobs.h for the others).

#include <cstddef>

namespace csvio::detail {

/// Test-only: cut every input of a frame read into ranges of about `bytes`
/// bytes, however small, whenever more than one thread is asked for. 0
/// restores the default. Not thread-safe: set it before a read starts.
void setFrameRangeBytesForTesting(std::size_t bytes);

}  // namespace csvio::detail
