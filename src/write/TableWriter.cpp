// How a row travels: TableWriter and writeTable format fields into a block of
// bytes (detail::Bytes) by the rules of the options (detail::FieldRules,
// numbers by NumberFormat.h); a full block goes to the Destination, which
// owns the open file: the target itself, or a temporary beside it that
// replaces the target when the Destination finishes. writeTable with several
// threads formats blocks of rows on workers while the calling thread writes
// the finished blocks in order.

#include "csvio/TableWriter.h"

#include <algorithm>
#include <cstring>
#include <locale>
#include <mutex>
#include <system_error>
#include <thread>

#include "TestingKnobs.h"
#include "compress/Compressor.h"
#include "csvio/NumberFormat.h"
#include "engine/Codec.h"
#include "parallel/OrderedWindow.h"
#include "platform/Platform.h"

namespace csvio {

namespace {

// A block is written once it holds this many bytes: large enough that the
// system calls cost nothing, small enough to stay in the cache.
constexpr std::size_t defaultBlockBytes = std::size_t{1} << 20;
std::size_t blockBytes = defaultBlockBytes;
// What a field takes on average, to turn blockBytes into rows per block.
constexpr std::size_t typicalFieldBytes = 20;
// The least a Bytes block holds once it holds anything.
constexpr std::size_t smallestCapacity = 4096;

// Bytes that no delimiter may hold: they would end a field or a record.
constexpr const char* bytesRefusedInDelimiters = "\"\r\n";
// Every byte that formatted numbers are made of ("-1.5e+300", "nan", "-inf").
constexpr const char* bytesOfNumbers = "0123456789+-.eainf";
// The byte that starts a comment line for readers that skip them.
constexpr char commentByte = '#';
// UTF-8's byte-order mark, which readers skip at the start of a file.
constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

std::string reasonFor(int systemError, bool targetReplaced) {
    const std::string system = std::generic_category().message(systemError);
    return targetReplaced ? "the file was replaced but its folder could not be synced: " + system
                          : system;
}

}  // namespace

WriteError::WriteError(std::string path, int systemError, bool targetReplaced)
    : std::runtime_error("cannot write " + path + ": " + reasonFor(systemError, targetReplaced)),
      path_(std::move(path)),
      reason_(reasonFor(systemError, targetReplaced)),
      systemError_(systemError),
      targetReplaced_(targetReplaced) {}

namespace detail {

void setBlockBytesForTesting(std::size_t bytes) {
    blockBytes = bytes == 0 ? defaultBlockBytes : bytes;
}

void Bytes::grow(std::size_t bytes) {
    const std::size_t capacity = std::max({capacity_ * 2, size_ + bytes, smallestCapacity});
    std::unique_ptr<char[]> data(new char[capacity]);
    if (size_ != 0) {
        std::memcpy(data.get(), data_.get(), size_);
    }
    data_ = std::move(data);
    capacity_ = capacity;
}

void Bytes::append(std::string_view bytes) {
    char* out = room(bytes.size());
    if (!bytes.empty()) {
        std::memcpy(out, bytes.data(), bytes.size());
    }
    size_ += bytes.size();
}

FieldRules::FieldRules(const WriteOptions& options)
    : delimiter(options.delimiter), quoting(options.quoting) {
    if (delimiter.empty() ||
        delimiter.find_first_of(bytesRefusedInDelimiters) != std::string::npos) {
        throw std::invalid_argument(
            "csvio::WriteOptions: the delimiter must be one byte or more, with no quote, CR or LF");
    }
    for (const char c : delimiter) {
        special[static_cast<unsigned char>(c)] = true;
    }
    for (const char* c = bytesRefusedInDelimiters; *c != '\0'; ++c) {
        special[static_cast<unsigned char>(*c)] = true;
    }
    numbersMayNeedQuotes =
        quoting == Quoting::Minimal && delimiter.find_first_of(bytesOfNumbers) != std::string::npos;
    emptyFirstFieldQuoted = quoting == Quoting::Minimal && delimiter.front() == commentByte;
}

void appendTextField(Bytes& out, std::string_view text, bool first, const FieldRules& rules) {
    bool quote = rules.quoting == Quoting::All;
    if (rules.quoting == Quoting::Minimal) {
        // A record must not begin with the comment byte: not in its first
        // field, nor in the delimiter that follows an empty one.
        quote = first && (text.empty() ? rules.emptyFirstFieldQuoted : text.front() == commentByte);
        for (std::size_t i = 0; i < text.size() && !quote; ++i) {
            quote = rules.special[static_cast<unsigned char>(text[i])];
        }
    }
    if (quote) {
        appendQuotedField(out, text);
    } else {
        out.append(text);
    }
}

void appendQuotedField(Bytes& out, std::string_view text) {
    out.append("\"");
    for (std::size_t quoteAt = text.find('"'); quoteAt != std::string_view::npos;
         quoteAt = text.find('"')) {
        out.append(text.substr(0, quoteAt + 1));
        out.append("\"");
        text.remove_prefix(quoteAt + 1);
    }
    out.append(text);
    out.append("\"");
}

void quoteFirstFieldBeforeMarkOrMagic(Bytes& out, const FieldRules& rules) {
    const std::string_view record(out.data(), out.size());
    const bool misread = record.substr(0, byteOrderMark.size()) == byteOrderMark ||
                         codecOfStart(record.data(), record.size()) != Codec::None;
    if (rules.quoting != Quoting::Minimal || !misread) {
        return;
    }
    // Unquoted, the first field holds no quote, no LF and no byte of the
    // delimiter: it ends at the first delimiter, or at the record's LF.
    std::size_t fieldEnd = record.find(rules.delimiter);
    if (fieldEnd == std::string_view::npos) {
        fieldEnd = record.size() - 1;
    }
    const std::size_t size = out.size();
    char* const begin = out.room(2) - size;
    std::memmove(begin + fieldEnd + 2, begin + fieldEnd, size - fieldEnd);
    std::memmove(begin + 1, begin, fieldEnd);
    begin[0] = '"';
    begin[fieldEnd + 1] = '"';
    out.setEnd(begin + size + 2);
}

void appendLoneEmptyField(Bytes& out, const FieldRules& rules) {
    // Minimal quotes it, so that the record is not an empty line, unless
    // appendTextField quoted it already as a first field.
    if (rules.quoting == Quoting::Minimal && !rules.emptyFirstFieldQuoted) {
        out.append("\"\"");
    }
}

// The open file: the target, or under `atomic` a temporary beside it.
class Destination {
public:
    Destination(const std::string& path, const WriteOptions& options) : path_(path) {
        if (path.empty()) {
            throw WriteError(path_, ENOENT);
        }
        compressor_ = makeCompressor(codecToWrite(path, options.compression), file_);
        std::uint64_t bytesBefore = 0;
        if (options.append) {
            check(openForWriting(path, true, file_, bytesBefore));
            fromTheStart_ = bytesBefore == 0;
            return;
        }
        PathKind kind = PathKind::Missing;
        check(pathKind(path, kind));
        if (kind == PathKind::Folder) {
            throw WriteError(path_, EISDIR);
        }
        if (!options.atomic || kind == PathKind::Other) {
            check(openForWriting(path, false, file_, bytesBefore));
            return;
        }
        // A link stays: its end is replaced, or created when missing, as a
        // write in place would.
        check(followLinks(path, target_));
        check(createTemporaryBeside(target_, file_, temporary_));
    }

