/*
 * Checks the bytes CSVWriter leaves on disk, comparing whole files. The WriterRow tests send one
 * row through rowOf and look at the text of elements, delimiters and line end; the WriterFile
 * tests share a fixture and follow the file itself over several calls. The state that matters
 * between calls belongs to the writer: its first successful row replaces the file, and its later
 * rows append. Rows are read back while the writer is still alive, so a row must have reached the
 * file by the time addDatainRow returns.
 */
#include "CSVWriter.h"

#include <gtest/gtest.h>

#include <climits>
#include <iterator>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using csvio_test::readFile;
using csvio_test::TempDir;
using csvio_test::writeFile;
namespace fs = std::filesystem;

// Writes one row with a fresh writer over a file that held other content and
// returns the whole file.
template <typename T>
std::string rowOf(T first, T last, const std::string& delimiter = ",") {
    // Declared first, so it is destroyed last: the folder goes after the writer, and the result
    // has been read by then.
    TempDir dir;
    const std::string path = dir.file("row.csv");
    writeFile(path, "old content\nold content\n");
    CSVWriter writer(path, delimiter);
    EXPECT_TRUE(writer.addDatainRow(first, last));
    return readFile(path);
}

// Takes the range by reference so that an array keeps its length for std::begin and std::end. A
// container and a delimiter have different types here, so the iterator overload, which needs one T
// for both, drops out.
template <typename Range>
std::string rowOf(const Range& range, const std::string& delimiter = ",") {
    return rowOf(std::begin(range), std::end(range), delimiter);
}

TEST(WriterRow, KindsOfRange) {
    const std::vector<std::string> texts = {"20", "hi", "99"};
    // The set drops the second 3 and sorts, hence 3,4,5 and not the order written here.
    const std::set<int> set = {5, 3, 4, 3};
    const std::string chars = "abc";
    const int ints[] = {3, 4, 1};
    EXPECT_EQ(rowOf(texts), "20,hi,99\n");
    EXPECT_EQ(rowOf(set.cbegin(), set.cend()), "3,4,5\n");
    EXPECT_EQ(rowOf(chars), "a,b,c\n");
    EXPECT_EQ(rowOf(ints, ints + 3), "3,4,1\n");
}

TEST(WriterRow, OtherElementTypes) {
    const double doubles[] = {1.5, 0.1, 1e20, -0.0, 1.0 / 3};
    const char* const cstrings[] = {"x", "", "yz"};
    const int extremes[] = {INT_MIN, -7, 0, INT_MAX};
    EXPECT_EQ(rowOf(doubles), "1.5,0.1,1e+20,-0,0.3333333333333333\n");
    EXPECT_EQ(rowOf(cstrings), "x,,yz\n");
    EXPECT_EQ(rowOf(extremes), "-2147483648,-7,0,2147483647\n");

    // Stream iterators can be walked only once, so a writer that first counted or measured the
    // range would have nothing left to write.
    std::istringstream numbers("1 22 -333");
    EXPECT_EQ(rowOf(std::istream_iterator<int>(numbers), std::istream_iterator<int>()),
              "1,22,-333\n");
}

// Floating-point elements get the shortest text that reads back as the same
// value, never the stream's six digits.
TEST(WriterRow, FloatingPointElementsReadBackExactly) {
    // The sign of a NaN is dropped while that of a zero is kept, so both signs of NaN are in the
    // table.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double value;
        const char* bytes;
    } doubles[] = {
        {0.1, "0.1"},
        {1e300, "1e+300"},
        {1234567.0, "1234567"},
        {-0.0, "-0"},
        {5e-324, "5e-324"},
        {nan, "nan"},
        {-nan, "nan"},
        {3.14159265, "3.14159265"},
        {2.0 / 3, "0.6666666666666666"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
    };
    // The address of a value and the one just past it form a range of one element.
    for (const auto& c : doubles) {
        EXPECT_EQ(rowOf(&c.value, &c.value + 1), std::string(c.bytes) + "\n") << c.bytes;
    }

    // Floats must be formatted as floats: 0.1f widened to double would come out as
    // 0.10000000149011612.
    const float floats[] = {0.1f, 16777216.0f, 1e-45f, -0.0f};
    EXPECT_EQ(rowOf(floats), "0.1,16777216,1e-45,-0\n");
    const long double longs[] = {0.1L, 1.5L, -0.0L};
    EXPECT_EQ(rowOf(longs), "0.1,1.5,-0\n");
}

