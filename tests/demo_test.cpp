// Runs the built demo program as a user would, in a folder of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_support.h"

namespace {

using csvio_test::readFile;
using csvio_test::TempDir;
using csvio_test::writeFile;
namespace fs = std::filesystem;

// Each test gets fresh temporary folders, starts the demo through the shell with run(), and then
// compares the exit status, both output streams and output.csv with what is expected. Anything the
// demo should find in its folder must be put there before run() is called. This constant is the
// full content a successful run leaves behind.
const char* const expectedFile = "20,hi,99\n3,4,5\na,b,c\n3,4,1\n";

struct DemoRun {
    int status;
    std::string out;
    std::string err;
};

class Demo : public ::testing::Test {
protected:
    TempDir work;     // the demo's working folder
    TempDir capture;  // its standard output and error, kept out of its folder

    // The arguments go into the command unquoted, so the shell splits them and the caller must
    // quote what it should not expand. Input comes from /dev/null, so a read ends at once.
    DemoRun run(const std::string& arguments = "") const {
        const std::string out = capture.file("stdout");
        const std::string err = capture.file("stderr");
        const std::string command = "cd '" + work.path().string() + "' && '" CSV_DEMO_PATH "' " +
                                    arguments + " >'" + out + "' 2>'" + err + "' </dev/null";
        const int raw = std::system(command.c_str());
        // system() gives a wait status, not an exit code: on Linux, exit code 1 arrives as 256.
        const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return {status, readFile(out), readFile(err)};
    }

    std::string output() const { return readFile(work.file("output.csv")); }
};

TEST_F(Demo, WritesTheFourRowsSilently) {
    const DemoRun result = run();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(output(), expectedFile);
    EXPECT_EQ(output().size(), 27u);
}

TEST_F(Demo, IgnoresArguments) {
    // Named like the first argument, so a demo that wrote to its argument would change it.
    writeFile(work.file("a"), "not touched\n");
    const DemoRun result = run("a b '*' --help");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(output(), expectedFile);
    EXPECT_EQ(readFile(work.file("a")), "not touched\n");
}

TEST_F(Demo, ReplacesOldContentAndRunsTwiceToTheSameFile) {
    // At 33 bytes this is longer than the new 27, so writing without truncation would leave a
    // tail.
    writeFile(work.file("output.csv"), "old,content\n1,2,3,4,5,6,7,8,9,10\n");
    EXPECT_EQ(run().status, 0);
    EXPECT_EQ(output(), expectedFile);
    EXPECT_EQ(run().status, 0);
    EXPECT_EQ(output(), expectedFile);
}

TEST_F(Demo, ReportsAFileItCannotWrite) {
    // A directory in the file's place makes opening fail even for root, which file permissions
    // would not.
    fs::create_directory(work.file("output.csv"));
    const DemoRun result = run();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "csv_demo: could not write output.csv: Is a directory\n");
    EXPECT_TRUE(fs::is_directory(work.file("output.csv")));
}

}  // namespace
