// parseFrame must agree with the reference frame reader on every input, and
// on several threads with ranges of a few bytes with itself on one thread.
// The first five bytes choose the options (delimiter, quote and comment,
// flags, a fixed column type, threads and range size); the rest is the text.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "csvio/Frame.h"
#include "readers/FrameReader.h"
#include "reference_frame_reader.h"

namespace {

using csvio_test::reference::FrameOutcome;

constexpr std::size_t optionBytes = 5;

// Reads data[0] to data[3] without a length check, so the caller must have made sure of
// optionBytes. Remainders and masks keep the table lookups in range for any byte value; data[4] is
// left to the entry point.
csvio::ReadOptions optionsOf(const std::uint8_t* data) {
    static const char delimiters[] = {',', ';', '\t', '|', ' ', '.', '-', ':', 'T'};
    static const char quotes[] = {'"', '\'', '\0'};
    static const char comments[] = {'#', '\0', '%'};
    csvio::ReadOptions o;
    o.delimiter = delimiters[data[0] % sizeof delimiters];
    o.quote = quotes[data[1] % sizeof quotes];
    // Quote and comment share one byte as two base-3 digits, so all nine pairs can occur: 5 gives
    // quote 5 % 3 = 2 (none) and comment 5 / 3 = 1 (none).
    o.comment = comments[(data[1] / sizeof quotes) % sizeof comments];
    const unsigned flags = data[2];
    o.header = (flags & 1) != 0;
    o.skipByteOrderMark = (flags & 2) == 0;
    o.carriageReturnEndsLine = (flags & 4) == 0;
    o.outOfRange = (flags & 8) != 0 ? csvio::OutOfRange::Saturate : csvio::OutOfRange::Fail;
    o.badCell = (flags & 16) != 0 ? csvio::BadCell::Fail : csvio::BadCell::NaN;
    o.decimalPoint = (flags & 64) != 0 ? ',' : '.';
    if ((flags & 32) != 0) {
        o.missing = {"-", "?"};
    }
    // The low three bits are a ColumnType from Bool (0) to Text (5); 6 and 7 fix no type. The bits
    // above pick column 0 to 2: 11 fixes column 1 as Date (11 & 7 = 3, 11 >> 3 = 1).
    if ((data[3] & 7) < 6) {
        o.columnTypes = {{(data[3] >> 3) % 3, static_cast<csvio::ColumnType>(data[3] & 7)}};
    }
    o.threads = 1;
    return o;
}

// Reports are compared as text because a NaN value never equals itself. The trailing sign keeps
// apart NaNs of opposite sign, which both print as "nan".
std::string describe(const csvio::CellReport& r) {
    return std::to_string(r.line) + ":" + std::to_string(r.column) + "@" +
           std::to_string(r.offset) + " '" + r.text + "' " +
           std::to_string(static_cast<int>(r.reason)) + " " +
           (std::isnan(r.value) ? std::string("nan") : std::to_string(r.value)) +
           (std::signbit(r.value) ? "-" : "+");
}

// What differs, or nothing.
std::string difference(const FrameOutcome& a, const FrameOutcome& b) {
    if (a.failed != b.failed) {
        return "one failed, the other did not";
    }
    // The message gives only the lines, so two equal numbers there mean that the kind or the
    // column differs.
    if (a.failed && (a.errorKind != b.errorKind || a.errorLine != b.errorLine ||
                     a.errorColumn != b.errorColumn)) {
        return "different errors: line " + std::to_string(a.errorLine) + " and " +
               std::to_string(b.errorLine);
    }
    if (!a.failed && (a.names != b.names || a.types != b.types || a.cells != b.cells)) {
        return "different frames";
    }
    // Checked after failed reads too, so the reports made before an error must also match. Equal
    // sizes keep the index into b.reports valid below.
    if (a.reports.size() != b.reports.size()) {
        return "different report counts";
    }
    for (std::size_t i = 0; i < a.reports.size(); ++i) {
        if (describe(a.reports[i]) != describe(b.reports[i])) {
            return "report " + describe(a.reports[i]) + " against " + describe(b.reports[i]);
        }
    }
    return {};
}

// Takes the options by value because it installs a callback that refers to the local reports. Only
// ReadError becomes an outcome; a std::invalid_argument leaves this function.
FrameOutcome library(std::string_view text, csvio::ReadOptions options) {
    std::vector<csvio::CellReport> reports;
    options.onBadCell = [&](const csvio::CellReport& report) { reports.push_back(report); };
    FrameOutcome outcome;
    try {
        outcome = csvio_test::reference::outcomeOf(csvio::parseFrame(text, options));
    } catch (const csvio::ReadError& error) {
        outcome.failed = true;
        outcome.errorKind = error.kind();
        outcome.errorLine = error.line();
        outcome.errorColumn = error.column();
    }
    // Moved in last, since the assignment from outcomeOf replaces the whole outcome; this way
    // reports survive a failed read as well.
    outcome.reports = std::move(reports);
    return outcome;
}

// Both sides refuse a fixed type for a column the frame does not have.
bool referenceOutcome(std::string_view text, const csvio::ReadOptions& options,
                      FrameOutcome& outcome) {
    try {
        outcome = csvio_test::reference::referenceFrame(text, options);
        return true;
    } catch (const std::invalid_argument&) {
        return false;
    }
}

void agree(const FrameOutcome& expected, const FrameOutcome& got, const char* what) {
    const std::string account = difference(expected, got);
    if (!account.empty()) {
        std::fprintf(stderr, "%s: %s\n", what, account.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < optionBytes) {
        return 0;
    }
    const csvio::ReadOptions options = optionsOf(data);
    const std::vector<char> input(data + optionBytes, data + size);  // exactly sized
    const std::string_view text(input.data(), input.size());
    FrameOutcome expected;
    if (!referenceOutcome(text, options, expected)) {
        try {
            // The frame is dropped: only whether the call throws matters here.
            csvio::parseFrame(text, options);
        } catch (const std::invalid_argument&) {
            return 0;
        } catch (const csvio::ReadError&) {
            return 0;  // the record layer's error came first
        }
        std::fprintf(stderr, "the reference refused the options, the reader did not\n");
        std::abort();
    }
    agree(expected, library(text, options), "one thread");
    csvio::ReadOptions threads = options;
    // One byte sets both: 27 gives 2 + 27 % 4 = 5 threads and ranges of 1 + 27 / 4 % 32 = 7 bytes.
    // The limits are 2 to 5 threads and 1 to 32 bytes.
    threads.threads = 2 + data[4] % 4;
    csvio::detail::setFrameRangeBytesForTesting(1 + data[4] / 4 % 32);
    agree(expected, library(text, threads), "threads");
    // The range size is not part of the options and outlasts this call, so it is reset before the
    // next input's one-thread run.
    csvio::detail::setFrameRangeBytesForTesting(0);
    return 0;
}