TEST(WriterRow, Delimiters) {
    const std::vector<std::string> abc = {"a", "b", "c"};
    EXPECT_EQ(rowOf(abc, ""), "abc\n");
    EXPECT_EQ(rowOf(abc, ";"), "a;b;c\n");
    EXPECT_EQ(rowOf(abc, "; "), "a; b; c\n");
    EXPECT_EQ(rowOf(abc, "-\n-"), "a-\n-b-\n-c\n");
    // The explicit lengths keep the zero bytes, at which a plain literal would end: three letters,
    // two delimiters and the line feed make 6.
    EXPECT_EQ(rowOf(abc, std::string("\0", 1)), std::string("a\0b\0c\n", 6));
}

TEST(WriterRow, EmptyAndSingleRanges) {
    // An empty range still gives a line, with a line feed and nothing else.
    const std::vector<std::string> none;
    const std::vector<std::string> one = {"only"};
    EXPECT_EQ(rowOf(none), "\n");
    EXPECT_EQ(rowOf(one, "; "), "only\n");
}

TEST(WriterRow, TextsAreWrittenUnchanged) {
    // Nothing is quoted or escaped, so the comma in "c,d" looks like a delimiter in the file. The
    // 17 bytes are 3+3+3+3+0 of text, four commas and the line feed.
    const std::vector<std::string> texts = {std::string("a\0b", 3), "c,d", "\"q\"", "x\ny", ""};
    EXPECT_EQ(rowOf(texts), std::string("a\0b,c,d,\"q\",x\ny,\n", 17));
}

// GoogleTest builds a new fixture for each test, so no test sees another's folder. `dir` must stay
// declared before `path`, whose initializer uses it.
class WriterFile : public ::testing::Test {
protected:
    TempDir dir;
    const std::string path = dir.file("out.csv");
    const std::vector<std::string> a = {"a", "1"};
    const std::vector<std::string> b = {"b", "2"};
    const std::vector<std::string> c = {"c", "3"};
};

TEST_F(WriterFile, FirstRowReplacesOldContentLaterRowsAppend) {
    writeFile(path, "stale,row\nstale,row\nstale");
    CSVWriter writer(path, ",");
    EXPECT_TRUE(writer.addDatainRow(a.begin(), a.end()));
    EXPECT_EQ(readFile(path), "a,1\n");
    EXPECT_TRUE(writer.addDatainRow(b.begin(), b.end()));
    EXPECT_TRUE(writer.addDatainRow(c.begin(), c.end()));
    EXPECT_EQ(readFile(path), "a,1\nb,2\nc,3\n");
}

TEST_F(WriterFile, RowsAppendToWhatOthersWroteBetweenCalls) {
    CSVWriter writer(path, ",");
    writer.addDatainRow(a.begin(), a.end());
    // The new content is longer than the first row, so a writer that went on from its old offset
    // of 4 would land inside it instead of at the end.
    writeFile(path, "replaced\n");
    writer.addDatainRow(b.begin(), b.end());
    EXPECT_EQ(readFile(path), "replaced\nb,2\n");
}

// Neither constructing nor destroying a writer may create or truncate the file; that waits for a
// row.
TEST_F(WriterFile, WriterWithoutRowsTouchesNothing) {
    { CSVWriter unused(path, ","); }
    EXPECT_FALSE(fs::exists(path));
    writeFile(path, "kept\n");
    { CSVWriter unused(path, ","); }
    EXPECT_EQ(readFile(path), "kept\n");
}

