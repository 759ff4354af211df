#pragma once
// The input of a command, read once. A path to a regular file is read where
// it is, as often as the command needs (detection, then the read). `-`
// (standard input), a pipe, a FIFO or a device gives its bytes only once:
// they are taken as they come, kept in memory, or in a temporary file once
// large or compressed, and detection and the read both see all of them. A
// command that goes through the records once (head, select, convert) takes
// such an input as a stream instead: detection looks at its first bytes,
// kept, and the records are read from them and then from the rest as it
// comes, so that `head` of an endless pipe ends.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "csvio/DetectDialect.h"
#include "csvio/Frame.h"
#include "csvio/ReadError.h"
#include "csvio/ReadOptions.h"
#include "csvio/TableReader.h"

namespace csvio::cli {

class Input {
public:
    enum class Use {
        Whole,   ///< detection, frames, and records as often as asked
        Stream,  ///< detection, then forEachRecord once
    };

    /// `operand` as given on the command line; "-" is standard input. Throws
    /// ReadError when an input read as it comes cannot be read.
    explicit Input(const std::string& operand, Use use = Use::Whole);
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    /// The name errors and findings give: the operand, "standard input" for `-`.
    const std::string& name() const noexcept { return name_; }

    // The library's calls on these bytes; a ReadError names name().
    /// Detection; with `skipLines`, on what follows those lines (detection
    /// itself knows no lines to skip), from the input's first bytes.
    DetectedDialect detect(const DialectHints& hints, std::uint64_t skipLines = 0) const;
    Frame readFrame(const ReadOptions& options) const;
    void forEachRecord(const ReadOptions& options, const RecordCallback& onRecord) const;

private:
    void take(std::FILE* stream, Use use);
    /// Closes what is open and removes the temporary file.
    void release() noexcept;
    void takeAll(std::FILE* stream);
    bool takeSample(std::FILE* stream);
    void keep(std::string_view bytes);
    void moveToTemporary();
    [[noreturn]] void rethrowNamed(const ReadError& error) const;
    /// The input's first bytes, up to `bytes`, where the command can read
    /// them as text: false for a compressed file.
    bool firstBytes(std::size_t bytes, std::string& into) const;

    std::string name_;
    std::string path_;       ///< what the library reads; empty: text_
    std::string text_;       ///< the bytes kept in memory
    std::string temporary_;  ///< a temporary file holding them, removed at the end
    std::FILE* spool_ = nullptr;
    /// Under Use::Stream, the rest of the input after text_; nullptr: none.
    std::FILE* rest_ = nullptr;
    bool ownsRest_ = false;
    mutable bool streamed_ = false;
};

}  // namespace csvio::cli
