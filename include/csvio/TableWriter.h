#pragma once
// Lossless, quoted, atomic table writing.
//
// Fields
// - Numbers get the shortest text that reads back as the same value:
//   float, double and long double as std::to_chars writes them ("0.1",
//   "1e+300", "1234567", "5e-324"), NaN as `nan`, the infinities as `inf` and
//   `-inf`, negative zero as `-0`; integers in decimal; bool as 1 or 0. So
//   csvio::readTable gives back exactly what was written: doubles in Double
//   precision, floats in Single precision, bit for bit (any NaN as a NaN).
// - `char` is a text of one byte; signed char, unsigned char and the other
//   integer types are numbers. Texts are std::string, std::string_view,
//   const char* and whatever else converts to std::string_view. Any other type
//   is printed by operator<< (in the "C" locale) and then written as a text.
// - Quoting::Minimal quotes, as RFC 4180 does, a field that holds a byte of
//   the delimiter, a quote, a CR or a LF, and doubles its quotes. No record
//   begins with '#' unquoted, so that a reader that skips comment lines keeps
//   it: a text at the start of a record that begins with '#' is quoted, and
//   so is an empty one when the delimiter begins with '#'. The one field of
//   a record is quoted when it is empty, so that the record is not an empty
//   line (which readers skip). A row of no fields is an empty line: readers
//   skip it. Nor does a file begin with the bytes of a UTF-8 byte-order mark
//   unquoted (readers skip them), nor with those that start a gzip (1F 8B) or
//   zstd (28 B5 2F FD) file (readers decompress such a file): the first field
//   is then quoted.
// - Records end with a LF. The header, when given, is the first record.
//
// Files
// - atomic (the default): the rows go to a hidden temporary in the target's
//   folder (`.<name>.tmp-XXXXXX`), which replaces the target only once every
//   byte was written, synced to disk and closed, and the folder opened; then
//   the folder is synced. Until then the target keeps its old bytes; on any
//   failure it is untouched and the temporary is removed, with one exception:
//   the folder's sync, which can only come after the rename, fails (an I/O
//   error of the disk). The WriteError then has targetReplaced() true and its
//   reason says that the file was replaced but its folder could not be
//   synced: the target holds the new bytes, but a crash before the folder
//   reaches the disk could bring back the old file. A new file gets the
//   permissions 0666 less the umask, a replaced one keeps its permissions.
//   Only a process killed outright leaves a temporary behind.
// - A path that names a symbolic link replaces the file at the end of the
//   link, or creates it there when missing (a relative link leads into its
//   own folder; a chain of links is followed to its end), and leaves the
//   link in place; the temporary goes beside that file. Links in a loop are
//   a WriteError (ELOOP).
// - A target that exists and is not a regular file (a device such as
//   /dev/full, a pipe) is written in place, never replaced.
// - atomic = false empties the file and writes it in place, without a sync:
//   a failure or a crash can leave a partial file.
// - append = true appends to the file (created when missing) and is never
//   atomic: a failure leaves the rows written before it. The header is then
//   written only when the file is empty.
//
// Compression
// - A target named `*.gz` is written as gzip, one named `*.zst` as zstd, any
//   other as plain text, unless WriteOptions::compression says otherwise;
//   csvio::readTable reads such a file back as the same table. Atomic writes
//   stay atomic: the temporary holds the compressed bytes.
// - An append adds a new gzip member or zstd frame after the file's bytes
//   (both formats read several end to end as one text); a failure midway
//   leaves a member or frame cut short, which readers report as truncated.
// - A codec whose library the build lacks throws std::invalid_argument.
//
// Errors
// - A file that cannot be written throws WriteError, which holds the path and
//   the system's reason: a missing folder, a folder in the file's place, a
//   full disk, a name too long, an empty path. Options that cannot work (an
//   empty delimiter, or one holding a quote, a CR or a LF) throw
//   std::invalid_argument. Nothing is ever printed.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "NumberFormat.h"
#include "WriteOptions.h"

namespace csvio {

/// A file that could not be written. what() reads "cannot write <path>:
/// <reason>".
class WriteError : public std::runtime_error {
public:
    /// `systemError` is an errno value; its text becomes the reason.
    /// `targetReplaced`: the atomic write's new file is in place, only its
    /// folder could not be synced (see above); the reason then says so.
    WriteError(std::string path, int systemError, bool targetReplaced = false);