    ~Destination() { abandon(); }
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;

    /// Nothing comes before what is written: a new or emptied file, or an
    /// empty one appended to. A header goes only there.
    bool fromTheStart() const noexcept { return fromTheStart_; }
    bool atomic() const noexcept { return !temporary_.empty(); }

    void write(const char* data, std::size_t size) {
        check(compressor_ ? compressor_->write(data, size) : file_.writeAll(data, size));
    }
    void write(const Bytes& bytes) { write(bytes.data(), bytes.size()); }

    /// Closes the file; under `atomic`, syncs it first and then puts it in the
    /// target's place.
    void finish() {
        if (compressor_) {
            check(compressor_->finish());
        }
        if (!atomic()) {
            check(file_.close());
            return;
        }
        check(file_.sync());
        check(file_.close());
        // Everything that can fail before the rename does, so that a failure
        // leaves the target untouched; only the folder's sync comes after.
        FolderOfFile folder;
        check(folder.open(target_));
        check(replaceFile(temporary_, target_));
        temporary_.clear();
        if (const int error = folder.sync(); error != 0) {
            // The new file is in place and stays: a crash before the folder
            // reaches the disk could bring back the old one.
            throw WriteError(path_, error, true);
        }
    }

    /// Closes the file and removes the temporary, if any. The target is as it was.
    void abandon() noexcept {
        file_.close();
        if (!temporary_.empty()) {
            removeFile(temporary_);
            temporary_.clear();
        }
    }

private:
    void check(int error) {
        if (error != 0) {
            abandon();
            throw WriteError(path_, error);
        }
    }

