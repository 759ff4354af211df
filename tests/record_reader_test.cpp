// forEachRecord: the record layer's cells as texts, against the test-only
// reference splitter over case tables and generated inputs, by path and by
// stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "csvio/TableReader.h"
#include "reference_table_reader.h"
#include "test_support.h"

namespace {

struct Record {
    std::int64_t line = 0;
    std::vector<std::string> cells;
    bool operator==(const Record& other) const {
        return line == other.line && cells == other.cells;
    }
};

std::ostream& operator<<(std::ostream& out, const Record& record) {
    out << "line " << record.line << ":";
    for (const std::string& cell : record.cells) {
        // Brackets keep empty cells and outer spaces visible in a failure.
        out << " [" << cell << "]";
    }
    return out;
}

// The callback keeps a reference, so the vector must outlive the forEachRecord call it is passed
// to.
csvio::RecordCallback collectInto(std::vector<Record>& records) {
    return [&records](std::int64_t line, const std::vector<std::string_view>& cells) {
        Record record{line, {}};
        for (std::string_view cell : cells) {
            // emplace_back, because a string is built from a string_view by an explicit
            // constructor.
            record.cells.emplace_back(cell);
        }
        records.push_back(std::move(record));
        return true;
    };
}

std::vector<Record> fromStream(const std::string& text, const csvio::ReadOptions& options) {
    std::vector<Record> records;
    std::istringstream in(text);
    csvio::forEachRecord(in, options, collectInto(records));
    return records;
}

std::vector<Record> fromPath(const std::string& text, const csvio::ReadOptions& options) {
    csvio_test::TempDir dir;
    const std::string path = dir.file("in.csv");
    csvio_test::writeFile(path, text);
    std::vector<Record> records;
    csvio::forEachRecord(path, options, collectInto(records));
    return records;
}

// Reduces the reference's records to line and texts. The unterminated flag is lost here, so a
// caller who needs it has to look for it separately.
std::vector<Record> fromReference(const std::string& text, const csvio::ReadOptions& options) {
    std::vector<Record> records;
    csvio_test::reference::splitRecords(
        text, options, true, [&](const csvio_test::reference::Record& record) {
            Record mine{record.line, {}};
            for (const csvio_test::reference::Cell& cell : record.cells) {
                mine.cells.push_back(cell.text);
            }
            records.push_back(std::move(mine));
            return true;
        });
    return records;
}

struct Case {
    const char* name;
    std::string text;
    std::vector<Record> expected;
};

TEST(ForEachRecord, CellsAsWritten) {
    const std::vector<Case> cases = {
        {"plain", "a,b\n1,2\n", {{1, {"a", "b"}}, {2, {"1", "2"}}}},
        {"nothing trimmed or converted", " 1 , x ,007\n", {{1, {" 1 ", " x ", "007"}}}},
        {"empty cells and a last empty one", ",,\n", {{1, {"", "", ""}}}},
        {"quotes removed, doubled quotes, delimiters and line breaks inside",
         "\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\"\nnext\n",
         {{1, {"a,b", "say \"hi\"", "two\nlines"}}, {3, {"next"}}}},
        {"bytes after a closing quote kept", "\"12\"x,y\n", {{1, {"12x", "y"}}}},
        {"a quote inside an unquoted cell is a byte", "a\"b,c\n", {{1, {"a\"b", "c"}}}},
        {"comments and empty lines skipped, lines counted",
         "# note\n\n1\r\n\r\n2",
         {{3, {"1"}}, {5, {"2"}}}},
        {"CR LF belongs to the line end, a CR inside quotes is data",
         "\"a\r\"\r\nb\r\n",
         {{1, {"a\r"}}, {2, {"b"}}}},
        {"byte-order mark skipped", "\xEF\xBB\xBF#c\nx\n", {{2, {"x"}}}},
        {"empty input", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fromStream(c.text, {}), c.expected);
        EXPECT_EQ(fromPath(c.text, {}), c.expected);
    }
}

TEST(ForEachRecord, HeaderIsARecordLikeTheOthers) {
    csvio::ReadOptions options;
    options.header = true;
    options.delimiter = ';';
    // The header line reaches the callback as a record of its own instead of being held back.
    const std::vector<Record> expected = {{1, {"name", "qty"}}, {2, {"a", "1"}}};
    EXPECT_EQ(fromStream("name;qty\na;1\n", options), expected);
}

TEST(ForEachRecord, StopsWhenTheCallbackSaysSo) {
    int calls = 0;
    std::istringstream in("1\n2\n3\n");
    // ++calls < 2 is true for the first record and false for the second, so the third is not
    // handed over.
    csvio::forEachRecord(
        in, {}, [&](std::int64_t, const std::vector<std::string_view>&) { return ++calls < 2; });
    EXPECT_EQ(calls, 2);
}

TEST(ForEachRecord, Errors) {
    std::vector<Record> none;
    std::istringstream unterminated("a\n\"open,b\n");
    try {
        csvio::forEachRecord(unterminated, {}, collectInto(none));
        FAIL() << "an unterminated quote must throw";
    } catch (const csvio::ReadError& error) {
        EXPECT_EQ(error.kind(), csvio::ReadError::Kind::UnterminatedQuote);
        // The line where the record with the open quote starts, not the one where the input ends.
        EXPECT_EQ(error.line(), 2);
    }
    csvio_test::TempDir dir;
    try {
        csvio::forEachRecord(dir.file("missing.csv"), {}, collectInto(none));
        FAIL() << "a missing file must throw";
    } catch (const csvio::ReadError& error) {
        EXPECT_EQ(error.kind(), csvio::ReadError::Kind::Open);
    }
    csvio::ReadOptions contradictory;
    contradictory.delimiter = '"';
    // The input has neither quote nor delimiter, so the options alone must cause the throw.
    EXPECT_THROW(fromStream("x", contradictory), std::invalid_argument);
}

// Generated inputs of quoted and unquoted cells, CRs, comments and empty
// lines, long enough to cross the engine's buffer refills, against the
// reference splitter.
TEST(ForEachRecord, GeneratedInputsMatchTheReference) {
    // Draws are taken straight from the engine, whose sequence the standard fixes, so a round
    // number names the same input with each standard library.
    std::mt19937 random(20261225);
    const std::string bytes = "ab1,;\"\r\n# ";
    for (int round = 0; round < 40; ++round) {
        std::string text;
        const std::size_t size = round < 30 ? 1 + random() % 200 : 300000 + random() % 300000;
        while (text.size() < size) {
            if (random() % 50 == 0) {
                // At the start of a cell this is one quoted cell holding a comma, a doubled quote,
                // a line feed and a carriage return. Inside an unquoted cell its first quote is a
                // plain byte, and the line feed ends the record.
                text += "\"q,\"\"\n\r" + std::string(random() % 3000, 'z') + "\"";
            } else {
                text += bytes[random() % bytes.size()];
            }
        }
        csvio::ReadOptions options;
        // Whichever of the two bytes is not the delimiter is then ordinary data.
        options.delimiter = round % 2 == 0 ? ',' : ';';
        std::vector<Record> expected;
        bool unterminated = false;
        // A first pass asks the reference whether a quote stays open, since the reader must then
        // throw and there are no records to compare.
        csvio_test::reference::splitRecords(text, options, true,
                                            [&](const csvio_test::reference::Record& record) {
                                                unterminated = unterminated || record.unterminated;
                                                return true;
                                            });
        SCOPED_TRACE("round " + std::to_string(round));
        if (unterminated) {
            EXPECT_THROW(fromPath(text, options), csvio::ReadError);
            continue;
        }
        expected = fromReference(text, options);
        EXPECT_EQ(fromPath(text, options), expected);
        EXPECT_EQ(fromStream(text, options), expected);
    }
}

}  // namespace
