#pragma once
// Reading one file in byte ranges on many machines, in two phases, each
// range read alone (plus the end of its last record), so that a file cut in
// any number of ranges is read about twice in all:
//
//   1. summarizeRange() for every range, anywhere: where its records start
//      and how many there are, for both states it can start in (outside
//      quotes, or inside a quoted cell), the state it ends in, and per column
//      the types that every cell it holds fits (Frame.h's rules) and whether
//      one was missing. A summary is a few bytes per column: serialize() and
//      deserializeSummary() carry it between machines.
//   2. planSplit() of the summaries in file order, in one place: each range's
//      true start state, chained from the start of the file; its first
//      record's offset and line, its first row's index in the whole file; and
//      the columns' types over every range. The header comes from the first
//      range; the lines that skipLines skips belong to no range.
//   3. readPlannedFrame() / readPlannedMatrix() of any planned range,
//      anywhere: that range's rows exactly as readFrame() / readMatrix() of
//      the whole file gives them, at the file's types.
//
// Ranges are byte ranges [begin, end) that cover the file in order, of any
// length (1 byte to the whole file). A range's records are those that start
// in it, counted from the first line start at or after `begin`. A
// compressed file cannot be split: summarizeRange() throws
// std::invalid_argument for one, as for `columns` (a summary and a plan hold
// every column; readPlannedFrame() selects) or `growColumns`.
//
// A record that runs on past its range's end is read to its end by the
// summary, up to the longer of 1 MiB and the range's length; a longer one
// makes planSplit() throw a ReadError that asks for longer ranges. A range
// reads on from `begin` to the next line feed for its first line start, so
// lines much longer than the ranges (a one-line file) are read once by each
// range they cover.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ColumnType.h"
#include "Frame.h"
#include "Matrix.h"
#include "ReadError.h"
#include "ReadOptions.h"

namespace csvio {

/// What one byte range of a file holds, for both states it can start in.
struct RangeSummary {
    /// What the records of one start state are.
    struct Start {
        /// false: the start inside a quoted cell was left out of the summary;
        /// only endsInQuotes and records are known (from the range's scan).
        bool summarized = true;
        bool failed = false;  ///< the records cannot be read from this state
        ReadError::Kind errorKind = ReadError::Kind::Read;
        std::int64_t errorLine = 0;     ///< from 1 at the range's first line start
        std::int64_t errorColumn = -1;  ///< -1: none
        std::string errorDetail;
        bool runsLong = false;  ///< the last record runs on past what a summary reads
        bool endsInQuotes = false;
        std::uint64_t records = 0;
        std::uint64_t firstRecord = 0;  ///< the first record's offset, when records
        std::int64_t firstLine = 0;     ///< its line, from 1 at the range's first line start
        /// By column: the types (one bit each, ColumnType's order) that every
        /// cell fits that is not missing; and whether one was missing.
        std::vector<std::uint8_t> types;
        std::vector<bool> missing;
        /// Records with more cells than every one before them: (line, cells).
        std::vector<std::pair<std::int64_t, std::uint64_t>> widenings;
    };

    std::string path;
    std::uint64_t fileSize = 0;
    std::uint64_t begin = 0;  ///< the range as asked
    std::uint64_t end = 0;
    std::uint64_t spanBegin = 0;  ///< the bytes whose records are the range's
    std::uint64_t spanEnd = 0;
    std::uint64_t lineFeeds = 0;  ///< in [spanBegin, spanEnd)
    /// Where the file's records start (past the lines skipped and the
    /// header), their line, and the header's or the first record's cells.
    std::uint64_t recordsBegin = 0;
    std::int64_t recordsLine = 1;
    std::vector<std::string> header;  ///< in the first range's summary only
    std::uint64_t width = 0;
    std::int64_t widthLine = 0;   ///< the line `width` comes from
    Start starts[2];              ///< outside quotes, inside a quoted cell
    std::uint64_t bytesRead = 0;  ///< of the file, by this summary

    std::string serialize() const;
};

/// The summary of [begin, end) of the file at `path` (end past the file's
/// end is its end). Throws ReadError when the file cannot be read,
/// std::invalid_argument for options a split read does not take.
/// `insideQuotes` false leaves out the types of the start inside a quoted
/// cell, which costs about as much as the other start and which a plan
/// needs only for the ranges that rangesStartingInQuotes() names: those
/// are summarized again with it.
RangeSummary summarizeRange(const std::string& path, std::uint64_t begin, std::uint64_t end,
                            const ReadOptions& options = {}, bool insideQuotes = true);

/// The positions of the summaries (of one file, in order) whose records
/// start inside a quoted cell, as the ranges before them end.
std::vector<std::size_t> rangesStartingInQuotes(const std::vector<RangeSummary>& summaries);

/// A summary from serialize(); std::invalid_argument for other bytes.
RangeSummary deserializeSummary(std::string_view bytes);

/// One range of a plan: the records in [begin, end) of the file, the first
/// of them at `line`, being rows [firstRow, firstRow + rows) of the file.
struct SplitRange {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::int64_t line = 1;
    std::uint64_t firstRow = 0;
    std::uint64_t rows = 0;
};

/// The whole file's columns and every range's records.
struct SplitPlan {
    std::string path;
    std::vector<std::string> names;  ///< the header's, or "" each
    std::vector<ColumnType> types;   ///< over every cell of the file
    /// By column: the types (one bit each, in ColumnType's order) that every
    /// cell not missing fits, 0x3F when none was there; whether a cell may be
    /// missing (always for a column whose type columnTypes fixes, whose bad
    /// cells are). Plans of several files merge by these.
    std::vector<std::uint8_t> possible;
    std::vector<bool> missing;
    bool header = false;
    std::int64_t widthLine =
        0;  ///< the line the width comes from: the header's or the first record's
    std::uint64_t rows = 0;
    std::vector<SplitRange> ranges;  ///< one per summary, in order

    std::string serialize() const;
};

/// The plan of the summaries of consecutive ranges that cover the file,
/// in order, with the options they were made with. Throws ReadError for a
/// file that readFrame() would fail on for its records (an unterminated
/// quote, a record wider than the header), std::invalid_argument for
/// summaries that do not cover one file in order, or for columnTypes that
/// name columns the file does not have.
SplitPlan planSplit(const std::vector<RangeSummary>& summaries, const ReadOptions& options = {});

/// A plan from SplitPlan::serialize(); std::invalid_argument for other bytes.
SplitPlan deserializePlan(std::string_view bytes);

/// The first type in inference order of those that `possible` holds (bits
/// as in SplitPlan::possible); Text for none or every one.
ColumnType typeOfPossible(unsigned possible);

/// The rows of range `index` of `plan` as a frame of the plan's columns and
/// types, equal to those rows of readFrame() of the whole file. `columns`
/// selects columns as readFrame() does (the other cells are read for their
/// records' ends alone). `bytesRead`, when given, is set to the bytes of the
/// file the read took.
Frame readPlannedFrame(const SplitPlan& plan, std::size_t index, const ReadOptions& options = {},
                       std::uint64_t* bytesRead = nullptr);

/// The same rows as readMatrix() of the whole file gives them.
Matrix readPlannedMatrix(const SplitPlan& plan, std::size_t index, const ReadOptions& options = {},
                         std::uint64_t* bytesRead = nullptr);

}  // namespace csvio
