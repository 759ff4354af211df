// The record grammar has two homes: the record layer (RecordParser in
// ReadEngine.cpp), which reads the cells, and the quote scan (Scanner in
// RecordScanner.cpp), which only finds the records so that the parallel
// driver can count each range's rows before parsing it. Over generated inputs
// and dialects, cut anywhere into the pieces a block-wise scan sees, the scan
// counts exactly the records the record layer hands out.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "csvio/TableReader.h"
#include "engine/Dialect.h"
#include "engine/RecordScanner.h"
#include "table_outcome.h"

namespace {

using csvio_test::escaped;

// Bytes that the grammar gives a meaning to, and a few that it does not.
std::string generatedBytes(std::mt19937_64& random) {
    static const char alphabet[] = {',', ';',  ' ',  '\t', '"', '\'',
                                    '#', '\n', '\n', '\r', 'a', '1'};
    std::uniform_int_distribution<std::size_t> length(0, 60);
    std::uniform_int_distribution<std::size_t> byte(0, sizeof alphabet - 1);
    std::string bytes(length(random), ' ');
    for (char& c : bytes) {
        c = alphabet[byte(random)];
    }
    return bytes;
}

csvio::ReadOptions generatedOptions(std::mt19937_64& random) {
    const auto oneIn = [&random](int n) {
        return std::uniform_int_distribution<int>(1, n)(random) == 1;
    };
    csvio::ReadOptions options;
    options.delimiter = oneIn(3) ? ';' : oneIn(3) ? ' ' : ',';
    options.quote = oneIn(4) ? '\0' : oneIn(4) ? '\'' : '"';
    options.comment = oneIn(3) ? '\0' : '#';
    options.carriageReturnEndsLine = !oneIn(4);
    options.whitespaceSeparated = oneIn(3);
    options.skipByteOrderMark = false;
    return options;
}

// The records the quote scan counts in `bytes`, scanned in the pieces that
// `cuts` leave, each piece from the state the one before ends in.
std::uint64_t scannedRecords(const csvio::detail::Dialect& dialect, std::string_view bytes,
                             const std::vector<std::size_t>& cuts) {
    using csvio::detail::ScanState;
    ScanState state = ScanState::LineStart;
    std::uint64_t records = 0;
    std::size_t from = 0;
    for (std::size_t k = 0; k <= cuts.size(); ++k) {
        const std::size_t to = k < cuts.size() ? cuts[k] : bytes.size();
        const csvio::detail::ScanResult result = csvio::detail::scanRecords(
            dialect, state, bytes.data() + from, bytes.data() + to, false, to == bytes.size());
        state = result.state;
        records += result.records;
        from = to;
    }
    return records;
}

TEST(RecordGrammar, ScanCountsTheRecordsTheParserReads) {
    std::mt19937_64 random(20261225);
    int compared = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string bytes = generatedBytes(random);
        const csvio::ReadOptions options = generatedOptions(random);
        csvio::detail::Dialect dialect;
        try {
            dialect = csvio::detail::dialectOf(options);
        } catch (const std::invalid_argument&) {
            continue;  // contradicting options
        }
        std::uint64_t parsed = 0;
        try {
            std::istringstream in(bytes);
            csvio::forEachRecord(in, options, [&parsed](std::int64_t, const auto&) {
                ++parsed;
                return true;
            });
        } catch (const csvio::ReadError&) {
            continue;  // an unterminated quote: the scan counts that record, the parser fails it
        }
        std::vector<std::size_t> cuts;
        for (std::size_t at = 0; at < bytes.size(); at += 1 + random() % 8) {
            if (at != 0) {
                cuts.push_back(at);
            }
        }
        ASSERT_EQ(scannedRecords(dialect, bytes, {}), parsed) << escaped(bytes) << '\n'
                                                              << csvio_test::describe(options);
        ASSERT_EQ(scannedRecords(dialect, bytes, cuts), parsed) << escaped(bytes) << " in pieces\n"
                                                                << csvio_test::describe(options);
        ++compared;
    }
    EXPECT_GT(compared, 1000);
}

}  // namespace
