// gzip and zstd files: read as the text they hold whatever their name, their
// faults told as ReadErrors, written by both writers and read back bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "CSVReader.h"
#include "compression_support.h"
#include "csvio/DetectDialect.h"
#include "csvio/Frame.h"
#include "csvio/MatrixReader.h"
#include "csvio/TableReader.h"
#include "csvio/TableWriter.h"
#include "parallel_knobs.h"
#include "table_outcome.h"
#include "test_support.h"

#if defined(__unix__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using namespace csvio_test;

// Each TEST_P below runs once per entry, through the INSTANTIATE_TEST_SUITE_P near the end of the
// file. An entry whose codec is not built in stays in the list and is skipped in SetUp.
const TestCodec codecs[] = {TestCodec::Gzip, TestCodec::Zstd};

// Many lines, some with bad cells, a quoted cell across lines: a text that
// spans many blocks when the blocks are small.
std::string sampleText(int lines) {
    std::string text = "a,b,c\n";
    for (int i = 0; i < lines; ++i) {
        text += std::to_string(i) + "," + std::to_string(i * 0.25) + ",";
        text += i % 7 == 0 ? "NA" : i % 11 == 0 ? "\"1\n\"" : std::to_string(-i);
        text += '\n';
    }
    return text;
}

csvio::ReadOptions withHeader() {
    csvio::ReadOptions options;
    options.header = true;
    return options;
}

// Takes the options by value, since the callback put into them refers to the local vector and must
// not outlive this call. The table itself is dropped; the lines stay in the order of the calls, so
// comparing two results compares that order too.
std::vector<std::int64_t> reportLines(const std::string& path, csvio::ReadOptions options) {
    std::vector<std::int64_t> lines;
    options.onBadCell = [&lines](const csvio::CellReport& r) { lines.push_back(r.line); };
    csvio::readTable(path, options);
    return lines;
}

class Compressed : public ::testing::TestWithParam<TestCodec> {
protected:
    void SetUp() override {
        // A skip in SetUp keeps gtest from running the test's body, so the tests may call pack
        // without asking again whether the codec is there.
        if (!testCodecBuilt(GetParam())) {
            GTEST_SKIP() << "this build has no " << nameOf(GetParam());
        }
    }
    std::string pack(const std::string& text) const { return compressed(GetParam(), text); }
    // gtest builds a new fixture object for every test and codec, so file names may repeat from
    // one test to the next.
    TempDir dir;
};

// The names say nothing: the first bytes tell the codec.
TEST_P(Compressed, ReadsTheTextWhateverTheName) {
    const std::string text = sampleText(3000);
    // The reference is parsed straight from the string: neither a file nor a codec has a part in
    // it.
    const csvio::Table expected = csvio::parseTable(text, withHeader());
    // In each codec's run at least one suffix belongs to the other codec, so a reader that trusted
    // the name would fail here.
    for (const char* name : {"data.csv", "data.csv.gz", "data.csv.zst", "data"}) {
        const std::string path = dir.file(name);
        writeFile(path, pack(text));
        for (const unsigned threads : {1U, 4U, 0U}) {
            csvio::ReadOptions options = withHeader();
            options.threads = threads;
            const csvio::Table table = csvio::readTable(path, options);
            EXPECT_EQ(table.header, expected.header) << name;
            // Bits are compared, not doubles: under == a NaN differs from itself and 0.0 equals
            // -0.0, so equal tables could fail and different ones pass.
            EXPECT_EQ(tableBits(table.rows), tableBits(expected.rows)) << name;
            std::size_t rows = 0;
            // The row-by-row reader runs with the same options as the table read. Its values are
            // not looked at here, only how many rows it hands over.
            csvio::forEachRow(path, options, [&](std::int64_t, const std::vector<double>&) {
                ++rows;
                return true;
            });
            EXPECT_EQ(rows, expected.rows.size()) << name;
        }
    }
}

// Reports count the lines of the text, as for the plain file.
TEST_P(Compressed, ReportsTheLinesOfTheText) {
    const std::string text = sampleText(500);
    const std::string plain = dir.file("plain.csv");
    const std::string packed = dir.file("packed.csv");
    writeFile(plain, text);
    writeFile(packed, pack(text));
    // The object has to be named: a temporary would be gone at the end of the statement, and the
    // setting with it. At 7 bytes a block, the first one would hold the 6-byte header line and one
    // byte of the next, so line counts must carry over from block to block.
    const DecompressionBlockBytes blocks(7);
    EXPECT_EQ(reportLines(packed, withHeader()), reportLines(plain, withHeader()));
}

// Progress of a read as the text is decompressed counts the compressed
// file's bytes, whose total is known, and ends at that total.
TEST_P(Compressed, ProgressCountsTheCompressedBytes) {
    const std::string path = dir.file("progress.csv");
    const std::string packed = pack(sampleText(20000));
    writeFile(path, packed);
    const DecompressionBlockBytes blocks(4096);
    for (const unsigned threads : {1U, 4U}) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
        csvio::ReadOptions options = withHeader();
        options.threads = threads;
        // Each call is stored and judged after the read, so the order of the calls can be checked
        // as well as their values.
        options.onProgress = [&calls](std::uint64_t read, std::uint64_t total) {
            calls.emplace_back(read, total);
        };
        csvio::forEachRow(path, options,
                          [](std::int64_t, const std::vector<double>&) { return true; });
        // An ASSERT, since calls.back() below is undefined on an empty vector.
        ASSERT_FALSE(calls.empty()) << threads;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].second, packed.size()) << threads;
            EXPECT_LE(calls[i].first, packed.size()) << threads;
            // The test of i == 0 comes first so that calls[i - 1] is never reached for the first
            // call. Equal neighbours are allowed: progress may stand still but not go back.
            EXPECT_TRUE(i == 0 || calls[i].first >= calls[i - 1].first) << threads;
        }
        EXPECT_EQ(calls.back().first, packed.size()) << threads;
    }
}

