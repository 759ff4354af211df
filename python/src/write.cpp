// The writer, for pycsvio.to_csv: columns handed over by the Python layer (numpy arrays of
// int64, float64, uint8 for booleans, int64 days or nanoseconds, or lists of str) become a
// csvio::Frame, which csvio::writeTable writes: atomically, numbers in their shortest exact
// form, dates in ISO 8601, a missing value as an empty field.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "bindings.h"
#include "csvio/Frame.h"
#include "csvio/TableWriter.h"
#include "readers/ColumnBuilder.h"

namespace py = pybind11;

namespace pycsvio {

namespace {

// Matches the kind names exactly, case included. Dates and timestamps keep their own types
// although both arrive as int64, so that later steps can tell days from nanoseconds.
csvio::ColumnType typeOf(const std::string& kind) {
    if (kind == "int64")
        return csvio::ColumnType::Int64;
    if (kind == "float64")
        return csvio::ColumnType::Double;
    if (kind == "bool")
        return csvio::ColumnType::Bool;
    if (kind == "date")
        return csvio::ColumnType::Date;
    if (kind == "timestamp")
        return csvio::ColumnType::Timestamp;
    if (kind == "text")
        return csvio::ColumnType::Text;
    throw std::invalid_argument("to_csv: unknown column kind '" + kind + "'");
}

// Sets row r's bit where the mask says it has a value; the count of missing values.
std::size_t markValues(csvio::detail::ColumnBuilder& builder, const py::object& mask,
                       std::size_t rows) {
    // Bits are only set here, never cleared: a missing row keeps the zero that the builder's
    // bitmap must start with. Row 70, for example, is bit 6 of word 1.
    std::uint64_t* validity = builder.validity();
    if (mask.is_none()) {
        for (std::size_t row = 0; row < rows; ++row) {
            validity[row / 64] |= std::uint64_t{1} << (row % 64);
        }
        return 0;
    }
    // True in the mask means missing, the opposite of a validity bit. The cast yields a contiguous
    // bool array, converting another dtype or layout if needed, so plain indexing works below.
    const auto missing =
        py::cast<py::array_t<bool, py::array::c_style | py::array::forcecast>>(mask);
    // The loop reads one mark per row through a raw pointer, so a shorter mask would be read past
    // its end.
    if (static_cast<std::size_t>(missing.size()) != rows) {
        throw std::invalid_argument("to_csv: a mask of another length than its column");
    }
    const bool* isMissing = missing.data();
    std::size_t count = 0;
    for (std::size_t row = 0; row < rows; ++row) {
        if (isMissing[row]) {
            ++count;
        } else {
            validity[row / 64] |= std::uint64_t{1} << (row % 64);
        }
    }
    return count;
}

// T must be the element type of the builder's buffer, as the bytes are copied unchanged. The cast
// converts other dtypes first, so numpy bools arrive as uint8 0 or 1.
template <typename T>
void copyValues(T* out, const py::object& values, std::size_t rows) {
    const auto array = py::cast<py::array_t<T, py::array::c_style | py::array::forcecast>>(values);
    if (static_cast<std::size_t>(array.size()) != rows) {
        throw std::invalid_argument("to_csv: columns of different lengths");
    }
    // memcpy wants valid pointers even for zero bytes, so an empty column skips it.
    if (rows != 0) {
        std::memcpy(out, array.data(), rows * sizeof(T));
    }
}

// A Text column from a list of str (None where missing, as the mask says).
csvio::Column textColumn(const std::string& name, const py::list& texts, const py::object& mask,
                         std::size_t rows) {
    if (texts.size() != rows) {
        throw std::invalid_argument("to_csv: columns of different lengths");
    }
    // Two passes: the builder needs the total of UTF-8 bytes when it is constructed, so every text
    // is encoded and held here first.
    std::vector<std::string> utf8(rows);
    std::uint64_t bytes = 0;
    for (std::size_t row = 0; row < rows; ++row) {
        const py::handle text = texts[row];
        // None leaves an empty string and adds no bytes. Whether the row counts as missing is
        // decided by the mask alone, in markValues().
        if (text.is_none()) {
            continue;
        }
        // Surrogates U+DC80 to U+DCFF turn back into the raw bytes they stand for, so U+DCE9 is
        // written as byte 0xE9. Any other lone surrogate raises the Python error passed on below.
        PyObject* encoded = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogateescape");
        if (encoded == nullptr) {
            throw py::error_already_set();
        }
        utf8[row].assign(PyBytes_AS_STRING(encoded),
                         static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)));
        // The encoder returned a new reference; assign() has copied its bytes, so it can go.
        Py_DECREF(encoded);
        bytes += utf8[row].size();
    }
    csvio::detail::ColumnBuilder builder(name, csvio::ColumnType::Text, rows, bytes);
    std::uint64_t* offsets = builder.textOffsets();
    char* out = builder.textBytes();
    // There is one more offset than rows, and row r spans offsets[r] to offsets[r + 1]. "ab",
    // None, "c" give 0, 2, 2, 3.
    offsets[0] = 0;
    for (std::size_t row = 0; row < rows; ++row) {
        std::memcpy(out + offsets[row], utf8[row].data(), utf8[row].size());
        offsets[row + 1] = offsets[row] + utf8[row].size();
    }
    const std::size_t missing = markValues(builder, mask, rows);
    return builder.finish(missing);
}

