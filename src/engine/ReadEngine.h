#pragma once
// The reading engine shared by parse2DCsvFile and the csvio readers.
//
// How a byte travels:
//   ByteSource (file, stream, byte range of a file or a text; Input.h)
//     -> a block buffer that keeps the unfinished record at its front
//     -> the record layer: BOM, comment and empty lines, delimiters, quotes,
//        line ends (ReadEngine.cpp)
//     -> the cell rule: cells to numbers (NumberParser.h)
//     -> a RowSink: rows into a table, or to a callback (RowSink.h)
// The drivers (Drivers.cpp) take each input there; the parallel driver
// (ParallelReader.cpp) runs the same engine on byte ranges that start at line starts, after the
// record layer's quote scan (RecordScanner.h) has told each range whether it starts inside a quote.

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "csvio/ReadOptions.h"
#include "engine/Dialect.h"
#include "engine/Input.h"
#include "engine/NumberParser.h"
#include "engine/RecordScanner.h"
#include "engine/RowSink.h"

namespace csvio::detail {

/// Where a parse starts and stops within its source.
struct ParseRange {
    std::uint64_t startOffset = 0;  ///< offset of the source's first byte in the input
    /// Records that start at or after this offset are left to the next range.
    std::uint64_t stopOffset = std::numeric_limits<std::uint64_t>::max();
    /// The record layer's state at the first byte: LineStart, or a state
    /// inside a record or comment that started in the range before.
    ScanState start = ScanState::LineStart;
    std::int64_t firstLine = 1;    ///< physical line of the first byte
    bool headerFirst = false;      ///< the first record gives the column names
    std::uint64_t sizeHint = 0;    ///< bytes the source is expected to give; 0 when unknown
    std::uint64_t bytesTotal = 0;  ///< for progress reports; 0 when unknown
    /// The most bytes the parse reads at once (a longer record still gets
    /// room for itself); 0: the engine's own choice.
    std::size_t bufferBytes = 0;
};

/// What ReadOptions::onProgress calls.
using ProgressCallback = std::function<void(std::uint64_t bytesRead, std::uint64_t bytesTotal)>;

/// Progress of a read, reported a few times per second at most.
class ProgressReporter {
public:
    /// `onProgress` may be null or empty: then nothing is reported.
    explicit ProgressReporter(const ProgressCallback* onProgress) : onProgress_(onProgress) {}
    void update(std::uint64_t bytesRead, std::uint64_t bytesTotal);
    /// The last call, once the read is complete.
    void finish();

private:
    bool wanted() const { return onProgress_ != nullptr && *onProgress_; }

    const ProgressCallback* onProgress_;
    std::uint64_t bytesRead_ = 0;
    std::uint64_t bytesTotal_ = 0;
    std::int64_t lastCall_ = -1;  // steady-clock milliseconds
    std::int64_t start_ = -1;
};

/// What a parse returns when it did not fail.
enum class ParseEnd { Finished, Stopped };

/// Parses the records of `source` as `dialect` says and hands them to `sink`.
/// `inputName` goes into errors. Throws ReadError.
ParseEnd parseRecords(ByteSource& source, const Dialect& dialect, const NumberContext& numbers,
                      const ParseRange& range, RowSink& sink, const std::string& inputName,
                      ProgressReporter* progress);

}  // namespace csvio::detail