TEST_P(Compressed, EmptyTextsReadAsEmptyTables) {
    const std::string path = dir.file("empty.csv");
    // Even the empty text packs to a file with bytes in it, so this is not the case of a file of
    // length zero. With the header option set, "a,b\n" is a header with no rows.
    for (const std::string text : {"", "\n", "a,b\n"}) {
        writeFile(path, pack(text));
        const csvio::Table table = csvio::readTable(path, withHeader());
        EXPECT_TRUE(table.rows.empty());
        EXPECT_EQ(table.header, csvio::parseTable(text, withHeader()).header);
    }
}

// Cut anywhere, the file is truncated: a ReadError naming the path, after
// rows that are the first ones of the whole table; never a wrong row.
TEST_P(Compressed, TruncatedFilesFailAfterTheRowsBeforeTheCut) {
    const std::string text = sampleText(2000);
    const std::string bytes = pack(text);
    // Parsed with default options, as the forEachRow below reads the file, so the line "a,b,c" is
    // treated alike on both sides and row r means the same row in each.
    const auto whole = tableBits(csvio::parseTable(text).rows);
    const std::string path = dir.file("cut.csv.gz");
    // Past the magic: shorter, the file is a plain one.
    for (std::size_t keep = 4; keep < bytes.size(); keep += 1 + keep / 3) {
        writeFile(path, bytes.substr(0, keep));
        // Declared outside the try, so the rows delivered before the error are still there to
        // check once it has been caught.
        std::vector<std::vector<std::uint64_t>> rows;
        try {
            csvio::forEachRow(path, {}, [&](std::int64_t, const std::vector<double>& row) {
                rows.push_back(rowBits(row));
                return true;
            });
            // Reached only if the read returned: keep is always below the full size, so each file
            // here lacks its end.
            ADD_FAILURE() << "a file cut to " << keep << " bytes read without an error";
        } catch (const csvio::ReadError& error) {
            EXPECT_EQ(error.kind(), csvio::ReadError::Kind::Read) << keep;
            EXPECT_EQ(error.path(), path);
            EXPECT_NE(std::string(error.what()).find(nameOf(GetParam())), std::string::npos)
                << error.what();
        }
        // Must come before the loop, which indexes the whole table by the number of rows received.
        // No rows at all is a valid result for an early cut.
        ASSERT_LE(rows.size(), whole.size());
        for (std::size_t r = 0; r < rows.size(); ++r) {
            ASSERT_EQ(rows[r], whole[r]) << keep << " " << r;
        }
        // The same rows, reports and error in batches on several threads.
        csvio::ReadOptions options;
        // One thread gives the outcome to measure by. It is captured before the two size settings
        // below are made, so it runs with the usual sizes.
        options.threads = 1;
        const TableOutcome one =
            captureRows([&](const csvio::ReadOptions& o,
                            const csvio::RowCallback& onRow) { csvio::forEachRow(path, o, onRow); },
                        options);
        options.threads = 4;
        // The remainder plus one keeps the sizes at 1 to 97 and 1 to 61, never zero, and varies
        // them with the cut: keep = 4 gives 5 and 5, keep = 97 gives a block of 1. Both settings
        // last to the end of this round, so the table reads further down run under them too.
        const DecompressionBlockBytes blocks(1 + keep % 97);
        const ChunkBytes cuts(1 + keep % 61);
        const TableOutcome several =
            captureRows([&](const csvio::ReadOptions& o,
                            const csvio::RowCallback& onRow) { csvio::forEachRow(path, o, onRow); },
                        options);
        // An empty string from difference means that the two outcomes agree.
        ASSERT_EQ(difference(one, several, Match::Exact), "") << keep;
        // A table read fails the same way, whether it decompresses the file
        // whole or in blocks.
        for (const std::uint64_t limit : {0, 1}) {
            // This name hides the table called whole above, which is not needed inside the loop.
            // The value 1 is the one EveryReaderByPathReadsTheText also uses to have gzip read in
            // blocks.
            const WholeGzipLimit whole(limit);
            const TableOutcome table = captureTable(
                [&](const csvio::ReadOptions& o) { return csvio::readTable(path, o); }, options);
            // Only the errors are compared, with the one from the single-threaded row reader as
            // the measure; options still asks for 4 threads.
            ASSERT_EQ(describeError(table.error), describeError(one.error)) << keep;
        }
    }
}

