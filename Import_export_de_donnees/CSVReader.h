#pragma once

#include <string>
#include <vector>

/// Reads a comma-separated file of numbers into a table, one row per line.
///
/// - A line whose first byte is '#' is a comment and yields no row; every other
///   line, the empty one included, yields one row, possibly empty.
/// - A line splits at every comma; the text after the last comma is a cell only
///   when it is not empty. Cells are neither trimmed nor unquoted.
/// - Each cell converts as `std::stof` converts it (leading white space, sign,
///   decimal or hex, inf, nan; anything after the number is ignored), and the
///   single-precision value is stored widened to double.
/// - A cell without a number prints "NaN found in file <path> line <n>" on
///   standard output and is skipped; n counts every physical line from 1.
/// - A value out of single-precision range throws `std::out_of_range("stof")`.
/// - A file that cannot be opened or read to its end prints
///   "Could not read file <path>" on standard error and throws
///   `std::invalid_argument("File not found.")`.
///
/// The file is read in text mode and in blocks, never held whole.
std::vector<std::vector<double>> parse2DCsvFile(std::string inputFileName);
