// The configurable reader must agree with its reference on every input, and
// on several threads with cuts every few bytes with itself on one thread; two
// byte ranges of the input must agree with the reference's.
// The first six bytes choose the options (delimiter, quote, comment, flags,
// threads, cut size); the rest is the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TestingKnobs.h"
#include "csvio/TableReader.h"
#include "reference_table_reader.h"
#include "table_outcome.h"
#include "test_support.h"

namespace {

using namespace csvio_test;

// The text starts at this offset. optionsOf reads data[0] to data[3] without a size check, so the
// caller has to turn away shorter inputs first.
constexpr std::size_t optionBytes = 6;

// Contradicting options are among them: both sides must refuse them.
csvio::ReadOptions optionsOf(const std::uint8_t* data) {
    // Each choice table is a char array, so sizeof is its number of entries; a string literal
    // would add its terminating zero as one more. With data[0] = 20, 20 % 12 = 8 picks the double
    // quote, which clashes with the quote that data[1] = 0 picks.
    static const char delimiters[] = {',', ';', '\t', '|', ' ',  '\0',
                                      '.', 'e', '"',  '#', '\n', '-'};
    static const char quotes[] = {'"', '\'', '\0', ',', '\n'};
    static const char comments[] = {'#', '\0', '%', '"', ',', '\n'};
    csvio::ReadOptions o;
    o.delimiter = delimiters[data[0] % sizeof delimiters];
    o.quote = quotes[data[1] % sizeof quotes];
    o.comment = comments[data[2] % sizeof comments];
    // Bits 0 to 4 are a switch each, bits 5 to 7 the bad-cell policy. For 0x52, bits 1 and 4 give
    // Single and Saturate, the clear bits 2 and 3 leave their two options on, and 0x52 >> 5 = 2
    // gives Fail.
    const unsigned flags = data[3];
    o.header = (flags & 1) != 0;
    o.precision = (flags & 2) != 0 ? csvio::Precision::Single : csvio::Precision::Double;
    o.skipByteOrderMark = (flags & 4) == 0;
    o.carriageReturnEndsLine = (flags & 8) == 0;
    o.outOfRange = (flags & 16) != 0 ? csvio::OutOfRange::Saturate : csvio::OutOfRange::Fail;
    static const csvio::BadCell badCells[] = {csvio::BadCell::NaN, csvio::BadCell::Skip,
                                              csvio::BadCell::Fail};
    o.badCell = badCells[(flags >> 5) % 3];
    o.threads = 1;
    return o;
}

void agree(const TableOutcome& expected, const TableOutcome& got, Match match,
           const csvio::ReadOptions& options, const char* what) {
    // An empty account means agreement. Otherwise the abort makes the fuzzer keep the input, so
    // the options are printed first.
    const std::string account = difference(expected, got, match);
    if (!account.empty()) {
        std::fprintf(stderr, "%s\noptions: %s\n%s", what, describe(options).c_str(),
                     account.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < optionBytes) {
        return 0;
    }
    static const TempDir dir;
    static const std::string path = dir.file("input.csv");
    csvio::ReadOptions options = optionsOf(data);
    // 2 to 8 threads and cuts of 1 to 64 bytes: data[4] = 9 gives 4 threads and data[5] = 200
    // gives 9 bytes.
    const unsigned threads = 2 + data[4] % 7;
    const std::size_t cutBytes = 1 + data[5] % 64;
    // The copy leaves the option bytes behind, so that a memory checker can notice a read before
    // the text as well as past it.
    const std::vector<char> input(data + optionBytes, data + size);  // exactly sized
    const std::string_view text(input.data(), input.size());
    if (csvio_test::beginsAsCompressed(text)) {
        return 0;  // read as compressed by path, and not as the reference reads it
    }
    writeFile(path, std::string(text));

    const auto referenceTable = [&](const csvio::ReadOptions& o) {
        return reference::readTable(path, o);
    };
    const auto table = [&](const csvio::ReadOptions& o) { return csvio::readTable(path, o); };
    const auto parse = [&](const csvio::ReadOptions& o) { return csvio::parseTable(text, o); };
    const auto rows = [&](const csvio::ReadOptions& o, const csvio::RowCallback& onRow) {
        csvio::forEachRow(path, o, onRow);
    };

    const TableOutcome expected = captureTable(referenceTable, options);
    const TableOutcome one = captureTable(table, options);
    agree(expected, one, Match::IgnoreMessage, options, "readTable(path) against the reference");
    agree(expected, captureTable(parse, options), Match::IgnoreMessage, options,
          "parseTable against the reference");
    const TableOutcome oneRows = captureRows(rows, options);
    agree(
        captureRows([&](const csvio::ReadOptions& o,
                        const csvio::RowCallback& onRow) { reference::forEachRow(path, o, onRow); },
                    options),
        oneRows, Match::IgnoreMessage, options, "forEachRow(path) against the reference");

    // The options change only after the one-thread outcomes are taken, since the threaded ones are
    // held against those; agree prints the raised thread count from here on.
    options.threads = threads;
    csvio::detail::setChunkBytesForTesting(cutBytes);
    const TableOutcome several = captureTable(table, options);
    const TableOutcome severalParsed = captureTable(parse, options);
    const TableOutcome severalRows = captureRows(rows, options);
    // Two ranges cut at a point the input chooses, each against the reference.
    const std::uint64_t cut = (data[4] * 256u + data[5]) % (text.size() + 1);
    for (const auto& [begin, end] : {std::pair<std::uint64_t, std::uint64_t>{0, cut},
                                     std::pair<std::uint64_t, std::uint64_t>{cut, text.size()}}) {
        // The bounds are copied into b and e because a lambda cannot capture structured bindings
        // before C++20.
        const auto range = [&, b = begin, e = end](const auto& read) {
            return captureTable([&](const csvio::ReadOptions& o) { return read(path, b, e, o); },
                                options);
        };
        agree(range([](const std::string& p, std::uint64_t b, std::uint64_t e,
                       const csvio::ReadOptions& o) { return reference::readRange(p, b, e, o); }),
              range([](const std::string& p, std::uint64_t b, std::uint64_t e,
                       const csvio::ReadOptions& o) { return csvio::readRange(p, b, e, o); }),
              Match::IgnoreMessage, options, "readRange on threads against the reference");
    }
    // The cut size outlives this call, so it is set back to 0 before the next input's one-thread
    // reads.
    csvio::detail::setChunkBytesForTesting(0);
    std::remove(path.c_str());
    // Both outcomes come from the same reader, so Exact holds their messages equal too.
    agree(one, several, Match::Exact, options, "readTable(path), threads against one thread");
    agree(expected, severalParsed, Match::IgnoreMessage, options,
          "parseTable on threads against the reference");
    agree(oneRows, severalRows, Match::Exact, options,
          "forEachRow(path), threads against one thread");
    return 0;
}
