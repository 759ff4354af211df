#pragma once
// The writers' compressed output: the bytes of a table go through a
// Compressor into the file, as one gzip member or one zstd frame. An append
// adds a member or a frame after those already there, which readers of
// either format take as one stream.

#include <cstddef>
#include <memory>
#include <string>

#include "compress/Codec.h"
#include "csvio/WriteOptions.h"
#include "platform/Platform.h"

namespace csvio::detail {

class Compressor {
public:
    virtual ~Compressor() = default;
    /// Compresses the bytes and writes what comes out. Returns 0 or the
    /// errno value of the failed write (ENOMEM when the codec runs out of
    /// memory).
    virtual int write(const char* data, std::size_t size) = 0;
    /// Ends the member or frame and writes its last bytes. Returns 0 or errno.
    virtual int finish() = 0;
};

/// The codec to write `path` with: `compression`, or the name's for ByName.
Codec codecToWrite(const std::string& path, Compression compression) noexcept;

/// A compressor writing into `file`, which must outlive it; nullptr for
/// Codec::None. Throws std::invalid_argument when the build lacks the
/// codec's library.
std::unique_ptr<Compressor> makeCompressor(Codec codec, OutputFile& file);

}  // namespace csvio::detail
