// readFrame on two generated tables as they come: a typed table (an id as
// text, a date, a timestamp, a small integer, five doubles, a boolean and a
// quoted free text with delimiters and line breaks inside) and a table of
// trip records (integers, two timestamps "YYYY-MM-DD hh:mm:ss", decimals of
// two digits, a Y/N flag, some empty cells). bench/compare_frame.sh runs it
// beside R's fread, DuckDB and polars.
//
//   frame_read --write FILE [MEGABYTES]   writes the typed table (default
//                                         100 MB)
//   frame_read --write-trips FILE [MEGABYTES]
//                                         writes the trip records
//   frame_read FILE THREADS REPEATS [--no-header]
//                                         reads it REPEATS times in this process
//   frame_read                            writes both tables of CSVIO_BENCH_MB
//                                         megabytes (100 by default) in a
//                                         temporary folder, reads each three
//                                         times on one thread and on all
//                                         cores, and removes them
//
// A read prints one line per repeat, the first one being the first read of a
// fresh process: "readFrame <TAB> threads <TAB> repeat <TAB> seconds <TAB>
// peak KiB <TAB> values MiB", values being the bytes of the values, the text
// and the bitmaps.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "csvio/Frame.h"

namespace {

constexpr std::size_t megabyte = 1000 * 1000;
constexpr int doubles = 5;

const char* const words[] = {"alpha",     "beta",           "gamma",          "delta, epsilon",
                             "zeta\neta", "theta",          "iota \"kappa\"", "lambda; mu",
                             "nu",        "xi, omicron\npi"};

void appendRow(std::mt19937_64& random, std::size_t row, std::string& out) {
    char cell[64];
    // id: letters and digits, a text for every reader
    out += "u";
    out += std::to_string(row * 7919 % 100000000);
    out += "x,";
    const unsigned year = 1990 + static_cast<unsigned>(random() % 40);
    const unsigned month = 1 + static_cast<unsigned>(random() % 12);
    const unsigned day = 1 + static_cast<unsigned>(random() % 28);
    std::snprintf(cell, sizeof cell, "%04u-%02u-%02u,", year, month, day);
    out += cell;
    std::snprintf(cell, sizeof cell, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ,", year, month, day,
                  static_cast<unsigned>(random() % 24), static_cast<unsigned>(random() % 60),
                  static_cast<unsigned>(random() % 60), static_cast<unsigned>(random() % 1000));
    out += cell;
    out += std::to_string(random() % 1000);
    std::uniform_real_distribution<double> value(-1000, 1000);
    for (int d = 0; d < doubles; ++d) {
        std::snprintf(cell, sizeof cell, d % 2 == 0 ? ",%.6f" : ",%.9g", value(random));
        out += cell;
    }
    out += random() % 2 == 0 ? ",true,\"" : ",false,\"";
    const std::size_t count = 1 + random() % 4;
    for (std::size_t w = 0; w < count; ++w) {
        std::string word = words[random() % (sizeof words / sizeof words[0])];
        for (std::size_t q = word.find('"'); q != std::string::npos; q = word.find('"', q + 2)) {
            word.insert(q, 1, '"');
        }
        out += w != 0 ? " " : "";
        out += word;
    }
    out += "\"\n";
}

int writeTable(const std::string& path, std::size_t bytes) {
    std::mt19937_64 random(42);
    std::ofstream file(path, std::ios::binary);
    file << "id,day,at,count,x1,x2,x3,x4,x5,flag,note\n";
    std::string block;
    std::size_t written = 0;
    for (std::size_t row = 0; written < bytes; ++row) {
        appendRow(random, row, block);
        if (block.size() >= megabyte) {
            file << block;
            written += block.size();
            block.clear();
        }
    }
    file << block;
    return file ? 0 : 1;
}

// "YYYY-MM-DD hh:mm:ss" of `seconds` after 2024-01-01 00:00:00, within a
// year of months of 28 days.
void appendTime(std::uint64_t seconds, std::string& out) {
    char cell[32];
    const auto day = static_cast<unsigned>(seconds / 86400);
    const auto inDay = static_cast<unsigned>(seconds % 86400);
    std::snprintf(cell, sizeof cell, "%04u-%02u-%02u %02u:%02u:%02u", 2024U, 1 + day / 28 % 12,
                  1 + day % 28, inDay / 3600, inDay / 60 % 60, inDay % 60);
    out += cell;
}

// A decimal of two digits, from its cents.
void appendCents(std::uint64_t cents, std::string& out) {
    out += std::to_string(cents / 100);
    out += '.';
    out += static_cast<char>('0' + cents / 10 % 10);
    out += static_cast<char>('0' + cents % 10);
}

// One trip: vendor, pickup and dropoff times, passengers (empty now and
// then), distance, rate code (empty with the passengers), the Y/N flag,
// two zones, payment type, fare, extra, tax, tip, tolls, surcharge, total.
void appendTrip(std::mt19937_64& random, std::string& out) {
    const bool sparse = random() % 20 == 0;
    out += std::to_string(1 + random() % 2);
    out += ',';
    const std::uint64_t pickup = random() % (336 * 86400);
    appendTime(pickup, out);
    out += ',';
    appendTime(pickup + 60 + random() % 3600, out);
    out += ',';
    out += sparse ? "" : std::to_string(1 + random() % 6);
    out += ',';
    appendCents(random() % 3000, out);
    out += ',';
    out += sparse ? "" : std::to_string(1 + random() % 5);
    out += random() % 50 == 0 ? ",Y," : ",N,";
    out += std::to_string(1 + random() % 265);
    out += ',';
    out += std::to_string(1 + random() % 265);
    out += ',';
    out += std::to_string(1 + random() % 4);
    const std::uint64_t fare = 300 + random() % 7000;
    const std::uint64_t tip = random() % 3 == 0 ? 0 : random() % 1500;
    const std::uint64_t tolls = random() % 10 == 0 ? 655 : 0;
    for (const std::uint64_t cents : {fare, std::uint64_t{50} * (random() % 3), std::uint64_t{50},
                                      tip, tolls, std::uint64_t{100}}) {
        out += ',';
        appendCents(cents, out);
    }
    out += ',';
    appendCents(fare + tip + tolls + 200, out);
    out += '\n';
}

int writeTrips(const std::string& path, std::size_t bytes) {
    std::mt19937_64 random(7);
    std::ofstream file(path, std::ios::binary);
    file << "vendor,pickup,dropoff,passengers,distance,rate,stored,from,to,payment,fare,extra,"
            "tax,tip,tolls,surcharge,total\n";
    std::string block;
    std::size_t written = 0;
    while (written < bytes) {
        appendTrip(random, block);
        if (block.size() >= megabyte) {
            file << block;
            written += block.size();
            block.clear();
        }
    }
    file << block;
    return file ? 0 : 1;
}

long peakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::size_t valueBytes(const csvio::Frame& frame) {
    std::size_t bytes = 0;
    for (const csvio::Column& column : frame.columns()) {
        const std::size_t rows = column.size();
        bytes += (rows + 63) / 64 * 8;
        switch (column.type()) {
            case csvio::ColumnType::Bool: bytes += rows; break;
            case csvio::ColumnType::Text:
                bytes += (rows + 1) * 8 + column.textOffsets()[rows];
                break;
            default: bytes += rows * 8; break;
        }
    }
    return bytes;
}

int read(const std::string& path, unsigned threads, int repeats, bool header) {
    csvio::ReadOptions options;
    options.header = header;
    options.threads = threads;
    for (int r = 0; r < repeats; ++r) {
        const auto start = std::chrono::steady_clock::now();
        const csvio::Frame frame = csvio::readFrame(path, options);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("readFrame\t%u\t%d\t%.6f\t%ld\t%.1f\n", threads, r, took.count(),
                    peakResidentKiB(), static_cast<double>(valueBytes(frame)) / (1 << 20));
        if (r == 0) {
            for (const csvio::Column& column : frame.columns()) {
                std::fprintf(stderr, "%s:%d ", column.name().c_str(),
                             static_cast<int>(column.type()));
            }
            std::fprintf(stderr, "(%zu rows)\n", frame.rows());
        }
    }
    return 0;
}

// The run without arguments: a generated table, one thread and all cores.
int readGenerated() {
    const char* text = std::getenv("CSVIO_BENCH_MB");
    const std::size_t mb =
        text != nullptr && std::atoi(text) > 0 ? static_cast<std::size_t>(std::atoi(text)) : 100;
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("csvio-frame-read-" + std::to_string(std::rand()));
    std::filesystem::create_directories(folder);
    const std::string table = (folder / "table.csv").string();
    const std::string trips = (folder / "trips.csv").string();
    int status = writeTable(table, mb * megabyte);
    status = status != 0 ? status : writeTrips(trips, mb * megabyte);
    for (const std::string& path : {table, trips}) {
        for (const unsigned threads : {1U, 0U}) {
            status = status != 0 ? status : read(path, threads, 3, true);
        }
    }
    std::filesystem::remove_all(folder);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 1) {
        return readGenerated();
    }
    if (argc >= 3 && std::string(argv[1]) == "--write") {
        const std::size_t mb = argc >= 4 ? std::strtoul(argv[3], nullptr, 10) : 100;
        return writeTable(argv[2], mb * megabyte);
    }
    if (argc >= 3 && std::string(argv[1]) == "--write-trips") {
        const std::size_t mb = argc >= 4 ? std::strtoul(argv[3], nullptr, 10) : 100;
        return writeTrips(argv[2], mb * megabyte);
    }
    if (argc == 4 || argc == 5) {
        const bool header = argc == 4 || std::string(argv[4]) != "--no-header";
        return read(argv[1], static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)),
                    std::atoi(argv[3]), header);
    }
    std::fprintf(stderr,
                 "usage: frame_read --write FILE [MB] | frame_read --write-trips FILE [MB] |"
                 " frame_read FILE THREADS REPEATS [--no-header]\n");
    return 2;
}
