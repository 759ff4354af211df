// ReadOptions from the Python layer's dictionary, the sources a read takes, and reads that the
// GIL does not hold up and Ctrl-C stops.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "bindings.h"

namespace py = pybind11;

namespace pycsvio {

namespace {

// None and "" both give NUL, the options' mark for an unset byte. The length is counted in UTF-8
// bytes, not characters: "é" takes two and is refused. `key` is the argument's name as the Python
// caller knows it, for the message.
char byteOf(const py::handle& value, const char* key) {
    if (value.is_none()) {
        return '\0';
    }
    const std::string text = py::cast<std::string>(value);
    if (text.size() > 1) {
        throw std::invalid_argument(std::string(key) + " must be one byte, not '" + text + "'");
    }
    return text.empty() ? '\0' : text[0];
}

// Names match exactly; any other is an invalid_argument, which the translator in errors.cpp turns
// into a ValueError.
csvio::ColumnType columnTypeOf(const std::string& name) {
    if (name == "int64")
        return csvio::ColumnType::Int64;
    if (name == "float64")
        return csvio::ColumnType::Double;
    if (name == "bool")
        return csvio::ColumnType::Bool;
    if (name == "date")
        return csvio::ColumnType::Date;
    if (name == "datetime")
        return csvio::ColumnType::Timestamp;
    if (name == "str")
        return csvio::ColumnType::Text;
    throw std::invalid_argument("dtype: unknown type '" + name + "'");
}

// Spelling counts here: "utf8" or "UTF-8" is refused, so aliases have to be resolved before the
// dictionary is built.
csvio::Encoding encodingOf(const std::string& name) {
    if (name == "utf-8")
        return csvio::Encoding::Utf8;
    if (name == "latin-1")
        return csvio::Encoding::Latin1;
    if (name == "cp1252")
        return csvio::Encoding::Windows1252;
    throw std::invalid_argument("encoding: unknown encoding '" + name + "'");
}

// A signal handler's exception, kept from the progress callback (which holds the GIL
// briefly) until the read has unwound and the GIL is held again.
struct Interrupted {
    // Owned references, so the last owner must let go of them with the GIL held.
    py::object type, value, traceback;
};

}  // namespace

// Starts from the defaults of ReadOptions and overwrites just the fields whose keys are present,
// so a key left out keeps the engine's default.
csvio::ReadOptions readOptionsFrom(const py::dict& options) {
    csvio::ReadOptions read;
    for (const auto& item : options) {
        const std::string key = py::cast<std::string>(item.first);
        const py::handle value = item.second;
        if (key == "delimiter") {
            read.delimiter = byteOf(value, "sep");
        } else if (key == "whitespace") {
            read.whitespaceSeparated = py::cast<bool>(value);
        } else if (key == "quote") {
            read.quote = byteOf(value, "quotechar");
        } else if (key == "comment") {
            read.comment = byteOf(value, "comment");
        } else if (key == "header") {
            read.header = py::cast<bool>(value);
        } else if (key == "skip_lines") {
            read.skipLines = py::cast<std::uint64_t>(value);
        } else if (key == "decimal") {
            read.decimalPoint = byteOf(value, "decimal");
        } else if (key == "missing") {
            read.missing = py::cast<std::vector<std::string>>(value);
        } else if (key == "no_missing") {
            read.noMissing = py::cast<bool>(value);
        } else if (key == "encoding") {
            read.encoding = encodingOf(py::cast<std::string>(value));
        } else if (key == "threads") {
            read.threads = py::cast<unsigned>(value);
        } else if (key == "pad_short_records") {
            read.padShortRecords = py::cast<bool>(value);
        } else if (key == "column_types") {
            // Each entry is a pair of a column and a type name, kept in the list's order.
            for (const auto& entry : py::cast<py::list>(value)) {
                const auto pair = py::cast<py::tuple>(entry);
                const auto type = columnTypeOf(py::cast<std::string>(pair[1]));
                // An int is a position and a str a name: (3, "str") means position 3, ("3", "str")
                // the column named "3".
                if (py::isinstance<py::int_>(pair[0])) {
                    read.columnTypes.emplace_back(py::cast<std::size_t>(pair[0]), type);
                } else {
                    read.columnTypes.emplace_back(py::cast<std::string>(pair[0]), type);
                }
            }
        } else if (key == "columns") {
            for (const auto& entry : py::cast<py::list>(value)) {
                if (py::isinstance<py::int_>(entry)) {
                    read.columns.emplace_back(py::cast<std::size_t>(entry));
                } else {
                    read.columns.emplace_back(py::cast<std::string>(entry));
                }
            }
        } else {
            // Refused rather than skipped, so that a misspelt key cannot silently leave a default
            // in force.
            throw std::invalid_argument("unknown read option '" + key + "'");
        }
    }
    return read;
}

Source sourceFrom(const py::object& source) {
    Source result;
    if (py::isinstance<py::bytes>(source)) {
        // Takes a reference of its own: `text` views the buffer inside the bytes object, not a
        // copy, and stays valid as long as `bytes` is held, also when the Source is moved.
        result.bytes = py::reinterpret_borrow<py::bytes>(source);
        char* data = nullptr;
        Py_ssize_t size = 0;
        // Asking for the size as well lets the data contain NUL bytes; without it the call would
        // reject them.
        PyBytes_AsStringAndSize(result.bytes.ptr(), &data, &size);
        result.text = std::string_view(data, static_cast<std::size_t>(size));
    } else {
        result.isPath = true;
        // A pathlib.Path does not convert here; the path must arrive as a str.
        result.path = py::cast<std::string>(source);
    }
    return result;
}

// Call with the GIL held. An exception from the read is carried past the end of the GIL-free
// scope, so that the callback is removed first and a signal's exception can take precedence over
// it.
void runInterruptible(csvio::ReadOptions& options, const std::function<void()>& read) {
    std::shared_ptr<Interrupted> interrupted;
    options.onProgress = [&interrupted](std::uint64_t, std::uint64_t) {
        const py::gil_scoped_acquire gil;
        // Python runs signal handlers on its main thread only; called on another, this finds
        // nothing to raise.
        if (PyErr_CheckSignals() != 0) {
            PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
            // Takes the error out of the thread's state, so that none is pending while the engine
            // unwinds without the GIL.
            PyErr_Fetch(&type, &value, &traceback);
            interrupted = std::make_shared<Interrupted>();
            interrupted->type = py::reinterpret_steal<py::object>(type);
            interrupted->value = py::reinterpret_steal<py::object>(value);
            interrupted->traceback = py::reinterpret_steal<py::object>(traceback);
            // Serves only to stop the engine; the caller gets the saved Python exception instead
            // of this text.
            throw std::runtime_error("pycsvio: the read was interrupted");
        }
    };
    std::exception_ptr failure;
    {
        const py::gil_scoped_release released;
        try {
            read();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // The callback refers to the local `interrupted`, while `options` outlives this call, so it
    // must not stay behind.
    options.onProgress = nullptr;
    // Tested before `failure`, which in this case normally holds just the runtime_error that the
    // callback threw.
    if (interrupted) {
        // PyErr_Restore takes over the three references, hence release(). It must come before the
        // throw, as error_already_set picks up the pending error when constructed.
        PyErr_Restore(interrupted->type.release().ptr(), interrupted->value.release().ptr(),
                      interrupted->traceback.release().ptr());
        throw py::error_already_set();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace pycsvio
