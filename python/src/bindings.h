#pragma once
// The parts of the extension module pycsvio._core: each source file binds its part with one
// bind_<part>(module) function, which the module's init calls in order; what they share is here.

#include <pybind11/pybind11.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "csvio/Frame.h"
#include "csvio/ReadOptions.h"

namespace pycsvio {

void bind_errors(pybind11::module_& module);
void bind_read(pybind11::module_& module);
void bind_detect(pybind11::module_& module);
void bind_write(pybind11::module_& module);
void bind_records(pybind11::module_& module);
void bind_split(pybind11::module_& module);
void bind_texts(pybind11::module_& module);

/// ReadOptions from the dictionary that the Python layer builds out of read_csv's arguments
/// (see pycsvio/_options.py for the keys); an unknown key is a ValueError.
csvio::ReadOptions readOptionsFrom(const pybind11::dict& options);

/// A frame as the Python layer assembles it (pycsvio/_frame.py): the names, the row count, the
/// 2-D blocks of plain dtypes and the other columns one by one; `usecols` None keeps them all.
pybind11::dict frameColumns(csvio::Frame frame, const pybind11::object& usecols, bool blocks);

/// The columns that `usecols` (positions or names) keeps of `count` columns, whose names
/// `nameOf` gives, in file order; all of them when `usecols` is None. A position past the
/// columns or a name that no column has is a ValueError.
std::vector<std::size_t> keptColumns(std::size_t count,
                                     const std::function<const std::string&(std::size_t)>& nameOf,
                                     const pybind11::object& usecols);

/// A source as the engine reads it: a path, or bytes held in memory.
struct Source {
    bool isPath = false;
    std::string path;       // when isPath
    pybind11::bytes bytes;  // otherwise; kept alive for the read
    std::string_view text;  // a view of `bytes`
};
Source sourceFrom(const pybind11::object& source);

/// Runs `read` with the GIL released and Ctrl-C watched: `options.onProgress` takes the GIL
/// briefly to check for signals, and a pending KeyboardInterrupt (or any exception a signal
/// handler raises) cancels the read and is raised here. The library's exceptions are
/// translated by the translators that bind_errors registers.
void runInterruptible(csvio::ReadOptions& options, const std::function<void()>& read);

}  // namespace pycsvio
