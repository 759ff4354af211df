#pragma once
// Tables as they come: each column keeps its own type (integers, doubles,
// booleans, dates, timestamps, texts), inferred from every cell of the file,
// with missing values told apart from bad ones.
//
// Inference
// - A column's type is the first of Bool, Int64, Double, Date, Timestamp,
//   Text that holds every one of its cells that is not missing. Every cell of
//   the file counts: no sample decides early.
//   - Missing: an unquoted cell equal to one of ReadOptions::missing; when
//     that list is empty, "" NA N/A n/a #N/A NULL null None. A quoted cell is
//     never missing: `""` is an empty text. A record with fewer cells than the
//     frame has columns has its last cells missing, without a report.
//   - Bool: true false True False TRUE FALSE (never 0 and 1).
//   - Int64: an optional sign and decimal digits that an int64 holds, without
//     a leading zero ("0" is an integer, "007" is not). "-0" is the Double
//     negative zero, not an integer.
//   - Double: readTable's Double rule (correctly rounded, white space around
//     allowed, hex, inf, nan; the outOfRange policy applies). Three forms
//     that it takes are not numbers for inference, so that their digits stay
//     as written: an integer (sign and digits only) that an int64 cannot
//     hold, a number with a leading zero before another digit ("007", "-01",
//     "00.5"; not "0.5"), and a hex number ("0x60d24054e17a0698", a hash
//     that a double would round). Their column is Text, unless columnTypes
//     says otherwise. Int64 also allows white space around the number.
//   - Date: YYYY-MM-DD, a valid date of the proleptic Gregorian calendar,
//     stored as days since 1970-01-01.
//   - Timestamp: YYYY-MM-DD[T| ]hh:mm[:ss[.f]] with one to nine fraction
//     digits and an optional offset Z, +hh:mm, -hh:mm, +hhmm or -hhmm. A
//     timestamp without an offset is taken as UTC. Stored as nanoseconds
//     since 1970-01-01T00:00:00Z; one outside the int64 range of nanoseconds
//     (1677-09-21 to 2262-04-11), or with more than nine fraction digits, is
//     not a timestamp. A date alone is not a timestamp.
//   - Text: anything, quotes removed.
// - A column with no cell that is not missing is Text, all of it missing.
// - ReadOptions::columnTypes fixes the type of chosen columns, by position
//   (from 0, as in the file) or by header name. A fixed Int64 or Double takes
//   leading zeros ("007" is 7). A cell that does not fit its fixed type is a
//   bad cell: reported to onBadCell (Reason::NotANumber, `value` NaN), then
//   under BadCell::NaN or BadCell::Skip it is missing (a frame cannot shift
//   cells left) and under BadCell::Fail the read stops with a ReadError.
//
// Records and errors
// - Every rule of ReadOptions's record layer applies (delimiter, quote,
//   comment, header, byte-order mark, CR LF); `precision` does not (Double is
//   always double).
// - The columns are the header's names with `header`; without it, the first
//   record's cells, named "" each. A record with more cells than that is a
//   ReadError of Kind::Width naming its line and both counts, as readMatrix's
//   (and, without a header, ReadOptions::growColumns, under which the frame
//   takes the width of its widest record instead, the cells the records
//   before it lack missing).
// - ReadOptions::columns keeps the columns selected, in the order given: by
//   position (from 0, as in the file) or by header name, as readMatrix
//   selects them. Their names are the header's; reports and errors give the
//   file's column; a selected column past a record's last cell is missing.
//   columnTypes names the file's columns too (a column not selected is
//   passed over). A name that the header lacks, in columns or in
//   columnTypes, is a ReadError of Kind::Column.
// - ReadOptions::noMissing: no cell is missing, the default list is off and
//   `missing` is ignored (an empty cell is then an empty text, or a bad cell
//   of a fixed type).
// - ReadOptions::encoding: under Latin-1 or Windows-1252 the text cells and
//   the header's names are turned into UTF-8 (columnTypes and columns name
//   them in UTF-8); under UTF-8 their bytes are kept as they are. Numbers,
//   booleans, dates and markers are ASCII in every one.
// - Reports go to onBadCell on the calling thread, in file order, once the
//   whole input's records were read: an input whose records cannot be read
//   (an unterminated quote, a record too long) throws before any report.
//   A position in columnTypes past the frame's columns, or a name without
//   `header`, throws std::invalid_argument.
// - The frame, the reports and the error are the same for every thread count
//   and for a path, a stream and a text.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ColumnType.h"
#include "ReadError.h"
#include "ReadOptions.h"

