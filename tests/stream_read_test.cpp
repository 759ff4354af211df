// Streams that hand over a byte per read (std::cin synced with stdio does) or
// a small buffer per read: a long record costs its length, not its length
// times the reads. The records here are long enough that a reader that walks
// the unfinished record again after every read does not finish within the
// test's time limit, while one that resumes where it stopped takes a moment.
#include <gtest/gtest.h>

#include <istream>
#include <streambuf>
#include <string>
#include <vector>

#include "csvio/TableReader.h"

namespace {

// Hands over one byte per refill and tells nothing of what follows.
class OneByteAtATime final : public std::streambuf {
public:
    explicit OneByteAtATime(std::string text) : text_(std::move(text)) {}

protected:
    int_type underflow() override {
        if (next_ == text_.size()) {
            return traits_type::eof();
        }
        char* const byte = &text_[next_++];
        setg(byte, byte, byte + 1);
        return traits_type::to_int_type(*byte);
    }

private:
    std::string text_;
    std::size_t next_ = 0;
};

constexpr std::size_t recordBytes = std::size_t{4} << 20;

// A record of `recordBytes` bytes of "1," cells, then a short one.
std::string longUnquotedRecord() {
    std::string text;
    text.reserve(recordBytes + 8);
    while (text.size() < recordBytes) {
        text += "1,";
    }
    text += "2\n3\n";
    return text;
}

// A header whose one name is a quoted cell of `recordBytes` bytes with a line
// feed every few bytes, then a row.
std::string longQuotedRecord() {
    std::string text = "\"";
    text.reserve(recordBytes + 8);
    while (text.size() < recordBytes) {
        text += "ab\ncd\r\n";
    }
    text += "\"\n5\n";
    return text;
}

csvio::Table readOneByteAtATime(const std::string& text, const csvio::ReadOptions& options) {
    OneByteAtATime buffer(text);
    std::istream in(&buffer);
    return csvio::readTable(in, options);
}

TEST(StreamRead, LongRecordOneByteAtATime) {
    const std::string text = longUnquotedRecord();
    const csvio::Table expected = csvio::parseTable(text);
    const csvio::Table got = readOneByteAtATime(text, {});
    ASSERT_EQ(got.rows.size(), 2u);
    EXPECT_EQ(got.rows, expected.rows);
}

TEST(StreamRead, LongQuotedCellWithLineFeedsOneByteAtATime) {
    const std::string text = longQuotedRecord();
    csvio::ReadOptions options;
    options.header = true;
    const csvio::Table got = readOneByteAtATime(text, options);
    ASSERT_EQ(got.header.size(), 1u);
    EXPECT_EQ(got.header[0], csvio::parseTable(text, options).header[0]);
    EXPECT_EQ(got.rows, (std::vector<std::vector<double>>{{5}}));
}

TEST(StreamRead, ForEachRowOneByteAtATime) {
    const std::string text = longUnquotedRecord();
    OneByteAtATime buffer(text);
    std::istream in(&buffer);
    std::vector<std::size_t> sizes;
    csvio::forEachRow(in, {}, [&](std::int64_t, const std::vector<double>& row) {
        sizes.push_back(row.size());
        return true;
    });
    EXPECT_EQ(sizes, (std::vector<std::size_t>{recordBytes / 2 + 1, 1}));
}

}  // namespace
