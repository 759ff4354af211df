// Reads into numpy memory without copies: a Frame's columns become numpy arrays that view the
// engine's own storage, kept alive by one capsule per read, and a Matrix's block becomes a 2-D
// array that owns it. Columns of one numpy dtype whose storage lies at equal distances (the
// engine's column slots are laid out so) become one 2-D array, the block pandas keeps for that
// dtype, so that pandas need not consolidate (copy) them; where their storage is not so laid
// out, the block is a copy.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bindings.h"
#include "csvio/Calendar.h"
#include "csvio/DetectDialect.h"
#include "csvio/Frame.h"
#include "csvio/Matrix.h"
#include "csvio/MatrixReader.h"
#include "readers/ColumnBuilder.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace py = pybind11;

namespace pycsvio {

namespace {

constexpr std::int64_t notATime = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t nanosecondsPerDay = 86'400'000'000'000;

// The columns of one read, owned by the capsule that every array of the read has for base.
struct ReadColumns {
    std::vector<csvio::Column> columns;
};

// A column without missing values may have no bitmap.
bool hasValue(const csvio::Column& column, std::size_t row) {
    const std::uint64_t* validity = column.validity();
    return column.missingCount() == 0 || validity == nullptr ||
           (validity[row / 64] >> (row % 64) & 1U) != 0;
}

// Row r's missing mark, for pandas' masked arrays.
py::array_t<bool> maskOf(const csvio::Column& column) {
    py::array_t<bool> mask(static_cast<py::ssize_t>(column.size()));
    bool* out = mask.mutable_data();
    for (std::size_t row = 0; row < column.size(); ++row) {
        out[row] = !hasValue(column, row);
    }
    return mask;
}

// Whether every date of a Date column lies within datetime64[ns].
bool datesFitNanoseconds(const csvio::Column& column) {
    const std::int64_t* days = column.int64Data();
    constexpr std::int64_t lastDay = std::numeric_limits<std::int64_t>::max() / nanosecondsPerDay;
    for (std::size_t row = 0; row < column.size(); ++row) {
        if (hasValue(column, row) && (days[row] > lastDay || days[row] < -lastDay)) {
            return false;
        }
    }
    return true;
}

// Days as nanoseconds, in place, missing values as NaT; false (nothing changed) when a date
// lies outside datetime64[ns].
bool datesToNanoseconds(const csvio::Column& column) {
    auto* days = const_cast<std::int64_t*>(column.int64Data());  // the read's own storage
    if (!datesFitNanoseconds(column)) {
        return false;
    }
    for (std::size_t row = 0; row < column.size(); ++row) {
        days[row] = hasValue(column, row) ? days[row] * nanosecondsPerDay : notATime;
    }
    return true;
}

void missingAsNotATime(const csvio::Column& column) {
    if (column.missingCount() == 0) {
        return;
    }
    auto* values = const_cast<std::int64_t*>(column.int64Data());
    for (std::size_t row = 0; row < column.size(); ++row) {
        if (!hasValue(column, row)) {
            values[row] = notATime;
        }
    }
}

// An object array of `rows` slots, each holding a reference to None.
py::array objectArray(std::size_t rows) {
    return py::module_::import("numpy").attr("empty")(rows, "object");
}

// Fills an object array's slot with a new reference, dropping the one it held.
void setObject(PyObject** slots, std::size_t row, PyObject* value) {
    PyObject* old = slots[row];
    slots[row] = value;
    Py_XDECREF(old);
}

PyObject* decodedText(std::string_view text) {
    PyObject* value =
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
    if (value == nullptr) {
        throw py::error_already_set();
    }
    return value;
}

// The first rows tell whether a column repeats its texts enough to look each up among those
// made before: at most half of them distinct. Past that, a column stops adding texts to look
// up once a quarter of its rows are distinct.
constexpr std::size_t sharingSampleRows = 4096;

// One str per distinct text of a column that repeats its texts (as pandas' own reader makes
// them): a repeated text costs a look-up instead of a new object, the column's memory holds
// it once, and pickle (which memoizes objects) sends it once. The strs are owned by the object
// array; the map holds borrowed references.
class SharedTexts {
public:
    explicit SharedTexts(std::size_t rows) : most_(std::max(rows / 4, sharingSampleRows / 2)) {}

