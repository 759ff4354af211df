// The memory of wide records: lines of many "1" cells read by readFrame or
// readMatrix, and the bytes each column costs at the read's peak beside its
// values (8 bytes a cell).
//
//   wide_memory FILE frame|matrix THREADS
//                      reads FILE once in this process (for /usr/bin/time)
//   wide_memory        writes one line of CSVIO_BENCH_MB megabytes (2 by
//                      default: a million cells) and 20 such lines in a
//                      temporary folder, reads each by both readers on 1 and
//                      4 threads, each read in a child of its own, and
//                      removes them
//
// A read prints "reader <TAB> threads <TAB> rows <TAB> columns <TAB> peak
// KiB <TAB> bytes a column", the last being the growth of the peak resident
// set over the read, less the values, over the columns.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "csvio/Frame.h"
#include "csvio/MatrixReader.h"

namespace {

long peakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int read(const std::string& path, const std::string& reader, unsigned threads) {
    csvio::ReadOptions options;
    options.threads = threads;
    const long before = peakResidentKiB();
    std::size_t rows = 0;
    std::size_t cols = 0;
    if (reader == "frame") {
        const csvio::Frame frame = csvio::readFrame(path, options);
        rows = frame.rows();
        cols = frame.cols();
    } else if (reader == "matrix") {
        const csvio::Matrix matrix = csvio::readMatrix(path, options);
        rows = matrix.rows();
        cols = matrix.cols();
    } else {
        std::fprintf(stderr, "wide_memory: a reader is frame or matrix, not %s\n", reader.c_str());
        return 2;
    }
    const long peak = peakResidentKiB();
    const long grown = (peak - before) * 1024L - static_cast<long>(8 * rows * cols);
    std::printf("%s\t%u\t%zu\t%zu\t%ld\t%ld\n", reader.c_str(), threads, rows, cols, peak,
                cols != 0 ? grown / static_cast<long>(cols) : 0);
    return 0;
}

// The read in a child, so that each peak is its own.
int readInChild(const std::string& path, const std::string& reader, unsigned threads) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        const int status = read(path, reader, threads);
        std::fflush(stdout);  // _exit flushes nothing, and a pipe's stdout is buffered
        _exit(status);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int writeLines(const std::string& path, std::size_t cells, int lines) {
    std::string line;
    line.reserve(2 * cells);
    for (std::size_t i = 0; i < cells; ++i) {
        line += i == 0 ? "1" : ",1";
    }
    line += '\n';
    std::ofstream out(path, std::ios::binary);
    for (int l = 0; l < lines; ++l) {
        out << line;
    }
    return out ? 0 : 1;
}

int shortRun() {
    const char* const megabytes = std::getenv("CSVIO_BENCH_MB");
    const std::size_t cells =
        (megabytes != nullptr ? std::strtoul(megabytes, nullptr, 10) : 2) * 1000 * 1000 / 2;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("csvio_wide_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    int failed = 0;
    for (const int lines : {1, 20}) {
        const std::string path = (folder / ("wide" + std::to_string(lines) + ".csv")).string();
        failed |= writeLines(path, cells, lines);
        for (const char* reader : {"frame", "matrix"}) {
            for (const unsigned threads : {1U, 4U}) {
                failed |= readInChild(path, reader, threads);
            }
        }
    }
    std::filesystem::remove_all(folder);
    return failed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 1) {
        return shortRun();
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: wide_memory [FILE frame|matrix THREADS]\n");
        return 2;
    }
    return read(argv[1], argv[2], static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)));
}
