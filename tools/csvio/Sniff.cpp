// sniff: the dialect detected, the runner-up and why it lost, rows and columns.

#include <cstdio>
#include <map>
#include <string>

#include "Commands.h"
#include "Input.h"
#include "Progress.h"
#include "csvio/DetectDialect.h"
#include "csvio/TableReader.h"

namespace csvio::cli {

namespace {

void printField(const char* name, const std::string& value) {
    std::printf("%-11s %s\n", name, value.c_str());
}

/// What the sample says when its bytes are not UTF-8.
std::string notUtf8(const DetectedDialect& found) {
    if (found.validUtf8) {
        return "";
    }
    return " (the bytes are not UTF-8" +
           (found.firstInvalidLine != 0 ? ", from line " + std::to_string(found.firstInvalidLine)
                                        : std::string()) +
           ")";
}

std::string encodingName(Encoding encoding) {
    switch (encoding) {
        case Encoding::Latin1: return "latin-1";
        case Encoding::Windows1252: return "windows-1252";
        // Utf8 leaves the switch for the return below it, which also gives a value outside the
        // cases a name.
        case Encoding::Utf8: break;
    }
    return "utf-8";
}

}  // namespace

int sniff(const Arguments& arguments) {
    expectOperands(arguments, 1, 1);
    const Input input(arguments.operands[0]);
    const DetectedDialect found = input.detect(hints(arguments), arguments.skipLines.value_or(0));
    // Built from `found` rather than from the input, so that the options used for counting and the
    // findings printed below come from the same detection.
    ReadOptions options = readerOptions(arguments, found);

    // Rows and the most common cell count over the whole file.
    ProgressBar progress(arguments.progress);
    options.onProgress = progress.callback();
    std::size_t records = 0;
    std::map<std::size_t, std::size_t> cellCounts;
    input.forEachRecord(options, [&](std::int64_t, const std::vector<std::string_view>& cells) {
        ++records;
        ++cellCounts[cells.size()];
        return true;
    });
    progress.finish();
    std::size_t columns = 0;
    std::size_t most = 0;
    for (const auto& [count, times] : cellCounts) {
        // The map runs from the smallest cell count to the largest, so >= settles a tie for the
        // wider one: two records of 3 cells and two of 5 give 5 columns. An input without records
        // leaves 0.
        if (times >= most) {
            columns = count;
            most = times;
        }
    }
    // The test for records keeps the unsigned subtraction from wrapping on an empty input. With a
    // header, 101 records are 100 rows.
    const std::size_t rows = records - (options.header && records > 0 ? 1 : 0);

    printField("file", input.name());
    printField("delimiter", describeByte(options.delimiter));
    printField("quote", describeByte(options.quote));
    printField("comment", describeByte(options.comment));
    printField("header", options.header ? "yes" : "no");
    printField("preamble", options.skipLines == 0
                               ? std::string("none")
                               : std::to_string(options.skipLines) +
                                     (options.skipLines == 1 ? " line skipped" : " lines skipped"));
    printField("decimal", std::string(1, options.decimalPoint));
    printField("encoding", encodingName(options.encoding) + notUtf8(found));
    printField("rows", std::to_string(rows));
    // More than one key in the map means that at least one record differs in width, which the note
    // then says.
    printField("columns",
               std::to_string(columns) +
                   (cellCounts.size() > 1 ? " (in most records; the others differ)" : ""));
    if (found.lost != LossReason::None) {
        printField("runner-up", found.explanation);
    } else {
        printField("runner-up", "none");
    }
    printField("tie", found.tie ? "yes: the candidate order decided" : "no");
    return exitClean;
}

}  // namespace csvio::cli