// A byte flipped anywhere past the magic: the codec's error, or (where it
// cannot tell: zstd frames without a checksum) another text, read as any
// text is; never a crash or a hang.
TEST_P(Compressed, CorruptFilesFailWithTheCodecsReason) {
    // Kept short on purpose of time: every byte past the fourth gets a file and a read of its own,
    // so the work grows with the square of the packed size.
    const std::string text = sampleText(300);
    const std::string bytes = pack(text);
    const std::string path = dir.file("corrupt.csv");
    int failures = 0;
    for (std::size_t at = 4; at < bytes.size(); ++at) {
        std::string broken = bytes;
        // XOR with a value other than zero changes the byte whatever it was: 0x00 becomes 0x55 and
        // 0x55 becomes 0x00. The result is an int, hence the cast back to char.
        broken[at] = static_cast<char>(broken[at] ^ 0x55);
        writeFile(path, broken);
        try {
            csvio::readTable(path);
        } catch (const csvio::ReadError& error) {
            // Other kinds of ReadError are let through, since a changed text may fail for reasons
            // of its own. An exception of another type is not caught and fails the test.
            if (error.kind() == csvio::ReadError::Kind::Read) {
                ++failures;
                EXPECT_NE(std::string(error.what()).find("corrupt"), std::string::npos)
                    << error.what();
            }
        }
    }
    // Without this the test would pass if no flipped byte were ever noticed, as each check above
    // runs only after an error.
    EXPECT_GT(failures, 0);
}

TEST_P(Compressed, BytesAfterTheLastPieceAreAnError) {
    const std::string path = dir.file("trailing.csv");
    // Only "1,2\n" is compressed; the plain bytes are added behind the finished piece. They must
    // be neither dropped nor read as a second row.
    writeFile(path, pack("1,2\n") + "3,4\n");
    try {
        csvio::readTable(path);
        ADD_FAILURE() << "trailing bytes were ignored";
    } catch (const csvio::ReadError& error) {
        EXPECT_EQ(error.kind(), csvio::ReadError::Kind::Read);
        // The piece holds one whole line, so the fault is placed on the line that would follow it.
        EXPECT_EQ(error.line(), 2) << error.what();
    }
}

// Pieces end to end, as `cat a.gz b.gz` makes, cut also inside a record and
// inside a quoted cell.
TEST_P(Compressed, PiecesEndToEndReadAsOneText) {
    const std::string text = "x,y\n1,\"2\n3\"\n4,5\n";
    const std::string path = dir.file("pieces.csv");
    const csvio::Table expected = csvio::parseTable(text, withHeader());
    // The text has 16 bytes, so 17 places are tried, both ends included. At 8 the cut falls
    // between the 2 and the line feed inside the quotes.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        // Giving the same cut twice puts an empty piece between the two parts. At cut 0 the first
        // piece is empty as well, and at 16 the last one is, so a reader must not take an empty
        // piece for the end of the text.
        writeFile(path, compressedInPieces(GetParam(), text, std::vector<std::size_t>{cut, cut}));
        const csvio::Table table = csvio::readTable(path, withHeader());
        EXPECT_EQ(table.header, expected.header) << cut;
        EXPECT_EQ(tableBits(table.rows), tableBits(expected.rows)) << cut;
    }
}

// Offsets are those of the text: the ranges of a partition join to the table.
TEST_P(Compressed, RangesTakeOffsetsOfTheText) {
    const std::string text = sampleText(400);
    const std::string path = dir.file("ranges.csv");
    writeFile(path, pack(text));
    const csvio::Table whole = csvio::parseTable(text, withHeader());
    std::vector<std::vector<double>> joined;
    // The added 3 makes five steps reach past the end in spite of the rounding down: 1000 bytes
    // give a step of 203, with ranges from 0, 203, 406, 609 and 812 and the last ending at 1015.
    // The borders fall wherever they may, also inside a line, and each row still has to come from
    // exactly one range.
    const std::uint64_t step = text.size() / 5 + 3;
    for (std::uint64_t begin = 0; begin < text.size(); begin += step) {
        const csvio::Table part = csvio::readRange(path, begin, begin + step, withHeader());
        // Only the range from offset 0 may bring the header; the others hold rows alone.
        EXPECT_EQ(part.header.empty(), begin != 0);
        joined.insert(joined.end(), part.rows.begin(), part.rows.end());
    }
    ASSERT_EQ(joined.size(), whole.rows.size());
    // A range wholly behind the text is empty and not an error.
    EXPECT_TRUE(csvio::readRange(path, text.size() + 10, text.size() + 20).rows.empty());
}

// A range's read keeps only a few MiB of the text behind it: ranges far into
// a large text, and lines skipped longer than that, read as in the plain file.
TEST_P(Compressed, RangesFarIntoALargeTextReadAsInThePlainFile) {
    // 5 MiB of one letter and a line feed, 5242881 bytes: longer than the part of the text that a
    // range's read keeps.
    const std::string longLine = std::string(std::size_t{5} << 20, 'x') + "\n";
    const std::string body = sampleText(250000);  // about 7 MiB
    const std::string plain = dir.file("plain.csv");
    const std::string packed = dir.file("packed.csv");
    for (const std::uint64_t skipLines : {0U, 1U}) {
        // Without skipped lines the text is the body alone. With one, the long line stands before
        // it, so the real header begins at offset 5242881.
        const std::string text = (skipLines != 0 ? longLine : std::string()) + body;
        writeFile(plain, text);
        writeFile(packed, pack(text));
        csvio::ReadOptions options = withHeader();
        options.skipLines = skipLines;
        const std::uint64_t size = text.size();
        // With the long line in front, these offsets lie at its start, inside it, on its line feed
        // and one byte into the header line, then in the middle of the text, just before its end
        // and behind it. Without it, the same numbers are plain offsets into the body. The list
        // needs a single element type, hence the spelled-out std::uint64_t.
        for (const std::uint64_t begin :
             {std::uint64_t{0}, std::uint64_t{1} << 20, longLine.size() - 1, longLine.size() + 1,
              size / 2, size - 100, size + 5}) {
            // The ranges are 3 MiB long and may overlap: each is compared by itself with the plain
            // file's, and they are not joined.
            const std::uint64_t end = begin + (std::uint64_t{3} << 20);
            const csvio::Table expected = csvio::readRange(plain, begin, end, options);
            const csvio::Table table = csvio::readRange(packed, begin, end, options);
            EXPECT_EQ(table.header, expected.header) << skipLines << " " << begin;
            EXPECT_EQ(tableBits(table.rows), tableBits(expected.rows)) << skipLines << " " << begin;
        }
    }
}