    /// The path as the caller gave it.
    const std::string& path() const noexcept { return path_; }
    /// The system's reason, such as "No space left on device".
    const std::string& reason() const noexcept { return reason_; }
    /// The errno value (Windows codes mapped to errno values).
    int systemError() const noexcept { return systemError_; }
    /// True when the target already holds the new file: an atomic write whose
    /// folder could not be synced after the rename. False for every other
    /// failure, after which an atomic write left the target untouched.
    bool targetReplaced() const noexcept { return targetReplaced_; }

private:
    std::string path_;
    std::string reason_;
    int systemError_;
    bool targetReplaced_;
};

/// Writes the table to `path`, one record per row, each number in its
/// shortest exact form. Throws WriteError or std::invalid_argument.
void writeTable(const std::string& path, const std::vector<std::vector<double>>& rows,
                const WriteOptions& options = {});
void writeTable(const std::string& path, const std::vector<std::vector<float>>& rows,
                const WriteOptions& options = {});
/// A table written in place, such as writeTable(path, {{1, 2.5}, {3, 4}}), as doubles.
inline void writeTable(const std::string& path,
                       std::initializer_list<std::initializer_list<double>> rows,
                       const WriteOptions& options = {}) {
    std::vector<std::vector<double>> table;
    table.reserve(rows.size());
    for (const auto& row : rows) {
        table.emplace_back(row);
    }
    writeTable(path, table, options);
}

class Frame;

/// Writes a frame (Frame.h): a header of its names (none when every name is
/// empty and the frame was read without a header), one record per row.
/// Numbers in their shortest exact form (a whole Double outside the int64
/// range with ".0" after its digits, so that it reads back as a Double), Bool as
/// true/false, Date as YYYY-MM-DD, Timestamp as YYYY-MM-DDThh:mm:ss[.f]Z, a
/// missing value as an empty field (NA in a frame of one column, where an
/// empty field would be an empty line). Under Quoting::Minimal a Text field
/// is also quoted when readFrame would take it for a missing value or
/// another type ("", "NA", "12", "true"), so that it reads back as a text
/// (by columnTypes when inference would see a number). `header` and
/// `threads` do not apply. Throws WriteError or std::invalid_argument.
void writeTable(const std::string& path, const Frame& frame, const WriteOptions& options = {});

namespace detail {

class Destination;  // the file being written: TableWriter.cpp

/// A growing block of bytes that is never zero-filled.
class Bytes {
public:
    Bytes() = default;
    Bytes(Bytes&& other) noexcept
        : data_(std::move(other.data_)), size_(other.size_), capacity_(other.capacity_) {
        other.size_ = 0;
        other.capacity_ = 0;
    }
    Bytes& operator=(Bytes&& other) = delete;
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    ~Bytes() = default;

    /// Where the next bytes go; at least `bytes` of room there.
    char* room(std::size_t bytes) {
        if (capacity_ - size_ < bytes) {
            grow(bytes);
        }
        return data_.get() + size_;
    }
    /// Marks the bytes up to `end` (inside the last room()) as written.
    void setEnd(const char* end) noexcept { size_ = static_cast<std::size_t>(end - data_.get()); }
    void append(std::string_view bytes);
    const char* data() const noexcept { return data_.get(); }
    std::size_t size() const noexcept { return size_; }
    void clear() noexcept { size_ = 0; }

private:
    void grow(std::size_t bytes);

    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

/// The options as the formatting loops read them.
struct FieldRules {
    /// Throws std::invalid_argument for a delimiter that cannot work.
    explicit FieldRules(const WriteOptions& options);

    std::string delimiter;
    Quoting quoting;
    /// Minimal only: the delimiter holds a byte that numbers are made of.
    bool numbersMayNeedQuotes = false;
    /// Minimal only: the delimiter starts with the comment byte, so an empty
    /// field at the start of a record is quoted.
    bool emptyFirstFieldQuoted = false;
    /// The bytes that make Minimal quote a field.
    bool special[256] = {};
};

/// Room that any number field takes, its quotes included.
inline constexpr std::size_t maxNumberField = maxShortestChars + 2;

/// Writes a number field at `out` (room: maxNumberField) and returns its end.
template <typename Number>
char* putNumber(char* out, Number value, const FieldRules& rules) noexcept {
    const bool all = rules.quoting == Quoting::All;
    char* const start = out;
    if (all) {
        *out++ = '"';
    }
    if constexpr (std::is_same_v<Number, bool>) {
        *out++ = value ? '1' : '0';
    } else if constexpr (std::is_floating_point_v<Number>) {
        out = formatShortest(out, value);
    } else if constexpr (sizeof(Number) > sizeof(long long)) {
        out = std::to_chars(out, out + maxShortestChars, value).ptr;
    } else if constexpr (std::is_signed_v<Number>) {  // wchar_t and char32_t too
        out = std::to_chars(out, out + maxShortestChars, static_cast<long long>(value)).ptr;
    } else {
        out =
            std::to_chars(out, out + maxShortestChars, static_cast<unsigned long long>(value)).ptr;
    }
    if (all) {
        *out++ = '"';
    } else if (rules.numbersMayNeedQuotes) {
        bool quote = false;
        for (const char* c = start; c != out; ++c) {
            quote = quote || rules.special[static_cast<unsigned char>(*c)];
        }
        if (quote) {
            for (char* c = out; c != start; --c) {
                *c = c[-1];
            }
            *start = '"';
            out[1] = '"';
            out += 2;
        }
    }
    return out;
}

/// Appends a text field, quoted as the rules say. `first`: it starts a record.
void appendTextField(Bytes& out, std::string_view text, bool first, const FieldRules& rules);
/// Appends `text` in quotes, each quote in it doubled.
void appendQuotedField(Bytes& out, std::string_view text);
/// Ends a record whose one field was empty, as the rules say: under Minimal
/// it is quoted (once), so that the record is not an empty line.
void appendLoneEmptyField(Bytes& out, const FieldRules& rules);
/// `out` holds the first record of a file, LF included: under Minimal, when
/// it begins with the bytes of a UTF-8 byte-order mark, which readers skip,
/// or with those of a gzip or zstd file, which readers decompress, its first
/// field is put between quotes.
void quoteFirstFieldBeforeMarkOrMagic(Bytes& out, const FieldRules& rules);

}  // namespace detail

/// Writes a table row by row into one open file, buffered in large blocks.
/// Under `atomic`, the target keeps its old bytes until close(). Move-only.
class TableWriter {
public:
    /// Opens the file (under `atomic`, the temporary beside it). Throws
    /// WriteError or std::invalid_argument.
    explicit TableWriter(const std::string& path, const WriteOptions& options = {});
    /// Closes the writer, ignoring any failure (call close() to learn of
    /// one). Destroyed while an exception propagates, an atomic writer leaves
    /// the target as it was and removes its temporary.
    ~TableWriter();
    TableWriter(TableWriter&& other) noexcept;
    TableWriter& operator=(TableWriter&&) = delete;
    TableWriter(const TableWriter&) = delete;
    TableWriter& operator=(const TableWriter&) = delete;

