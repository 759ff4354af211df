#include "engine/ReadErrors.h"

#include <system_error>
#include <utility>

#include "platform/Platform.h"

namespace csvio {

namespace {

std::string reasonOf(int systemError) {
    // The code is read as an errno value; 0 means that none was given, so it is not looked up.
    return systemError != 0 ? std::error_code(systemError, std::generic_category()).message()
                            : std::string("unknown error");
}

std::string where(const std::string& path, std::int64_t line, std::optional<std::size_t> column) {
    std::string text = "csvio: " + path;
    if (line > 0) {
        text += ": line " + std::to_string(line);
    }
    if (column) {
        text += ", column " + std::to_string(*column);
    }
    return text + ": ";
}

// A cell as it stands in a message: quoted, cut when long.
std::string quotedExcerpt(const std::string& text) {
    // Counted in bytes: a cell of 40 is shown whole, one of 41 as its first 40 and three dots.
    constexpr std::size_t longest = 40;
    return '"' + (text.size() <= longest ? text : text.substr(0, longest) + "...") + '"';
}

}  // namespace

// The base class is initialized before the members, so where() still reads the full path before it
// is moved into path_.
ReadError::ReadError(Kind kind, std::string path, std::int64_t line,
                     std::optional<std::size_t> column, const std::string& detail, int systemError)
    : std::runtime_error(where(path, line, column) + detail),
      kind_(kind),
      path_(std::move(path)),
      line_(line),
      column_(column),
      systemError_(systemError) {}

namespace detail {

ReadError openFailure(const std::string& path, int systemError) {
    return ReadError(ReadError::Kind::Open, path, 0, std::nullopt,
                     "cannot open: " + reasonOf(systemError), systemError);
}

ReadError readFailure(const std::string& path, std::int64_t line, int systemError) {
    // Tested before reasonOf() is reached, as this value marks a file cut short and is not worded
    // as a system error.
    if (systemError == fileCutError) {
        return inputChanged(path);  // on every thread count alike: no line
    }
    return ReadError(ReadError::Kind::Read, path, line, std::nullopt,
                     "read failed: " + reasonOf(systemError), systemError);
}

ReadError readFailureFrom(const ReadError& error, std::int64_t line) {
    if (error.kind() != ReadError::Kind::Read || error.systemError() == 0 || error.line() >= line) {
        return error;
    }
    // Built anew rather than altered, because the line is also part of the message text.
    return readFailure(error.path(), line, error.systemError());
}

ReadError inputChanged(const std::string& path, std::int64_t line) {
    return ReadError(ReadError::Kind::Read, path, line, std::nullopt,
                     "the file changed while it was read");
}

ReadError codecMissing(const std::string& path, const char* codec, const char* library) {
    return ReadError(ReadError::Kind::Open, path, 0, std::nullopt,
                     std::string("cannot open: the file is ") + codec +
                         "-compressed and this build of csvio has no " + library);
}

ReadError corruptData(const std::string& path, std::int64_t line, const char* codec,
                      const std::string& reason) {
    return ReadError(ReadError::Kind::Read, path, line, std::nullopt,
                     std::string("read failed: corrupt ") + codec + " data: " + reason);
}

ReadError unterminatedQuote(const std::string& path, std::int64_t line, std::size_t column) {
    return ReadError(ReadError::Kind::UnterminatedQuote, path, line, column,
                     "the quoted cell is not closed before the end of the input");
}

ReadError cellFailure(const std::string& path, const CellReport& cell, const char* precision) {
    if (cell.reason == CellReport::Reason::NotANumber) {
        return ReadError(ReadError::Kind::BadCell, path, cell.line, cell.column,
                         quotedExcerpt(cell.text) + " is not a number");
    }
    return ReadError(ReadError::Kind::OutOfRange, path, cell.line, cell.column,
                     quotedExcerpt(cell.text) + " is out of range for a " + precision);
}

ReadError widthMismatch(const std::string& path, std::int64_t line, std::size_t cells,
                        std::size_t width, std::int64_t widthLine, const char* hint) {
    // A line 0: the width is the header's, of a line not known here.
    std::string detail = std::to_string(cells) + " cells, expected " + std::to_string(width) +
                         (widthLine > 0 ? " (from line " + std::to_string(widthLine) + ")"
                                        : std::string(" (the header's)"));
    if (hint != nullptr) {
        detail += std::string("; ") + hint;
    }
    return ReadError(ReadError::Kind::Width, path, line, std::nullopt, detail);
}

// `column` is the one asked for, not one the record has: with 3 cells and column 5 the message
// names column 5 and then says "3 cells".
ReadError selectedPastEnd(const std::string& path, std::int64_t line, std::size_t cells,
                          std::size_t column) {
    return ReadError(ReadError::Kind::Width, path, line, column,
                     std::to_string(cells) + " cells, the selected column is past the last one");
}

ReadError unknownColumn(const std::string& path, const std::string& name) {
    return ReadError(ReadError::Kind::Column, path, 0, std::nullopt,
                     "no column named " + quotedExcerpt(name) + " in the header");
}

// No line is given, since the clash lies in the selection and not in a record.
ReadError columnSelectedTwice(const std::string& path, std::size_t column) {
    return ReadError(ReadError::Kind::Column, path, 0, column, "the column is selected twice");
}

}  // namespace detail
}  // namespace csvio