csvio::Column columnOf(const py::tuple& described, std::size_t rows) {
    const auto name = py::cast<std::string>(described[0]);
    const csvio::ColumnType type = typeOf(py::cast<std::string>(described[1]));
    const py::object values = described[2];
    const py::object mask = described[3];
    // Text goes its own way because its builder needs a byte count; the fixed-width types below
    // pass 0.
    if (type == csvio::ColumnType::Text) {
        return textColumn(name, py::cast<py::list>(values), mask, rows);
    }
    csvio::detail::ColumnBuilder builder(name, type, rows, 0);
    switch (type) {
        case csvio::ColumnType::Bool:
            copyValues<std::uint8_t>(builder.bools(), values, rows);
            break;
        case csvio::ColumnType::Double: copyValues<double>(builder.doubles(), values, rows); break;
        // Int64, Date and Timestamp share the integer buffer; no unit is converted here.
        default: copyValues<std::int64_t>(builder.integers(), values, rows); break;
    }
    const std::size_t missing = markValues(builder, mask, rows);
    return builder.finish(missing);
}

// Python's None means no compression, while 'infer' leaves the choice to the file's name.
csvio::Compression compressionOf(const py::object& compression) {
    if (compression.is_none()) {
        return csvio::Compression::None;
    }
    const auto name = py::cast<std::string>(compression);
    if (name == "infer")
        return csvio::Compression::ByName;
    if (name == "gzip")
        return csvio::Compression::Gzip;
    if (name == "zstd")
        return csvio::Compression::Zstd;
    throw std::invalid_argument("compression must be None, 'infer', 'gzip' or 'zstd', not '" +
                                name + "'");
}

void writeColumns(const std::string& path, const py::list& columns, std::size_t rows,
                  const std::string& delimiter, const py::object& compression) {
    std::vector<csvio::Column> built;
    built.reserve(columns.size());
    for (const auto& described : columns) {
        built.push_back(columnOf(py::cast<py::tuple>(described), rows));
    }
    // Each column was checked against the same row count while it was built, so the frame's
    // columns agree in length.
    const csvio::Frame frame(std::move(built), rows);
    csvio::WriteOptions options;
    options.delimiter = delimiter;
    // An unknown name throws here, before writeTable() is called.
    options.compression = compressionOf(compression);
    // From here on no Python object may be touched: the frame owns copies of all values. The lock
    // is taken again when this scope ends, also when writeTable() throws, so pybind11 can turn the
    // exception into a Python one.
    const py::gil_scoped_release released;
    csvio::writeTable(path, frame, options);
}

}  // namespace

void bind_write(py::module_& module) {
    // No argument has a default, so the caller passes all five, with None for no compression.
    module.def("write_columns", &writeColumns, py::arg("path"), py::arg("columns"), py::arg("rows"),
               py::arg("delimiter"), py::arg("compression"),
               "Writes columns (name, kind, values, mask) as a frame.");
}

}  // namespace pycsvio
