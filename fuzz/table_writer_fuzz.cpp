// Any table that writeTable or TableWriter writes reads back unchanged:
// doubles through csvio::readTable in Double precision and floats in Single
// precision, bit for bit (any NaN as a NaN); texts through the strict RFC 4180
// splitter and, with a one-byte delimiter, through forEachRecord with comment
// lines skipped; or as the plain join under Quoting::None. Every number is written
// as std::to_chars writes it.
//
// Input: kind (doubles, floats, texts), quoting, flags (threads, TableWriter,
// header), delimiter, then rows: a length byte and the cells (8 bytes a
// double, 4 a float, a length byte and the bytes for a text).
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "TestingKnobs.h"
#include "csvio/NumberFormat.h"
#include "csvio/TableReader.h"
#include "csvio/TableWriter.h"
#include "rfc4180_split.h"
#include "test_support.h"

namespace {

// Hands out the input's bytes; past the end it gives zeros.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : bytes_(data, data + size) {}
    bool empty() const { return next_ == bytes_.size(); }
    std::uint8_t byte() { return empty() ? 0 : bytes_[next_++]; }
    template <typename Bits>
    Bits bits() {
        Bits value = 0;
        for (std::size_t i = 0; i < sizeof(Bits); ++i) {
            value = static_cast<Bits>(value << 8 | byte());
        }
        return value;
    }

private:
    std::vector<std::uint8_t> bytes_;  // exactly sized, so overreads show
    std::size_t next_ = 0;
};

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

// The writers' own formatter gives the bytes of std::to_chars.
template <typename Float>
void checkFormatting(Float value) {
#if defined(__cpp_lib_to_chars)
    if (std::isnan(value)) {
        return;
    }
    char mine[csvio::detail::maxShortestChars];
    char expected[csvio::detail::maxShortestChars];
    const std::string a(mine, csvio::detail::formatShortest(mine, value));
    const std::string b(expected, std::to_chars(expected, expected + sizeof expected, value).ptr);
    if (a != b) {
        fail("formatted as " + a + " where std::to_chars gives " + b);
    }
#else
    (void)value;
#endif
}

struct Settings {
    csvio::WriteOptions options;
    bool rowByRow = false;
};

template <typename Float, typename Bits>
void numbers(Input& input, Settings settings, const std::string& path) {
    static const char delimiters[] = {',', ';', '\t', '|', ' ', '.', 'e', '-', 'n', '0'};
    const char delimiter = delimiters[input.byte() % sizeof delimiters];
    csvio::WriteOptions& options = settings.options;
    options.delimiter = std::string(1, delimiter);
    if (options.quoting == csvio::Quoting::None &&
        std::string("0123456789+-.einf").find(delimiter) != std::string::npos) {
        options.quoting = csvio::Quoting::Minimal;  // None cannot keep such numbers apart
    }
    if (!options.header.empty() && options.quoting == csvio::Quoting::None) {
        options.header = {"a", "b"};
    }
    std::vector<std::vector<Float>> rows;
    while (!input.empty()) {
        rows.emplace_back(1 + input.byte() % 6);  // an empty row is an empty line: skipped
        for (Float& value : rows.back()) {
            const Bits bits = input.bits<Bits>();
            std::memcpy(&value, &bits, sizeof value);
            checkFormatting(value);
        }
    }
    if (settings.rowByRow) {
        csvio::TableWriter writer(path, options);
        for (const auto& row : rows) {
            writer.writeRow(row);
        }
        writer.close();
    } else {
        csvio::writeTable(path, rows, options);
    }

    csvio::ReadOptions read;
    read.delimiter = delimiter;
    read.comment = '\0';
    read.header = !options.header.empty();
    read.precision =
        sizeof(Float) == sizeof(float) ? csvio::Precision::Single : csvio::Precision::Double;
    const csvio::Table back = csvio::readTable(path, read);
    if (back.header != options.header || back.rows.size() != rows.size()) {
        fail("the header or the number of rows differs");
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (back.rows[r].size() != rows[r].size()) {
            fail("row " + std::to_string(r) + " has another number of cells");
        }
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            const Float written = rows[r][c];
            const auto read = static_cast<Float>(back.rows[r][c]);
            const bool same = std::isnan(written)
                                  ? std::isnan(read)
                                  : std::memcmp(&written, &read, sizeof read) == 0 &&
                                        static_cast<double>(read) == back.rows[r][c];
            if (!same) {
                fail("row " + std::to_string(r) + " cell " + std::to_string(c) + " reads back as " +
                     std::to_string(back.rows[r][c]));
            }
        }
    }
}

