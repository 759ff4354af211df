// Dialect detection for pycsvio.detect and for read_csv's inferred options.
#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "bindings.h"
#include "csvio/DetectDialect.h"

namespace py = pybind11;

namespace pycsvio {

namespace {

// A NUL in the options means the byte is not set, so it reaches Python as None; ';' becomes the
// str ";".
py::object byteOrNone(char byte) {
    if (byte == '\0') {
        return py::none();
    }
    return py::str(std::string(1, byte));
}

// The same three names that encodingOf in options.cpp accepts, so a detected encoding can be given
// back as a read option.
const char* encodingName(csvio::Encoding encoding) {
    switch (encoding) {
        case csvio::Encoding::Utf8: return "utf-8";
        case csvio::Encoding::Latin1: return "latin-1";
        case csvio::Encoding::Windows1252: return "cp1252";
    }
    return "utf-8";
}

// None and an empty str differ: None leaves the hint unset, while "" gives a hint that holds NUL,
// the value byteOrNone reports as None.
std::optional<char> hintOf(const py::object& value) {
    if (value.is_none()) {
        return std::nullopt;
    }
    const auto text = py::cast<std::string>(value);
    return text.empty() ? '\0' : text[0];
}

py::dict detectSource(const py::object& source, const py::object& delimiter,
                      const py::object& quote, const py::object& comment) {
    const Source input = sourceFrom(source);
    csvio::DialectHints hints;
    hints.delimiter = hintOf(delimiter);
    hints.quote = hintOf(quote);
    hints.comment = hintOf(comment);
    csvio::DetectedDialect found;
    {
        // Detection touches no Python object: the hints are plain bytes by now, and `input` holds
        // the reference that keeps its text valid. The scope ends before the result is built,
        // since that needs the GIL again.
        const py::gil_scoped_release released;
        found = input.isPath ? csvio::detectDialect(input.path, hints)
                             : csvio::detectDialect(input.text, hints);
    }
    const csvio::ReadOptions& options = found.options;
    py::dict result;
    // Whitespace separation takes precedence: the regular expression \s+ is reported whatever
    // options.delimiter holds.
    result["sep"] =
        options.whitespaceSeparated ? py::object(py::str("\\s+")) : byteOrNone(options.delimiter);
    result["quotechar"] = byteOrNone(options.quote);
    result["comment"] = byteOrNone(options.comment);
    result["header"] = options.header;
    result["skiprows"] = options.skipLines;
    result["decimal"] = std::string(1, options.decimalPoint);
    result["encoding"] = encodingName(options.encoding);
    result["tie"] = found.tie;
    result["explain"] = found.explanation;
    return result;
}

}  // namespace

// The Python names sep and quotechar become the delimiter and quote hints; an argument left out is
// None, thus no hint.
void bind_detect(py::module_& module) {
    module.def("detect", &detectSource, py::arg("source"), py::arg("sep") = py::none(),
               py::arg("quotechar") = py::none(), py::arg("comment") = py::none(),
               "Detects the dialect of a path or of bytes.");
}

}  // namespace pycsvio
