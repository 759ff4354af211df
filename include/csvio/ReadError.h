#pragma once
// The one exception every reader throws when a read cannot complete.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace csvio {

/// Why a read stopped. what() holds the path, the line and column where
/// known, and the system's reason for an I/O failure.
class ReadError : public std::runtime_error {
public:
    enum class Kind {
        Open,               ///< the file could not be opened (missing, a folder, ...)
        Read,               ///< a read failed before the end of the input
        UnterminatedQuote,  ///< the input ends inside a quoted cell
        BadCell,            ///< a cell holds no number, under BadCell::Fail
        OutOfRange,         ///< a number is out of range, under OutOfRange::Fail
        Width,              ///< a record has more cells than the width (a matrix's: or fewer)
        Column,             ///< a selected column is not in the header, or selected twice
    };

    ReadError(Kind kind, std::string path, std::int64_t line, std::optional<std::size_t> column,
              const std::string& detail, int systemError = 0);

    Kind kind() const noexcept { return kind_; }
    const std::string& path() const noexcept { return path_; }
    /// Physical line from 1 where the failure lies; 0 when unknown.
    std::int64_t line() const noexcept { return line_; }
    /// Cell position in its record, from 0, for cell failures.
    std::optional<std::size_t> column() const noexcept { return column_; }
    /// The errno value of an I/O failure; 0 otherwise.
    int systemError() const noexcept { return systemError_; }

private:
    Kind kind_;
    std::string path_;
    std::int64_t line_;
    std::optional<std::size_t> column_;
    int systemError_;
};

}  // namespace csvio
