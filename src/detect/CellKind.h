#pragma once
// A cell's shape for detection: the frame's cell rules with the "C" locale's
// numbers, so that detection calls a cell what readFrame makes of it.

#include <string_view>

#include "csvio/DetectDialect.h"
#include "frame/CellRules.h"

namespace csvio::detail {

/// The shape of a cell, with numbers written with a decimal comma or not.
CellShape cellShape(std::string_view cell, bool decimalComma = false);

/// The public kind of a shape.
CellKind kindOf(CellShape shape) noexcept;

}  // namespace csvio::detail
