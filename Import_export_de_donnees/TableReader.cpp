/*
 * Gives a failed read an exception type that carries its kind, path, line, optional column and
 * system error as separate values, so a handler can act on them without parsing the message.
 */
#include "TableReader.h"

#include "ParallelReader.h"

namespace csvio {

// Only detail reaches std::runtime_error, so what() returns that text alone, without path or line
// added; a caller who wants them in the message must put them in detail. An absent column stays
// distinct from column 0.
ReadError::ReadError(Kind kind, std::string path, std::int64_t line,
                     std::optional<std::size_t> column, std::string detail, int systemError)
    : std::runtime_error(detail),
      kind_(kind),
      path_(std::move(path)),
      line_(line),
      column_(column),
      systemError_(systemError) {}

Table readTable(const std::string&, const ReadOptions&) { throw std::logic_error("not yet"); }
Table readTable(std::istream&, const ReadOptions&) { throw std::logic_error("not yet"); }
Table parseTable(std::string_view, const ReadOptions&) { throw std::logic_error("not yet"); }
void forEachRow(const std::string&, const ReadOptions&, const RowCallback&) {
    throw std::logic_error("not yet");
}
void forEachRow(std::istream&, const ReadOptions&, const RowCallback&) {
    throw std::logic_error("not yet");
}
Table readRange(const std::string&, std::uint64_t, std::uint64_t, const ReadOptions&) {
    throw std::logic_error("not yet");
}

}  // namespace csvio

namespace csvio::detail {
void setChunkBytesForTesting(std::size_t) {}
}  // namespace csvio::detail
