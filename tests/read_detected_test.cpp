// Detection and a frame read in one call, from a regular file, a FIFO and a
// stream; detection alone on an input that cannot be read twice says so.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "csvio/DetectDialect.h"
#include "csvio/ReadDetected.h"
#include "reference_frame_reader.h"
#include "test_support.h"

namespace {

using csvio_test::reference::outcomeOf;

// Semicolons, a header, quoted cells with semicolons and line breaks, a
// comment line: detection must find all of it to read the frame right.
std::string sampleFile() {
    std::string text = "# exported\nid;name;price;ok\n";
    // Row 0 comes out as 0;"n;0, a line break, x";0.25;true and row 1 as 1;"n;1";1.25;false. Every
    // seventh row, from row 0 on, thus spans two lines, so neither counting semicolons nor
    // splitting at line breaks without regard to quotes gives the right cells.
    for (int r = 0; r < 3000; ++r) {
        text += std::to_string(r) + ";\"n;" + std::to_string(r) + (r % 7 == 0 ? "\nx" : "") +
                "\";" + std::to_string(r) + ".25;" + (r % 2 == 0 ? "true" : "false") + "\n";
    }
    return text;
}

// A FIFO at `path` that a thread fills with `text` once a reader opens it.
class Fifo {
public:
    Fifo(const std::string& path, const std::string& text) : path_(path) {
        if (::mkfifo(path.c_str(), 0600) != 0) {
            throw std::runtime_error("mkfifo failed");
        }
        // Opening a FIFO for writing blocks until a reader opens the other end, so it happens on a
        // thread of its own. The lambda copies both strings, since the constructor's arguments may
        // be gone by the time the thread uses them.
        writer_ = std::thread([path, text] {
            std::ofstream out(path, std::ios::binary);
            out << text;
        });
    }
    // Waits for the writer to finish. A reader must have opened the FIFO by then, or the join
    // never returns.
    ~Fifo() { writer_.join(); }
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;

private:
    std::string path_;
    std::thread writer_;
};

TEST(ReadDetected, AFifoAStreamAndAFileGiveTheSameFrame) {
    csvio_test::TempDir dir;
    const std::string text = sampleFile();
    const std::string file = dir.file("in.csv");
    csvio_test::writeFile(file, text);
    csvio::ReadOptions base;
    base.threads = 2;
    // The baseline takes two passes over the file, one to detect and one to read, which only an
    // input that can be opened again allows.
    const csvio::ReadOptions options = csvio::detectedOptions(file, base);
    const auto expected = outcomeOf(csvio::readFrame(file, options));
    ASSERT_EQ(expected.names, (std::vector<std::string>{"id", "name", "price", "ok"}));

    const csvio::DetectedFrame fromFile = csvio::readFrameDetected(file, {}, base);
    EXPECT_TRUE(fromFile.dialect.rereadable);
    EXPECT_EQ(fromFile.dialect.dialect.delimiter, ';');
    EXPECT_TRUE(fromFile.dialect.dialect.header);
    // The caller's thread count has to survive detection, which fills in the dialect around it.
    EXPECT_EQ(fromFile.dialect.options.threads, 2U);
    EXPECT_EQ(outcomeOf(fromFile.frame).cells, expected.cells);

    const std::string fifo = dir.file("fifo");
    // Declared outside the block so that the frame is still there once the writer has been joined.
    csvio::DetectedFrame fromFifo;
    {
        Fifo writer(fifo, text);
        fromFifo = csvio::readFrameDetected(fifo, {}, base);
    }
    EXPECT_EQ(fromFifo.dialect.dialect.delimiter, ';');
    EXPECT_FALSE(fromFifo.dialect.rereadable);
    EXPECT_EQ(outcomeOf(fromFifo.frame).names, expected.names);
    EXPECT_EQ(outcomeOf(fromFifo.frame).types, expected.types);
    // Bytes taken from a FIFO for detection can't be fetched again, so the cells match only if the
    // read also uses those bytes.
    EXPECT_EQ(outcomeOf(fromFifo.frame).cells, expected.cells);

    std::istringstream stream(text);
    const csvio::DetectedFrame fromStream = csvio::readFrameDetected(stream, {}, base);
    EXPECT_EQ(outcomeOf(fromStream.frame).cells, expected.cells);
}

TEST(ReadDetected, DetectionOfAFifoSaysThatItCannotBeReadAgain) {
    csvio_test::TempDir dir;
    const std::string fifo = dir.file("fifo");
    csvio::DetectedDialect found;
    {
        Fifo writer(fifo, "a,b\n1,2\n");
        found = csvio::detectDialect(fifo);
    }
    EXPECT_FALSE(found.rereadable);
    EXPECT_NE(found.explanation.find("cannot be read a second time"), std::string::npos)
        << found.explanation;
    const std::string file = dir.file("in.csv");
    csvio_test::writeFile(file, "a,b\n1,2\n");
    EXPECT_TRUE(csvio::detectDialect(file).rereadable);
    // The FIFO's explanation must begin with the file's whole explanation; cutting it to that
    // length drops the added remark about a second read.
    EXPECT_EQ(csvio::detectDialect(file).explanation,
              found.explanation.substr(0, csvio::detectDialect(file).explanation.size()));
}

TEST(ReadDetected, ParseDialectReadsATextAsTheDeprecatedOverloadDid) {
    const std::string text = "x|y\n1|2\n3|4\n";
    const csvio::DetectedDialect found = csvio::parseDialect(text);
    EXPECT_EQ(found.dialect.delimiter, '|');
    EXPECT_EQ(found.options.delimiter, '|');
    EXPECT_TRUE(found.dialect.header);
    // The string_view picks the overload that takes text; a std::string, as in the test above, is
    // taken as a path.
    EXPECT_EQ(csvio::detectDialect(std::string_view(text)).explanation, found.explanation);
}

}  // namespace
