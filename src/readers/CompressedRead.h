#pragma once
// The drivers of compressed inputs: a gzip or zstd file (recognised by its
// first bytes, Input.h) read as the text it holds. The text is decompressed
// on a thread of its own (Decompressor.h), a few blocks ahead of the parse.
// On one thread the engine reads it as it comes; on several, it goes to the
// parallel driver in batches cut at line starts, each decompressed while the
// one before is parsed. A gzip file read into a table may instead be
// decompressed whole (WholeGzip.h). Line numbers and byte offsets, in
// reports and errors, are those of the text; progress counts the compressed
// file's bytes, whose total is known.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/Codec.h"
#include "engine/Input.h"
#include "engine/ReadContext.h"
#include "engine/RowSink.h"

namespace csvio::detail {

/// Reads the text of `compressed`, the bytes of the file at `path` from its
/// start, as readFile() reads a plain file. `file` is that file. Throws
/// ReadError: Kind::Open when the build lacks the codec's library, Kind::Read
/// for corrupt or truncated data, naming the codec's reason.
void readCompressed(InputFile& file, std::unique_ptr<ByteSource> compressed, Codec codec,
                    const std::string& path, const ReadContext& context, RowSink& sink);

/// Reads the records that start in [begin, end) of the text of `compressed`
/// as readFileRange() does, offsets of the text: it is decompressed from its
/// start up to the end of the range's last record.
void readCompressedRange(InputFile& file, std::unique_ptr<ByteSource> compressed, Codec codec,
                         const std::string& path, std::uint64_t begin, std::uint64_t end,
                         const ReadContext& context, RowSink& sink);

/// Calls `read` with the text of `compressed` as a source. A failed read that
/// `read` meets leaves as the codec's ReadError when the codec failed there.
void readCompressedText(std::unique_ptr<ByteSource> compressed, Codec codec,
                        const std::string& path, const std::function<void(ByteSource&)>& read);

}  // namespace csvio::detail
