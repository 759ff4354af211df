// Every implementation of the byte search that this machine can run (the
// portable one always, SSE2 and AVX2 on x86-64) against std::find and
// std::count, and the marks of two bytes against a byte loop: every length
// up to a few vector widths, the byte at every place, none, several, bytes
// above 0x7F. Each range lies in an allocation of
// its own size, so that the sanitizers catch a load past its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/ByteSearch.h"

namespace {

using csvio::detail::findByte;

struct Implementation {
    const char* name;
    const char* (*find)(const char*, const char*, char);
    std::uint64_t (*count)(const char*, const char*);
};

std::vector<Implementation> implementations() {
    namespace d = csvio::detail;
    std::vector<Implementation> list = {
        {"portable", d::portable::findByte, d::portable::countLineFeeds},
        {"chosen", d::findByte, d::countLineFeeds},
    };
#ifdef CSVIO_BYTE_SEARCH_SSE2
    list.push_back({"sse2", d::sse2::findByte, d::sse2::countLineFeeds});
#endif
#ifdef CSVIO_BYTE_SEARCH_AVX2
    if (d::avx2::available()) {
        list.push_back({"avx2", d::avx2::findByte, d::avx2::countLineFeeds});
    }
#endif
    return list;
}

// A range of exactly `bytes.size()` bytes on the heap.
class ExactRange {
public:
    explicit ExactRange(const std::string& bytes)
        : storage_(new char[bytes.empty() ? 1 : bytes.size()]), size_(bytes.size()) {
        std::copy(bytes.begin(), bytes.end(), storage_.get());
    }
    const char* begin() const { return storage_.get(); }
    const char* end() const { return storage_.get() + size_; }

private:
    std::unique_ptr<char[]> storage_;
    std::size_t size_;
};

void expectAgreement(const Implementation& implementation, const std::string& bytes, char byte) {
    const ExactRange range(bytes);
    const char* const expected = std::find(range.begin(), range.end(), byte);
    const char* const found = implementation.find(range.begin(), range.end(), byte);
    EXPECT_EQ(found, expected == range.end() ? nullptr : expected)
        << implementation.name << ", " << bytes.size() << " bytes, byte "
        << static_cast<int>(static_cast<unsigned char>(byte));
    if (byte == '\n') {
        EXPECT_EQ(implementation.count(range.begin(), range.end()),
                  static_cast<std::uint64_t>(std::count(range.begin(), range.end(), '\n')))
            << implementation.name << ", " << bytes.size() << " bytes";
    }
}

constexpr char searched[] = {'\n', ',', '"', '\0', '\xFF', '\x80'};
constexpr std::size_t longest = 160;  // past the hand-over to std::memchr and a few steps more

TEST(ByteSearch, TheByteAtEveryPlaceOfEveryLength) {
    for (const Implementation& implementation : implementations()) {
        for (const char byte : searched) {
            const char filler = byte == 'a' ? 'b' : 'a';
            for (std::size_t length = 0; length <= longest; ++length) {
                expectAgreement(implementation, std::string(length, filler), byte);
                for (std::size_t at = 0; at < length; ++at) {
                    std::string bytes(length, filler);
                    bytes[at] = byte;
                    expectAgreement(implementation, bytes, byte);
                    bytes[length - 1] = byte;  // a later one changes nothing
                    expectAgreement(implementation, bytes, byte);
                }
            }
        }
    }
}

TEST(ByteSearch, RandomBytesAtEveryStart) {
    std::mt19937 random(20261225);
    std::string bytes(4 * longest, ' ');
    for (char& c : bytes) {
        // Mostly line feeds and commas among bytes of every value.
        const unsigned r = random() % 8;
        c = r == 0 ? '\n' : r == 1 ? ',' : static_cast<char>(random() % 256);
    }
    for (const Implementation& implementation : implementations()) {
        for (std::size_t start = 0; start < 64; ++start) {
            for (std::size_t length = 0; start + length <= bytes.size(); length += 1 + length / 8) {
                for (const char byte : searched) {
                    expectAgreement(implementation, bytes.substr(start, length), byte);
                }
            }
        }
    }
}

TEST(ByteSearch, SetBitsOfMasks) {
    const std::pair<std::uint32_t, int> cases[] = {
        {0, 0},
        {1, 1},
        {0x80000000U, 1},
        {0xFFFFFFFFU, 32},
        {0x55555555U, 16},
        {0xAAAAAAAAU, 16},
        {0x0F0F0F0FU, 16},
        {0xFF00FF00U, 16},
        {0x80000001U, 2},
        {0x7FFFFFFFU, 31},
    };
    for (const auto& [mask, count] : cases) {
        EXPECT_EQ(csvio::detail::bits::setBits(mask), count) << mask;
    }
}

// The marks of two bytes in 64: each vector's marks, the chosen ones (of 64 readable
// bytes, cut to `count`) and the portable loop, against the bytes one by one.
TEST(ByteSearch, MarksOfTwoBytesAtEveryPlace) {
    namespace d = csvio::detail;
    constexpr std::size_t window = 64;
    std::mt19937 random(20270102);
    const std::pair<char, char> pairs[] = {{',', '"'}, {'\xFF', '\x80'}, {'\0', ','}, {';', ';'}};
    for (const auto& [a, b] : pairs) {
        for (int round = 0; round < 200; ++round) {
            std::string bytes(window, ' ');
            for (char& c : bytes) {
                const unsigned r = random() % 4;
                c = r == 0 ? a : r == 1 ? b : static_cast<char>(random() % 256);
            }
            const ExactRange range(bytes);
            std::uint64_t expected = 0;
            for (std::size_t i = 0; i < window; ++i) {
                expected |= static_cast<std::uint64_t>(bytes[i] == a || bytes[i] == b) << i;
            }
#ifdef CSVIO_BYTE_SEARCH_SSE2
            EXPECT_EQ(d::sse2::markTwoBytes(range.begin(), a, b), expected);
#endif
#ifdef CSVIO_BYTE_SEARCH_AVX2
            if (d::avx2::available()) {
                EXPECT_EQ(d::avx2::markTwoBytes(range.begin(), a, b), expected);
            }
#endif
            for (std::size_t count = 0; count <= window; ++count) {
                const std::uint64_t cut =
                    count == window ? expected : expected & ((std::uint64_t{1} << count) - 1);
                EXPECT_EQ(d::markTwoBytes(range.begin(), count, true, a, b), cut) << count;
                EXPECT_EQ(d::markTwoBytes(range.begin(), count, false, a, b), cut) << count;
                // Only `count` bytes readable: the loop loads no more.
                const ExactRange shorter(bytes.substr(0, count));
                EXPECT_EQ(d::markTwoBytes(shorter.begin(), count, false, a, b), cut) << count;
            }
        }
    }
}

}  // namespace
