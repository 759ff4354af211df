#pragma once
// Reading numbers into one block: readMatrix and parseMatrix, the rules of
// readTable (TableReader.h) with a fixed width.
//
// Choose a Matrix for rectangular numeric data that goes on to numeric code
// (Eigen, BLAS, numpy): one allocation, filled in place by the parsing
// threads, and the fastest read. Choose a Table for ragged records, or to
// keep each row's own length.
//
// Width
// - The width is the number of header names with `header`, else the first
//   record's cell count; with `columns`, the number of columns selected.
// - A record with more cells than the width is a ReadError of Kind::Width
//   naming its line, the count found and the width, and the line the width
//   comes from: "line 1240: 9 cells, expected 8 (from line 1)". The cells
//   past the width are not converted.
// - A record with fewer cells is the same error, unless `padShortRecords`:
//   its missing cells then hold NaN and each is reported to `onBadCell` with
//   CellReport::Reason::Missing, its line and its column. A selected column
//   past a record's last cell makes the record short in the same way.
//
// Cells
// - Empty and bad cells, and numbers out of range, follow `badCell` and
//   `outOfRange` as in readTable, with one difference: under BadCell::Skip a
//   bad cell holds NaN (and is reported), because a matrix cannot shift the
//   later cells of its row left.
//
// Guarantees
// - The values are exactly those of readTable's rows on the same input, for
//   every thread count, and for a path, a stream and a text; the reports and
//   their order, and the first error, too. Nothing is printed; every failure
//   throws ReadError and no partial matrix is returned.

#include <iosfwd>
#include <string>
#include <string_view>

#include "Matrix.h"
#include "ReadError.h"
#include "ReadOptions.h"

namespace csvio {

/// Reads the whole file. Throws ReadError; std::invalid_argument for options
/// that contradict each other, as readTable.
Matrix readMatrix(const std::string& path, const ReadOptions& options = {});

/// Reads the stream to its end, on the calling thread.
Matrix readMatrix(std::istream& in, const ReadOptions& options = {});

/// Reads a text held in memory.
Matrix parseMatrix(std::string_view text, const ReadOptions& options = {});

}  // namespace csvio
