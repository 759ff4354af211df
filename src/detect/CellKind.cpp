// What a cell's text is, told by the frame's cell rules: the kind of a cell is
// what readFrame's inference makes of it, so that detection, the command and
// the frame reader never disagree on a number, a date or a missing value.

#include "detect/CellKind.h"

#include <string>

namespace csvio {

namespace detail {

CellShape cellShape(std::string_view cell, bool decimalComma) {
    static const NumberContext numbers;  // the "C" locale's: detection reads no locale
    thread_local std::string scratch;
    return shapeOf(cell, numbers, scratch, decimalComma);
}

CellKind kindOf(CellShape shape) noexcept {
    switch (shape) {
        case CellShape::Missing: return CellKind::Empty;
        case CellShape::Integer:
        case CellShape::Decimal: return CellKind::Number;
        case CellShape::Date:
        case CellShape::Timestamp: return CellKind::Date;
        case CellShape::Boolean: return CellKind::Boolean;
        case CellShape::Text: break;
    }
    return CellKind::Text;
}

}  // namespace detail

CellKind classifyCell(std::string_view cell) noexcept {
    try {
        return detail::kindOf(detail::cellShape(cell));
    } catch (...) {  // no memory for the scratch of a long number: say text
        return CellKind::Text;
    }
}

}  // namespace csvio
