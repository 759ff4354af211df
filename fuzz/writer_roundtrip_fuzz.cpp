// What CSVWriter writes must read back: integer rows through parse2DCsvFile as
// the same values rounded to float, text rows as exactly the joined bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "CSVReader.h"
#include "CSVWriter.h"
#include "outcome.h"
#include "test_support.h"

namespace {

// Hands out the input's bytes; past the end it gives zeros.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : input_(data, data + size) {}
    bool empty() const { return next_ == input_.size(); }
    // The zero past the end lets a row begun near the end still be filled. The loops over the
    // input stop at empty(), and each of their passes takes at least one byte.
    std::uint8_t byte() { return empty() ? 0 : input_[next_++]; }
    // The first byte becomes the highest: 01 02 03 04 gives 0x01020304. The shifts run on an
    // unsigned value, where no bit pattern overflows, and memcpy carries the pattern over to the
    // signed type.
    std::int32_t int32() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value = value << 8 | byte();
        }
        std::int32_t result = 0;
        std::memcpy(&result, &value, sizeof result);
        return result;
    }

private:
    std::vector<std::uint8_t> input_;  // exactly sized, so overreads show
    std::size_t next_ = 0;
};

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

void integerRows(Bytes& bytes, const std::string& path) {
    CSVWriter writer(path, ",");
    std::vector<std::vector<std::int32_t>> rows;
    while (!bytes.empty()) {
        rows.emplace_back(bytes.byte() % 8);
        for (std::int32_t& value : rows.back()) {
            value = bytes.int32();
        }
        if (!writer.addDatainRow(rows.back().begin(), rows.back().end())) {
            fail("a row could not be written to " + path);
        }
    }
    // Happens when nothing follows the kind byte. The check needs a path without a file at the
    // start, which the removal at the end of each run provides.
    if (rows.empty()) {
        if (std::filesystem::exists(path)) {
            fail("a writer without rows created " + path);
        }
        return;
    }
    // The writer is still in scope here, so each row has to be in the file by the time
    // addDatainRow returns.
    const auto outcome = csvio_test::runReader(parse2DCsvFile, path);
    csvio_test::Table expected;
    for (const auto& row : rows) {
        expected.emplace_back();
        for (std::int32_t value : row) {
            // A float holds 24 significant bits, so 16777217 is expected back as 16777216.
            expected.back().push_back(static_cast<float>(value));
        }
    }
    csvio_test::Outcome want;
    want.bits = csvio_test::tableBits(expected);
    if (outcome != want) {
        fail("read back:\n" + describe(outcome) + "written:\n" + describe(want));
    }
}

void textRows(Bytes& bytes, const std::string& path) {
    // Zero to three bytes of any value, a line feed among them. Fields could then not be told
    // apart, so only the bytes of the whole file are compared.
    std::string delimiter(bytes.byte() % 4, '\0');
    for (char& c : delimiter) {
        c = static_cast<char>(bytes.byte());
    }
    CSVWriter writer(path, delimiter);
    std::string expected;
    while (!bytes.empty()) {
        std::vector<std::string> row(bytes.byte() % 6);
        for (std::string& text : row) {
            text.resize(bytes.byte() % 8);
            for (char& c : text) {
                c = static_cast<char>(bytes.byte());
            }
        }
        for (std::size_t i = 0; i < row.size(); ++i) {
            // With the delimiter ;; the cells a, nothing and b give a;;;;b, and a row of no cells
            // gives a bare line feed.
            expected += (i == 0 ? "" : delimiter) + row[i];
        }
        expected += '\n';
        if (!writer.addDatainRow(row.begin(), row.end())) {
            fail("a row could not be written to " + path);
        }
    }
    if (csvio_test::readFile(path) != expected) {
        fail("the file does not hold the joined rows");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const csvio_test::TempDir dir;
    static const std::string path = dir.file("written.csv");
    Bytes bytes(data, size);
    if (bytes.byte() % 2 == 0) {
        integerRows(bytes, path);
    } else {
        textRows(bytes, path);
    }
    std::remove(path.c_str());
    return 0;
}
