#pragma once
// Parts of the shortest double formatter (NumberFormat.h's
// formatShortestDouble) that the tests check on their own.

#include <cstdint>

namespace csvio::detail {

/// Writes the 8 digits of v (below 10^8) at out, zeros in front.
void writeEightDigits(char* out, std::uint32_t v) noexcept;

}  // namespace csvio::detail
