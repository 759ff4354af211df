#pragma once

#include <climits>
#include <fstream>
#include <ios>
#include <string>
#include <type_traits>
#include <utility>

#include "NumberFormat.h"

/// Writes a delimited text file one complete row per call.
///
/// The writer holds no open file: every `addDatainRow` opens the file in text
/// mode, writes one line and closes it again. The first row that reaches the
/// file empties it; every later row is appended. Fields are written exactly as
/// `operator<<` prints them, with no quoting or escaping, except floating-point
/// ones, which get the shortest text that reads back as the same value.
class CSVWriter {
public:
    /// Binds the writer to `filename` and `delm`. Touches no file.
    CSVWriter(std::string filename, std::string delm)
        : fileName(std::move(filename)), delimeter(std::move(delm)) {}

    /// Writes the elements of [first, last) as one line, `delm` between
    /// neighbours and a newline at the end. `T` needs only `!=`, prefix `++`
    /// and `*`, so a single-pass input iterator works.
    ///
    /// Returns true when the open, every write and the close succeeded. A row
    /// that did not reach the file whole does not count, so the next row
    /// empties the file again instead of appending to what was there.
    template <typename T>
    bool addDatainRow(T first, T last) {
        std::ofstream file;
        file.open(fileName, linesCount == 0 ? std::ios::out | std::ios::trunc
                                            : std::ios::out | std::ios::app);
        if (!file.is_open()) {
            return false;
        }
        while (first != last) {
            writeElement(file, *first);
            ++first;
            if (first != last) {
                file << delimeter;
            }
        }
        file << '\n';
        file.close();
        if (file.fail()) {
            return false;
        }
        if (linesCount < INT_MAX) {  // only "zero or not" matters
            ++linesCount;
        }
        return true;
    }

private:
    // float, double and long double as csvio::detail::formatShortest writes
    // them ("0.1", "1e+300", "-0", "nan"), not with the stream's six digits
    // that lose data; everything else as operator<< prints it.
    template <typename Stream, typename Element>
    static void writeElement(Stream& out, Element&& element) {
        if constexpr (std::is_floating_point_v<std::decay_t<Element>>) {
            char text[csvio::detail::maxShortestChars];
            const char* end = csvio::detail::formatShortest(text, element);
            out.write(text, end - text);
        } else {
            out << std::forward<Element>(element);
        }
    }

    std::string fileName;
    std::string delimeter;
    int linesCount = 0;
};