// Every reader that takes a path, on a compressed file and on the plain one:
// the same outcome, told as text. A table of entry points, each run on both.
struct PathReader {
    const char* name;
    // The directory is for entries that need to write a file of their own, as readFrame does; the
    // others ignore it.
    std::function<std::string(const std::string& path, TempDir& dir)> outcome;
};

// What a read gives, or the error it throws, as text.
template <typename Read>
std::string outcomeOf(Read&& read) {
    try {
        return read();
    } catch (const csvio::ReadError& error) {
        return std::string("ReadError: ") + error.what();
    }
}

// The lambdas capture their options by value because they are called after this function has
// returned. Each takes the path as an argument, so one entry can be run first on the plain file
// and then on the packed one.
std::vector<PathReader> pathReaders() {
    csvio::ReadOptions header;
    header.header = true;
    std::vector<PathReader> readers;
    for (const unsigned threads : {1U, 4U}) {
        csvio::ReadOptions options = header;
        options.threads = threads;
        readers.push_back({threads == 1 ? "readTable, 1 thread" : "readTable, 4 threads",
                           [options](const std::string& path, TempDir&) {
                               return outcomeOf(
                                   [&] { return tableText(csvio::readTable(path, options)); });
                           }});
        readers.push_back({threads == 1 ? "forEachRow, 1 thread" : "forEachRow, 4 threads",
                           [options](const std::string& path, TempDir&) {
                               return outcomeOf([&] {
                                   std::string text;
                                   csvio::forEachRow(
                                       path, options,
                                       [&](std::int64_t line, const std::vector<double>& row) {
                                           // The line number is part of the text, so a reader that
                                           // counts compressed blocks or rows instead of the
                                           // text's lines is found out.
                                           text += std::to_string(line) + ": " + rowsText({row});
                                           return true;
                                       });
                                   return text;
                               });
                           }});
        readers.push_back({threads == 1 ? "readMatrix, 1 thread" : "readMatrix, 4 threads",
                           [options](const std::string& path, TempDir&) {
                               return outcomeOf([&] {
                                   const csvio::Matrix matrix = csvio::readMatrix(path, options);
                                   std::vector<std::vector<double>> rows;
                                   for (std::size_t r = 0; r < matrix.rows(); ++r) {
                                       // The matrix lies row after row in one array, so with 3
                                       // columns row 2 starts at element 6.
                                       const double* row = matrix.data() + r * matrix.cols();
                                       rows.emplace_back(row, row + matrix.cols());
                                   }
                                   return rowsText(rows);
                               });
                           }});
    }
    // On every core: the callback stops the read in the middle of a batch.
    readers.push_back(
        {"forEachRow, stopped at row 1000", [header](const std::string& path, TempDir&) {
             return outcomeOf([&] {
                 std::string text;
                 std::size_t rows = 0;
                 csvio::forEachRow(path, header,
                                   [&](std::int64_t line, const std::vector<double>& row) {
                                       text += std::to_string(line) + ": " + rowsText({row});
                                       // The 1000th call adds its row and then returns false, so
                                       // the text holds exactly 1000 rows. Any row delivered after
                                       // the stop would make it longer.
                                       return ++rows < 1000;
                                   });
                 return text;
             });
         }});
    readers.push_back(
        {"forEachRecord", [header](const std::string& path, TempDir&) {
             return outcomeOf([&] {
                 std::string text;
                 csvio::forEachRecord(
                     path, header,
                     [&](std::int64_t line, const std::vector<std::string_view>& cells) {
                         text += std::to_string(line) + ':';
                         for (const std::string_view cell : cells) {
                             // Cells are compared as text here, before any conversion to numbers,
                             // so a cell such as NA shows as it was read. The bar after each cell
                             // shows where one ends.
                             text += std::string(cell) + '|';
                         }
                         text += '\n';
                         return true;
                     });
                 return text;
             });
         }});
    readers.push_back({"readFrame", [header](const std::string& path, TempDir& dir) {
                           return outcomeOf([&] {
                               const std::string copy = dir.file("frame-copy.csv");
                               // A frame is compared by writing it out and taking the file's
                               // bytes. Both runs use the same file name, which does no harm, as
                               // the bytes are returned before the next run writes there.
                               csvio::writeTable(copy, csvio::readFrame(path, header));
                               return readFile(copy);
                           });
                       }});
    readers.push_back({"readRange, two halves", [header](const std::string& path, TempDir&) {
                           return outcomeOf([&] {
                               // Just an offset inside the text, which has over 56000 bytes for
                               // its 4000 rows. The second range ends at 1 GiB, far behind the
                               // text, so the two together cover all of it.
                               const std::uint64_t half = 20000;
                               return tableText(csvio::readRange(path, 0, half, header)) +
                                      tableText(csvio::readRange(path, half, 1U << 30, header));
                           });
                       }});
    readers.push_back({"detectDialect", [](const std::string& path, TempDir&) {
                           return outcomeOf([&] {
                               const csvio::DetectedDialect found = csvio::detectDialect(path);
                               // The findings are joined into one string: a comma, a double quote
                               // and a header give ,"header.
                               return std::string(1, found.options.delimiter) +
                                      std::string(1, found.options.quote) +
                                      (found.options.header ? "header" : "no header");
                           });
                       }});
    readers.push_back({"parse2DCsvFile", [](const std::string& path, TempDir&) {
                           testing::internal::CaptureStdout();  // its reports of bad cells
                           // The rows go into a variable first because the operands of + have no
                           // fixed order: the captured output must be fetched after the parse. As
                           // outcomeOf turns a ReadError into text, the capture is ended in that
                           // case too.
                           std::string rows =
                               outcomeOf([&] { return rowsText(parse2DCsvFile(path)); });
                           return rows + testing::internal::GetCapturedStdout();
                       }});
    return readers;
}