namespace csvio {

namespace detail {
class ColumnBuilder;
}  // namespace detail

/// One column of a Frame: its name, its type, and one value or a missing
/// mark per row. Move-only.
///
/// Storage, for bulk work (each pointer valid while the column lives):
/// - Bool: boolData(), one byte per row, 0 or 1.
/// - Int64, Date, Timestamp: int64Data(), one value per row.
/// - Double: doubleData(), one value per row.
/// - Text: the bytes of every row end to end in textBytes(); row r is
///   [textOffsets()[r], textOffsets()[r + 1]), size() + 1 offsets.
/// - validity(): bit r % 64 of word r / 64 is set when row r has a value.
/// The slot of a missing value holds NaN in a Double column, 0 (false, an
/// empty text) in the others. Storage of 8 bytes or less (a row's value, the
/// bits of up to 64 rows, a short text) lies in the column object itself, so
/// that a wide frame's columns of a row or two take no block each: a column
/// moved into another object takes it along.
class Column {
public:
    Column();
    ~Column();
    Column(Column&&) noexcept;
    Column& operator=(Column&&) noexcept;
    Column(const Column&) = delete;
    Column& operator=(const Column&) = delete;

    const std::string& name() const noexcept { return *name_; }
    ColumnType type() const noexcept { return static_cast<ColumnType>(type_); }
    std::size_t size() const noexcept { return size_; }
    bool isMissing(std::size_t row) const;
    std::size_t missingCount() const noexcept { return missing_; }

    /// The value of `row`. A type the column does not hold throws
    /// std::logic_error; a row past the end std::out_of_range.
    bool asBool(std::size_t row) const;
    /// Int64; a Date as days since 1970-01-01; a Timestamp as nanoseconds
    /// since 1970-01-01T00:00:00Z.
    std::int64_t asInt64(std::size_t row) const;
    /// Double; Int64 and Bool converted (a missing value is NaN).
    double asDouble(std::size_t row) const;
    /// Text only; valid while the column lives.
    std::string_view asText(std::size_t row) const;

    /// The storage described above; each throws std::logic_error for a type
    /// that has no such storage.
    const std::uint8_t* boolData() const;
    const std::int64_t* int64Data() const;
    const double* doubleData() const;
    const std::uint64_t* textOffsets() const;
    const char* textBytes() const;
    const std::uint64_t* validity() const noexcept {
        return (inline_ & validityInline) != 0 ? &validity_.bits
                                               : static_cast<const std::uint64_t*>(validity_.block);
    }

private:
    friend class detail::ColumnBuilder;
    void check(std::size_t row, bool typeFits, const char* accessor) const;
    const void* values() const noexcept {
        return (inline_ & valuesInline) != 0 ? static_cast<const void*>(&values_) : values_.block;
    }
    const char* text() const noexcept {
        return (inline_ & textInline) != 0 ? textBytes_.text
                                           : static_cast<const char*>(textBytes_.block);
    }
    void freeStorage() noexcept;
    /// Takes other's name and storage, leaving it empty and without a name.
    void takeFrom(Column& other) noexcept;
    void setName(std::string name);
    void freeName() noexcept;

    // A block of std::malloc (or pages, mappedBytes_), or the storage itself
    // when it fits in 8 bytes (inline_ tells which).
    union Word {
        void* block;
        std::uint64_t bits;
        std::int64_t integer;
        double real;
        std::uint8_t bools[8];
        std::uint64_t offset;
        char text[8];
    };
    enum : unsigned { valuesInline = 1, textInline = 2, validityInline = 4 };

    // One empty name shared by every column without one (a wide frame's
    // columns have none unless a header gave them), else a name of its own.
    const std::string* name_;
    std::size_t size_ = 0;
    std::size_t missing_ = 0;
    Word values_{};  // bools, integers, doubles or text offsets
    Word textBytes_{};
    Word validity_{};
    std::uint64_t mappedBytes_ : 48;  // of values_'s pages of their own; 0: a heap block
    std::uint64_t type_ : 8;          // a ColumnType
    std::uint64_t inline_ : 8;
};

/// Columns of equal size. Move-only.
class Frame {
public:
    Frame() = default;
    explicit Frame(std::vector<Column> columns, std::size_t rows, bool hasHeader = false)
        : columns_(std::move(columns)), rows_(rows), hasHeader_(hasHeader) {}

    std::size_t rows() const noexcept { return rows_; }
    std::size_t cols() const noexcept { return columns_.size(); }
    std::vector<std::string> names() const;
    /// Throws std::out_of_range past the last column.
    const Column& column(std::size_t index) const { return columns_.at(index); }
    /// The first column of that name; std::out_of_range when none.
    const Column& column(std::string_view name) const;
    const std::vector<Column>& columns() const noexcept { return columns_; }
    /// Whether the names came from a header line (ReadOptions::header), even
    /// when every one of them is empty.
    bool hasHeader() const noexcept { return hasHeader_; }

private:
    std::vector<Column> columns_;
    std::size_t rows_ = 0;
    bool hasHeader_ = false;
};

/// Reads the whole file into a frame. Throws ReadError; std::invalid_argument
/// for options that contradict each other.
Frame readFrame(const std::string& path, const ReadOptions& options = {});

/// Reads the stream to its end.
Frame readFrame(std::istream& in, const ReadOptions& options = {});

/// Reads a text held in memory.
Frame parseFrame(std::string_view text, const ReadOptions& options = {});

}  // namespace csvio
