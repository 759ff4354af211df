#pragma once
// What a read of a file or a text settles before its records are parsed:
// names selected in `columns` found in the header, so that every range of a
// parallel read knows its columns; and a matrix's width, so that its block
// can be placed at once. Both come from the input's first record, read from
// the input the read itself has opened: a pipe gives its bytes once. A read
// on the calling thread from the start needs neither: the engine settles
// both at the first record.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "read/Input.h"
#include "read/ReadContext.h"
#include "read/RowSink.h"

namespace csvio::detail {

struct ReadPlan {
    ReadContext context;  ///< on one thread when the first record could not be read first
    /// A matrix's width (the first record's cells, or the columns selected)
    /// and the line it comes from; 0 when not known before the read.
    std::size_t width = 0;
    std::int64_t widthLine = 0;
    /// Why the first record could not be read, when it could not; the read
    /// itself then meets the failure in its place.
    std::exception_ptr failure;
};

/// `context` with what a read of `input` on several threads, or of a range
/// of it, must know before its records, from the input's first record: the
/// names selected in `columns` found in its header and, for a matrix
/// (`context.wantsWidth`), its width, given to `sink` when it has none. When
/// that record cannot be read, the context reads on one thread, which meets
/// the failure where it lies. Throws ReadError for a name the header lacks.
ReadContext settledFromFirstRecord(RandomInput& input, const ReadContext& context, RowSink& sink);

/// The plan of a read of a text in memory.
ReadPlan planTextRead(std::string_view text, const ReadContext& context, bool wantWidth);

}  // namespace csvio::detail