    std::string path_;       // as given, for the errors
    std::string target_;     // the file that the temporary replaces, links followed
    std::string temporary_;  // empty unless a temporary is open or left to remove
    OutputFile file_;
    std::unique_ptr<Compressor> compressor_;  // null for plain text
    bool fromTheStart_ = true;
};

}  // namespace detail

namespace {

using detail::Bytes;
using detail::Destination;
using detail::FieldRules;
using detail::formatShortest;
using detail::maxShortestChars;

void putHeader(Bytes& out, const WriteOptions& options, const FieldRules& rules) {
    for (std::size_t i = 0; i < options.header.size(); ++i) {
        if (i != 0) {
            out.append(rules.delimiter);
        }
        detail::appendTextField(out, options.header[i], i == 0, rules);
    }
    if (options.header.size() == 1 && options.header[0].empty()) {
        detail::appendLoneEmptyField(out, rules);
    }
    out.append("\n");
    detail::quoteFirstFieldBeforeMarkOrMagic(out, rules);  // the header starts the file
}

// Appends the records of rows [begin, end).
template <typename Float>
void formatRows(Bytes& out, const std::vector<std::vector<Float>>& rows, std::size_t begin,
                std::size_t end, const FieldRules& rules) {
    const std::string_view delimiter = rules.delimiter;
    if (delimiter.size() == 1 && rules.quoting != Quoting::All && !rules.numbersMayNeedQuotes) {
        // The common case in a loop of its own: no quotes, a one-byte
        // delimiter after every field, the last one turned into the LF. Local
        // copies, since every byte stored could alias the options.
        const char separator = delimiter[0];
        for (std::size_t r = begin; r < end; ++r) {
            const Float* values = rows[r].data();
            const std::size_t count = rows[r].size();
            char* cursor = out.room(count * (maxShortestChars + 1) + 1);
            for (std::size_t i = 0; i < count; ++i) {
                cursor = formatShortest(cursor, values[i]);
                *cursor++ = separator;
            }
            if (count == 0) {
                ++cursor;
            }
            cursor[-1] = '\n';
            out.setEnd(cursor);
        }
        return;
    }
    const std::size_t perField = detail::maxNumberField + delimiter.size();
    for (std::size_t r = begin; r < end; ++r) {
        const std::vector<Float>& row = rows[r];
        char* cursor = out.room(row.size() * perField + 1);
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i != 0) {
                std::memcpy(cursor, delimiter.data(), delimiter.size());
                cursor += delimiter.size();
            }
            cursor = detail::putNumber(cursor, row[i], rules);
        }
        *cursor++ = '\n';
        out.setEnd(cursor);
    }
}

// Blocks in flight in a parallel write: two per worker and two more.
constexpr std::size_t blocksInFlightPerThread = 2;
constexpr std::size_t blocksWaiting = 2;

// Formats blocks of rows on `threads` workers; the calling thread writes the
// finished blocks in order. At most `window` blocks are in flight, each in its
// own buffer; a worker that fails stops the rest, and its failure leaves from
// the calling thread.
template <typename Float>
void writeInParallel(Destination& destination, const std::vector<std::vector<Float>>& rows,
                     std::size_t rowsPerBlock, unsigned threads, const FieldRules& rules) {
    const std::size_t blocks = (rows.size() + rowsPerBlock - 1) / rowsPerBlock;
    const std::size_t window = std::size_t{threads} * blocksInFlightPerThread + blocksWaiting;
    std::vector<Bytes> buffers(window);
    std::mutex failureMutex;
    std::exception_ptr workerFailure;
    const auto format = [&](std::size_t block) {
        try {
            Bytes& out = buffers[block % window];
            out.clear();
            const std::size_t begin = block * rowsPerBlock;
            formatRows(out, rows, begin, std::min(rows.size(), begin + rowsPerBlock), rules);
            return true;
        } catch (...) {
            const std::lock_guard<std::mutex> lock(failureMutex);
            workerFailure = std::current_exception();
            return false;
        }
    };
    const auto write = [&](std::size_t block) {
        destination.write(buffers[block % window]);
        return true;
    };
    if (!detail::runInOrder(blocks, window, threads, format, write)) {
        const std::lock_guard<std::mutex> lock(failureMutex);
        std::rethrow_exception(workerFailure);
    }
}