// Where two outcomes part, with a little of each: the outcomes are long.
std::string whereTheyPart(const std::string& actual, const std::string& expected) {
    // The search is bounded by the shorter string, since this form of std::mismatch would
    // otherwise read past the end of expected. If one is the beginning of the other, the place is
    // the shorter one's length: "abc" and "abcd" part at 3, shown as "" instead of "d".
    const std::size_t at =
        std::mismatch(actual.begin(), actual.begin() + std::min(actual.size(), expected.size()),
                      expected.begin())
            .first -
        actual.begin();
    return "at byte " + std::to_string(at) + ": \"" + actual.substr(at, 80) + "\" instead of \"" +
           expected.substr(at, 80) + "\"";
}

// The outcome of `reader` on `path`, the path itself told as FILE.
std::string outcomeOn(const PathReader& reader, const std::string& path, TempDir& dir) {
    std::string outcome = reader.outcome(path, dir);
    for (std::size_t at = outcome.find(path); at != std::string::npos;
         at = outcome.find(path, at)) {
        outcome.replace(at, path.size(), "FILE");
    }
    return outcome;
}

TEST_P(Compressed, EveryReaderByPathReadsTheText) {
    const std::string text = sampleText(4000);
    const std::string plain = dir.file("plain.csv");
    const std::string packed = dir.file("packed.data");
    writeFile(plain, text);
    writeFile(packed, pack(text));
    // Many blocks, batches of a few KiB, ranges within each batch.
    const DecompressionBlockBytes blocks(512);
    const ChunkBytes ranges(4096);
    for (const PathReader& reader : pathReaders()) {
        const std::string expected = outcomeOn(reader, plain, dir);
        const std::string actual = outcomeOn(reader, packed, dir);
        EXPECT_TRUE(actual == expected) << reader.name << " " << whereTheyPart(actual, expected);
        if (GetParam() == TestCodec::Gzip) {
            const WholeGzipLimit inBlocks(1);
            const std::string streamed = outcomeOn(reader, packed, dir);
            EXPECT_TRUE(streamed == expected)
                << reader.name << ", in blocks " << whereTheyPart(streamed, expected);
        }
    }
}

// A skippable frame (magic 0x184D2A50 to 0x184D2A5F, a 4-byte size, that
// many bytes), as parallel zstd writers put at a file's start, makes the
// file a zstd one: every reader reads the text of the frames after it.
std::string skippableFrame(unsigned char lowNibble, const std::string& payload) {
    std::string frame = {static_cast<char>(0x50 | lowNibble), '\x2A', '\x4D', '\x18'};
    for (unsigned shift = 0; shift < 32; shift += 8) {
        frame += static_cast<char>((payload.size() >> shift) & 0xFFU);
    }
    return frame + payload;
}

TEST_P(Compressed, FilesStartingWithASkippableFrameReadAsZstd) {
    if (GetParam() != TestCodec::Zstd) {
        GTEST_SKIP() << "skippable frames are zstd's";
    }
    const std::string text = sampleText(4000);
    const std::string plain = dir.file("plain.csv");
    const std::string packed = dir.file("skippable.data");
    writeFile(plain, text);
    const DecompressionBlockBytes blocks(512);
    const ChunkBytes ranges(4096);
    struct Case {
        unsigned char lowNibble;
        std::string payload;
    };
    const Case cases[] = {{0x0, ""}, {0xF, "1,2,3\n"}, {0x7, std::string(300, '\n')}};
    for (const Case& c : cases) {
        writeFile(packed, skippableFrame(c.lowNibble, c.payload) + pack(text));
        for (const PathReader& reader : pathReaders()) {
            const std::string expected = outcomeOn(reader, plain, dir);
            const std::string actual = outcomeOn(reader, packed, dir);
            EXPECT_TRUE(actual == expected)
                << reader.name << " " << int{c.lowNibble} << " " << whereTheyPart(actual, expected);
        }
    }
}