TEST_F(WriterFile, TwoWritersOnOnePath) {
    CSVWriter first(path, ",");
    CSVWriter second(path, ";");
    first.addDatainRow(a.begin(), a.end());
    second.addDatainRow(b.begin(), b.end());
    // "First row" is counted per writer, not per path: the second writer's first row wipes out
    // what the first one wrote. From then on both append.
    EXPECT_EQ(readFile(path), "b;2\n");
    first.addDatainRow(c.begin(), c.end());
    second.addDatainRow(a.begin(), a.end());
    EXPECT_EQ(readFile(path), "b;2\nc,3\na;1\n");
}

TEST_F(WriterFile, CopiesItsArguments) {
    std::string name = path;
    std::string delimiter = "|";
    CSVWriter writer(name, delimiter);
    name = dir.file("other.csv");
    delimiter = "#";
    writer.addDatainRow(a.begin(), a.end());
    EXPECT_EQ(readFile(path), "a|1\n");
    EXPECT_FALSE(fs::exists(name));
}

TEST_F(WriterFile, BadPathsReportFalseQuietly) {
    fs::create_directory(path);
    // In order: a parent folder that does not exist, a folder where the file should be, a name too
    // long for the file system, an empty path, and a device that opens but refuses the bytes.
    const std::string paths[] = {dir.file("missing") + "/out.csv", path,
                                 dir.file(std::string(4000, 'n')), "", "/dev/full"};
    for (const std::string& bad : paths) {
        CSVWriter writer(bad, ",");
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // Starts as true so that a call that throws also fails the check below.
        bool wrote = true;
        EXPECT_NO_THROW(wrote = writer.addDatainRow(a.begin(), a.end())) << bad;
        EXPECT_FALSE(wrote) << bad;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << bad;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << bad;
    }
    // Nothing stray: the folder that stood in the file's place is all there is.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::is_empty(path));
}

// Once the path works, the row after failed ones still empties the file.
TEST_F(WriterFile, FailedRowsReportFalseAndDoNotCount) {
    const std::string missingFolder = dir.file("missing") + "/out.csv";
    CSVWriter writer(missingFolder, ",");
    CSVWriter folderInPlace(path, ",");
    fs::create_directory(path);

    EXPECT_FALSE(writer.addDatainRow(a.begin(), a.end()));
    EXPECT_FALSE(writer.addDatainRow(b.begin(), b.end()));
    EXPECT_FALSE(folderInPlace.addDatainRow(a.begin(), a.end()));

    // The writer has failed twice by now, yet this is its first success, so "stale" must go rather
    // than be appended to.
    fs::create_directory(dir.file("missing"));
    writeFile(missingFolder, "stale\n");
    EXPECT_TRUE(writer.addDatainRow(c.begin(), c.end()));
    EXPECT_EQ(readFile(missingFolder), "c,3\n");

    // Removes the folder standing at the path, which works because it is empty.
    fs::remove(path);
    writeFile(path, "stale\n");
    EXPECT_TRUE(folderInPlace.addDatainRow(b.begin(), b.end()));
    EXPECT_EQ(readFile(path), "b,2\n");
}

// The device accepts the open and fails on the bytes, so the error of a short buffered row may
// show only when it is flushed. The result has to include that step.
TEST_F(WriterFile, FailedCloseOnAFullDeviceReportsFalse) {
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full here";
    }
    // A link lets the same path turn writable afterwards.
    fs::create_symlink("/dev/full", path);
    CSVWriter writer(path, ",");
    EXPECT_FALSE(writer.addDatainRow(a.begin(), a.end()));
    EXPECT_FALSE(writer.addDatainRow(b.begin(), b.end()));

    // Removes the link, not the device; otherwise the next write would still go through to
    // /dev/full.
    fs::remove(path);
    writeFile(path, "stale\n");
    EXPECT_TRUE(writer.addDatainRow(c.begin(), c.end()));
    EXPECT_EQ(readFile(path), "c,3\n");
}

}  // namespace
