// The last steps of an atomic write failing: run under the failing_folder_sync
// wrapper (LD_PRELOAD, set by CTest), which makes the sync or the opening of
// a folder fail with a chosen errno value.
//
// - A folder that cannot be opened fails before the rename: a WriteError, the
//   target untouched, the temporary removed.
// - A folder sync that fails can only fail after the rename: the WriteError
//   says that the file was replaced (targetReplaced(), the reason), and the
//   target holds the new bytes.
// - A file system that cannot sync a folder at all (EINVAL) is no failure,
//   and a write in place syncs no folder.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "csvio/TableWriter.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using csvio::TableWriter;
using csvio::WriteError;
using csvio::WriteOptions;
using csvio_test::readFile;
using csvio_test::TempDir;
using csvio_test::writeFile;

// The wrapper's variable set to `error` while it lives.
class InjectedFailure {
public:
    InjectedFailure(const char* variable, int error) : variable_(variable) {
        setenv(variable_, std::to_string(error).c_str(), 1);
    }
    ~InjectedFailure() { unsetenv(variable_); }
    InjectedFailure(const InjectedFailure&) = delete;
    InjectedFailure& operator=(const InjectedFailure&) = delete;

private:
    const char* variable_;
};

constexpr const char* folderSync = "CSVIO_FAIL_FOLDER_SYNC";
constexpr const char* folderOpen = "CSVIO_FAIL_FOLDER_OPEN";

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

std::string message(int error) { return std::generic_category().message(error); }

struct Way {
    const char* name;
    unsigned threads;
    bool rowByRow;
};

// Enough rows for several blocks, so that four threads share them.
const std::vector<std::vector<double>>& table() {
    static const std::vector<std::vector<double>> rows(100000, std::vector<double>(8, 0.5));
    return rows;
}

std::string tableBytes() {
    std::string bytes;
    for (std::size_t i = 0; i < table().size(); ++i) {
        bytes += "0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5\n";
    }
    return bytes;
}

void write(const std::string& path, const Way& way, const WriteOptions& base) {
    WriteOptions options = base;
    options.threads = way.threads;
    if (!way.rowByRow) {
        csvio::writeTable(path, table(), options);
        return;
    }
    TableWriter writer(path, options);
    for (const auto& row : table()) {
        writer.writeRow(row);
    }
    try {
        writer.close();
    } catch (const WriteError& first) {
        // A failed writer keeps failing with the same error.
        try {
            writer.close();
        } catch (const WriteError& again) {
            EXPECT_EQ(std::string(again.what()), first.what());
            EXPECT_EQ(again.targetReplaced(), first.targetReplaced());
        }
        throw;
    }
}

const Way ways[] = {
    {"writeTable", 1, false}, {"writeTable, 4 threads", 4, false}, {"TableWriter", 1, true}};

class WriterFolderFailure : public ::testing::Test {
protected:
    TempDir dir;
    const std::string path = dir.file("out.csv");
    const std::string old = "old,content\n";
};

TEST_F(WriterFolderFailure, FailedSyncAfterTheRenameSaysTheFileWasReplaced) {
    const std::string expectedReason =
        "the file was replaced but its folder could not be synced: " + message(EIO);
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        writeFile(path, old);
        const InjectedFailure failure(folderSync, EIO);
        try {
            write(path, way, {});
            ADD_FAILURE() << "no WriteError";
        } catch (const WriteError& e) {
            EXPECT_TRUE(e.targetReplaced());
            EXPECT_EQ(e.systemError(), EIO);
            EXPECT_EQ(e.path(), path);
            EXPECT_EQ(e.reason(), expectedReason);
            EXPECT_EQ(std::string(e.what()), "cannot write " + path + ": " + expectedReason);
        }
        EXPECT_TRUE(readFile(path) == tableBytes());
        EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"out.csv"});
    }
}

TEST_F(WriterFolderFailure, FolderThatCannotBeOpenedLeavesTheTargetUntouched) {
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        writeFile(path, old);
        const InjectedFailure failure(folderOpen, EMFILE);
        try {
            write(path, way, {});
            ADD_FAILURE() << "no WriteError";
        } catch (const WriteError& e) {
            EXPECT_FALSE(e.targetReplaced());
            EXPECT_EQ(e.systemError(), EMFILE);
            EXPECT_EQ(e.reason(), message(EMFILE));
        }
        EXPECT_EQ(readFile(path), old);
        EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"out.csv"});
    }
}

TEST_F(WriterFolderFailure, NoFailureWhereNoFolderSyncIsDueOrPossible) {
    WriteOptions inPlace;
    inPlace.atomic = false;
    const struct {
        const char* name;
        int error;
        WriteOptions options;
    } cases[] = {
        {"a file system that cannot sync folders", EINVAL, {}},
        {"a write in place", EIO, inPlace},
    };
    for (const auto& c : cases) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(c.name) + ", " + way.name);
            writeFile(path, old);
            const InjectedFailure failure(folderSync, c.error);
            EXPECT_NO_THROW(write(path, way, c.options));
            EXPECT_TRUE(readFile(path) == tableBytes());
            EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"out.csv"});
        }
    }
}

}  // namespace
