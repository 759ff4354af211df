// A column of Python texts as one UTF-8 buffer and the texts' lengths, and back: the form in which
// pycsvio.dask's partitions carry their text columns between processes, instead of pickling
// every str object. Packing reads each str's own bytes; unpacking makes each str straight from
// the buffer, with no bytes object in between.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bindings.h"

namespace py = pybind11;

namespace pycsvio {

namespace {

// The bytes of a str in UTF-8; -1 for one that UTF-8 cannot hold (a lone surrogate, as a text
// of bytes that were no UTF-8 holds them), which a packing leaves to pickle.
Py_ssize_t utf8Length(PyObject* text) {
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    if (PyUnicode_IS_ASCII(text)) {
        return length;
    }
    const int kind = PyUnicode_KIND(text);
    const void* data = PyUnicode_DATA(text);
    Py_ssize_t bytes = 0;
    for (Py_ssize_t k = 0; k < length; ++k) {
        const Py_UCS4 c = PyUnicode_READ(kind, data, k);
        if (c < 0x80) {
            bytes += 1;
        } else if (c < 0x800) {
            bytes += 2;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            return -1;
        } else {
            bytes += c < 0x10000 ? 3 : 4;
        }
    }
    return bytes;
}

char* writeUtf8(PyObject* text, char* out) {
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    if (PyUnicode_IS_ASCII(text)) {
        std::memcpy(out, PyUnicode_1BYTE_DATA(text), static_cast<std::size_t>(length));
        return out + length;
    }
    const int kind = PyUnicode_KIND(text);
    const void* data = PyUnicode_DATA(text);
    for (Py_ssize_t k = 0; k < length; ++k) {
        const Py_UCS4 c = PyUnicode_READ(kind, data, k);
        if (c < 0x80) {
            *out++ = static_cast<char>(c);
        } else if (c < 0x800) {
            *out++ = static_cast<char>(0xC0 | c >> 6);
            *out++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *out++ = static_cast<char>(0xE0 | c >> 12);
            *out++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
            *out++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *out++ = static_cast<char>(0xF0 | c >> 18);
            *out++ = static_cast<char>(0x80 | (c >> 12 & 0x3F));
            *out++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
            *out++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool isNaN(PyObject* value) {
    return PyFloat_CheckExact(value) && std::isnan(PyFloat_AS_DOUBLE(value));
}

// A str's code units, which are equal for equal strs (a str is stored in the narrowest kind
// that holds it).
struct Units {
    const char* data;
    std::size_t bytes;
    int kind;
    bool operator==(const Units& other) const {
        return kind == other.kind &&
               std::string_view(data, bytes) == std::string_view(other.data, other.bytes);
    }
};

struct UnitsHash {
    std::size_t operator()(const Units& units) const {
        return std::hash<std::string_view>()(std::string_view(units.data, units.bytes)) ^
               static_cast<std::size_t>(units.kind);
    }
};

Units unitsOf(PyObject* text) {
    const int kind = PyUnicode_KIND(text);
    return {static_cast<const char*>(PyUnicode_DATA(text)),
            static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)) * static_cast<std::size_t>(kind),
            kind};
}

// The first rows tell whether a column repeats its texts enough to be sent as its distinct
// texts and a code per row: at most half of them distinct, and of all rows at most a quarter.
constexpr std::size_t sampleRows = 4096;

// The codes of the str objects met last, by the object's address: a column whose equal texts
// are one shared str (as the reader makes them) finds most rows' codes here, without hashing
// their text. Each slot holds the last object whose address it was given.
class CodeCache {
public:
    static constexpr std::size_t slots = std::size_t{1} << 14;

    CodeCache() : objects_(slots, nullptr), codes_(slots, 0) {}

    bool find(PyObject* object, std::int32_t& code) const {
        const std::size_t slot = slotOf(object);
        if (objects_[slot] != object) {
            return false;
        }
        code = codes_[slot];
        return true;
    }

    void add(PyObject* object, std::int32_t code) {
        const std::size_t slot = slotOf(object);
        objects_[slot] = object;
        codes_[slot] = code;
    }

private:
    static std::size_t slotOf(PyObject* object) {
        // Objects lie at least 16 bytes apart; the multiplier spreads the address's bits.
        const auto address = reinterpret_cast<std::uintptr_t>(object) >> 4;
        return static_cast<std::size_t>(address * 0x9E3779B97F4A7C15ULL >> 50) & (slots - 1);
    }

    std::vector<PyObject*> objects_;
    std::vector<std::int32_t> codes_;
};

// The positions of each row's text among the distinct texts (in order of first appearance),
// -1 for a missing cell; empty when the column repeats too little.
std::vector<std::int32_t> codesOf(PyObject* const* slots, std::size_t rows,
                                  std::vector<PyObject*>& distinct) {
    std::unordered_map<Units, std::int32_t, UnitsHash> seen;
    CodeCache cache;
    std::vector<std::int32_t> codes(rows);
    const std::size_t most = rows / 4;
    for (std::size_t row = 0; row < rows; ++row) {
        PyObject* value = slots[row];
        if (!PyUnicode_CheckExact(value)) {
            codes[row] = -1;
            continue;
        }
        if (cache.find(value, codes[row])) {
            continue;
        }
        const auto [at, added] =
            seen.emplace(unitsOf(value), static_cast<std::int32_t>(distinct.size()));
        if (added) {
            distinct.push_back(value);
            if (distinct.size() > most || (row < sampleRows && distinct.size() > sampleRows / 2)) {
                distinct.clear();
                return {};
            }
        }
        codes[row] = at->second;
        cache.add(value, at->second);
    }
    return codes;
}

template <typename Offset>
py::array offsetsOf(PyObject* const* slots, std::size_t rows) {
    py::array_t<Offset> offsets(static_cast<py::ssize_t>(rows + 1));
    Offset* out = offsets.mutable_data();
    Offset at = 0;
    out[0] = 0;
    for (std::size_t row = 0; row < rows; ++row) {
        if (PyUnicode_CheckExact(slots[row])) {
            at += static_cast<Offset>(utf8Length(slots[row]));
        }
        out[row + 1] = at;
    }
    return offsets;
}

// The codes in the narrowest signed integers that hold them.
template <typename Code>
py::array narrowCodes(const std::vector<std::int32_t>& codes) {
    py::array_t<Code> out(static_cast<py::ssize_t>(codes.size()));
    std::copy(codes.begin(), codes.end(), out.mutable_data());
    return out;
}

py::array codeArray(const std::vector<std::int32_t>& codes, std::size_t distinct) {
    if (distinct <= static_cast<std::size_t>(std::numeric_limits<std::int8_t>::max())) {
        return narrowCodes<std::int8_t>(codes);
    }
    if (distinct <= static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max())) {
        return narrowCodes<std::int16_t>(codes);
    }
    return narrowCodes<std::int32_t>(codes);
}

// The UTF-8 bytes and offsets of `count` strs (all exact strs, none a lone surrogate).
template <typename Length>
py::array lengthsOf(PyObject* const* slots, std::size_t count) {
    py::array_t<Length> lengths(static_cast<py::ssize_t>(count));
    Length* out = lengths.mutable_data();
    for (std::size_t row = 0; row < count; ++row) {
        out[row] = PyUnicode_CheckExact(slots[row]) ? static_cast<Length>(utf8Length(slots[row]))
                                                    : Length{0};
    }
    return lengths;
}

// Where each text lies in the data: their lengths, as uint8 or uint16 where the longest allows
// (smaller than offsets, and alike enough to compress), else their offsets, as int32 or, past
// 2 GiB of data, int64.
py::array boundsOf(PyObject* const* slots, std::size_t count, std::uint64_t total) {
    Py_ssize_t longest = 0;
    for (std::size_t row = 0; row < count; ++row) {
        if (PyUnicode_CheckExact(slots[row])) {
            longest = std::max(longest, utf8Length(slots[row]));
        }
    }
    if (longest <= std::numeric_limits<std::uint8_t>::max()) {
        return lengthsOf<std::uint8_t>(slots, count);
    }
    if (longest <= std::numeric_limits<std::uint16_t>::max()) {
        return lengthsOf<std::uint16_t>(slots, count);
    }
    const bool narrow =
        total <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    return narrow ? offsetsOf<std::int32_t>(slots, count) : offsetsOf<std::int64_t>(slots, count);
}

py::tuple packed(PyObject* const* slots, std::size_t count, std::uint64_t total) {
    py::array offsets = boundsOf(slots, count, total);
    py::array_t<std::uint8_t> data(static_cast<py::ssize_t>(total));
    char* out = reinterpret_cast<char*>(data.mutable_data());
    for (std::size_t row = 0; row < count; ++row) {
        if (PyUnicode_CheckExact(slots[row])) {
            out = writeUtf8(slots[row], out);
        }
    }
    return py::make_tuple(data, offsets);
}

// (data, bounds, codes, missing, ascii) for a 1-D object array of exact str objects and float
// NaN (a missing cell); None for any other array, which its caller pickles instead. A column
// that repeats its texts has its distinct texts in data and bounds and a code per row (-1 for
// a missing cell), missing None; any other has every row's text in data and bounds, codes
// None, and missing None when no cell is. Bounds are as boundsOf() gives them.
py::object packTexts(const py::array& column) {
    if (column.ndim() != 1 || column.dtype().kind() != 'O') {
        return py::none();
    }
    const py::array held = py::array::ensure(column, py::array::c_style);
    const auto rows = static_cast<std::size_t>(held.shape(0));
    auto* const* slots = static_cast<PyObject* const*>(held.data());
    std::uint64_t total = 0;
    bool ascii = true;
    bool anyMissing = false;
    for (std::size_t row = 0; row < rows; ++row) {
        PyObject* value = slots[row];
        if (PyUnicode_CheckExact(value)) {
            const Py_ssize_t bytes = utf8Length(value);
            if (bytes < 0) {
                return py::none();
            }
            ascii = ascii && PyUnicode_IS_ASCII(value);
            total += static_cast<std::uint64_t>(bytes);
        } else if (isNaN(value)) {
            anyMissing = true;
        } else {
            return py::none();
        }
    }
    std::vector<PyObject*> distinct;
    const std::vector<std::int32_t> codes = codesOf(slots, rows, distinct);
    if (!codes.empty()) {
        std::uint64_t distinctBytes = 0;
        for (PyObject* text : distinct) {
            distinctBytes += static_cast<std::uint64_t>(utf8Length(text));
        }
        const py::tuple texts = packed(distinct.data(), distinct.size(), distinctBytes);
        return py::make_tuple(texts[0], texts[1], codeArray(codes, distinct.size()), py::none(),
                              ascii);
    }
    const py::tuple texts = packed(slots, rows, total);
    py::object missing = py::none();
    if (anyMissing) {
        py::array_t<bool> mask(static_cast<py::ssize_t>(rows));
        bool* marks = mask.mutable_data();
        for (std::size_t row = 0; row < rows; ++row) {
            marks[row] = !PyUnicode_CheckExact(slots[row]);
        }
        missing = mask;
    }
    return py::make_tuple(texts[0], texts[1], py::none(), missing, ascii);
}

template <typename Offset>
void fillTexts(PyObject** slots, std::size_t rows, const char* data, const Offset* offsets,
               const bool* missing, bool ascii, PyObject* nan) {
    for (std::size_t row = 0; row < rows; ++row) {
        PyObject* value = nullptr;
        if (missing != nullptr && missing[row]) {
            Py_INCREF(nan);
            value = nan;
        } else {
            const char* begin = data + offsets[row];
            const auto length = static_cast<Py_ssize_t>(offsets[row + 1] - offsets[row]);
            if (ascii) {
                value = PyUnicode_New(length, 127);
                if (value != nullptr) {
                    std::memcpy(PyUnicode_1BYTE_DATA(value), begin,
                                static_cast<std::size_t>(length));
                }
            } else {
                value = PyUnicode_DecodeUTF8(begin, length, "strict");
            }
            if (value == nullptr) {
                throw py::error_already_set();
            }
        }
        PyObject* old = slots[row];
        slots[row] = value;
        Py_XDECREF(old);
    }
}

template <typename Length>
std::vector<std::int64_t> offsetsFrom(const py::array& lengths) {
    const py::array held = py::array::ensure(lengths, py::array::c_style);
    const auto rows = static_cast<std::size_t>(held.shape(0));
    const auto* length = static_cast<const Length*>(held.data());
    std::vector<std::int64_t> offsets(rows + 1);
    for (std::size_t row = 0; row < rows; ++row) {
        offsets[row + 1] = offsets[row] + length[row];
    }
    return offsets;
}

// The texts of data and `bounds` (lengths or offsets, as boundsOf() gives them) as an object
// array, missing cells (by `marks`) as NaN.
py::array textsOf(const py::buffer& data, const py::array& bounds, const bool* marks, bool ascii,
                  std::size_t rowsMarked) {
    const py::buffer_info bytes = data.request();
    const char itemKind = bounds.dtype().kind();
    const auto itemSize = bounds.dtype().itemsize();
    std::vector<std::int64_t> lengthOffsets;
    py::array held;
    if (bounds.ndim() != 1) {
        throw py::value_error("unpack_texts: the lengths or offsets are no 1-D array");
    }
    if (itemKind == 'u' && itemSize == 1) {
        lengthOffsets = offsetsFrom<std::uint8_t>(bounds);
    } else if (itemKind == 'u' && itemSize == 2) {
        lengthOffsets = offsetsFrom<std::uint16_t>(bounds);
    } else if (itemKind != 'i' || (itemSize != 4 && itemSize != 8) || bounds.shape(0) < 1) {
        throw py::value_error(
            "unpack_texts: neither uint8 or uint16 lengths nor int32 or int64 offsets");
    } else {
        held = py::array::ensure(bounds, py::array::c_style);
    }
    const auto rows = lengthOffsets.empty() ? static_cast<std::size_t>(bounds.shape(0) - 1)
                                            : lengthOffsets.size() - 1;
    if (marks != nullptr && rows != rowsMarked) {
        throw py::value_error("unpack_texts: the missing marks are not one per row");
    }
    const auto* text = static_cast<const char*>(bytes.ptr);
    const auto size = static_cast<std::size_t>(bytes.size * bytes.itemsize);
    const auto check = [&](auto* at) {
        for (std::size_t row = 0; row < rows; ++row) {
            if (at[row] < 0 || at[row + 1] < at[row]) {
                throw py::value_error("unpack_texts: the offsets decrease");
            }
        }
        if (at[0] != 0 || static_cast<std::size_t>(at[rows]) > size) {
            throw py::value_error("unpack_texts: the texts reach past the data");
        }
    };
    if (ascii && std::any_of(text, text + size, [](char c) { return (c & 0x80) != 0; })) {
        throw py::value_error("unpack_texts: texts said to be ASCII are not");
    }
    py::array objects = py::module_::import("numpy").attr("empty")(rows, "object");
    auto** slots = static_cast<PyObject**>(objects.mutable_data());
    const py::object nan = py::float_(std::numeric_limits<double>::quiet_NaN());
    if (!lengthOffsets.empty()) {
        check(lengthOffsets.data());
        fillTexts(slots, rows, text, lengthOffsets.data(), marks, ascii, nan.ptr());
    } else if (itemSize == 4) {
        const auto* at = static_cast<const std::int32_t*>(held.data());
        check(at);
        fillTexts(slots, rows, text, at, marks, ascii, nan.ptr());
    } else {
        const auto* at = static_cast<const std::int64_t*>(held.data());
        check(at);
        fillTexts(slots, rows, text, at, marks, ascii, nan.ptr());
    }
    return objects;
}

template <typename Code>
void fillCoded(PyObject** slots, const Code* codes, std::size_t rows, PyObject* const* texts,
               std::size_t count, PyObject* nan) {
    for (std::size_t row = 0; row < rows; ++row) {
        const Code code = codes[row];
        if (code < -1 || (code >= 0 && static_cast<std::size_t>(code) >= count)) {
            throw py::value_error("unpack_texts: a code names no text");
        }
        PyObject* value = code < 0 ? nan : texts[code];
        Py_INCREF(value);
        PyObject* old = slots[row];
        slots[row] = value;
        Py_XDECREF(old);
    }
}

// The rows of `codes` (-1: a missing cell, as NaN), each the str of the text it names.
py::array codedTexts(const py::array& texts, const py::array& codes) {
    if (codes.ndim() != 1 || codes.dtype().kind() != 'i') {
        throw py::value_error("unpack_texts: the codes are no 1-D array of integers");
    }
    const py::array held = py::array::ensure(codes, py::array::c_style);
    const auto rows = static_cast<std::size_t>(held.shape(0));
    py::array objects = py::module_::import("numpy").attr("empty")(rows, "object");
    auto** slots = static_cast<PyObject**>(objects.mutable_data());
    auto* const* made = static_cast<PyObject* const*>(texts.data());
    const auto count = static_cast<std::size_t>(texts.shape(0));
    const py::object nan = py::float_(std::numeric_limits<double>::quiet_NaN());
    switch (held.dtype().itemsize()) {
        case 1:
            fillCoded(slots, static_cast<const std::int8_t*>(held.data()), rows, made, count,
                      nan.ptr());
            break;
        case 2:
            fillCoded(slots, static_cast<const std::int16_t*>(held.data()), rows, made, count,
                      nan.ptr());
            break;
        case 4:
            fillCoded(slots, static_cast<const std::int32_t*>(held.data()), rows, made, count,
                      nan.ptr());
            break;
        default: throw py::value_error("unpack_texts: the codes are wider than int32");
    }
    return objects;
}

// The object array that packTexts() packed: each text a new str (one per distinct text of a
// column sent with codes), each missing cell NaN.
py::array unpackTexts(const py::buffer& data, const py::array& bounds, const py::object& codes,
                      const py::object& missing, bool ascii) {
    if (!codes.is_none()) {
        const py::array codeValues = py::array::ensure(codes);
        if (!codeValues) {
            throw py::value_error("unpack_texts: the codes are no array");
        }
        return codedTexts(textsOf(data, bounds, nullptr, ascii, 0), codeValues);
    }
    py::array mask;
    const bool* marks = nullptr;
    if (!missing.is_none()) {
        mask = py::array_t<bool, py::array::c_style | py::array::forcecast>::ensure(missing);
        if (!mask || mask.ndim() != 1) {
            throw py::value_error("unpack_texts: the missing marks are no 1-D array");
        }
        marks = static_cast<const bool*>(mask.data());
    }
    return textsOf(data, bounds, marks, ascii,
                   marks == nullptr ? 0 : static_cast<std::size_t>(mask.shape(0)));
}

}  // namespace

void bind_texts(py::module_& module) {
    module.def("pack_texts", &packTexts, py::arg("column"),
               "An object array of str and NaN as (UTF-8 data, lengths or offsets, codes, "
               "missing, ascii); None for an array of other objects.");
    module.def(
        "unpack_texts", &unpackTexts, py::arg("data"), py::arg("bounds"), py::arg("codes"),
        py::arg("missing"), py::arg("ascii"),
        "The object array of pack_texts' (data, lengths or offsets, codes, missing, ascii).");
}

}  // namespace pycsvio