    PyObject* textOf(std::string_view text, std::size_t row) {
        if (!sharing_) {
            return decodedText(text);
        }
        if (const auto found = made_.find(text); found != made_.end()) {
            Py_INCREF(found->second);
            return found->second;
        }
        PyObject* value = decodedText(text);
        if (made_.size() < most_) {
            made_.emplace(text, value);
        }
        if (row < sharingSampleRows && made_.size() > sharingSampleRows / 2) {
            sharing_ = false;  // too few repeats: each text is made on its own
            made_ = {};
        }
        return value;
    }

private:
    std::unordered_map<std::string_view, PyObject*> made_;
    std::size_t most_;
    bool sharing_ = true;
};

py::array textObjects(const csvio::Column& column) {
    py::array objects = objectArray(column.size());
    auto** slots = static_cast<PyObject**>(objects.mutable_data());
    const py::object nan = py::float_(std::numeric_limits<double>::quiet_NaN());
    SharedTexts texts(column.size());
    for (std::size_t row = 0; row < column.size(); ++row) {
        if (!hasValue(column, row)) {
            setObject(slots, row, nan.inc_ref().ptr());
            continue;
        }
        // The column's own storage outlives the map, whose keys view it.
        setObject(slots, row, texts.textOf(column.asText(row), row));
    }
    return objects;
}

// A Date column outside datetime64[ns]: datetime.date objects (missing as None), or the ISO
// text for a year that datetime.date cannot hold.
py::array dateObjects(const csvio::Column& column) {
    const py::object date = py::module_::import("datetime").attr("date");
    py::array objects = objectArray(column.size());
    auto** slots = static_cast<PyObject**>(objects.mutable_data());
    for (std::size_t row = 0; row < column.size(); ++row) {
        if (!hasValue(column, row)) {
            setObject(slots, row, py::none().inc_ref().ptr());
            continue;
        }
        const std::int64_t days = column.asInt64(row);
        const csvio::CivilDate civil = csvio::civilFromDays(days);
        if (civil.year >= 1 && civil.year <= 9999) {
            setObject(slots, row, date(civil.year, civil.month, civil.day).release().ptr());
        } else {
            setObject(slots, row, py::str(csvio::formatDate(days)).release().ptr());
        }
    }
    return objects;
}

// The numpy dtypes that pandas keeps as one 2-D block per dtype.
struct BlockGroup {
    std::string dtype;
    std::size_t itemSize = 8;
    std::vector<std::size_t> positions;
    std::vector<const void*> data;
    std::vector<csvio::Column*> columns;  // the read's own, which a copy frees
};

// The pages of a group's columns moved side by side into one mapping, at equal distances, and
// a 2-D array over them that owns the mapping: no byte is copied (the system moves the pages).
// None where a column's values are not pages of their own (a heap block), or off Linux.
py::object movedSideBySide(BlockGroup& group, std::size_t rows) {
#ifdef __linux__
    constexpr std::size_t page = 4096;
    std::size_t stride = 0;
    for (std::size_t i = 0; i < group.columns.size(); ++i) {
        const std::size_t bytes = csvio::detail::ColumnBuilder::mappedBytes(*group.columns[i]);
        if (bytes == 0 || reinterpret_cast<std::uintptr_t>(group.data[i]) % page != 0) {
            return py::none();
        }
        stride = std::max(stride, (bytes + page - 1) / page * page);
    }
    const std::size_t count = group.columns.size();
    void* const region = ::mmap(nullptr, stride * count, PROT_NONE,
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED) {
        return py::none();
    }
    auto* const base = static_cast<char*>(region);
    struct Mapping {
        void* begin;
        std::size_t bytes;
    };
    auto* const mapping = new Mapping{region, stride * count};
    const py::capsule block(mapping, [](void* pages) {
        const auto* held = static_cast<Mapping*>(pages);
        ::munmap(held->begin, held->bytes);
        delete held;
    });
    // The columns hand their pages over; each is moved, or else copied, into its place.
    for (std::size_t i = 0; i < count; ++i) {
        csvio::Column& column = *group.columns[i];
        const std::size_t bytes =
            (csvio::detail::ColumnBuilder::mappedBytes(column) + page - 1) / page * page;
        void* const pages = csvio::detail::ColumnBuilder::releaseWords(column);
        char* const place = base + i * stride;
        if (::mremap(pages, bytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, place) == MAP_FAILED) {
            ::mprotect(place, bytes, PROT_READ | PROT_WRITE);
            std::memcpy(place, pages, rows * group.itemSize);
            ::munmap(pages, bytes);
        }
        group.data[i] = place;
    }
    ::mprotect(region, stride * count, PROT_READ | PROT_WRITE);
    const auto length = static_cast<py::ssize_t>(rows);
    return py::array(py::dtype(group.dtype), {static_cast<py::ssize_t>(count), length},
                     {static_cast<py::ssize_t>(stride), static_cast<py::ssize_t>(group.itemSize)},
                     base, block);
#else
    (void)group;
    (void)rows;
    return py::none();
#endif
}

// One 2-D array (columns x rows) over the group's columns: a view when their storage lies at
// equal distances, else their pages moved side by side, else a copy.
py::array blockOf(BlockGroup& group, std::size_t rows, const py::object& owner, bool& copied) {
    const auto count = static_cast<py::ssize_t>(group.data.size());
    const auto length = static_cast<py::ssize_t>(rows);
    const auto itemSize = static_cast<py::ssize_t>(group.itemSize);
    const py::dtype dtype(group.dtype);
    const auto* first = static_cast<const char*>(group.data[0]);
    py::ssize_t step = length * itemSize;
    bool equallySpaced = true;
    if (count > 1) {
        step = static_cast<const char*>(group.data[1]) - first;
        for (py::ssize_t i = 2; i < count && equallySpaced; ++i) {
            equallySpaced =
                static_cast<const char*>(group.data[static_cast<std::size_t>(i)]) -
                    static_cast<const char*>(group.data[static_cast<std::size_t>(i - 1)]) ==
                step;
        }
        const py::ssize_t distance = step < 0 ? -step : step;
        equallySpaced = equallySpaced && distance >= length * itemSize;
    }
    if (equallySpaced) {
        return py::array(dtype, {count, length}, {step, itemSize}, first, owner);
    }
    if (py::object moved = movedSideBySide(group, rows); !moved.is_none()) {
        return moved;
    }
    // Each column is freed once copied, so that the copy takes one column more than the values.
    copied = true;
    py::array block(dtype, {count, length});
    auto* out = static_cast<char*>(block.mutable_data());
    for (py::ssize_t i = 0; i < count; ++i) {
        const auto column = static_cast<std::size_t>(i);
        std::memcpy(out + i * length * itemSize, group.data[column],
                    static_cast<std::size_t>(length * itemSize));
        *group.columns[column] = csvio::Column();
    }
    return block;
}

py::array columnView(const char* dtype, const void* data, std::size_t rows,
                     const py::object& owner) {
    const py::dtype type(dtype);
    return py::array(type, {static_cast<py::ssize_t>(rows)}, {type.itemsize()}, data, owner);
}

}  // namespace

std::vector<std::size_t> keptColumns(std::size_t count,
                                     const std::function<const std::string&(std::size_t)>& nameOf,
                                     const py::object& usecols) {
    std::vector<bool> keep(count, usecols.is_none());
    if (!usecols.is_none()) {
        for (const auto& entry : usecols) {
            if (py::isinstance<py::int_>(entry)) {
                const auto position = py::cast<long long>(entry);
                if (position < 0 || static_cast<std::size_t>(position) >= count) {
                    throw py::value_error("usecols: no column " + std::to_string(position) +
                                          " (the file has " + std::to_string(count) + ")");
                }
                keep[static_cast<std::size_t>(position)] = true;
                continue;
            }
            const auto name = py::cast<std::string>(entry);
            bool found = false;
            for (std::size_t c = 0; c < count; ++c) {
                if (nameOf(c) == name) {
                    keep[c] = found = true;
                }
            }
            if (!found) {
                throw py::value_error("usecols: no column named '" + name + "'");
            }
        }
    }
    std::vector<std::size_t> kept;
    for (std::size_t c = 0; c < count; ++c) {
        if (keep[c]) {
            kept.push_back(c);
        }
    }
    return kept;
}

namespace {

csvio::Frame readFrameFrom(const Source& source, csvio::ReadOptions& options) {
    csvio::Frame frame;
    runInterruptible(options, [&] {
        frame = source.isPath ? csvio::readFrame(source.path, options)
                              : csvio::parseFrame(source.text, options);
    });
    return frame;
}

// The read as the Python layer assembles it: the names, the row count, the 2-D blocks of
// plain dtypes (dtype, array, positions) and the other columns one by one (position, kind,
// values, mask).
py::dict readFrameColumns(const py::object& source, const py::dict& optionsDict,
                          const py::object& usecols, bool blocks) {
    const Source input = sourceFrom(source);
    csvio::ReadOptions options = readOptionsFrom(optionsDict);
    return frameColumns(readFrameFrom(input, options), usecols, blocks);
}

// The kind that frameColumns gives a column read without blocks: its numpy dtype, or the
// pandas array it becomes ("Int64", "boolean", "date", "timestamp", "text").
const char* kindOf(const csvio::Column& column) {
    const bool missing = column.missingCount() != 0;
    switch (column.type()) {
        case csvio::ColumnType::Double: return "float64";
        case csvio::ColumnType::Int64: return missing ? "Int64" : "int64";
        case csvio::ColumnType::Bool: return missing ? "boolean" : "bool";
        case csvio::ColumnType::Date:
            return datesFitNanoseconds(column) ? "datetime64[ns]" : "date";
        case csvio::ColumnType::Timestamp: return "timestamp";
        case csvio::ColumnType::Text: break;
    }
    return "text";
}

// For iter_csv's first pass, which needs what each column is but none of its values: the
// names, and per column (kind, whether a value is missing, whether every value is).
py::dict readFrameKinds(const py::object& source, const py::dict& optionsDict) {
    const Source input = sourceFrom(source);
    csvio::ReadOptions options = readOptionsFrom(optionsDict);
    const csvio::Frame frame = readFrameFrom(input, options);
    py::list names;
    py::list kinds;
    for (const csvio::Column& column : frame.columns()) {
        names.append(py::str(column.name()));
        const std::size_t missing = column.missingCount();
        kinds.append(
            py::make_tuple(kindOf(column), missing != 0, missing != 0 && missing == column.size()));
    }
    py::dict result;
    result["names"] = names;
    result["kinds"] = kinds;
    return result;
}

}  // namespace

py::dict frameColumns(csvio::Frame frame, const py::object& usecols, bool blocks) {
    const std::size_t rows = frame.rows();

    auto owned = std::make_unique<ReadColumns>();
    // The frame is this function's own: its columns are moved out to live as long as the arrays.
    auto& all = const_cast<std::vector<csvio::Column>&>(frame.columns());
    const std::vector<std::size_t> kept = keptColumns(
        all.size(), [&all](std::size_t c) -> const std::string& { return all[c].name(); }, usecols);
    for (const std::size_t c : kept) {
        owned->columns.push_back(std::move(all[c]));
    }
    frame = csvio::Frame();
    ReadColumns* const read = owned.get();
    const py::capsule owner(owned.release(),
                            [](void* columns) { delete static_cast<ReadColumns*>(columns); });

    py::list names;
    py::list single;
    std::map<std::string, BlockGroup> groups;
    auto addToGroup = [&](const char* dtype, std::size_t position, const void* data,
                          std::size_t itemSize) {
        BlockGroup& group = groups[dtype];
        group.columns.push_back(&read->columns[position]);
        group.dtype = dtype;
        group.itemSize = itemSize;
        group.positions.push_back(position);
        group.data.push_back(data);
    };
    for (std::size_t position = 0; position < read->columns.size(); ++position) {
        const csvio::Column& column = read->columns[position];
        names.append(py::str(column.name()));
        const bool missing = column.missingCount() != 0;
        switch (column.type()) {
            case csvio::ColumnType::Double:
                addToGroup("float64", position, column.doubleData(), 8);
                break;
            case csvio::ColumnType::Int64:
                if (missing) {
                    single.append(py::make_tuple(
                        position, "Int64", columnView("int64", column.int64Data(), rows, owner),
                        maskOf(column)));
                } else {
                    addToGroup("int64", position, column.int64Data(), 8);
                }
                break;
            case csvio::ColumnType::Bool:
                if (missing) {
                    single.append(py::make_tuple(position, "boolean",
                                                 columnView("bool", column.boolData(), rows, owner),
                                                 maskOf(column)));
                } else {
                    addToGroup("bool", position, column.boolData(), 1);
                }
                break;
            case csvio::ColumnType::Date:
                if (datesToNanoseconds(column)) {
                    addToGroup("datetime64[ns]", position, column.int64Data(), 8);
                } else {
                    single.append(py::make_tuple(
                        position, "date", dateObjects(column),
                        missing ? py::object(maskOf(column)) : py::object(py::none())));
                }
                break;
            case csvio::ColumnType::Timestamp:
                missingAsNotATime(column);
                single.append(
                    py::make_tuple(position, "timestamp",
                                   columnView("datetime64[ns]", column.int64Data(), rows, owner),
                                   missing ? py::object(maskOf(column)) : py::object(py::none())));
                break;
            case csvio::ColumnType::Text:
                single.append(
                    py::make_tuple(position, "text", textObjects(column),
                                   missing ? py::object(maskOf(column)) : py::object(py::none())));
                break;
        }
    }
    py::list blockList;
    bool copied = false;
    for (auto& [dtype, group] : groups) {
        if (blocks) {
            blockList.append(py::make_tuple(dtype, blockOf(group, rows, owner, copied),
                                            py::cast(group.positions)));
            continue;
        }
        for (std::size_t i = 0; i < group.positions.size(); ++i) {
            const csvio::Column& column = *group.columns[i];
            single.append(py::make_tuple(
                group.positions[i], dtype, columnView(dtype.c_str(), group.data[i], rows, owner),
                column.missingCount() != 0 ? py::object(maskOf(column)) : py::object(py::none())));
        }
    }
    py::dict result;
    result["names"] = names;
    result["rows"] = rows;
    result["blocks"] = blockList;
    result["columns"] = single;
    result["copied"] = copied;
    return result;
}

namespace {

// The matrix's block itself, owned by the array through a capsule.
py::dict readMatrixArray(const py::object& source, const py::dict& optionsDict) {
    const Source input = sourceFrom(source);
    csvio::ReadOptions options = readOptionsFrom(optionsDict);
    csvio::Matrix matrix;
    runInterruptible(options, [&] {
        matrix = input.isPath ? csvio::readMatrix(input.path, options)
                              : csvio::parseMatrix(input.text, options);
    });
    const auto rows = static_cast<py::ssize_t>(matrix.rows());
    const auto cols = static_cast<py::ssize_t>(matrix.cols());
    py::list header;
    for (const auto& name : matrix.header()) {
        header.append(py::str(name));
    }
    double* values = matrix.release().release();
    py::array array;
    if (values == nullptr) {
        array = py::array(py::dtype("float64"), {rows, cols});  // no values: its own empty block
    } else {
        const py::capsule owner(values, [](void* block) { std::free(block); });
        array = py::array(py::dtype("float64"), {rows, cols},
                          {cols * static_cast<py::ssize_t>(sizeof(double)),
                           static_cast<py::ssize_t>(sizeof(double))},
                          values, owner);
    }
    py::dict result;
    result["values"] = array;
    result["header"] = header;
    return result;
}

// For python/bench: one C++ read of a path as a C++ program makes it, its seconds measured in
// C++ from the call to the reader's return, without handing anything to Python: readFrame or
// readMatrix with the options given, after detectedOptions (the dialect detected, as read_csv
// and read_matrix detect it when not given one) when `detect` is true. The result is freed after
// the clock stops, as the Python side keeps its own.
double timeEngineRead(const std::string& reader, const std::string& path,
                      const py::dict& optionsDict, bool detect) {
    csvio::ReadOptions options = readOptionsFrom(optionsDict);
    const py::gil_scoped_release released;
    csvio::Frame frame;
    csvio::Matrix matrix;
    const auto start = std::chrono::steady_clock::now();
    if (detect) {
        options = csvio::detectedOptions(path, std::move(options));
    }
    if (reader == "frame") {
        frame = csvio::readFrame(path, options);
    } else {
        matrix = csvio::readMatrix(path, options);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

void bind_read(py::module_& module) {
    module.def("_time_engine_read", &timeEngineRead, py::arg("reader"), py::arg("path"),
               py::arg("options"), py::arg("detect") = false,
               "Seconds of one C++ read (benchmarks only).");
    module.def("read_frame", &readFrameColumns, py::arg("source"), py::arg("options"),
               py::arg("usecols") = py::none(), py::arg("blocks") = true,
               "Reads a frame: the columns as numpy arrays over the engine's storage.");
    module.def("read_frame_kinds", &readFrameKinds, py::arg("source"), py::arg("options"),
               "Reads a frame for its columns' names and kinds alone.");
    module.def("read_matrix", &readMatrixArray, py::arg("source"), py::arg("options"),
               "Reads a matrix: the engine's block as a 2-D float64 array.");
}

}  // namespace pycsvio
