// A process killed outright (SIGKILL) at any point of an atomic writeTable
// leaves the target either as it was or complete, never partial. All it may
// leave besides is one temporary that its name shows for what it is.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "csvio/TableWriter.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using csvio_test::readFile;
using csvio_test::TempDir;
using csvio_test::writeFile;
using Clock = std::chrono::steady_clock;

std::vector<std::vector<double>> largeTable() {
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> value(-1e6, 1e6);
    std::vector<std::vector<double>> table(100000, std::vector<double>(10));
    for (auto& row : table) {
        for (double& cell : row) {
            cell = value(random);
        }
    }
    return table;
}

// Forks a child that writes `table` to `path` atomically; kills it after
// `delay` (if given) unless it is done by then. Returns true when the child
// was killed.
bool writeInChild(const std::string& path, const std::vector<std::vector<double>>& table,
                  unsigned threads, std::optional<std::chrono::microseconds> delay) {
    const pid_t child = ::fork();
    if (child == 0) {
        csvio::WriteOptions options;
        options.threads = threads;
        try {
            csvio::writeTable(path, table, options);
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    EXPECT_GT(child, 0);
    if (delay) {
        std::this_thread::sleep_for(*delay);
        ::kill(child, SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    return WIFSIGNALED(status);
}

TEST(WriterKill, TargetIsUntouchedOrCompleteWhereverTheWriterDies) {
    TempDir dir;
    const std::string target = dir.file("table.csv");
    const auto table = largeTable();

    // What a complete write gives, and how long one takes here on one thread
    // and on all.
    std::chrono::microseconds oneWrite[2];
    for (int all = 0; all < 2; ++all) {
        const auto started = Clock::now();
        EXPECT_FALSE(writeInChild(target, table, all == 0 ? 1 : 0, std::nullopt));
        oneWrite[all] =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
    }
    const std::string complete = readFile(target);
    ASSERT_FALSE(complete.empty());

    const std::string old = "the old file\n";
    std::mt19937_64 random(17);
    int untouched = 0;
    int replaced = 0;
    int temporariesLeft = 0;
    const int trials = 32;
    for (int trial = 0; trial < trials; ++trial) {
        const bool hadTarget = trial % 4 != 3;
        if (hadTarget) {
            writeFile(target, old);
        } else {
            fs::remove(target);
        }
        // Points over the whole write and as long again past its end.
        const int all = trial % 2;
        const auto delay = std::chrono::microseconds(random() % (oneWrite[all].count() * 2 + 1));
        writeInChild(target, table, all == 0 ? 1 : 0, delay);

        if (!fs::exists(target)) {
            EXPECT_FALSE(hadTarget) << "trial " << trial << ": the target vanished";
            ++untouched;
        } else {
            const std::string now = readFile(target);
            if (hadTarget && now == old) {
                ++untouched;
            } else {
                EXPECT_TRUE(now == complete)
                    << "trial " << trial << " after " << delay.count() << " us: a partial file of "
                    << now.size() << " bytes out of " << complete.size();
                ++replaced;
            }
        }
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            if (name == "table.csv") {
                continue;
            }
            EXPECT_EQ(name.rfind(".table.csv.tmp-", 0), 0u) << "a stray file: " << name;
            EXPECT_EQ(name.size(), std::string(".table.csv.tmp-XXXXXX").size()) << name;
            fs::remove(entry.path());
            ++temporariesLeft;
        }
    }
    std::printf(
        "%d kills within writes of %lld us (one thread) and %lld us (all): %d left the "
        "target untouched, %d complete, %d left a temporary\n",
        trials, static_cast<long long>(oneWrite[0].count()),
        static_cast<long long>(oneWrite[1].count()), untouched, replaced, temporariesLeft);
    // The kills fell before, during and after the write.
    EXPECT_GT(untouched, 0);
    EXPECT_GT(replaced, 0);
    EXPECT_GT(temporariesLeft, 0);
}

}  // namespace