// The configurable reader, comment lines and a leading byte-order mark
// skipped, gives back every record but those of no fields (empty lines).
void expectSameRecords(const std::string& path, char delimiter, const csvio_test::Records& rows) {
    csvio_test::Records expected;
    for (const auto& row : rows) {
        if (!row.empty()) {
            expected.push_back(row);
        }
    }
    csvio::ReadOptions read;
    read.delimiter = delimiter;
    if (delimiter == read.comment) {
        read.comment = '\0';  // the reader refuses a comment byte equal to the delimiter
    }
    csvio_test::Records back;
    csvio::forEachRecord(path, read, [&](std::int64_t, const std::vector<std::string_view>& cells) {
        back.emplace_back(cells.begin(), cells.end());
        return true;
    });
    if (back != expected) {
        fail("the configurable reader does not read back the records written");
    }
}

void texts(Input& input, Settings settings, const std::string& path) {
    static const char* const delimiters[] = {",",  ";",    "\t", "||", ", ",
                                             "ab", "\x01", "#",  "#;", "\xEF"};
    csvio::WriteOptions& options = settings.options;
    options.delimiter = delimiters[input.byte() % (sizeof delimiters / sizeof *delimiters)];
    csvio_test::Records rows;
    while (!input.empty()) {
        rows.emplace_back(input.byte() % 5);
        for (std::string& field : rows.back()) {
            field.resize(input.byte() % 8);
            for (char& c : field) {
                c = static_cast<char>(input.byte());
            }
        }
    }
    {
        csvio::TableWriter writer(path, options);
        for (const auto& row : rows) {
            writer.writeRow(row);
        }
        writer.close();
    }
    const std::string written = csvio_test::readFile(path);
    csvio_test::Records expected = rows;
    if (!options.header.empty()) {
        expected.insert(expected.begin(), options.header);
    }
    if (options.quoting == csvio::Quoting::None) {
        std::string joined;
        for (const auto& row : expected) {
            for (std::size_t i = 0; i < row.size(); ++i) {
                joined += (i == 0 ? "" : options.delimiter) + row[i];
            }
            joined += '\n';
        }
        if (written != joined) {
            fail("Quoting::None did not write the plain join");
        }
        return;
    }
    const auto back = csvio_test::splitRfc4180(written, options.delimiter);
    if (!back) {
        fail("the file is not RFC 4180");
    }
    if (*back != expected) {
        fail("the fields do not split back as written");
    }
    if (options.delimiter.size() == 1) {
        expectSameRecords(path, options.delimiter[0], expected);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const csvio_test::TempDir dir;
    static const std::string path = dir.file("table.csv");
    // Blocks of a few rows, so that small inputs take several blocks and threads.
    csvio::detail::setBlockBytesForTesting(64);
    Input input(data, size);
    const std::uint8_t kind = input.byte();
    Settings settings;
    settings.options.quoting = static_cast<csvio::Quoting>(input.byte() % 3);
    const std::uint8_t flags = input.byte();
    settings.options.threads = 1 + flags % 4;
    settings.rowByRow = (flags & 0x10) != 0;
    if ((flags & 0x20) != 0) {
        settings.options.header = {"first", "second, \"quoted\"", "#third"};
    }
    switch (kind % 3) {
        case 0: numbers<double, std::uint64_t>(input, settings, path); break;
        case 1: numbers<float, std::uint32_t>(input, settings, path); break;
        default: texts(input, settings, path); break;
    }
    std::remove(path.c_str());
    return 0;
}
