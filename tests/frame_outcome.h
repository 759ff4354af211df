/*
 * Turns a library read into the plain outcome that the reference reader gives, so that tests can
 * compare the two. libraryFrame runs the caller's read with a report collector installed and turns
 * a ReadError into a failed outcome, so the error can be compared like any other result.
 * expectSameOutcome then checks the error's kind and place or the names, types and cells, and
 * after either the reports, as the strings that describe makes.
 */
#pragma once
// A frame read by the library as the reference's plain outcome, reports and
// error included, and the comparison of two outcomes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "csvio/Frame.h"
#include "reference_frame_reader.h"

namespace csvio_test {

using reference::FrameOutcome;

// The outcome of a read that ended in `error`.
inline FrameOutcome failedOutcome(const csvio::ReadError& error) {
    FrameOutcome outcome;
    outcome.failed = true;
    outcome.errorKind = error.kind();
    outcome.errorLine = error.line();
    outcome.errorColumn = error.column();
    return outcome;
}

// Runs `read` with `options`, whose reports it collects.
inline FrameOutcome libraryFrame(
    csvio::ReadOptions options,
    const std::function<csvio::Frame(const csvio::ReadOptions&)>& read) {
    std::vector<csvio::CellReport> reports;
    // Replaces a callback the caller set. It refers to a local vector, so `read` must not keep the
    // options beyond its call.
    options.onBadCell = [&](const csvio::CellReport& report) { reports.push_back(report); };
    FrameOutcome outcome;
    try {
        outcome = reference::outcomeOf(read(options));
    } catch (const csvio::ReadError& error) {
        outcome = failedOutcome(error);
    }
    outcome.reports = std::move(reports);
    return outcome;
}

// Compares values by their bits, so 0 and -0 differ, while NaNs of whatever bits all read "nan".
inline std::string describe(const csvio::CellReport& report) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &report.value, sizeof bits);
    return std::to_string(report.line) + ":" + std::to_string(report.column) + "@" +
           std::to_string(report.offset) + " '" + report.text + "' " +
           std::to_string(static_cast<int>(report.reason)) + " " +
           (std::isnan(report.value) ? "nan" : std::to_string(bits));
}

inline void expectSameOutcome(const FrameOutcome& actual, const FrameOutcome& expected,
                              const std::string& what) {
    ASSERT_EQ(actual.failed, expected.failed) << what;
    if (expected.failed) {
        EXPECT_EQ(actual.errorKind, expected.errorKind) << what;
        EXPECT_EQ(actual.errorLine, expected.errorLine) << what;
        EXPECT_EQ(actual.errorColumn, expected.errorColumn) << what;
    } else {
        EXPECT_EQ(actual.names, expected.names) << what;
        EXPECT_EQ(actual.types, expected.types) << what;
        // The sizes are asserted before indexing; a failed ASSERT leaves only this function, and
        // the calling test goes on.
        ASSERT_EQ(actual.cells.size(), expected.cells.size()) << what;
        for (std::size_t c = 0; c < expected.cells.size(); ++c) {
            ASSERT_EQ(actual.cells[c].size(), expected.cells[c].size()) << what << " column " << c;
            for (std::size_t r = 0; r < expected.cells[c].size(); ++r) {
                ASSERT_EQ(actual.cells[c][r], expected.cells[c][r])
                    << what << " column " << c << " row " << r;
            }
        }
    }
    ASSERT_EQ(actual.reports.size(), expected.reports.size()) << what;
    for (std::size_t i = 0; i < expected.reports.size(); ++i) {
        ASSERT_EQ(describe(actual.reports[i]), describe(expected.reports[i])) << what;
    }
}

}  // namespace csvio_test
