#pragma once
// The frame reader's entry for a slice of an input (split reads), and its test-only
// settings (see TestingKnobs.h for the others).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "csvio/Frame.h"
#include "csvio/ReadOptions.h"
#include "read/Input.h"

namespace csvio::detail {

/// Where the records of a slice of an input start, and the columns its
/// frame has: a split read's range (Split.h) read as readFrame reads them.
struct FrameSlice {
    std::uint64_t offset = 0;        ///< the first record's first byte
    std::int64_t line = 1;           ///< its physical line
    std::vector<std::string> names;  ///< the frame's columns: the header's, or "" each
    std::int64_t widthLine = 0;      ///< without a header: the line the width comes from
};

/// The missing markers of a frame read with `options`, by the frame reader's own rule.
std::vector<std::string> frameMissingMarkers(const ReadOptions& options);

/// The records of `input` from `slice.offset` to its end as a frame of
/// `slice.names`; the header and the lines skipped are not read.
Frame readFrameSlice(RandomInput& input, const ReadOptions& options, const std::string& inputName,
                     const FrameSlice& slice);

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
