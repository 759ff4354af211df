// Column and Frame: the accessors over the storage that the frame reader
// fills (ColumnBuilder).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "cells/CellRules.h"
#include "platform/Platform.h"
#include "readers/ColumnBuilder.h"

namespace csvio {

Column::Column() = default;
Column::~Column() = default;
Column::Column(Column&&) noexcept = default;
Column& Column::operator=(Column&&) noexcept = default;

namespace {

bool holdsIntegers(ColumnType type) {
    return type == ColumnType::Int64 || type == ColumnType::Date || type == ColumnType::Timestamp;
}

}  // namespace

void Column::check(std::size_t row, bool typeFits, const char* accessor) const {
    if (!typeFits) {
        throw std::logic_error(std::string("csvio::Column::") + accessor + ": column \"" + name_ +
                               "\" is " + detail::typeName(type_));
    }
    if (row >= size_) {
        throw std::out_of_range(std::string("csvio::Column::") + accessor + ": row " +
                                std::to_string(row) + " of " + std::to_string(size_));
    }
}

bool Column::isMissing(std::size_t row) const {
    check(row, true, "isMissing");
    return ((validity_[row / 64] >> (row % 64)) & 1U) == 0;
}

bool Column::asBool(std::size_t row) const {
    check(row, type_ == ColumnType::Bool, "asBool");
    return bools_[row] != 0;
}

std::int64_t Column::asInt64(std::size_t row) const {
    check(row, holdsIntegers(type_), "asInt64");
    return integers_[row];
}

double Column::asDouble(std::size_t row) const {
    check(row,
          type_ == ColumnType::Double || type_ == ColumnType::Int64 || type_ == ColumnType::Bool,
          "asDouble");
    if (type_ == ColumnType::Double) {
        return doubles_[row];
    }
    if (isMissing(row)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return type_ == ColumnType::Int64 ? static_cast<double>(integers_[row])
                                      : static_cast<double>(bools_[row]);
}

std::string_view Column::asText(std::size_t row) const {
    check(row, type_ == ColumnType::Text, "asText");
    const std::uint64_t begin = textOffsets_[row];
    return {textBytes_.get() + begin, static_cast<std::size_t>(textOffsets_[row + 1] - begin)};
}

const std::uint8_t* Column::boolData() const {
    check(0, type_ == ColumnType::Bool, "boolData");
    return bools_.get();
}

const std::int64_t* Column::int64Data() const {
    if (!holdsIntegers(type_)) {
        check(0, false, "int64Data");
    }
    return integers_.get();
}

const double* Column::doubleData() const {
    if (type_ != ColumnType::Double) {
        check(0, false, "doubleData");
    }
    return doubles_.get();
}

const std::uint64_t* Column::textOffsets() const {
    if (type_ != ColumnType::Text) {
        check(0, false, "textOffsets");
    }
    return textOffsets_.get();
}

const char* Column::textBytes() const {
    if (type_ != ColumnType::Text) {
        check(0, false, "textBytes");
    }
    return textBytes_.get();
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
    for (const Column& column : columns_) {
        if (column.name() == name) {
            return column;
        }
    }
    throw std::out_of_range("csvio::Frame: no column named \"" + std::string(name) + "\"");
}

namespace detail {

void FreeBlock::operator()(void* block) const noexcept {
    if (mappedBytes != 0) {
        unmapPages(block, mappedBytes);
    } else {
        std::free(block);
    }
}

ColumnBuilder::ColumnBuilder(std::string name, ColumnType type, std::size_t rows,
                             std::uint64_t textBytes) {
    column_.name_ = std::move(name);
    column_.type_ = type;
    column_.size_ = rows;
    switch (type) {
        case ColumnType::Bool: column_.bools_.reset(new std::uint8_t[rows]); break;
        case ColumnType::Double: column_.doubles_ = allocateWords<double>(rows); break;
        case ColumnType::Text:
            column_.textOffsets_.reset(new std::uint64_t[rows + 1]);
            column_.textOffsets_[0] = 0;
            column_.textBytes_.reset(new char[textBytes != 0 ? textBytes : 1]);
            break;
        case ColumnType::Int64:
        case ColumnType::Date:
        case ColumnType::Timestamp: column_.integers_ = allocateWords<std::int64_t>(rows); break;
    }
    const std::size_t words = validityWords(rows);
    column_.validity_.reset(new std::uint64_t[words != 0 ? words : 1]());
}

ColumnBuilder::ColumnBuilder(std::string name, ColumnType type, std::size_t rows,
                             ColumnValues&& values) {
    column_.name_ = std::move(name);
    column_.type_ = type;
    column_.size_ = rows;
    column_.bools_ = std::move(values.bools);
    column_.integers_ = std::move(values.integers);
    column_.doubles_ = std::move(values.doubles);
    column_.textOffsets_ = std::move(values.textOffsets);
    column_.textBytes_ = std::move(values.textBytes);
    if (type == ColumnType::Text && !column_.textBytes_) {
        column_.textBytes_.reset(new char[1]);
    }
    const std::size_t words = validityWords(rows);
    column_.validity_.reset(new std::uint64_t[words != 0 ? words : 1]());
}

void ColumnBuilder::recodeText(Encoding from) {
    if (column_.type_ != ColumnType::Text || from == Encoding::Utf8) {
        return;
    }
    std::uint64_t* const offsets = column_.textOffsets_.get();
    const char* const bytes = column_.textBytes_.get();
    const std::string_view all(bytes, static_cast<std::size_t>(offsets[column_.size_]));
    if (isAscii(all)) {
        return;  // the same bytes in every encoding
    }
    std::string recoded;
    recoded.reserve(all.size() + all.size() / 4);
    std::uint64_t begin = 0;
    for (std::size_t row = 0; row < column_.size_; ++row) {
        const std::uint64_t end = offsets[row + 1];
        appendAsUtf8(recoded, all.substr(begin, end - begin), from);
        offsets[row + 1] = recoded.size();
        begin = end;
    }
    column_.textBytes_.reset(new char[recoded.empty() ? 1 : recoded.size()]);
    std::copy(recoded.begin(), recoded.end(), column_.textBytes_.get());
}

Column ColumnBuilder::finish(std::size_t missing) {
    column_.missing_ = missing;
    return std::move(column_);
}

std::size_t ColumnBuilder::mappedBytes(const Column& column) noexcept {
    if (column.integers_) {
        return column.integers_.get_deleter().mappedBytes;
    }
    return column.doubles_ ? column.doubles_.get_deleter().mappedBytes : 0;
}

void* ColumnBuilder::releaseWords(Column& column) noexcept {
    if (column.integers_) {
        return column.integers_.release();
    }
    return column.doubles_.release();
}

}  // namespace detail

}  // namespace csvio
