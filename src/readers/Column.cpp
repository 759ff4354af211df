// Column and Frame: the accessors over the storage that the frame reader
// fills (ColumnBuilder).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "cells/CellRules.h"
#include "platform/Platform.h"
#include "readers/ColumnBuilder.h"

namespace csvio {

namespace {

// A column without a name points here, so name_ is never null, and freeName() knows by the address
// alone that there is nothing to delete.
const std::string& emptyName() {
    static const std::string empty;
    return empty;
}

}  // namespace

Column::Column()
    : name_(&emptyName()),
      mappedBytes_(0),
      type_(static_cast<unsigned>(ColumnType::Text)),
      inline_(0) {}

Column::~Column() {
    freeStorage();
    freeName();
}

// takeFrom() overwrites the members without freeing them, so the column must own nothing when it
// runs: here the default constructor sees to that, in the assignment the two free calls do.
Column::Column(Column&& other) noexcept : Column() { takeFrom(other); }

Column& Column::operator=(Column&& other) noexcept {
    if (this != &other) {
        freeStorage();
        freeName();
        takeFrom(other);
    }
    return *this;
}

// The storage words are copied whole: a value kept inline moves with them.
void Column::takeFrom(Column& other) noexcept {
    name_ = std::exchange(other.name_, &emptyName());
    size_ = std::exchange(other.size_, 0);
    missing_ = std::exchange(other.missing_, 0);
    values_ = std::exchange(other.values_, Word{});
    textBytes_ = std::exchange(other.textBytes_, Word{});
    validity_ = std::exchange(other.validity_, Word{});
    mappedBytes_ = other.mappedBytes_;
    type_ = other.type_;
    inline_ = other.inline_;
    // With its words reset and its inline flags off, `other` owns nothing that its destructor
    // would free. It keeps its type.
    other.mappedBytes_ = 0;
    other.inline_ = 0;
}

void Column::setName(std::string name) {
    // The old name goes first, which leaves name_ at the shared empty string: an empty name needs
    // no allocation, and a `new` that throws leaves the column unnamed, not dangling.
    freeName();
    if (!name.empty()) {
        name_ = new std::string(std::move(name));
    }
}

void Column::freeName() noexcept {
    if (name_ != &emptyName()) {
        delete name_;
    }
    name_ = &emptyName();
}

void Column::freeStorage() noexcept {
    // An inline flag says that the word holds the data itself, whose bits must not be freed as a
    // pointer. Only the values can lie in mapped pages, so they go through FreeBlock with their
    // size; text and bitmap blocks are always freed with std::free.
    if ((inline_ & valuesInline) == 0 && values_.block != nullptr) {
        detail::FreeBlock{static_cast<std::size_t>(mappedBytes_)}(values_.block);
    }
    if ((inline_ & textInline) == 0) {
        std::free(textBytes_.block);
    }
    if ((inline_ & validityInline) == 0) {
        std::free(validity_.block);
    }
    values_.block = nullptr;
    textBytes_.block = nullptr;
    validity_.block = nullptr;
    mappedBytes_ = 0;
    inline_ = 0;
}

namespace {

bool holdsIntegers(ColumnType type) {
    return type == ColumnType::Int64 || type == ColumnType::Date || type == ColumnType::Timestamp;
}

}  // namespace

void Column::check(std::size_t row, bool typeFits, const char* accessor) const {
    // The type is tested before the row, so a caller that passes false gets the logic_error
    // whatever its row.
    if (!typeFits) {
        throw std::logic_error(std::string("csvio::Column::") + accessor + ": column \"" + *name_ +
                               "\" is " + detail::typeName(type()));
    }
    if (row >= size_) {
        throw std::out_of_range(std::string("csvio::Column::") + accessor + ": row " +
                                std::to_string(row) + " of " + std::to_string(size_));
    }
}

bool Column::isMissing(std::size_t row) const {
    check(row, true, "isMissing");
    // A set bit means present: row 70 is bit 6 of word 1. The bitmap starts cleared, so a row
    // reads as missing until its bit is set.
    return ((validity()[row / 64] >> (row % 64)) & 1U) == 0;
}

bool Column::asBool(std::size_t row) const {
    check(row, type() == ColumnType::Bool, "asBool");
    return static_cast<const std::uint8_t*>(values())[row] != 0;
}

std::int64_t Column::asInt64(std::size_t row) const {
    check(row, holdsIntegers(type()), "asInt64");
    // Dates and timestamps come back as their stored integers. The bitmap is not consulted: for a
    // missing row this is whatever the slot holds, so ask isMissing() first.
    return static_cast<const std::int64_t*>(values())[row];
}

double Column::asDouble(std::size_t row) const {
    check(row,
          type() == ColumnType::Double || type() == ColumnType::Int64 || type() == ColumnType::Bool,
          "asDouble");
    if (type() == ColumnType::Double) {
        return static_cast<const double*>(values())[row];
    }
    // Integers and bools have no NaN of their own, so the bitmap decides here, whereas a Double
    // column returns its stored value above without a look at it. An Int64 beyond 2^53 in
    // magnitude may be rounded.
    if (isMissing(row)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return type() == ColumnType::Int64
               ? static_cast<double>(static_cast<const std::int64_t*>(values())[row])
               : static_cast<double>(static_cast<const std::uint8_t*>(values())[row]);
}

std::string_view Column::asText(std::size_t row) const {
    check(row, type() == ColumnType::Text, "asText");
    // Row r runs from offsets[r] to offsets[r + 1], hence one offset more than rows. The texts
    // "ab", "" and "c" have the offsets 0, 2, 2, 3, so row 1 is empty and row 2 is the byte at 2.
    // The view points into the column's storage, which for inline text is the Column object
    // itself, and so does not outlive a move of it.
    const auto* const offsets = static_cast<const std::uint64_t*>(values());
    const std::uint64_t begin = offsets[row];
    return {text() + begin, static_cast<std::size_t>(offsets[row + 1] - begin)};
}

const std::uint8_t* Column::boolData() const {
    check(0, type() == ColumnType::Bool, "boolData");
    return static_cast<const std::uint8_t*>(values());
}

const std::int64_t* Column::int64Data() const {
    // check() is called only to throw for the wrong type; its row test would otherwise refuse a
    // column of no rows.
    if (!holdsIntegers(type())) {
        check(0, false, "int64Data");
    }
    return static_cast<const std::int64_t*>(values());
}

const double* Column::doubleData() const {
    if (type() != ColumnType::Double) {
        check(0, false, "doubleData");
    }
    return static_cast<const double*>(values());
}

const std::uint64_t* Column::textOffsets() const {
    if (type() != ColumnType::Text) {
        check(0, false, "textOffsets");
    }
    return static_cast<const std::uint64_t*>(values());
}

const char* Column::textBytes() const {
    if (type() != ColumnType::Text) {
        check(0, false, "textBytes");
    }
    return text();
}

std::vector<std::string> Frame::names() const {
    std::vector<std::string> names;
    names.reserve(columns_.size());
    for (const Column& column : columns_) {
        names.push_back(column.name());
    }
    return names;
}

const Column& Frame::column(std::string_view name) const {
    // A linear search in column order: of several columns with the same name, the first is found.
    for (const Column& column : columns_) {
        if (column.name() == name) {
            return column;
        }
    }
    throw std::out_of_range("csvio::Frame: no column named \"" + std::string(name) + "\"");
}

namespace detail {

void FreeBlock::operator()(void* block) const noexcept {
    // mappedBytes is both the size to unmap and the mark that tells pages from a std::malloc
    // block.
    if (mappedBytes != 0) {
        unmapPages(block, mappedBytes);
    } else {
        std::free(block);
    }
}

namespace {

// The types whose value blocks mappedBytes() and releaseWords() deal in. Text offsets are 8 bytes
// wide too, but are left out.
bool holdsWords(ColumnType type) {
    return type == ColumnType::Int64 || type == ColumnType::Double || type == ColumnType::Date ||
           type == ColumnType::Timestamp;
}

// The bytes of `rows` values of `type` (a Text column's offsets).
std::size_t valueBytes(ColumnType type, std::size_t rows) {
    switch (type) {
        case ColumnType::Bool: return rows;
        // The closing offset counts too: a Text column of no rows still needs 8 bytes, and one of
        // a single row needs 16, which no longer fits inline.
        case ColumnType::Text: return (rows + 1) * sizeof(std::uint64_t);
        case ColumnType::Int64:
        case ColumnType::Double:
        case ColumnType::Date:
        case ColumnType::Timestamp: break;
    }
    return rows * sizeof(std::int64_t);
}

}  // namespace

Column ColumnBuilder::allocated(std::string name, ColumnType type, std::size_t rows,
                                std::uint64_t textBytes) {
    ColumnValues values;
    const std::size_t bytes = valueBytes(type, rows);
    // Values of up to 8 bytes get no block, and the null pointer makes ofValues() keep them
    // inline: 8 bools stay in the column, 9 get a block. Both functions must use the same limit.
    if (bytes > sizeof(std::uint64_t)) {
        switch (type) {
            case ColumnType::Bool: values.bools = allocateBlock<std::uint8_t>(rows); break;
            case ColumnType::Double: values.doubles = allocateWords<double>(rows); break;
            case ColumnType::Text:
                values.textOffsets = allocateWords<std::uint64_t>(rows + 1);
                break;
            case ColumnType::Int64:
            case ColumnType::Date:
            case ColumnType::Timestamp: values.integers = allocateWords<std::int64_t>(rows); break;
        }
    }
    if (type == ColumnType::Text && textBytes > sizeof(std::uint64_t)) {
        values.textBytes = allocateBlock<char>(static_cast<std::size_t>(textBytes));
    }
    Column column = ofValues(std::move(name), type, rows, std::move(values));
    if (type == ColumnType::Text) {
        // The storage is not cleared, and this offset is the end of no row, so it is set here
        // once.
        storageOf(column).textOffsets[0] = 0;
    }
    return column;
}

Column ColumnBuilder::ofValues(std::string name, ColumnType type, std::size_t rows,
                               ColumnValues&& values) {
    Column column;
    // The name is set while `values` still owns its blocks. Once released, a block goes straight
    // into `column`, whose destructor frees it if the bitmap's allocation throws below.
    column.setName(std::move(name));
    column.type_ = static_cast<unsigned>(type);
    column.size_ = rows;
    FreeBlock free;
    void* block = nullptr;
    switch (type) {
        case ColumnType::Bool:
            // The deleter carries the size of mapped pages, which release() alone would lose.
            free = values.bools.get_deleter();
            block = values.bools.release();
            break;
        case ColumnType::Double:
            free = values.doubles.get_deleter();
            block = values.doubles.release();
            break;
        case ColumnType::Text:
            free = values.textOffsets.get_deleter();
            block = values.textOffsets.release();
            break;
        case ColumnType::Int64:
        case ColumnType::Date:
        case ColumnType::Timestamp:
            free = values.integers.get_deleter();
            block = values.integers.release();
            break;
    }
    // Values of 8 bytes or less that no block holds go into the column
    // itself (a block given is kept: its values may still be written there).
    if (block == nullptr && valueBytes(type, rows) <= sizeof(std::uint64_t)) {
        column.inline_ |= Column::valuesInline;
    } else {
        column.values_.block = block;
        column.mappedBytes_ = free.mappedBytes;
    }
    if (type == ColumnType::Text) {
        // The deleter is dropped here, as freeStorage() uses std::free: text bytes must come from
        // std::malloc. Without a block, the text has only the 8 bytes of the word.
        column.textBytes_.block = values.textBytes.release();
        if (column.textBytes_.block == nullptr) {
            column.inline_ |= Column::textInline;
        }
    }
    // Up to 64 rows need one word, 65 need two. Either way the bitmap starts cleared: every row is
    // missing.
    if (validityWords(rows) <= 1) {
        column.inline_ |= Column::validityInline;
        column.validity_.bits = 0;
    } else {
        column.validity_.block = std::calloc(validityWords(rows), sizeof(std::uint64_t));
        if (column.validity_.block == nullptr) {
            throw std::bad_alloc();
        }
    }
    return column;
}

ColumnBuilder::Storage ColumnBuilder::storageOf(Column& column) noexcept {
    Storage storage;
    storage.type = column.type();
    // The pointers of inline data lead into the Column object, so they must be taken again after
    // the column is moved. Those that do not belong to the type stay null.
    void* const values = const_cast<void*>(column.values());
    switch (storage.type) {
        case ColumnType::Bool: storage.bools = static_cast<std::uint8_t*>(values); break;
        case ColumnType::Double: storage.doubles = static_cast<double*>(values); break;
        case ColumnType::Text:
            storage.textOffsets = static_cast<std::uint64_t*>(values);
            storage.textBytes = const_cast<char*>(column.text());
            break;
        case ColumnType::Int64:
        case ColumnType::Date:
        case ColumnType::Timestamp: storage.integers = static_cast<std::int64_t*>(values); break;
    }
    storage.validity = const_cast<std::uint64_t*>(column.validity());
    return storage;
}

namespace {

// The bits set in `word`: a word of a column's bitmap is most often full.
std::size_t bitsSet(std::uint64_t word) {
    if (word == ~std::uint64_t{0}) {
        return 64;
    }
    // Sums bits in pairs, then in fours, then in bytes; the multiplication adds the bytes up in
    // the top one, where 64 at most fits. For 0xFF the steps give 0xAA, 0x44, 0x08 and then 8.
    word -= (word >> 1) & 0x5555555555555555U;
    word = (word & 0x3333333333333333U) + ((word >> 2) & 0x3333333333333333U);
    word = (word + (word >> 4)) & 0x0F0F0F0F0F0F0F0FU;
    return static_cast<std::size_t>((word * 0x0101010101010101U) >> 56);
}

}  // namespace

void ColumnBuilder::countMissing(Column& column) noexcept {
    const std::uint64_t* const validity = column.validity();
    std::size_t present = 0;
    for (std::size_t word = 0; validity != nullptr && word < validityWords(column.size_); ++word) {
        // Whole words are counted, so the bits past the last row must stay clear: with 70 rows, a
        // stray bit 6 or higher in word 1 would make the missing count too low.
        present += bitsSet(validity[word]);
    }
    column.missing_ = column.size_ - present;
}

void ColumnBuilder::recodeText(Column& column, Encoding from) {
    if (column.type() != ColumnType::Text || from == Encoding::Utf8) {
        return;
    }
    std::uint64_t* const offsets = storageOf(column).textOffsets;
    const char* const bytes = column.text();
    const std::string_view all(bytes, static_cast<std::size_t>(offsets[column.size_]));
    if (isAscii(all)) {
        return;  // the same bytes in every encoding
    }
    std::string recoded;
    recoded.reserve(all.size() + all.size() / 4);
    std::uint64_t begin = 0;
    for (std::size_t row = 0; row < column.size_; ++row) {
        // The old end is read before its slot is overwritten, and `begin` carries it to the next
        // row. If the first of two one-byte rows becomes two bytes, the offsets 0, 1, 2 turn into
        // 0, 2, 3, while the source is still cut at 1 and 2.
        const std::uint64_t end = offsets[row + 1];
        appendAsUtf8(recoded, all.substr(begin, end - begin), from);
        offsets[row + 1] = recoded.size();
        begin = end;
    }
    std::unique_ptr<char[], FreeBlock> text;
    if (recoded.size() > sizeof(std::uint64_t)) {
        text = allocateBlock<char>(recoded.size());
        std::copy(recoded.begin(), recoded.end(), text.get());
    }
    // The old bytes can go only now, since `all` was a view of them. Text may change places here:
    // 5 inline bytes that become 10 move to a block. Text pointers taken earlier are then stale.
    if ((column.inline_ & Column::textInline) == 0) {
        std::free(column.textBytes_.block);
    }
    column.textBytes_.block = nullptr;
    column.inline_ &= ~static_cast<unsigned>(Column::textInline);
    if (text) {
        column.textBytes_.block = text.release();
    } else {
        column.inline_ |= Column::textInline;
        std::copy(recoded.begin(), recoded.end(), column.textBytes_.text);
    }
}

Column ColumnBuilder::finish(std::size_t missing) {
    // The count is taken as given, not compared with the bitmap; countMissing() is the one that
    // derives it.
    column_.missing_ = missing;
    return std::move(column_);
}

std::size_t ColumnBuilder::mappedBytes(const Column& column) noexcept {
    return holdsWords(column.type()) && (column.inline_ & Column::valuesInline) == 0
               ? static_cast<std::size_t>(column.mappedBytes_)
               : 0;
}

void* ColumnBuilder::releaseWords(Column& column) noexcept {
    if (!holdsWords(column.type()) || (column.inline_ & Column::valuesInline) != 0) {
        return nullptr;
    }
    void* const block = column.values_.block;
    column.values_.block = nullptr;
    // This clears the size that mappedBytes() reports, so a caller must ask for it before the
    // release. The row count and bitmap stay, and the destructor finds no value block to free.
    column.mappedBytes_ = 0;
    return block;
}

}  // namespace detail

}  // namespace csvio
