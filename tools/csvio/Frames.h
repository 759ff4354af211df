#pragma once
// The commands that type columns (stats, check, --format ndjson) read the
// input as readFrame does, so that a column's type, its missing cells and
// its bad cells are readFrame's; and write a frame's values as text or JSON.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Arguments.h"
#include "Input.h"
#include "csvio/Frame.h"

namespace csvio::cli {

struct NamedFrame {
    Frame frame;
    /// One per column, the header's or --names'; none without either.
    std::vector<std::string> names;

    /// Column `column`'s name: the header's or --names', else its position
    /// from 1 (made when asked for: a wide file's columns would otherwise
    /// hold a string each).
    std::string name(std::size_t column) const {
        return column < names.size() ? names[column] : std::to_string(column + 1);
    }
};

/// The input's frame under `options`, with --type's columns fixed and
/// --names' names. Throws UsageError for a --type column or --names that
/// the file does not fit.
NamedFrame readNamedFrame(const Arguments& arguments, const Input& input, ReadOptions options);

/// "int64", "double", ... as the command prints a type.
const char* typeName(ColumnType type);

std::string isoDate(std::int64_t days);
std::string isoTimestamp(std::int64_t nanoseconds);
/// A double in the shortest text that reads back as the same value.
std::string shortest(double value);

/// `text` as a JSON string. Bytes that are not UTF-8 become U+FFFD, each
/// cell that held any counted in `notUtf8` when given.
std::string jsonString(std::string_view text, std::uint64_t* notUtf8 = nullptr);

/// Records of a frame as NDJSON lines: one object per row, the chosen
/// columns' names as keys, their values typed, missing as null.
class NdjsonRows {
public:
    NdjsonRows(const NamedFrame& frame, std::vector<std::size_t> columns);
    /// Appends row `row`'s line to `out`.
    void append(std::size_t row, std::string& out);
    /// Says on standard error what was written as null or replaced.
    void reportLosses() const;

private:
    const Frame& frame_;
    std::vector<std::size_t> columns_;
    std::vector<std::string> keys_;  ///< each as JSON, with its colon
    std::uint64_t nonFinite_ = 0;
    std::uint64_t notUtf8_ = 0;
};

}  // namespace csvio::cli
