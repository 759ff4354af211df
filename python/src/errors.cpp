// Errors as Python raises them: a read error is pycsvio.ReadError (a ValueError) with the path,
// line, column and kind of csvio::ReadError; a file that cannot be opened is the OSError that
// open() raises for it (FileNotFoundError, IsADirectoryError, PermissionError); a bad option is
// a ValueError; a write error an OSError.
#include <pybind11/pybind11.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "bindings.h"
#include "csvio/ReadError.h"
#include "csvio/TableWriter.h"

namespace py = pybind11;

namespace pycsvio {

namespace {

PyObject* readErrorType = nullptr;

const char* kindName(csvio::ReadError::Kind kind) {
    switch (kind) {
        case csvio::ReadError::Kind::Open: return "open";
        case csvio::ReadError::Kind::Read: return "read";
        case csvio::ReadError::Kind::UnterminatedQuote: return "unterminated_quote";
        case csvio::ReadError::Kind::BadCell: return "bad_cell";
        case csvio::ReadError::Kind::OutOfRange: return "out_of_range";
        case csvio::ReadError::Kind::Width: return "width";
        case csvio::ReadError::Kind::Column: return "column";
    }
    return "read";
}

// The OSError subclass that open() raises for this errno, with the path as its filename.
void raiseOsError(int systemError, const std::string& message, const std::string& path) {
    py::object error = py::reinterpret_steal<py::object>(PyObject_CallFunction(
        PyExc_OSError, "isO", systemError, std::strerror(systemError), py::str(path).ptr()));
    if (!error) {
        return;  // the call's own error stays set
    }
    PyObject_SetAttrString(error.ptr(), "detail", py::str(message).ptr());
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
}

void raiseReadError(const csvio::ReadError& error) {
    if (error.kind() == csvio::ReadError::Kind::Open && error.systemError() != 0) {
        raiseOsError(error.systemError(), error.what(), error.path());
        return;
    }
    py::object instance =
        py::reinterpret_steal<py::object>(PyObject_CallFunction(readErrorType, "s", error.what()));
    if (!instance) {
        return;
    }
    instance.attr("path") = error.path().empty() ? py::none() : py::object(py::str(error.path()));
    instance.attr("line") = error.line() > 0 ? py::object(py::int_(error.line())) : py::none();
    instance.attr("column") =
        error.column() ? py::object(py::int_(*error.column())) : py::object(py::none());
    instance.attr("kind") = kindName(error.kind());
    PyErr_SetObject(readErrorType, instance.ptr());
}

}  // namespace

void bind_errors(py::module_& module) {
    readErrorType = PyErr_NewExceptionWithDoc(
        "pycsvio.ReadError",
        "A read that could not complete: a bad cell under the failing policy, an unterminated\n"
        "quote, a record of the wrong width, a read failure.\n\n"
        "Attributes\n----------\n"
        "path : str or None\n    The file read, None for a file object or bytes.\n"
        "line : int or None\n    The physical line from 1 where the failure lies.\n"
        "column : int or None\n    The cell's position in its record, from 0.\n"
        "kind : str\n    'read', 'unterminated_quote', 'bad_cell', 'out_of_range', 'width',\n"
        "    'column' or 'open'.\n",
        PyExc_ValueError, nullptr);
    module.attr("ReadError") = py::handle(readErrorType);
    py::register_exception_translator([](std::exception_ptr pointer) {
        try {
            if (pointer) {
                std::rethrow_exception(pointer);
            }
        } catch (const csvio::ReadError& error) {
            raiseReadError(error);
        } catch (const csvio::WriteError& error) {
            raiseOsError(error.systemError() != 0 ? error.systemError() : EIO, error.what(),
                         error.path());
        } catch (const std::invalid_argument& error) {
            PyErr_SetString(PyExc_ValueError, error.what());
        }
    });
}

}  // namespace pycsvio