#if defined(__unix__)
// A pipe gives its first bytes once: they still tell the codec.
TEST_P(Compressed, ReadsFromAPipe) {
    const std::string path = dir.file("pipe");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const std::string text = sampleText(1000);
    const auto expected = tableBits(csvio::parseTable(text, withHeader()).rows);
    // A reader that fails early must not kill the writer with SIGPIPE.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    for (const std::string& bytes : {pack(text), text}) {
        std::thread writer([&] { writeFile(path, bytes); });
        std::vector<std::vector<std::uint64_t>> rows;
        try {
            rows = tableBits(csvio::readTable(path, withHeader()).rows);
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
        writer.join();
        EXPECT_EQ(rows, expected);
    }
    std::signal(SIGPIPE, previous);
}
#endif

#if defined(__unix__)
// Every reader opens its input once: from a pipe or a FIFO, a second open
// would find the bytes gone (or, for a FIFO, wait for a writer forever).
// Matrices learn their width and tables their selected names from the
// records they read.
TEST(PipedInput, EveryReaderOpensItOnce) {
    struct Reader {
        const char* name;
        std::function<std::string(const std::string& path, unsigned threads)> outcome;
    };
    const auto matrixText = [](const csvio::Matrix& matrix) {
        std::string text = std::to_string(matrix.rows()) + "x" + std::to_string(matrix.cols());
        for (std::size_t i = 0; i < matrix.rows() * matrix.cols(); ++i) {
            text += " " + std::to_string(matrix.data()[i]);
        }
        return text;
    };
    const auto options = [](bool header, bool byName, unsigned threads) {
        csvio::ReadOptions o;
        o.header = header;
        o.threads = threads;
        if (byName) {
            o.columns = {csvio::ColumnRef("c"), csvio::ColumnRef("a")};
        }
        return o;
    };
    const Reader readers[] = {
        {"readMatrix",
         [&](const std::string& path, unsigned threads) {
             return matrixText(csvio::readMatrix(path, options(false, false, threads)));
         }},
        {"readMatrix, header",
         [&](const std::string& path, unsigned threads) {
             return matrixText(csvio::readMatrix(path, options(true, false, threads)));
         }},
        {"readMatrix, columns by name",
         [&](const std::string& path, unsigned threads) {
             return matrixText(csvio::readMatrix(path, options(true, true, threads)));
         }},
        {"readTable, columns by name",
         [&](const std::string& path, unsigned threads) {
             return tableText(csvio::readTable(path, options(true, true, threads)));
         }},
        {"forEachRow, columns by name",
         [&](const std::string& path, unsigned threads) {
             std::string text;
             csvio::forEachRow(path, options(true, true, threads),
                               [&](std::int64_t line, const std::vector<double>& row) {
                                   text += std::to_string(line) + ": " + rowsText({row});
                                   return true;
                               });
             return text;
         }},
    };
    const std::string text = "a,b,c\n1,2,3\n4,5,6\n7,8,9\n";
    std::vector<std::pair<std::string, std::string>> inputs = {{"plain", text}};
    for (const TestCodec codec : codecs) {
        if (testCodecBuilt(codec)) {
            inputs.emplace_back(nameOf(codec), compressed(codec, text));
        }
    }
    TempDir dir;
    const std::string plain = dir.file("plain.csv");
    writeFile(plain, text);
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    for (const Reader& reader : readers) {
        for (const auto& input : inputs) {
            const std::string& codec = input.first;
            const std::string& bytes = input.second;  // a name that the lambdas can take
            for (const unsigned threads : {1U, 4U}) {
                const std::string expected =
                    outcomeOf([&] { return reader.outcome(plain, threads); });
                const std::string what = std::string(reader.name) + ", " + codec + ", " +
                                         std::to_string(threads) + " threads";
                // A FIFO. Should a reader open it again, the feeder's last
                // open lets that one see an end instead of waiting forever.
                std::atomic<bool> done{false};
                std::thread feeder([&] {
                    writeFile(fifo, bytes);
                    for (int waited = 0; waited < 2000 && !done; ++waited) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    }
                    const int late = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                    if (late >= 0) {
                        ::close(late);
                    }
                });
                const std::string fromFifo =
                    outcomeOf([&] { return reader.outcome(fifo, threads); });
                done = true;
                feeder.join();
                EXPECT_EQ(fromFifo, expected) << what << ", FIFO";
                // A pipe, by its /dev/fd name.
                int ends[2];
                ASSERT_EQ(::pipe(ends), 0);
                std::thread writer([&] {
                    std::size_t at = 0;
                    while (at < bytes.size()) {
                        const ::ssize_t put =
                            ::write(ends[1], bytes.data() + at, bytes.size() - at);
                        if (put <= 0) {
                            break;
                        }
                        at += static_cast<std::size_t>(put);
                    }
                    ::close(ends[1]);
                });
                const std::string fromPipe = outcomeOf(
                    [&] { return reader.outcome("/dev/fd/" + std::to_string(ends[0]), threads); });
                writer.join();
                ::close(ends[0]);
                EXPECT_EQ(fromPipe, expected) << what << ", pipe";
            }
        }
    }
    std::signal(SIGPIPE, previous);
}
#endif

std::vector<std::vector<double>> awkwardDoubles() {
    const double inf = std::numeric_limits<double>::infinity();
    // Values that a careless conversion loses: 0.1 has no exact binary form, -0.0 equals 0.0 under
    // ==, 5e-324 and 1.7976931348623157e308 are the smallest and largest positive doubles, and the
    // last one, just above 1, needs 17 significant digits. The rows differ in length on purpose.
    return {{0.1, -0.0, 5e-324, 1.7976931348623157e308},
            {inf, -inf, 1234567, 1e-300},
            {},
            {std::nextafter(1.0, 2.0)}};
}

