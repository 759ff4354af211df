#pragma once
// The types of a Frame's columns, and how options name a column: by its
// 0-based position or by its header name.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace csvio {

/// What a column holds; inference tries them in this order (see Frame.h).
enum class ColumnType {
    Bool,       ///< true/false, True/False, TRUE/FALSE
    Int64,      ///< a signed 64-bit integer
    Double,     ///< a double, as readTable reads it
    Date,       ///< days since 1970-01-01 (YYYY-MM-DD)
    Timestamp,  ///< nanoseconds since 1970-01-01T00:00:00Z
    Text,       ///< the cell's bytes, quotes removed
};

/// A column by its 0-based position in the file's record, or by its name in
/// the header: what ReadOptions::columns selects and what
/// ReadOptions::columnTypes fixes. `options.columns = {0, 3}`,
/// `options.columns = {"price", "qty"}`, `{2, ColumnType::Double}` and
/// `{"zip", ColumnType::Text}` all compile. A negative index throws
/// std::invalid_argument.
class ColumnRef {
public:
    template <typename Index, typename = std::enable_if_t<std::is_integral_v<Index>>>
    ColumnRef(Index index)  // NOLINT(google-explicit-constructor): a list of indices reads best
        : index_(checkedIndex(index)) {}
    ColumnRef(const char* name)
        : name_(name), byName_(true) {}  // NOLINT(google-explicit-constructor)
    ColumnRef(std::string name)          // NOLINT(google-explicit-constructor)
        : name_(std::move(name)), byName_(true) {}

    bool byName() const { return byName_; }
    std::size_t index() const { return index_; }       ///< when not byName()
    const std::string& name() const { return name_; }  ///< when byName()

private:
    template <typename Index>
    static std::size_t checkedIndex(Index index) {
        if constexpr (std::is_signed_v<Index>) {
            if (index < 0) {
                throw std::invalid_argument("csvio: a column index cannot be negative");
            }
        }
        return static_cast<std::size_t>(index);
    }

    std::size_t index_ = 0;
    std::string name_;
    bool byName_ = false;
};

/// The same type under the name that columnTypes used first.
using ColumnKey = ColumnRef;

}  // namespace csvio