template <typename Float>
void writeRows(const std::string& path, const std::vector<std::vector<Float>>& rows,
               const WriteOptions& options) {
    const FieldRules rules(options);
    Destination destination(path, options);
    Bytes block;
    if (!options.header.empty() && destination.fromTheStart()) {
        putHeader(block, options, rules);
    }

    unsigned threads = options.threads;
    if (threads == 0) {
        threads = std::max(1u, std::thread::hardware_concurrency());
    }
    std::size_t fields = 0;
    for (const auto& row : rows) {
        fields += row.size();
    }
    // Blocks of about blockBytes each.
    const std::size_t fieldsPerRow =
        std::max<std::size_t>(1, fields / std::max<std::size_t>(1, rows.size()));
    const std::size_t rowsPerBlock =
        std::max<std::size_t>(1, blockBytes / typicalFieldBytes / fieldsPerRow);
    if (threads > 1 && rows.size() > rowsPerBlock) {
        destination.write(block);
        const std::size_t blocks = (rows.size() + rowsPerBlock - 1) / rowsPerBlock;
        writeInParallel(destination, rows, rowsPerBlock,
                        static_cast<unsigned>(std::min<std::size_t>(threads, blocks)), rules);
    } else {
        for (std::size_t begin = 0; begin < rows.size(); begin += rowsPerBlock) {
            formatRows(block, rows, begin, std::min(rows.size(), begin + rowsPerBlock), rules);
            destination.write(block);
            block.clear();
        }
        destination.write(block);
    }
    destination.finish();
}

}  // namespace

void writeTable(const std::string& path, const std::vector<std::vector<double>>& rows,
                const WriteOptions& options) {
    writeRows(path, rows, options);
}

void writeTable(const std::string& path, const std::vector<std::vector<float>>& rows,
                const WriteOptions& options) {
    writeRows(path, rows, options);
}

TableWriter::TableWriter(const std::string& path, const WriteOptions& options)
    : path_(path),
      rules_(options),
      destination_(std::make_unique<Destination>(path, options)),
      uncaughtAtStart_(std::uncaught_exceptions()) {
    if (!options.header.empty() && destination_->fromTheStart()) {
        putHeader(buffer_, options, rules_);
    } else {
        firstRecordOfFile_ = destination_->fromTheStart();
    }
}

TableWriter::~TableWriter() {
    if (!destination_) {
        return;
    }
    if (std::uncaught_exceptions() > uncaughtAtStart_ && destination_->atomic()) {
        destination_.reset();  // removes the temporary
        return;
    }
    try {
        close();
    } catch (...) {  // close() removed the temporary; nothing to report from here
    }
}

TableWriter::TableWriter(TableWriter&& other) noexcept = default;

void TableWriter::close() {
    if (failure_) {
        std::rethrow_exception(failure_);
    }
    if (!destination_) {
        return;
    }
    try {
        destination_->write(buffer_);
        buffer_.clear();
        destination_->finish();
        destination_.reset();
    } catch (...) {
        failure_ = std::current_exception();
        destination_.reset();
        throw;
    }
}

void TableWriter::checkUsable() const {
    if (failure_) {
        std::rethrow_exception(failure_);
    }
    if (!destination_) {
        throw std::logic_error("csvio::TableWriter: writeRow after close");
    }
}

void TableWriter::writeTextField(std::string_view text, bool first) {
    detail::appendTextField(buffer_, text, first, rules_);
    lastFieldEmpty_ = text.empty();
}

void TableWriter::endRecord(std::size_t fields) {
    if (fields == 1 && lastFieldEmpty_) {
        detail::appendLoneEmptyField(buffer_, rules_);
    }
    buffer_.append("\n");
    if (firstRecordOfFile_) {
        detail::quoteFirstFieldBeforeMarkOrMagic(buffer_, rules_);
        firstRecordOfFile_ = false;
    }
    if (buffer_.size() >= blockBytes) {
        flush();
    }
}

void TableWriter::writeRecords(std::string_view records) {
    checkUsable();
    buffer_.append(records);
    if (buffer_.size() >= blockBytes) {
        flush();
    }
}

void TableWriter::flush() {
    try {
        destination_->write(buffer_);
        buffer_.clear();
    } catch (...) {
        failure_ = std::current_exception();
        destination_.reset();
        throw;
    }
}

std::ostringstream& TableWriter::printer() {
    if (!printer_) {
        printer_ = std::make_unique<std::ostringstream>();
        printer_->imbue(std::locale::classic());
    }
    printer_->str(std::string());
    printer_->clear();
    return *printer_;
}

}  // namespace csvio