// Both writers: the names ask for the codec, the table reads back bit for bit.
TEST_P(Compressed, WritersCompressByNameAndReadBackBitForBit) {
    const char* suffix = GetParam() == TestCodec::Gzip ? ".gz" : ".zst";
    // The expected first bytes come from compressing an empty text, so the test needs no table of
    // its own for them.
    const std::string magic = pack("").substr(0, 2);
    const auto rows = awkwardDoubles();
    std::vector<std::vector<double>> readable = rows;
    readable.erase(readable.begin() + 2);  // an empty row is an empty line, which readers skip
    for (const unsigned threads : {1U, 4U}) {
        const std::string path = dir.file("table.csv" + std::string(suffix));
        csvio::WriteOptions options;
        options.threads = threads;
        csvio::writeTable(path, rows, options);
        EXPECT_EQ(readFile(path).substr(0, 2), magic);
        const csvio::Table table = csvio::readTable(path);
        ASSERT_EQ(table.rows.size(), readable.size());
        for (std::size_t r = 0; r < readable.size(); ++r) {
            ASSERT_EQ(table.rows[r].size(), readable[r].size());
            for (std::size_t c = 0; c < readable[r].size(); ++c) {
                EXPECT_EQ(bitsOf(table.rows[r][c]), bitsOf(readable[r][c]));
            }
        }
    }
    const std::string path = dir.file("rows.csv" + std::string(suffix));
    {
        csvio::TableWriter writer(path, {});
        writer.writeRow({"name", "value"});
        writer.writeRow(std::vector<std::string>{"a,b", "2.5"});
        writer.close();
    }
    EXPECT_EQ(csvio::readTable(path, withHeader()).header,
              (std::vector<std::string>{"name", "value"}));
}

TEST_P(Compressed, TheOptionsOverrideTheName) {
    const std::string plainNamed = dir.file("table.csv");
    csvio::WriteOptions options;
    // The name has no codec's suffix, so the compression can only come from the option.
    options.compression =
        GetParam() == TestCodec::Gzip ? csvio::Compression::Gzip : csvio::Compression::Zstd;
    csvio::writeTable(plainNamed, {{1, 2}}, options);
    EXPECT_EQ(readFile(plainNamed).substr(0, 2), pack("").substr(0, 2));
    EXPECT_EQ(csvio::readTable(plainNamed).rows, (std::vector<std::vector<double>>{{1, 2}}));

    const std::string packedNamed = dir.file("table.csv.gz");
    options.compression = csvio::Compression::None;
    csvio::writeTable(packedNamed, {{1, 2}}, options);
    // Compared as raw bytes: reading the table back would succeed for a compressed file too and
    // prove nothing about the name being overruled.
    EXPECT_EQ(readFile(packedNamed), "1,2\n");
}

// An append adds a member or frame; the header goes only into an empty file.
TEST_P(Compressed, AppendsAddAPieceEach) {
    const std::string path = dir.file(GetParam() == TestCodec::Gzip ? "log.csv.gz" : "log.csv.zst");
    csvio::WriteOptions options;
    options.append = true;
    options.header = {"n"};
    // The first call finds no file and writes the header; the next two find one with content and
    // add only their row. A repeated header would show up as an extra row in the table below.
    for (int i = 0; i < 3; ++i) {
        csvio::writeTable(path, {{static_cast<double>(i)}}, options);
    }
    const csvio::Table table = csvio::readTable(path, withHeader());
    EXPECT_EQ(table.header, std::vector<std::string>{"n"});
    EXPECT_EQ(table.rows, (std::vector<std::vector<double>>{{0}, {1}, {2}}));
}

// A full disk met while compressing, or while ending the piece, is a
// WriteError as for plain text; an atomic target is replaced whole.
TEST_P(Compressed, WritesFailAndReplaceAsPlainOnesDo) {
    csvio::WriteOptions options;
    options.compression =
        GetParam() == TestCodec::Gzip ? csvio::Compression::Gzip : csvio::Compression::Zstd;
    // On Linux every write to this device fails as if the disk were full. The codec is asked for
    // by option because the name has no suffix to tell it.
    EXPECT_THROW(csvio::writeTable("/dev/full", {{1, 2}}, options), csvio::WriteError);
    const std::string path = dir.file("replaced.csv");
    writeFile(path, "old bytes\n");
    csvio::writeTable(path, {{3, 4}}, options);
    EXPECT_EQ(csvio::readTable(path).rows, (std::vector<std::vector<double>>{{3, 4}}));
    // The failed write above had its target elsewhere, so the replaced table is the only file that
    // belongs in the directory.
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        files += entry.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(files, 1U);  // no temporary left
}

INSTANTIATE_TEST_SUITE_P(Codecs, Compressed, ::testing::ValuesIn(codecs),
                         [](const ::testing::TestParamInfo<TestCodec>& info) {
                             // The codec's name becomes the last part of each test's name, in
                             // place of gtest's plain index.
                             return std::string(nameOf(info.param));
                         });

