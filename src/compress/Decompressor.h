#pragma once
// Compressed inputs read as the text they hold. A Decoder turns the bytes of
// a gzip or zstd source into plain bytes, one call at a time; a
// DecompressingSource runs it on a thread of its own, a few blocks ahead of
// the parser, and hands the plain bytes on as any ByteSource does.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/Codec.h"
#include "engine/Input.h"

namespace csvio::detail {

/// Why a decompression stopped before the end of its input.
struct DecodeFailure {
    int systemError = 0;  ///< a read of the compressed bytes failed: its errno value
    std::string reason;   ///< else the codec's reason: corrupt or truncated data
};

class Decoder {
public:
    virtual ~Decoder() = default;
    /// Writes up to `size` plain bytes at `out` and returns their count; 0
    /// once the input ended right after a complete member or frame. Returns
    /// -1 with `failure` set when the data is corrupt or truncated or a read
    /// failed; every plain byte before the failure was returned before.
    virtual std::ptrdiff_t decode(char* out, std::size_t size, DecodeFailure& failure) = 0;
};

/// A decoder of `codec` reading from `compressed`, which must outlive it.
/// Throws std::logic_error when the build lacks the codec's library.
std::unique_ptr<Decoder> makeDecoder(Codec codec, ByteSource& compressed);

/// The size of the blocks that plain bytes are handed on in.
std::size_t decompressionBlockBytes() noexcept;

/// The size of the text of the regular file `file` in `codec` as its bytes
/// tell it, when they do: a zstd file's first frame header, a gzip file's
/// last member's trailer (modulo 2^32). 0 when unknown. A hint only: other
/// frames or members, or a corrupt file, make the text longer or shorter.
std::uint64_t textSizeHint(InputFile& file, Codec codec);

inline constexpr std::size_t defaultBlocksAhead = 4;

/// The plain bytes of a compressed source. A failure is returned as read()'s
/// -1 once every byte before it was handed on: a failed read of the
/// compressed bytes with its errno value, a corrupt or truncated input with
/// codecFailure() telling the codec's reason.
class DecompressingSource final : public ByteSource {
public:
    /// Decompresses up to `blocksAhead` blocks (of decompressionBlockBytes())
    /// ahead of the reader.
    DecompressingSource(std::unique_ptr<ByteSource> compressed, Codec codec,
                        std::size_t blocksAhead = defaultBlocksAhead);
    /// Stops the decompressing thread.
    ~DecompressingSource() override;
    DecompressingSource(const DecompressingSource&) = delete;
    DecompressingSource& operator=(const DecompressingSource&) = delete;
    DecompressingSource(DecompressingSource&&) = delete;
    DecompressingSource& operator=(DecompressingSource&&) = delete;

    std::ptrdiff_t read(char* into, std::size_t size, int& error) override;

    Codec codec() const noexcept { return codec_; }
    /// The compressed bytes behind the plain bytes read so far (to the end of
    /// the block they are in): the measure of a compressed read's progress.
    std::uint64_t compressedBytesRead() const noexcept { return compressedRead_; }
    /// After read() returned -1: the codec's reason, or empty when the read
    /// of the compressed bytes failed.
    const std::string& codecFailure() const noexcept { return failure_.reason; }

private:
    struct Block {
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
        std::uint64_t compressedEnd = 0;  // compressed bytes read once it was filled
    };
    // The compressed bytes, counted as the decoder reads them.
    class CountedSource final : public ByteSource {
    public:
        explicit CountedSource(std::unique_ptr<ByteSource> source) : source_(std::move(source)) {}
        std::ptrdiff_t read(char* into, std::size_t size, int& error) override;
        std::uint64_t count() const noexcept { return count_; }

    private:
        std::unique_ptr<ByteSource> source_;
        std::uint64_t count_ = 0;
    };

    void decompressAhead() noexcept;
    bool fill(Block& block);
    bool fillPlainBytes(Block& block);
    void nextBlock();

    CountedSource compressed_;
    std::unique_ptr<Decoder> decoder_;
    Codec codec_;
    std::size_t blockSize_;
    std::size_t blocksAhead_;

    // Shared with the decompressing thread.
    std::mutex mutex_;
    std::condition_variable filled_;
    std::condition_variable emptied_;
    std::deque<Block> ready_;
    std::vector<Block> spare_;
    bool ended_ = false;   // the thread has queued its last block
    bool failed_ = false;  // and failure_ says why it stopped early
    bool stopping_ = false;
    DecodeFailure failure_;

    // The reader's side.
    Block current_;
    std::size_t taken_ = 0;
    std::uint64_t compressedRead_ = 0;
    bool threaded_ = false;
    bool exhausted_ = false;
    std::thread thread_;
};

}  // namespace csvio::detail
