// Detection, then the frame read under what it found: a regular file twice
// where it lies, any other input once, kept in memory for both.
#include "csvio/ReadDetected.h"

#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "engine/Input.h"
#include "engine/ReadErrors.h"
#include "readers/CompressedRead.h"
#include "readers/FrameReader.h"

namespace csvio {

namespace {

const std::string streamName = "<stream>";

// Detection over a text in memory, then its frame; `rereadable` tells
// whether the input it came from could have been read again.
DetectedFrame detectAndRead(std::string_view text, const std::string& name,
                            const DialectHints& hints, const ReadOptions& base, bool rereadable) {
    DetectedFrame result;
    result.dialect = parseDialect(text, hints);
    result.dialect.rereadable = rereadable;
    result.dialect.options = detectedOptions(result.dialect, base);
    result.frame = detail::parseFrameNamed(text, result.dialect.options, name);
    return result;
}

}  // namespace

DetectedFrame readFrameDetected(const std::string& path, const DialectHints& hints,
                                const ReadOptions& base) {
    detail::LoadedText text;
    {
        detail::OpenedInput opened(path);
        if (!opened.file().isRegularFile()) {
            // Read once, as it comes: detection and the frame both take it
            // from memory.
            if (opened.codec() == detail::Codec::None) {
                text.appendFrom(*opened.takeSource(), path);
            } else {
                detail::readCompressedText(
                    opened.takeSource(), opened.codec(), path,
                    [&](detail::ByteSource& plain) { text.appendFrom(plain, path); });
            }
            return detectAndRead(text.text(), path, hints, base, false);
        }
    }
    DetectedFrame result;
    result.dialect = detectDialect(path, hints);
    result.dialect.options = detectedOptions(result.dialect, base);
    result.frame = readFrame(path, result.dialect.options);
    return result;
}

DetectedFrame readFrameDetected(std::istream& in, const DialectHints& hints,
                                const ReadOptions& base) {
    if (in.fail()) {
        throw detail::readFailure(streamName, 1, 0);
    }
    detail::LoadedText text;
    detail::StreamSource source(in);
    text.appendFrom(source, streamName);
    return detectAndRead(text.text(), streamName, hints, base, false);
}

}  // namespace csvio
