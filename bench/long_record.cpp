// One long record read by path, through an std::ifstream (a refill of its
// buffer per read) and through a stream that hands over one byte per read (as
// std::cin synced with stdio does): seconds of the fastest of a few runs each,
// and each stream's time over the read by path. A reader that walked the
// unfinished record again after every read would take the square of the
// record's length through the streams.
//
//   long_record        a record of CSVIO_BENCH_MB megabytes (100 by default)
//                      of "1," cells, in a temporary file removed after
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <istream>
#include <limits>
#include <random>
#include <streambuf>
#include <string>

#include "bench_files.h"
#include "csvio/TableReader.h"

namespace {

constexpr int repetitions = 3;

// Hands over one byte of a text per refill and tells nothing of what follows.
class OneByteAtATime final : public std::streambuf {
public:
    explicit OneByteAtATime(const std::string& text) : text_(text) {}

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

std::string longRecord(std::size_t bytes) {
    std::string text;
    text.reserve(bytes + 2);
    while (text.size() < bytes) {
        text += "1,";
    }
    text += "2\n";
    return text;
}

// Seconds of the fastest of the runs; each run's table must hold the record.
double fastest(const std::function<csvio::Table()>& read) {
    double best = std::numeric_limits<double>::infinity();
    for (int i = 0; i < repetitions; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const csvio::Table table = read();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (table.rows.size() != 1) {
            std::fprintf(stderr, "the record read as %zu rows\n", table.rows.size());
            std::exit(1);
        }
        best = std::min(best, took.count());
    }
    return best;
}

}  // namespace

int main() {
    const std::string text = longRecord(csvio_bench::benchBytes());
    std::random_device seed;
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("csvio-long-record-" + std::to_string(seed()) + ".csv");
    std::ofstream(path, std::ios::binary) << text;
    csvio::ReadOptions options;
    options.threads = 1;
    const double byPath = fastest([&] { return csvio::readTable(path.string(), options); });
    const double byFileStream = fastest([&] {
        std::ifstream in(path, std::ios::binary);
        return csvio::readTable(in, options);
    });
    const double byOneByte = fastest([&] {
        OneByteAtATime buffer(text);
        std::istream in(&buffer);
        return csvio::readTable(in, options);
    });
    std::filesystem::remove(path);
    std::printf("one record of %.1f MB, seconds of the fastest of %d runs\n",
                static_cast<double>(text.size()) / 1e6, repetitions);
    std::printf("%-28s %10s %10s\n", "read", "seconds", "/by path");
    std::printf("%-28s %10.3f %9.2fx\n", "readTable(path)", byPath, 1.0);
    std::printf("%-28s %10.3f %9.2fx\n", "readTable(ifstream)", byFileStream,
                byFileStream / byPath);
    std::printf("%-28s %10.3f %9.2fx\n", "readTable(a byte per read)", byOneByte,
                byOneByte / byPath);
    return 0;
}
