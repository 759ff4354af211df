// Record boundaries for pycsvio.iter_csv: a scan of the record layer's grammar (quoted cells
// with line breaks inside, comment lines) that finds where the n-th record after a point ends,
// so that a file is read batch by batch in memory bounded by a batch. Empty lines count as
// records here, so a batch holds at most the records asked for.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "bindings.h"
#include "compress/Decompressor.h"
#include "csvio/ReadError.h"
#include "engine/Codec.h"
#include "engine/Input.h"
#include "engine/ReadErrors.h"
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

// The scan of one chunk: the byte grammar of the record layer, where the runs that cannot
// change the state (a quoted cell's bytes up to its next quote, a line's bytes up to its end
// when no quote lies before it, a comment line) are crossed with memchr.
class RecordScan {
public:
    RecordScan(std::string_view text, const Grammar& grammar, State state)
        : text_(text), grammar_(grammar), state_(state) {}

    // Scans from `at` until `wanted` record ends are found or the text ends.
    void run(std::size_t at, std::int64_t wanted) {
        while (at < text_.size() && found_ < wanted) {
            at = step(at);
        }
    }

    std::int64_t found() const { return found_; }
    std::int64_t lastEnd() const { return lastEnd_; }
    State state() const { return state_; }

private:
    static constexpr std::size_t none = std::string_view::npos;

    std::size_t find(char byte, std::size_t from) const {
        const void* at = std::memchr(text_.data() + from, byte, text_.size() - from);
        return at == nullptr
                   ? none
                   : static_cast<std::size_t>(static_cast<const char*>(at) - text_.data());
    }

    // The next `byte` at or after `from`, kept in `next` and searched again only once passed,
    // so that a long line of many quoted cells is crossed once.
    std::size_t nextFrom(char byte, std::size_t from, std::size_t& next) const {
        if (next == unknown || (next != none && next < from)) {
            next = find(byte, from);
        }
        return next;
    }

    std::size_t quoteFrom(std::size_t from) {
        return grammar_.quote == '\0' ? none : nextFrom(grammar_.quote, from, nextQuote_);
    }

    std::size_t lineFeedFrom(std::size_t from) { return nextFrom('\n', from, nextLineFeed_); }

    void endRecord(std::size_t lineFeed) {
        state_ = LineStart;
        ++found_;
        lastEnd_ = static_cast<std::int64_t>(lineFeed + 1);
    }

    // Bytes [from, to) hold no quote and no line feed: only their last byte tells the state.
    void crossPlainBytes(std::size_t from, std::size_t to) {
        if (to > from) {
            state_ = grammar_.separates(text_[to - 1]) ? CellStart : Unquoted;
        }
    }

    // One step from `at`; the position after it.
    std::size_t step(std::size_t at) {
        switch (state_) {
            case LineStart:
                if (grammar_.comment != '\0' && text_[at] == grammar_.comment) {
                    state_ = Comment;
                    return at + 1;
                }
                state_ = CellStart;
                return at;
            case Comment: {
                const std::size_t lineFeed = lineFeedFrom(at);
                if (lineFeed == none) {
                    return text_.size();
                }
                state_ = LineStart;
                return lineFeed + 1;
            }
            case CellStart:
            case Unquoted: {
                const std::size_t lineFeed = lineFeedFrom(at);
                const std::size_t quote = quoteFrom(at);
                if (quote == none || (lineFeed != none && lineFeed < quote)) {
                    if (lineFeed == none) {
                        crossPlainBytes(at, text_.size());
                        return text_.size();
                    }
                    endRecord(lineFeed);
                    return lineFeed + 1;
                }
                crossPlainBytes(at, quote);
                // A quote opens a quoted cell at a cell's start; inside a cell it is a byte.
                if (state_ == CellStart) {
                    state_ = Quoted;
                }
                return quote + 1;
            }
            case Quoted: {
                const std::size_t quote = quoteFrom(at);
                if (quote == none) {
                    return text_.size();
                }
                state_ = QuotedMaybeEnd;
                return quote + 1;
            }
            case QuotedMaybeEnd: {
                const char byte = text_[at];
                if (byte == grammar_.quote) {
                    state_ = Quoted;
                } else if (byte == '\n') {
                    endRecord(at);
                } else {
                    state_ = grammar_.separates(byte) ? CellStart : Unquoted;
                }
                return at + 1;
            }
        }
        return at + 1;
    }

    static constexpr std::size_t unknown = none - 1;

    std::string_view text_;
    const Grammar& grammar_;
    State state_;
    std::size_t nextQuote_ = unknown;
    std::size_t nextLineFeed_ = unknown;
    std::int64_t found_ = 0;
    std::int64_t lastEnd_ = -1;
};

// Scans `chunk` (bytes, a bytearray or a memoryview, not copied) from `start` in `startState`,
// stopping after `wanted` record ends: (the offset in the chunk after the last record end
// found, or -1, the record ends found, the state at the stop).
py::tuple scanRecords(const py::buffer& chunk, std::size_t start, const std::string& delimiter,
                      const std::string& quote, const std::string& comment, bool whitespace,
                      std::int64_t wanted, int startState) {
    const py::buffer_info info = chunk.request();
    if (info.ndim != 1 || info.itemsize != 1) {
        throw py::value_error("scan_records: the chunk must be bytes");
    }
    const std::string_view text(static_cast<const char*>(info.ptr),
                                static_cast<std::size_t>(info.size));
    const Grammar grammar{delimiter.empty() ? ',' : delimiter[0], quote.empty() ? '\0' : quote[0],
                          comment.empty() ? '\0' : comment[0], whitespace};
    RecordScan scan(text, grammar, static_cast<State>(startState));
    scan.run(std::min(start, text.size()), wanted);
    return py::make_tuple(scan.lastEnd(), scan.found(), static_cast<int>(scan.state()));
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

    // Up to `size` bytes; empty at the end. They are read into the bytes object returned.
    py::bytes read(std::size_t size) {
        PyObject* block = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
        if (block == nullptr) {
            throw py::error_already_set();
        }
        auto bytes = py::reinterpret_steal<py::bytes>(block);
        char* const into = PyBytes_AS_STRING(block);
        std::ptrdiff_t got = 0;
        int error = 0;
        std::size_t filled = 0;
        {
            const py::gil_scoped_release released;
            while (filled < size) {
                got = source_->read(into + filled, size - filled, error);
                if (got <= 0) {
                    break;
                }
                filled += static_cast<std::size_t>(got);
            }
        }
        if (got < 0) {
            if (decompressing_ != nullptr && !decompressing_->codecFailure().empty()) {
                throw csvio::ReadError(csvio::ReadError::Kind::Read, path_, 0, std::nullopt,
                                       decompressing_->codecFailure(), error);
            }
            throw csvio::detail::readFailure(path_, 0, error);  // a file cut: it changed
        }
        if (filled < size) {
            block = bytes.release().ptr();
            if (_PyBytes_Resize(&block, static_cast<Py_ssize_t>(filled)) != 0) {
                throw py::error_already_set();
            }
            bytes = py::reinterpret_steal<py::bytes>(block);
        }
        return bytes;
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
    module.def("scan_records", &scanRecords, py::arg("chunk"), py::arg("start"),
               py::arg("delimiter"), py::arg("quote"), py::arg("comment"), py::arg("whitespace"),
               py::arg("wanted"), py::arg("state"),
               "Finds where the wanted-th record end of a chunk lies, from a scan state.");
}

}  // namespace pycsvio
