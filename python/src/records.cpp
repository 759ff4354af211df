// Record boundaries for pycsvio.iter_csv: a scan of the record layer's grammar (quoted cells
// with line breaks inside, comment lines) that finds where the n-th record after a point ends,
// so that a file is read batch by batch in memory bounded by a batch. Empty lines count as
// records here, so a batch holds at most the records asked for.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <string>

#include "bindings.h"
#include "compress/Decompressor.h"
#include "csvio/ReadError.h"
#include "engine/Codec.h"
#include "engine/Input.h"
#include "platform/Platform.h"

namespace py = pybind11;

namespace pycsvio {

namespace {

enum State : int { LineStart, CellStart, Unquoted, Quoted, QuotedMaybeEnd, Comment };

struct Grammar {
    char delimiter;
    char quote;
    char comment;
    bool whitespace;
    bool separates(char byte) const {
        return whitespace ? (byte == ' ' || byte == '\t') : byte == delimiter;
    }
};

// Scans `text` from `state`, stopping after `wanted` record ends: (offset after the last
// record end found, or -1, the record ends found, the state at the stop).
py::tuple scanRecords(const py::bytes& chunk, const std::string& delimiter,
                      const std::string& quote, const std::string& comment, bool whitespace,
                      std::int64_t wanted, int startState) {
    const std::string_view text = chunk;
    const Grammar grammar{delimiter.empty() ? ',' : delimiter[0], quote.empty() ? '\0' : quote[0],
                          comment.empty() ? '\0' : comment[0], whitespace};
    auto state = static_cast<State>(startState);
    std::int64_t found = 0;
    std::int64_t lastEnd = -1;
    for (std::size_t i = 0; i < text.size() && found < wanted; ++i) {
        const char byte = text[i];
        if (state == LineStart) {
            if (grammar.comment != '\0' && byte == grammar.comment) {
                state = Comment;
                continue;
            }
            state = CellStart;
        }
        bool recordEnd = false;
        switch (state) {
            case Comment:
                if (byte == '\n') {
                    state = LineStart;
                }
                break;
            case CellStart:
                if (grammar.quote != '\0' && byte == grammar.quote) {
                    state = Quoted;
                } else if (byte == '\n') {
                    recordEnd = true;
                } else if (!grammar.separates(byte)) {
                    state = Unquoted;
                }
                break;
            case Unquoted:
                if (byte == '\n') {
                    recordEnd = true;
                } else if (grammar.separates(byte)) {
                    state = CellStart;
                }
                break;
            case Quoted:
                if (byte == grammar.quote) {
                    state = QuotedMaybeEnd;
                }
                break;
            case QuotedMaybeEnd:
                if (byte == grammar.quote) {
                    state = Quoted;
                } else if (byte == '\n') {
                    recordEnd = true;
                } else if (grammar.separates(byte)) {
                    state = CellStart;
                } else {
                    state = Unquoted;
                }
                break;
            case LineStart: break;
        }
        if (recordEnd) {
            state = LineStart;
            ++found;
            lastEnd = static_cast<std::int64_t>(i + 1);
        }
    }
    return py::make_tuple(lastEnd, found, static_cast<int>(state));
}

// A file's text from its start, decompressed when its first bytes tell gzip or zstd, opened and
// read in blocks with the GIL released.
class TextFile {
public:
    explicit TextFile(const std::string& path) : path_(path), file_(path) {
        if (!file_.isOpen()) {
            throw csvio::ReadError(csvio::ReadError::Kind::Open, path, 0, std::nullopt,
                                   "cannot open", file_.openError());
        }
        csvio::detail::Codec codec = csvio::detail::Codec::None;
        source_ = csvio::detail::sourceFromStart(file_, codec);
        if (codec != csvio::detail::Codec::None) {
            if (!csvio::detail::codecBuiltIn(codec)) {
                throw csvio::ReadError(csvio::ReadError::Kind::Open, path, 0, std::nullopt,
                                       std::string("this build cannot read ") +
                                           csvio::detail::codecName(codec) + " files");
            }
            auto decompressing =
                std::make_unique<csvio::detail::DecompressingSource>(std::move(source_), codec);
            decompressing_ = decompressing.get();
            source_ = std::move(decompressing);
        }
    }

    // Up to `size` bytes; empty at the end.
    py::bytes read(std::size_t size) {
        std::string block(size, '\0');
        std::ptrdiff_t got = 0;
        int error = 0;
        {
            const py::gil_scoped_release released;
            std::size_t filled = 0;
            while (filled < size) {
                got = source_->read(block.data() + filled, size - filled, error);
                if (got <= 0) {
                    break;
                }
                filled += static_cast<std::size_t>(got);
            }
            block.resize(filled);
        }
        if (got < 0) {
            const std::string reason =
                decompressing_ != nullptr && !decompressing_->codecFailure().empty()
                    ? decompressing_->codecFailure()
                    : std::string("read failed");
            throw csvio::ReadError(csvio::ReadError::Kind::Read, path_, 0, std::nullopt, reason,
                                   error);
        }
        return py::bytes(block);
    }

private:
    std::string path_;
    csvio::detail::InputFile file_;
    std::unique_ptr<csvio::detail::ByteSource> source_;
    csvio::detail::DecompressingSource* decompressing_ = nullptr;
};

}  // namespace

void bind_records(py::module_& module) {
    py::class_<TextFile>(module, "TextFile", "A file's text, decompressed, read in blocks.")
        // Opening a FIFO waits for its writer, which may be a thread of this process.
        .def(py::init([](const std::string& path) {
                 const py::gil_scoped_release released;
                 return std::make_unique<TextFile>(path);
             }),
             py::arg("path"))
        .def("read", &TextFile::read, py::arg("size"));
    module.def("scan_records", &scanRecords, py::arg("chunk"), py::arg("delimiter"),
               py::arg("quote"), py::arg("comment"), py::arg("whitespace"), py::arg("wanted"),
               py::arg("state"),
               "Finds where the wanted-th record end of a chunk lies, from a scan state.");
}

}  // namespace pycsvio
