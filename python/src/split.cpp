// Split reads for pycsvio.dask: a byte range's summary, the plan of a file's summaries, and a
// planned range read as the frame that pycsvio/_frame.py makes a DataFrame of. Summaries and
// plans travel as bytes between the workers and the client.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bindings.h"
#include "csvio/Split.h"

namespace py = pybind11;

namespace pycsvio {

namespace {

// Indexed by the numeric value of csvio::ColumnType, so the order here must follow the enum's. The
// same number is a type's bit in the masks of possible types: "double" at index 2 goes with bit 1
// << 2. A type added to the enum needs its name here, a higher bound in typeNamed and a wider
// all-types mask in wholeFileInfo.
const char* const typeNames[] = {"bool", "int64", "double", "date", "timestamp", "text"};

const char* nameOf(csvio::ColumnType type) { return typeNames[static_cast<int>(type)]; }

// The inverse of nameOf, by a linear search of the same table. A name outside it, such as "int32",
// reaches Python as a ValueError.
csvio::ColumnType typeNamed(const std::string& name) {
    for (int k = 0; k < 6; ++k) {
        if (name == typeNames[k]) {
            return static_cast<csvio::ColumnType>(k);
        }
    }
    throw py::value_error("no column type named " + name);
}

// The options are read from the dict before the GIL is released, since that touches Python
// objects. The result waits in a plain std::string until the GIL is held again, and only then
// becomes a bytes object.
py::bytes summarizeRange(const std::string& path, std::uint64_t begin, std::uint64_t end,
                         const py::dict& optionsDict, bool insideQuotes) {
    csvio::ReadOptions options = readOptionsFrom(optionsDict);
    std::string bytes;
    {
        // Lets other Python threads run while the range is scanned. Its destructor takes the GIL
        // back at the end of the block, also when the scan throws, so nothing inside the block may
        // touch a Python object.
        const py::gil_scoped_release released;
        bytes = csvio::summarizeRange(path, begin, end, options, insideQuotes).serialize();
    }
    return py::bytes(bytes);
}

// The summaries must come in the order of their ranges in the file, because they are handed on in
// list order.
py::bytes planSplit(const std::vector<py::bytes>& summaries, const py::dict& optionsDict) {
    const csvio::ReadOptions options = readOptionsFrom(optionsDict);
    std::vector<csvio::RangeSummary> read;
    read.reserve(summaries.size());
    for (const py::bytes& bytes : summaries) {
        read.push_back(csvio::deserializeSummary(std::string(bytes)));
    }
    return py::bytes(csvio::planSplit(read, options).serialize());
}

// The numbers returned are positions in the list given, not byte offsets, so the caller must keep
// its ranges in the same order to match them.
std::vector<std::size_t> rangesStartingInQuotes(const std::vector<py::bytes>& summaries) {
    std::vector<csvio::RangeSummary> read;
    read.reserve(summaries.size());
    for (const py::bytes& bytes : summaries) {
        read.push_back(csvio::deserializeSummary(std::string(bytes)));
    }
    return csvio::rangesStartingInQuotes(read);
}

py::dict planInfo(const py::bytes& bytes) {
    const csvio::SplitPlan plan = csvio::deserializePlan(std::string(bytes));
    py::list types;
    for (const csvio::ColumnType type : plan.types) {
        types.append(nameOf(type));
    }
    py::list ranges;
    for (const csvio::SplitRange& range : plan.ranges) {
        ranges.append(py::make_tuple(range.begin, range.end, range.firstRow, range.rows));
    }
    py::dict info;
    info["path"] = plan.path;
    info["names"] = plan.names;
    info["types"] = types;
    info["possible"] = plan.possible;
    // Copied into a vector<bool> so that Python receives a list of True and False.
    info["missing"] = std::vector<bool>(plan.missing.begin(), plan.missing.end());
    info["rows"] = plan.rows;
    info["ranges"] = ranges;
    return info;
}

// `usecols` None: every column; else the positions (or names) that the read selects: the
// other cells are only passed over, never converted.
py::dict readPlanned(const py::bytes& bytes, std::size_t index, const py::dict& optionsDict,
                     const py::object& types, bool blocks, const py::object& usecols) {
    // A copy private to this call: the types replaced below do not reach the caller's plan bytes.
    csvio::SplitPlan plan = csvio::deserializePlan(std::string(bytes));
    if (!types.is_none()) {
        const auto names = py::cast<std::vector<std::string>>(types);
        // One type name is needed for each column of the plan, also for columns that usecols
        // leaves out: two names for a plan of three columns raise "types: 2 for 3 columns".
        if (names.size() != plan.types.size()) {
            throw py::value_error("types: " + std::to_string(names.size()) + " for " +
                                  std::to_string(plan.types.size()) + " columns");
        }
        for (std::size_t c = 0; c < names.size(); ++c) {
            plan.types[c] = typeNamed(names[c]);
        }
    }
    csvio::ReadOptions options = readOptionsFrom(optionsDict);
    // No column kept: the records are still counted, by a read of every column.
    const std::vector<std::size_t> kept =
        usecols.is_none()
            ? std::vector<std::size_t>{}
            : keptColumns(
                  plan.names.size(),
                  [&plan](std::size_t c) -> const std::string& { return plan.names[c]; }, usecols);
    const bool selecting = !kept.empty();
    if (selecting) {
        // The selection from usecols replaces any that the options dict brought.
        options.columns.clear();
        for (const std::size_t c : kept) {
            options.columns.emplace_back(c);
        }
    }
    csvio::Frame frame;
    std::uint64_t bytesRead = 0;
    runInterruptible(options,
                     [&] { frame = csvio::readPlannedFrame(plan, index, options, &bytesRead); });
    // After a selecting read the frame already holds just the kept columns, so usecols must not be
    // applied again: with usecols [2] the frame has one column, and position 2 would no longer
    // exist. Otherwise usecols goes on as it came, None or an empty selection, for the full frame.
    py::dict result = frameColumns(std::move(frame), selecting ? py::none() : usecols, blocks);
    result["bytes_read"] = bytesRead;
    return result;
}

// The plan with range `index` alone, which a task carries instead of the whole plan.
py::bytes planOfRange(const py::bytes& bytes, std::size_t index) {
    csvio::SplitPlan plan = csvio::deserializePlan(std::string(bytes));
    if (index >= plan.ranges.size()) {
        throw py::index_error("the plan has " + std::to_string(plan.ranges.size()) + " ranges");
    }
    // The kept range becomes number 0, so the task must call read_planned with index 0, not with
    // its old index. The other fields, such as the row total, still describe the whole plan.
    plan.ranges = {plan.ranges[index]};
    return py::bytes(plan.serialize());
}

// The types that every cell of a column of `type` fits, as SplitPlan::possible holds them.
unsigned possibleOf(csvio::ColumnType type) {
    const auto bit = [](csvio::ColumnType t) { return 1U << static_cast<unsigned>(t); };
    const unsigned text = bit(csvio::ColumnType::Text);
    switch (type) {
        case csvio::ColumnType::Int64: return bit(type) | bit(csvio::ColumnType::Double) | text;
        case csvio::ColumnType::Text: return text;
        default: return bit(type) | text;
    }
}

// What a file read whole (a compressed one, which cannot be split) holds: as plan_info gives.
py::dict wholeFileInfo(const std::string& path, const py::dict& optionsDict) {
    csvio::ReadOptions options = readOptionsFrom(optionsDict);
    csvio::Frame frame;
    runInterruptible(options, [&] { frame = csvio::readFrame(path, options); });
    py::list types;
    std::vector<unsigned> possible;
    std::vector<bool> missing;
    for (const csvio::Column& column : frame.columns()) {
        types.append(nameOf(column.type()));
        // True when no cell has a value, which includes a file without rows (0 == 0). Nothing then
        // rules out a type, so all six bits are set: 0x3F is bits 0 to 5. Without rows, missing
        // still comes out False.
        const bool none = column.missingCount() == column.size();
        possible.push_back(none ? 0x3FU : possibleOf(column.type()));
        missing.push_back(column.missingCount() != 0);
    }
    py::dict info;
    info["path"] = path;
    info["names"] = frame.names();
    info["types"] = types;
    info["possible"] = possible;
    info["missing"] = missing;
    info["rows"] = frame.rows();
    return info;
}

}  // namespace

// The py::arg names are matched to the C++ parameters by position, so the two lists must change
// together.
void bind_split(py::module_& module) {
    module.def(
        "summary_bytes_read",
        [](const py::bytes& bytes) {
            return csvio::deserializeSummary(std::string(bytes)).bytesRead;
        },
        py::arg("summary"), "The bytes of the file that a summary read.");
    module.def("plan_of_range", &planOfRange, py::arg("plan"), py::arg("index"),
               "The plan with one range alone.");
    module.def("whole_file_info", &wholeFileInfo, py::arg("path"), py::arg("options"),
               "A file read whole: its columns, types and rows, as plan_info gives them.");
    module.def("summarize_range", &summarizeRange, py::arg("path"), py::arg("begin"),
               py::arg("end"), py::arg("options"), py::arg("inside_quotes") = true,
               "The summary of a byte range of a file, as bytes; inside_quotes False leaves "
               "out the start inside a quoted cell.");
    module.def("ranges_starting_in_quotes", &rangesStartingInQuotes, py::arg("summaries"),
               "The positions of a file's summaries whose records start inside a quoted cell.");
    module.def("plan_split", &planSplit, py::arg("summaries"), py::arg("options"),
               "The plan of a file's range summaries in order, as bytes.");
    module.def("plan_info", &planInfo, py::arg("plan"),
               "A plan's columns, types and ranges (begin, end, first row, rows).");
    module.def(
        "type_of_possible",
        [](unsigned possible) { return nameOf(csvio::typeOfPossible(possible)); },
        py::arg("possible"), "The type that a set of possible types (bits) gives.");
    module.def("read_planned", &readPlanned, py::arg("plan"), py::arg("index"), py::arg("options"),
               py::arg("types") = py::none(), py::arg("blocks") = true,
               py::arg("usecols") = py::none(), "Reads one range of a plan as a frame's columns.");
}

}  // namespace pycsvio
