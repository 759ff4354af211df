#pragma once
// The ReadErrors the engine throws, each with its message in one place.

#include <cstdint>
#include <string>

#include "csvio/ReadError.h"
#include "csvio/ReadOptions.h"

namespace csvio::detail {

ReadError openFailure(const std::string& path, int systemError);
ReadError readFailure(const std::string& path, std::int64_t line, int systemError);
/// `error`, when a read failed before `line`, at `line` instead: a read on one
/// thread again after a parallel read whose reads failed at `line` meets the
/// failure where the first pass met it, not where it starts reading again.
ReadError readFailureFrom(const ReadError& error, std::int64_t line);
/// The file gave other bytes to the parse than to the scan before it;
/// `line` where that showed, 0 when unknown.
ReadError inputChanged(const std::string& path, std::int64_t line = 0);
/// A compressed file whose codec this build has no library for.
ReadError codecMissing(const std::string& path, const char* codec, const char* library);
/// A compressed file that is corrupt or cut short; `line` is of its text.
ReadError corruptData(const std::string& path, std::int64_t line, const char* codec,
                      const std::string& reason);
ReadError unterminatedQuote(const std::string& path, std::int64_t line, std::size_t column);
/// The failure of the reported cell, under BadCell::Fail or OutOfRange::Fail.
ReadError cellFailure(const std::string& path, const CellReport& cell, const char* precision);
/// A record of `cells` cells, where the line `widthLine` set the width to
/// `width` (0: a header's line not known); `hint`, when given, follows as
/// what would take the record.
ReadError widthMismatch(const std::string& path, std::int64_t line, std::size_t cells,
                        std::size_t width, std::int64_t widthLine, const char* hint = nullptr);
/// A matrix's record of `cells` cells, which ends before the selected `column`.
ReadError selectedPastEnd(const std::string& path, std::int64_t line, std::size_t cells,
                          std::size_t column);
/// A selected name that the header does not have.
ReadError unknownColumn(const std::string& path, const std::string& name);
/// A column selected twice, by index and by name or by two names.
ReadError columnSelectedTwice(const std::string& path, std::size_t column);

}  // namespace csvio::detail
