#pragma once
// The frame reader's test-only settings (see TestingKnobs.h for the others).

#include <cstddef>
#include <string>
#include <string_view>

#include "csvio/Frame.h"
#include "csvio/ReadOptions.h"

namespace csvio::detail {

/// Test-only: cut every input of a frame read into ranges of about `bytes`
/// bytes, however small, whenever more than one thread is asked for. 0
/// restores the default. Not thread-safe: set it before a read starts.
void setFrameRangeBytesForTesting(std::size_t bytes);

/// Test-only: the rows that each range of a read in several ranges is given
/// room for in the 8-byte columns, against the records that the quote scan
/// counts in it: 0 as counted, above 0 more (the join then moves rows down),
/// below 0 fewer (the join then copies every range's values). Not
/// thread-safe: set it before a read starts.
void setFrameRowRoomForTesting(int skew);

/// parseFrame() for a text that came from the input `name`, which errors
/// give instead of "<text>".
Frame parseFrameNamed(std::string_view text, const ReadOptions& options, const std::string& name);

}  // namespace csvio::detail
