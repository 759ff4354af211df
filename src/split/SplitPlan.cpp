// Split reads' plan: the summaries chained in file order into each range's
// start state, first record and first row, and the columns' types over the
// whole file; and a planned range read as a slice of the file, through the
// frame reader's slice entry or the matrix driver.
#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

#include "cells/CellRules.h"
#include "csvio/MatrixReader.h"
#include "csvio/Split.h"
#include "engine/ReadContext.h"
#include "engine/ReadEngine.h"
#include "engine/ReadErrors.h"
#include "engine/RowSink.h"
#include "readers/Drivers.h"
#include "readers/FrameReader.h"
#include "split/SplitFile.h"

namespace csvio {

namespace {

using detail::ParseRange;
using detail::typeOf;
using detail::split::checkPlain;
using detail::split::checkSplittable;
using detail::split::CountedFile;
using detail::split::inside;
using detail::split::longestRunOn;
using detail::split::outside;

// Joins the summaries of a file's ranges into one plan and reads single ranges by it. Each summary
// holds results for two start states, and which one is true is known only once the ranges before
// it are chained; planSplit therefore carries the quote state, line and row count forward, then
// walks back to set where each range ends. Types are narrowed over all ranges, so every planned
// read gives a column the same type. The read functions take only the plan, an index and the
// options, and parse from the range's first record up to its end.
void checkCover(const std::vector<RangeSummary>& summaries) {
    if (summaries.empty()) {
        throw std::invalid_argument("csvio::planSplit: no summaries");
    }
    const RangeSummary& first = summaries.front();
    for (std::size_t i = 0; i < summaries.size(); ++i) {
        const RangeSummary& summary = summaries[i];
        // The first range must begin at 0 and each later one where the one before it ended, so
        // gaps, overlaps and summaries out of order are all refused. Ranges 0-100 and 100-250
        // cover a file of 250 bytes.
        const std::uint64_t expected = i == 0 ? 0 : summaries[i - 1].end;
        if (summary.path != first.path || summary.fileSize != first.fileSize ||
            summary.begin != expected || summary.recordsBegin != first.recordsBegin) {
            throw std::invalid_argument("csvio::planSplit: summary " + std::to_string(i) +
                                        " does not follow the one before it in one file");
        }
    }
    if (summaries.back().end != first.fileSize) {
        throw std::invalid_argument("csvio::planSplit: the summaries end before the file");
    }
}

// columnTypes by position.
std::vector<std::optional<ColumnType>> fixedTypes(const ReadOptions& options,
                                                  const std::vector<std::string>& names,
                                                  std::size_t width) {
    // An entry left empty means that the column's type comes from the summaries.
    std::vector<std::optional<ColumnType>> fixed(width);
    for (const auto& [key, type] : options.columnTypes) {
        std::size_t index = key.index();
        if (key.byName()) {
            const auto found = std::find(names.begin(), names.end(), key.name());
            // Without a header the plan's names are empty strings, so a key with an empty name
            // would match column 0 if options.header were not tested. With duplicate names, the
            // first column found gets the type.
            if (!options.header || found == names.end()) {
                throw std::invalid_argument("csvio::planSplit: columnTypes names \"" + key.name() +
                                            "\", which the header does not have");
            }
            index = static_cast<std::size_t>(found - names.begin());
        }
        if (index >= width) {
            throw std::invalid_argument("csvio::planSplit: columnTypes names column " +
                                        std::to_string(index) + ", but the input has " +
                                        std::to_string(width));
        }
        // If two keys lead to the same column, the later one wins.
        fixed[index] = type;
    }
    return fixed;
}

void throwIfFailed(const RangeSummary::Start& start, const std::string& path,
                   std::int64_t lineBefore, std::uint64_t longest) {
    // A summary records a failure instead of throwing it, with lines counted from its own start.
    // Only here are they turned into lines of the file: with 40 lines before the range, errorLine
    // 3 is reported as 43. An errorLine of 0 stays 0, and a negative errorColumn means that there
    // is no column.
    if (start.failed) {
        const std::optional<std::size_t> column =
            start.errorColumn >= 0 ? std::optional<std::size_t>(start.errorColumn) : std::nullopt;
        throw ReadError(start.errorKind, path,
                        start.errorLine > 0 ? lineBefore + start.errorLine : 0, column,
                        start.errorDetail);
    }
    if (start.runsLong) {
        throw ReadError(ReadError::Kind::Read, path, 0, std::nullopt,
                        "a record runs on more than " + std::to_string(longest) +
                            " bytes past its range's end; split the file in longer ranges");
    }
}

void checkWidth(const RangeSummary::Start& start, const std::string& path, std::int64_t lineBefore,
                std::size_t width, std::int64_t widthLine) {
    // A range is summarized without knowing the width of the file, so it lists the lines where its
    // records got wider, and they are compared here. An entry no wider than the file passes.
    for (const auto& [line, cells] : start.widenings) {
        if (cells > width) {
            // As readFrame says it: the width from line 0 is the header's.
            throw detail::widthMismatch(
                path, lineBefore + line, cells, width, widthLine,
                widthLine == 0 ? nullptr : "ReadOptions::growColumns widens the frame to it");
        }
    }
}

}  // namespace

// Drops bits that are not types before typeOf chooses.
ColumnType typeOfPossible(unsigned possible) { return typeOf(possible & detail::anyType); }

// Chains the quote state as planSplit does, but without throwing for a start that was left out, so
// it can tell which ranges still need one. It relies on endsInQuotes being set in such a start
// too.
std::vector<std::size_t> rangesStartingInQuotes(const std::vector<RangeSummary>& summaries) {
    std::vector<std::size_t> found;
    int state = outside;
    for (std::size_t i = 0; i < summaries.size(); ++i) {
        const RangeSummary& summary = summaries[i];
        // An empty span has no bytes that could change the quote state, so the state passes over
        // it unchanged.
        if (summary.spanBegin < summary.spanEnd) {
            const int h = summary.spanBegin == summary.recordsBegin ? outside : state;
            if (h == inside) {
                found.push_back(i);
            }
            state = summary.starts[h].endsInQuotes ? inside : outside;
        }
    }
    return found;
}

SplitPlan planSplit(const std::vector<RangeSummary>& summaries, const ReadOptions& options) {
    checkSplittable(options);
    checkCover(summaries);
    // Path, width, header and first record line are taken from the first summary for the whole
    // file.
    const RangeSummary& first = summaries.front();
    SplitPlan plan;
    plan.path = first.path;
    const auto width = static_cast<std::size_t>(first.width);
    plan.names = std::vector<std::string>(width);
    if (options.header) {
        // The names as the frame reader gives them: in UTF-8.
        std::transform(
            first.header.begin(), first.header.end(), plan.names.begin(),
            [&](const std::string& name) { return detail::asUtf8(name, options.encoding); });
    }
    plan.header = options.header;
    plan.widthLine = first.widthLine;
    const std::vector<std::optional<ColumnType>> fixed = fixedTypes(options, plan.names, width);
    // Every column starts with all types possible, and each range can only take some away: 0b110
    // in one range and 0b011 in the next leave 0b010.
    std::vector<unsigned> possible(width, detail::anyType);
    std::vector<bool> missing(width, false);
    int state = outside;
    // The file's line at which the current span starts; the spans' line feeds move it on.
    std::int64_t line = first.recordsLine;
    for (const RangeSummary& summary : summaries) {
        SplitRange range;
        // Rows counted before this range is added. Ranges with 100, 0 and 50 rows get first rows
        // 0, 100 and 100.
        range.firstRow = plan.rows;
        if (summary.spanBegin < summary.spanEnd) {
            const int h = summary.spanBegin == summary.recordsBegin ? outside : state;
            const RangeSummary::Start& start = summary.starts[h];
            if (!start.summarized) {
                throw std::invalid_argument(
                    "csvio: a range starts inside a quoted cell, and its summary left that "
                    "start out (summarize it with insideQuotes)");
            }
            // The limit named in the message is the longer of 2^20 bytes and the span. `line - 1`
            // is the number of lines before the span, since lines within it count from 1.
            throwIfFailed(start, plan.path, line - 1,
                          std::max(longestRunOn, summary.spanEnd - summary.spanBegin));
            checkWidth(start, plan.path, line - 1, width, plan.header ? 0 : plan.widthLine);
            for (std::size_t c = 0; c < width; ++c) {
                // A range whose records are all narrower than the file has no types for the last
                // columns. It leaves their possible types alone, and only marks cells as missing
                // if it has records at all.
                if (c < start.types.size()) {
                    possible[c] &= start.types[c];
                    missing[c] = missing[c] || start.missing[c];
                } else {
                    missing[c] = missing[c] || start.records != 0;  // short records
                }
            }
            range.rows = start.records;
            range.begin = start.records != 0 ? start.firstRecord : summary.spanEnd;
            range.line = line + start.firstLine - 1;
            // Only the chosen start's end state is handed on; the other start was a guess that did
            // not come true.
            state = start.endsInQuotes ? inside : outside;
            line += static_cast<std::int64_t>(summary.lineFeeds);
        } else {
            range.begin = summary.spanEnd;
        }
        plan.rows += range.rows;
        plan.ranges.push_back(range);
    }
    // Each range's records end where the next range's start.
    std::uint64_t next = first.fileSize;
    // Backwards, because a range's end is the begin of the one after it. A range without rows
    // shrinks to nothing at that point and passes it on. In a file of 300 bytes with records from
    // 10, none, and from 210, the ranges become 10-210, 210-210 and 210-300. The test `i-- > 0`
    // lets the unsigned index reach 0 without wrapping in the body.
    for (std::size_t i = plan.ranges.size(); i-- > 0;) {
        SplitRange& range = plan.ranges[i];
        range.end = next;
        if (range.rows == 0) {
            range.begin = next;
        }
        next = range.begin;
    }
    for (std::size_t c = 0; c < width; ++c) {
        // A type fixed by the options wins, while `possible` keeps what the ranges found. A fixed
        // column counts as having missing cells even if no range saw one.
        plan.types.push_back(fixed[c] ? *fixed[c] : typeOf(possible[c]));
        plan.possible.push_back(static_cast<std::uint8_t>(possible[c]));
        plan.missing.push_back(missing[c] || fixed[c].has_value());
    }
    return plan;
}

namespace {

// Returns a reference into the plan, valid as long as the plan is.
const SplitRange& rangeOf(const SplitPlan& plan, std::size_t index) {
    if (index >= plan.ranges.size()) {
        throw std::out_of_range("csvio: the plan has " + std::to_string(plan.ranges.size()) +
                                " ranges, not " + std::to_string(index + 1));
    }
    return plan.ranges[index];
}

// The options of a read that starts at a record past the header and the
// lines skipped.
ReadOptions sliceOptions(const ReadOptions& options) {
    checkSplittable(options);
    ReadOptions slice = options;
    slice.skipLines = 0;
    return slice;
}

}  // namespace

Frame readPlannedFrame(const SplitPlan& plan, std::size_t index, const ReadOptions& options,
                       std::uint64_t* bytesRead) {
    const SplitRange& range = rangeOf(plan, index);
    ReadOptions whole = options;
    // The column selection is taken out before sliceOptions runs checkSplittable, and put back
    // afterwards.
    whole.columns.clear();
    ReadOptions slice = sliceOptions(whole);
    slice.columns = options.columns;  // as readFrame selects them, at the plan's types
    slice.columnTypes.clear();
    for (std::size_t c = 0; c < plan.types.size(); ++c) {
        // Every column gets its planned type by position, replacing the caller's columnTypes,
        // which planSplit has already worked in. Types guessed from one range alone could differ
        // from range to range.
        slice.columnTypes.emplace_back(c, plan.types[c]);
    }
    detail::OpenedInput file(plan.path);
    checkPlain(file, plan.path);
    // To the reader the file ends at range.end, so it stops there as at the end of a file. In a
    // range without rows begin equals end, and readAt gives 0 bytes at once.
    CountedFile input(file.sized(), range.end);
    detail::FrameSlice frameSlice;
    frameSlice.offset = range.begin;
    frameSlice.line = range.line;
    frameSlice.names = plan.names;
    // 0 stands for a width that comes from the header, as in checkWidth.
    frameSlice.widthLine = plan.header ? 0 : plan.widthLine;
    Frame frame = detail::readFrameSlice(input, slice, plan.path, frameSlice);
    // Set only when the read succeeds; an exception leaves the caller's number untouched.
    if (bytesRead != nullptr) {
        *bytesRead = input.bytesRead;
    }
    return frame;
}

Matrix readPlannedMatrix(const SplitPlan& plan, std::size_t index, const ReadOptions& options,
                         std::uint64_t* bytesRead) {
    const SplitRange& range = rangeOf(plan, index);
    ReadOptions slice = sliceOptions(options);
    // The range begins at a record, so its first line must not be taken as a header. The names
    // reach the sink from the plan instead, if the caller's options ask for a header.
    slice.header = false;
    detail::ReadContext context = detail::contextOf(slice);
    if (context.dialect.badCell == BadCell::Skip) {
        context.dialect.badCell = BadCell::NaN;  // as readMatrix: a matrix cannot shift cells
    }
    detail::OpenedInput file(plan.path);
    checkPlain(file, plan.path);
    CountedFile input(file.sized(), range.end);
    // The sink gets the width of the whole file from the plan, not from this range's records. It
    // is handed a pointer into `options`, the caller's object, not the local copy.
    detail::MatrixSink sink(&options.onBadCell, plan.names.size(), plan.widthLine);
    if (options.header) {
        sink.header(std::vector<std::string>(plan.names));
    }
    ParseRange parse;
    parse.startOffset = range.begin;
    parse.firstLine = range.line;
    // The same end as the limit of `input`, so parsing and reading stop at one place.
    parse.stopOffset = range.end;
    detail::readRandomInput(input, context, parse, sink);
    if (bytesRead != nullptr) {
        *bytesRead = input.bytesRead;
    }
    return sink.take();
}

}  // namespace csvio