// One record far longer than a range or a batch, read on several threads:
// the planners look through it for line feeds about once, plain and
// compressed, instead of once per range or batch it spans (quadratic in its
// length). Counted, not timed.
TEST(LongRecords, AreLookedThroughOnceForLineFeeds) {
    std::string text;
    const std::size_t cells = std::size_t{1} << 20;  // 2 MiB
    for (std::size_t i = 0; i < cells; ++i) {
        text += "1,";
    }
    text += "1\n";
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> files = {{"plain", dir.file("plain.csv")}};
    writeFile(files[0].second, text);
    for (const TestCodec codec : codecs) {
        if (testCodecBuilt(codec)) {
            files.emplace_back(nameOf(codec), dir.file(std::string("long.") + nameOf(codec)));
            writeFile(files.back().second, compressed(codec, text));
        }
    }
    const ChunkBytes ranges(4096);
    const DecompressionBlockBytes blocks(4096);
    const WholeGzipLimit inBlocks(1);
    for (const auto& [name, path] : files) {
        csvio::ReadOptions options;
        options.threads = 4;
        std::size_t rows = 0;
        std::size_t width = 0;
        csvio::detail::takeLineFeedSearchBytesForTesting();
        csvio::forEachRow(path, options, [&](std::int64_t, const std::vector<double>& row) {
            ++rows;
            width = row.size();
            return true;
        });
        const std::uint64_t looked = csvio::detail::takeLineFeedSearchBytesForTesting();
        EXPECT_EQ(rows, 1U) << name;
        EXPECT_EQ(width, cells + 1) << name;
        EXPECT_LE(looked, 3 * text.size()) << name << ": bytes looked through for line feeds";
        const csvio::Table table = csvio::readTable(path, options);
        ASSERT_EQ(table.rows.size(), 1U) << name;
        EXPECT_EQ(table.rows[0].size(), cells + 1) << name;
        EXPECT_LE(csvio::detail::takeLineFeedSearchBytesForTesting(), 3 * text.size()) << name;
    }
}

// Without its library, a compressed file is refused by name of the library.
// A plain file never begins with a codec's first bytes unquoted, whatever
// made them (the first field, or an empty one and the delimiter): readers
// would take it for a compressed file. Both writers, read back by path.
TEST(PlainFiles, NeverBeginWithACodecsMagicUnquoted) {
    struct Case {
        std::vector<std::string> first;
        std::string delimiter;
    };
    const std::string gzip = "\x1f\x8b";
    const std::string zstd = "\x28\xb5\x2f\xfd";
    const std::string skippable = "\x5f\x2a\x4d\x18";
    const Case cases[] = {
        {{gzip + "x", "1"}, ","},      {{zstd, "2"}, ";"},   {{"", "3"}, gzip},
        {{"\x1f", "4"}, "\x8b"},       {{zstd + "\n"}, ","},  // quoted anyway: it holds a LF
        {{skippable + "x", "5"}, ","},
    };
    TempDir dir;
    const std::string path = dir.file("plain.csv");
    for (const Case& c : cases) {
        csvio::WriteOptions options;
        options.delimiter = c.delimiter;
        for (const bool asHeader : {false, true}) {
            if (asHeader) {
                options.header = c.first;
                csvio::writeTable(path, std::vector<std::vector<double>>{{1}}, options);
            } else {
                csvio::TableWriter writer(path, options);
                writer.writeRow(c.first);
                writer.close();
            }
            const std::string bytes = readFile(path);
            EXPECT_FALSE(beginsAsCompressed(bytes)) << escaped(bytes);
            if (c.delimiter.size() != 1) {
                continue;  // forEachRecord splits at one byte
            }
            csvio::ReadOptions read;
            read.delimiter = c.delimiter[0];
            read.comment = '\0';
            std::vector<std::string> cells;
            csvio::forEachRecord(path, read,
                                 [&](std::int64_t, const std::vector<std::string_view>& record) {
                                     if (cells.empty()) {
                                         cells.assign(record.begin(), record.end());
                                     }
                                     return true;
                                 });
            EXPECT_EQ(cells, c.first) << escaped(bytes);
        }
    }
}

TEST(CompressedWithoutLibrary, SaysWhichLibraryTheBuildLacks) {
    TempDir dir;
    const std::string path = dir.file("data.csv");
    const std::pair<TestCodec, std::string> magics[] = {
        {TestCodec::Gzip, "\x1F\x8B\x08\x00"},
        {TestCodec::Zstd, "\x28\xB5\x2F\xFD"},
        {TestCodec::Zstd, std::string("\x5A\x2A\x4D\x18\x00\x00\x00\x00", 8)}};
    for (const auto& [codec, magic] : magics) {
        if (testCodecBuilt(codec)) {
            continue;
        }
        writeFile(path, magic + "rest");
        try {
            csvio::readTable(path);
            ADD_FAILURE() << nameOf(codec) << " read without its library";
        } catch (const csvio::ReadError& error) {
            EXPECT_EQ(error.kind(), csvio::ReadError::Kind::Open);
            EXPECT_NE(std::string(error.what()).find(codec == TestCodec::Gzip ? "zlib" : "libzstd"),
                      std::string::npos);
        }
        csvio::WriteOptions options;
        options.compression =
            codec == TestCodec::Gzip ? csvio::Compression::Gzip : csvio::Compression::Zstd;
        EXPECT_THROW(csvio::writeTable(dir.file("out.csv"), {{1}}, options), std::invalid_argument);
    }
}

}  // namespace