    /// Writes the elements of [first, last) as one record. Any input iterator.
    /// Throws WriteError when a block cannot be written: the writer is then
    /// failed, its temporary removed, and every later call throws it again.
    template <typename Iterator>
    void writeRow(Iterator first, Iterator last) {
        checkUsable();
        std::size_t fields = 0;
        for (; first != last; ++first) {
            if (fields != 0) {
                putDelimiter();
            }
            writeField(*first, fields == 0);
            ++fields;
        }
        endRecord(fields);
    }

    /// Writes the elements of a container or range as one record.
    template <typename Range>
    auto writeRow(const Range& row) -> decltype(std::begin(row), std::end(row), void()) {
        writeRow(std::begin(row), std::end(row));
    }

    template <typename Element>
    void writeRow(std::initializer_list<Element> row) {
        writeRow(row.begin(), row.end());
    }

    /// Appends whole records formatted elsewhere (each ending with a LF), as
    /// they are: for writers of other shapes that build their fields with
    /// detail::appendTextField and detail::putNumber. Throws as writeRow().
    void writeRecords(std::string_view records);

    /// Writes what is buffered and finishes the file: under `atomic`, syncs
    /// the temporary and puts it in the target's place. Throws WriteError; the
    /// target is then as it was (atomic) and the temporary removed, unless
    /// the error's targetReplaced() says that only the folder's sync failed.
    /// After a failure every call throws it again; after a success later
    /// calls of close() do nothing and writeRow() throws std::logic_error.
    void close();

    /// The path as given.
    const std::string& path() const noexcept { return path_; }

private:
    template <typename Field>
    void writeField(Field&& field, bool first) {
        using Value = std::remove_cv_t<std::remove_reference_t<Field>>;
        if constexpr (std::is_same_v<Value, char>) {
            const char byte = field;
            writeTextField(std::string_view(&byte, 1), first);
        } else if constexpr (std::is_arithmetic_v<Value>) {
            char* out = buffer_.room(detail::maxNumberField);
            buffer_.setEnd(detail::putNumber(out, static_cast<Value>(field), rules_));
            lastFieldEmpty_ = false;
        } else if constexpr (std::is_pointer_v<Value> &&
                             std::is_convertible_v<Value, std::string_view>) {
            writeTextField(field == nullptr ? std::string_view() : std::string_view(field), first);
        } else if constexpr (std::is_convertible_v<const Value&, std::string_view>) {
            writeTextField(std::string_view(field), first);
        } else {
            std::ostringstream& text = printer();
            text << std::forward<Field>(field);
            writeTextField(text.str(), first);
        }
    }

    void putDelimiter() {
        if (rules_.delimiter.size() == 1) {
            char* out = buffer_.room(1);
            *out = rules_.delimiter[0];
            buffer_.setEnd(out + 1);
        } else {
            buffer_.append(rules_.delimiter);
        }
    }
    void writeTextField(std::string_view text, bool first);
    void endRecord(std::size_t fields);
    void checkUsable() const;
    void flush();
    std::ostringstream& printer();

    std::string path_;
    detail::FieldRules rules_;
    std::unique_ptr<detail::Destination> destination_;
    detail::Bytes buffer_;
    std::unique_ptr<std::ostringstream> printer_;
    std::exception_ptr failure_;
    bool lastFieldEmpty_ = false;
    bool firstRecordOfFile_ = false;  // the next record starts the file
    int uncaughtAtStart_;
};

}  // namespace csvio
