#pragma once
// The parallel driver: an input cut into byte ranges at line starts, parsed
// on several threads and joined in file order.
//
// A parallel read makes two passes. The first plans the ranges with the
// record layer's quote scan (RangePlan.h). The second parses the ranges, each
// from its state, into rows and reports of its own, and the calling thread
// joins them in order (OrderedWindow.h).

#include <cstdint>

#include "read/Input.h"
#include "read/ReadContext.h"
#include "read/ReadEngine.h"

namespace csvio::detail {

/// Whether `length` bytes are worth more than the calling thread.
bool worthThreads(std::uint64_t length);

/// Reads [whole.startOffset, whole.stopOffset) of `input` on
/// context.threads threads; `whole` starts at a line start. Throws ReadError.
ParseEnd readInParallel(RandomInput& input, const ReadContext& context, const ParseRange& whole,
                        RowSink& sink);

}  // namespace csvio::detail
