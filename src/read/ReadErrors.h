#pragma once
// The ReadErrors the engine throws, each with its message in one place.

#include <cstdint>
#include <string>

#include "csvio/TableReader.h"

namespace csvio::detail {

ReadError openFailure(const std::string& path, int systemError);
ReadError readFailure(const std::string& path, std::int64_t line, int systemError);
/// The file gave other bytes to the parse than to the scan before it.
ReadError inputChanged(const std::string& path);
ReadError unterminatedQuote(const std::string& path, std::int64_t line, std::size_t column);
/// The failure of the reported cell, under BadCell::Fail or OutOfRange::Fail.
ReadError cellFailure(const std::string& path, const CellReport& cell, const char* precision);

}  // namespace csvio::detail
