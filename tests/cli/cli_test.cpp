// The csvio command, run as a program: outputs, exit statuses, help, bad
// flags and files, the lossless conversion, and the progress bar under a
// pseudo-terminal and through a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "csvio/DetectDialect.h"
#include "csvio/Frame.h"
#include "csvio/TableReader.h"
#include "test_support.h"

namespace {

using csvio_test::readFile;
using csvio_test::TempDir;
using csvio_test::writeFile;

// A status of -1 stands for a command that did not end by a normal exit, so it cannot be mistaken
// for csvio's own 0, 1 or 2. `out` stays empty when the caller of `shell` named the output file
// itself.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Makes one shell word of any text. Nothing is special to the shell between single quotes except
// the closing quote, so each quote in the text ends the quoting, adds an escaped quote and starts
// again: it's becomes 'it'\''s'. An empty text becomes '', which still counts as an argument.
std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// The fixture behind the tests: `file` or `example` gives an input path, `run` quotes the
// arguments and hands them to `shell`, and `shell` returns what the process left behind.
// GoogleTest builds a new fixture object for each test, so tests do not share `dir_`, but the
// commands of one test do.
class Cli : public ::testing::Test {
protected:
    /// Runs csvio with `arguments` (each quoted for the shell), standard
    /// output and error into files.
    Result run(const std::vector<std::string>& arguments) { return shell(commandLine(arguments)); }

    /// Runs a shell command, standard output into `out` (a file of the
    /// test's own when empty), error into a file, input from /dev/null.
    Result shell(const std::string& command, std::string out = "") {
        // The choice has to be remembered here, since `out` is filled in just below and its
        // emptiness can no longer tell whose file it is.
        const bool ownOutput = out.empty();
        if (ownOutput) {
            out = dir_.file("stdout");
        }
        const std::string err = dir_.file("stderr");
        // The redirections are added to the end of the command, so they bind to its last part
        // only. That is why the tests put pipelines in parentheses: the files then take the output
        // and errors of the whole group, while a command after a pipe still reads from that pipe
        // and not from /dev/null.
        const int raw = std::system(
            (command + " >" + shellQuoted(out) + " 2>" + shellQuoted(err) + " </dev/null").c_str());
        Result result;
        // std::system returns a wait status, not an exit code, so it has to be unpacked. The code
        // is that of the shell, which passes on the status of the last command it ran; for a
        // pipeline this is csvio and not the `cat` that feeds it.
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        // A file that the caller named is not read back. For /dev/full this matters: reading it
        // yields zero bytes without end.
        result.out = ownOutput ? readFile(out) : "";
        result.err = readFile(err);
        return result;
    }

    /// The command line of csvio with `arguments`, each quoted.
    static std::string commandLine(const std::vector<std::string>& arguments) {
        // The program's path is quoted like the arguments, so a build folder with a space in its
        // name still gives one word.
        std::string command = shellQuoted(CSVIO_CLI_PATH);
        for (const std::string& argument : arguments) {
            command += " " + shellQuoted(argument);
        }
        return command;
    }

    // The loops over cases pass the same name again and again and rely on the new bytes taking the
    // place of the old ones. A test that needs two inputs at once must give them different names.
    std::string file(const std::string& name, const std::string& bytes) {
        const std::string path = dir_.file(name);
        writeFile(path, bytes);
        return path;
    }

    // The path points into the source tree and not into the test's own folder, so these files
    // serve as inputs only; a test that writes must aim at `dir_`.
    static std::string example(const std::string& name) {
        return std::string(CSVIO_SOURCE_DIR) + "/examples/" + name;
    }

    // `shell` writes its captures here under the names "stdout" and "stderr", and each command
    // overwrites those of the one before. A test must not use these two names for its own files.
    TempDir dir_;
};

// One line on standard error, nothing on standard output, status 2.
void expectErrorLine(const Result& result, const std::string& line) {
    EXPECT_EQ(result.status, 2);
    // The whole of standard error is compared, so a second message, a progress bar or a missing
    // line end fails the test as surely as a wrong word does.
    EXPECT_EQ(result.err, line + "\n");
}

TEST_F(Cli, HelpOnEveryCommand) {
    const Result program = run({"--help"});
    EXPECT_EQ(program.status, 0);
    // A command has to appear in three places at once: the program's list, where two spaces before
    // and one after keep it from matching inside a sentence, its own usage line, and the options,
    // of which --threads is common to them all.
    for (const char* command : {"sniff", "check", "stats", "head", "select", "convert"}) {
        EXPECT_NE(program.out.find(std::string("  ") + command + " "), std::string::npos)
            << command;
        const Result help = run({command, "--help"});
        EXPECT_EQ(help.status, 0) << command;
        // rfind with position 0 can match at the very start only, so a result of 0 means "begins
        // with". The same idiom checks the prefixes of error messages further down.
        EXPECT_EQ(help.out.rfind(std::string("usage: csvio ") + command, 0), 0u) << help.out;
        EXPECT_NE(help.out.find("--threads"), std::string::npos) << command;
        EXPECT_TRUE(help.err.empty());
    }
    // Without arguments the command counts as misused: the hint goes to standard error and the
    // status is 2, whereas --help prints to standard output and ends with 0.
    const Result none = run({});
    EXPECT_EQ(none.status, 2);
    EXPECT_TRUE(none.out.empty());
    EXPECT_EQ(none.err.rfind("csvio: look at", 0), 0u);
}

TEST_F(Cli, UsageErrors) {
    // The file itself is in order, so each error below comes from the arguments. The last two
    // cases need its header: they fail only once the columns are known.
    const std::string csv = file("a.csv", "x,y\n1,2\n");
    struct Case {
        std::vector<std::string> arguments;
        std::string line;
    };
    // Each line is compared in full, since these messages are what a user acts on. "-3" after -n
    // is taken as the option's value and refused as a number, not read as another flag. Column "3"
    // is refused because `select` counts positions from 1 and the file has two columns.
    const Case cases[] = {
        {{"frob"}, "csvio: unknown command \"frob\" (see csvio --help)"},
        {{"stats", csv, "--bogus"},
         "csvio: unknown option --bogus for stats (see csvio stats --help)"},
        {{"head", csv, "--json"}, "csvio: unknown option --json for head (see csvio head --help)"},
        {{"stats", csv, "--threads"}, "csvio: --threads needs a value"},
        {{"stats", csv, "--threads", "many"},
         "csvio: --threads takes a whole number, not \"many\""},
        {{"head", csv, "-n", "-3"}, "csvio: -n takes a whole number, not \"-3\""},
        {{"head", csv, "-n", "x"}, "csvio: -n takes a whole number, not \"x\""},
        {{"stats", csv, "--delimiter", "ab"},
         "csvio: --delimiter takes one byte, tab or space, not \"ab\""},
        {{"convert", csv, dir_.file("o.csv"), "--quoting", "some"},
         "csvio: --quoting takes minimal, all or none, not \"some\""},
        {{"stats"}, "csvio: csvio stats takes one file (see csvio stats --help)"},
        {{"stats", csv, csv}, "csvio: csvio stats takes one file (see csvio stats --help)"},
        {{"convert", csv}, "csvio: csvio convert takes IN and OUT (see csvio convert --help)"},
        {{"select", csv}, "csvio: csvio select takes a file and columns (see csvio select --help)"},
        {{"select", csv, "z"},
         "csvio: no column \"z\": the file has 2 columns, named in its header"},
        {{"select", csv, "3"},
         "csvio: no column \"3\": the file has 2 columns, named in its header"},
    };
    for (const Case& c : cases) {
        const Result result = run(c.arguments);
        expectErrorLine(result, c.line);
        EXPECT_TRUE(result.out.empty()) << c.line;
    }
}

TEST_F(Cli, InputErrors) {
    // The name is relative and appears in the message just as it was given, with the system's own
    // reason after it.
    expectErrorLine(run({"stats", "no-such.csv"}),
                    "csvio: no-such.csv: cannot open: No such file or directory");
    expectErrorLine(run({"sniff", dir_.path().string()}),
                    "csvio: " + dir_.path().string() + ": cannot open: Is a directory");
    const std::string open = file("open.csv", "a,b\n1,\"2\n");
    expectErrorLine(
        run({"head", open, "--delimiter", ",", "--quote", "\"", "--comment", "none", "--header"}),
        "csvio: " + open + ":2:2: the quoted cell is not closed before the end of the input");
}

// A compressed input is read as its text by every command; convert writes
// gzip or zstd by the target's name.
TEST_F(Cli, CompressedFilesInAndOut) {
#if defined(CSVIO_TEST_ZLIB) && defined(CSVIO_TEST_ZSTD)
    const std::string plain = example("weather.csv");
    const std::string gz = dir_.file("weather.csv.gz");
    const std::string zst = dir_.file("weather.zst");
    // The two conversions form a chain: plain text to gzip, then gzip to zstd. The second one
    // therefore tests reading one codec and writing the other in a single run, and any loss in the
    // first shows up in both files.
    ASSERT_EQ(run({"convert", plain, gz}).status, 0);
    ASSERT_EQ(run({"convert", gz, zst}).status, 0);
    // These are the magic numbers that open a gzip member and a zstd frame. They prove that the
    // target really is compressed, which the comparisons below could not tell from a plain copy.
    EXPECT_EQ(readFile(gz).substr(0, 2), "\x1f\x8b");
    EXPECT_EQ(readFile(zst).substr(0, 4), "\x28\xb5\x2f\xfd");
    // Puts the same word in place of each path, so that outputs which name their input can be
    // compared. The search resumes at the replacement itself, which ends because "FILE" is shorter
    // than any path used here and so cannot contain it.
    const auto named = [](std::string text, const std::string& path) {
        for (std::size_t at = text.find(path); at != std::string::npos; at = text.find(path, at)) {
            text.replace(at, path.size(), "FILE");
        }
        return text;
    };
    for (const char* command : {"sniff", "check", "stats", "head"}) {
        // The uncompressed file sets the standard, its status included, so the test does not need
        // to know what each command prints for the example.
        const Result expected = run({command, plain});
        for (const std::string& path : {gz, zst}) {
            const Result result = run({command, path});
            EXPECT_EQ(result.status, expected.status) << command << " " << path;
            EXPECT_EQ(named(result.out, path), named(expected.out, plain))
                << command << " " << path;
        }
    }
    // Cut short: the codec's reason, as any read error.
    const std::string cut = file("cut.csv.gz", readFile(gz).substr(0, 30));
    const Result result =
        run({"head", cut, "--delimiter", ",", "--quote", "\"", "--comment", "none", "--header"});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("gzip"), std::string::npos) << result.err;
#else
    GTEST_SKIP() << "this build lacks zlib or libzstd";
#endif
}

TEST_F(Cli, Sniff) {
    const Result weather = run({"sniff", example("weather.csv")});
    EXPECT_EQ(weather.status, 0);
    // Each expected line ends with its line break, so "rows        12" cannot match the start of a
    // longer number.
    for (const char* line :
         {"delimiter   ,\n", "quote       \"\n", "comment     none\n", "header      yes\n",
          "rows        12\n", "columns     6\n", "tie         no\n"}) {
        EXPECT_NE(weather.out.find(line), std::string::npos) << line << weather.out;
    }
    // Both bytes split both records into two cells: "a" and "b,c" at the semicolon, "a;b" and "c"
    // at the comma. Nothing separates the two, so the comma is taken and the other is named as the
    // runner-up.
    const Result tie = run({"sniff", file("tie.csv", "a;b,c\nd;e,f\n")});
    EXPECT_NE(tie.out.find("runner-up   tie: ';' scores the same as ','"), std::string::npos)
        << tie.out;
    EXPECT_NE(tie.out.find("tie         yes"), std::string::npos);
    // With --no-header the first record counts as data, hence two rows from two lines. The
    // delimiter is still detected: a flag settles its own question and no other.
    const Result given = run({"sniff", file("semi.txt", "x;y\n1;2\n"), "--no-header"});
    EXPECT_NE(given.out.find("delimiter   ;\n"), std::string::npos);
    EXPECT_NE(given.out.find("header      no\n"), std::string::npos);
    EXPECT_NE(given.out.find("rows        2\n"), std::string::npos);
}

TEST_F(Cli, StatsTable) {
    const Result result = run({"stats", example("weather.csv")});
    EXPECT_EQ(result.status, 0);
    // The exact text pins the column widths and the rounding too. In each row count and missing
    // add up to the 12 records, as 11 and 1 do for rain_mm. Dates have a smallest and a largest
    // value but no mean, and text and bool columns have a dash in all four places.
    EXPECT_EQ(result.out,
              "name         type    count  missing         min         max     mean      std\n"
              "date         date       12        0  2024-06-01  2024-06-04        -        -\n"
              "station      text       12        0           -           -        -        -\n"
              "temperature  double     12        0         7.4        22.7  14.6333  5.09944\n"
              "rain_mm      double     11        1           0        12.5  2.64545  4.01207\n"
              "wind_kmh     int64      12        0           5          31  16.6667  8.34847\n"
              "sunny        bool       12        0           -           -        -        -\n");
    EXPECT_TRUE(result.err.empty());
}

TEST_F(Cli, StatsJson) {
    // The empty cell and "NA" are both missing, so x keeps 0.5 and 1.5: mean 1, squared deviations
    // 0.25 + 0.25 = 0.5, divided by n - 1 = 1, root 0.7071. For n the squares sum to 5, and the
    // root of 5 / 3 is 1.29099. The divisor is thus n - 1, not n.
    const std::string csv = file("j.csv", "n,x,t\n1,0.5,a\n2,,b\n3,1.5,\n4,NA,c\n");
    const Result result = run({"stats", csv, "--json"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(
        result.out,
        "[\n"
        "  {\"name\": \"n\", \"type\": \"int64\", \"count\": 4, \"missing\": 0, \"min\": 1, "
        "\"max\": 4, \"mean\": 2.5, \"std\": 1.2909944487358056},\n"
        "  {\"name\": \"x\", \"type\": \"double\", \"count\": 2, \"missing\": 2, \"min\": 0.5, "
        "\"max\": 1.5, \"mean\": 1, \"std\": 0.7071067811865476},\n"
        "  {\"name\": \"t\", \"type\": \"text\", \"count\": 3, \"missing\": 1, \"min\": null, "
        "\"max\": null, \"mean\": null, \"std\": null}\n"
        "]\n");
}

// Reads the number after the first occurrence of `key`, so it suits the output of a file with one
// column. The 4 steps over the two quotes, the colon and the space around the key; strtod then
// stops at the comma or brace. A missing key gives NAN, which fails both an equality and a
// nearness check.
double jsonNumber(const std::string& json, const std::string& key) {
    const std::size_t at = json.find("\"" + key + "\": ");
    return at == std::string::npos ? NAN : std::strtod(json.c_str() + at + key.size() + 4, nullptr);
}

// Values far from zero with a small spread: a sum of squares would lose them all.
TEST_F(Cli, StatsAreStable) {
    // The values are near 1e9, so their squares are near 1e18, where neighbouring doubles lie 128
    // apart. The squared deviations of 36, 9, 9 and 36 would vanish in that rounding, while a
    // method that works with differences from the mean keeps them.
    std::string text = "v\n";
    const double offsets[] = {4, 7, 13, 16};
    for (int repeat = 0; repeat < 1000; ++repeat) {
        for (const double offset : offsets) {
            // The whole part is printed as an integer and ".5" is added as text, which gives cells
            // such as 1000000004.5 with no rounding on the way.
            text += std::to_string(static_cast<long long>(1e9) + static_cast<long long>(offset)) +
                    ".5\n";
        }
    }
    const Result result = run({"stats", file("big.csv", text), "--json"});
    const double mean = jsonNumber(result.out, "mean");
    const double deviation = jsonNumber(result.out, "std");
    // The offsets average 10 and the half makes it 10.5. The sum is exactly representable as a
    // double, so the mean is compared for equality; the deviation gets a small tolerance because
    // of its square root.
    EXPECT_EQ(mean, 1e9 + 10.5) << result.out;
    // The offsets' squared deviations sum to 90, a thousand times over.
    EXPECT_NEAR(deviation, std::sqrt(90.0 * 1000 / 3999), 1e-9) << result.out;
}

TEST_F(Cli, StatsSameOnAnyThreadCount) {
    // Column a repeats the whole numbers 0 to 96. Column b holds fractions, with "n/a" in each
    // thirteenth row starting from the first, so the missing cells are spread over whatever parts
    // the threads take.
    std::string text = "a,b\n";
    for (int row = 0; row < 20000; ++row) {
        text += std::to_string(row % 97) + "," +
                (row % 13 == 0 ? "n/a" : std::to_string(row * 0.25)) + "\n";
    }
    const std::string csv = file("t.csv", text);
    const Result one = run({"stats", csv, "--threads", "1", "--json"});
    const Result four = run({"stats", csv, "--threads", "4", "--json"});
    EXPECT_EQ(one.status, 0);
    // The printed text is compared, not numbers within a tolerance. Floating-point sums depend on
    // the order of addition, so the result must not depend on how the rows were divided among
    // threads.
    EXPECT_EQ(one.out, four.out);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool memoryIsMeasurable = false;  // the sanitizers' shadow memory is not the command's
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The query has an #if of its own because a preprocessor without __has_feature cannot parse the
// call, not even behind a defined() that is false in the same expression.
constexpr bool memoryIsMeasurable = false;
#else
constexpr bool memoryIsMeasurable = true;
#endif
#else
constexpr bool memoryIsMeasurable = true;
#endif

// The peak resident set of csvio run with `arguments`, in bytes, its output
// thrown away; -1 when it failed.
long peakResidentOf(const std::vector<std::string>& arguments) {
    std::vector<std::string> words = {CSVIO_CLI_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    const pid_t child = fork();
    // The child does nothing here but make system calls on data prepared before the fork.
    // Allocating memory at this point could hang if another thread held the allocator's lock when
    // the process was copied.
    if (child == 0) {
        const int nowhere = open("/dev/null", O_WRONLY);
        dup2(nowhere, STDOUT_FILENO);
        dup2(nowhere, STDERR_FILENO);
        execv(argv[0], argv.data());
        // Reached only when execv failed. _exit skips the exit handlers and the buffered output
        // that the child copied from the test program, which would otherwise run or appear twice.
        // The parent sees a status other than 0 and returns -1.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this child alone, whereas getrusage for children gives the
    // largest of all that were waited for, so an earlier run could hide a later one. The order of
    // the conditions matters: there is nothing to wait for when fork failed, and `status` has no
    // meaning before the wait succeeds.
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return -1;
    }
    return usage.ru_maxrss * 1024L;  // KiB on Linux
}

// The statistics of a wide file cost each column about 100 bytes beside its
// value at their peak, as a table and as JSON (the frame's column and its
// summary of 48 bytes, or the range's state of it while the frame is read):
// not the texts of every statistic and every line of the table at once, nor
// a name of 32 bytes for each column that has none (its position is made
// when it is printed), nor a summary with a count beside the missing cells
// and fields for both a Double's bounds and an Int64's.
TEST_F(Cli, StatsOfAWideLineCostLittleMorePerColumnThanItsValues) {
    if (!memoryIsMeasurable) {
        GTEST_SKIP() << "a sanitizer build's memory is not the command's";
    }
    constexpr long cells = 200'000;
    std::string line = "1";
    // Starts at 1 because the first cell is already in the line, without a comma before it.
    for (long i = 1; i < cells; ++i) {
        line += ",1";
    }
    const std::string wide = file("wide.csv", line + "\n");
    // A file of one cell measures what the program needs anyway: its code, libraries and buffers.
    // Subtracting that peak leaves the cost of the columns.
    const std::string narrow = file("narrow.csv", "1\n");
    // One pass prints the table and the other JSON. The first value only repeats a flag that both
    // commands already have, which leaves the default format in place.
    for (const char* format : {"--no-header", "--json"}) {
        const long least = peakResidentOf({"stats", narrow, "--no-header", format});
        const long peak = peakResidentOf({"stats", wide, "--no-header", format});
        // `peakResidentOf` returns -1 for a failed run, which would slip under the upper bound
        // below, so failure is ruled out first.
        ASSERT_GT(least, 0) << format;
        ASSERT_GT(peak, 0) << format;
        constexpr long bytesPerColumn = 105;  // beside 8 bytes a value
        // For 200,000 columns the limit is 113 * 200,000 = 22,600,000 bytes plus 8 MiB of slack
        // for what does not grow evenly, about 31 MB in all. The message divides the whole
        // difference by the columns, so its figure includes that slack.
        EXPECT_LE(peak - least, (8 + bytesPerColumn) * cells + (8L << 20))
            << format << ": " << (peak - least) / cells << " bytes a column";
    }
}

// The findings are the cells that readFrame reports: missing markers and
// short records are none, a cell that misses its column's fixed type is one.
TEST_F(Cli, CheckFindings) {
    const std::string csv = file("c.csv",
                                 "id,price,label\n"
                                 "1,2.5,a\n"
                                 "2,n/a,b\n"
                                 "3,,c\n"
                                 "4,7\n"
                                 "x\"y,8,d\n"
                                 "5,1e999,e\n"
                                 "6\n");
    // Of eight records, two short ones are more than the 5% that detection
    // allows: the delimiter is given.
    const Result result =
        run({"check", csv, "--delimiter", ",", "--type", "id=int64", "--type", "1=double"});
    // Status 1 means that the check ran and found something, as opposed to 2 for a command that
    // could not do its work.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, csv + ":6:1 (id): not an int64: \"x\\\"y\"\n" + csv +
                              ":7:2 (price): out of the range of doubles: \"1e999\"\n" + csv +
                              ": text columns: 3 (label)\n" + csv + ": 2 findings\n");
}

TEST_F(Cli, CheckClean) {
    const std::string csv = file("ok.tsv", "a\tb\n1\tx\n2\ty\n");
    const Result result = run({"check", csv});
    EXPECT_EQ(result.status, 0);
    // The line on text columns is information and not a finding: the verdict stays "clean" and the
    // status 0.
    EXPECT_EQ(result.out, csv + ": text columns: 2 (b)\n" + csv + ": clean\n");
}

TEST_F(Cli, CheckShowsTwentyThenACount) {
    std::string text = "v\n1\n";
    for (int row = 0; row < 30; ++row) {
        text += "bad\n";
    }
    const std::string csv = file("many.csv", text);
    const Result result = run({"check", csv, "--header", "--type", "v=int64"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find(csv + ":22:1 (v): not an int64: \"bad\"\n"), std::string::npos);
    EXPECT_EQ(result.out.find(csv + ":23:1"), std::string::npos);
    EXPECT_NE(result.out.find(csv + ": 10 more findings\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(csv + ": 30 findings\n"), std::string::npos);
}

TEST_F(Cli, CheckUnterminatedQuoteIsAFinding) {
    const std::string csv = file("q.csv", "a,b\n1,2\n3,\"4\n");
    const Result result = run({"check", csv, "--delimiter", ",", "--quote", "\""});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find(csv + ":3:2: the quoted cell is not closed"), std::string::npos)
        << result.out;
}

TEST_F(Cli, HeadAndSelect) {
    // The cells are chosen to show that the text is copied as it stands: 1.50 keeps its zero, and
    // 0x10 and 1e3 are not rewritten as numbers. Only the delimiter and the quoting may change.
    const std::string csv = file("h.csv",
                                 "name;note;v\n"
                                 "a;\"x, y\";1.50\n"
                                 "b;\"two\nlines\";0x10\n"
                                 "c;\"say \"\"hi\"\"\";1e3\n");
    const Result head = run({"head", csv, "-n", "2"});
    EXPECT_EQ(head.status, 0);
    // -n counts records, not lines: the second record contains a line break and is printed whole.
    // The output uses commas whatever the input used, so "x, y" needs its quotes there.
    EXPECT_EQ(head.out, "name,note,v\na,\"x, y\",1.50\nb,\"two\nlines\",0x10\n");
    // The columns come out in the order of the arguments, and a name and a position can be mixed.
    // Positions count from 1, so 1 is `name`.
    const Result select = run({"select", csv, "v", "1"});
    EXPECT_EQ(select.status, 0);
    EXPECT_EQ(select.out, "v,name\n1.50,a\n0x10,b\n1e3,c\n");
    EXPECT_EQ(run({"head", csv, "-n", "0"}).out, "name,note,v\n");
    // Without a header nothing is printed ahead of the data: -n 1 gives the first record itself,
    // and positions still select columns.
    const std::string bare = file("bare.csv", "1,2,3\n4,5,6\n");
    EXPECT_EQ(run({"select", bare, "3", "1"}).out, "3,1\n6,4\n");
    EXPECT_EQ(run({"head", bare, "-n", "1"}).out, "1,2,3\n");
}

// Reads a file back through the library as plain cells, so that two files can be compared by
// content whatever their delimiter and quoting. The delimiter is given by the caller and not
// detected, which keeps a wrong guess out of the comparison.
std::vector<std::vector<std::string>> recordsOf(const std::string& path, char delimiter) {
    csvio::ReadOptions options;
    options.delimiter = delimiter;
    options.comment = '\0';
    std::vector<std::vector<std::string>> records;
    csvio::forEachRecord(path, options, [&records](std::int64_t, const auto& cells) {
        // Building the record from the range copies each cell into a string of its own, so the
        // records stay valid after the callback has returned.
        records.emplace_back(cells.begin(), cells.end());
        return true;
    });
    return records;
}

TEST_F(Cli, ConvertIsLossless) {
    // Each value would change if it passed through a number or were trimmed: 007 would lose its
    // zeros, 1.50 its last digit, -0 its sign and "  spaced  " its blanks. The others hold a
    // delimiter, a line break, a doubled quote, nothing at all, or a leading #.
    const std::string in = file("in.csv",
                                "id;text;value\n"
                                "1;\"a, b; c\";007\n"
                                "2;\"line\nbreak\";1.50\n"
                                "3;\"quote \"\" inside\";\n"
                                "4;#hash;-0\n"
                                "5;  spaced  ;1e-300\n");
    struct Target {
        std::string delimiter;
        std::string quoting;
        char readBack;
    };
    // The delimiter is spelled as the flag takes it, with "tab" for the byte, and `readBack` is
    // the same byte for the reader. A new target needs both to agree.
    const Target targets[] = {{",", "minimal", ','}, {"tab", "all", '\t'}, {"|", "minimal", '|'}};
    csvio::ReadOptions source;
    source.delimiter = ';';
    source.comment = '\0';
    for (const Target& target : targets) {
        // The name depends on the quoting alone, so the first and the third target write the same
        // file. This works because each result is compared before the next conversion replaces it.
        const std::string out = dir_.file("out-" + target.quoting + ".csv");
        const Result result =
            run({"convert", in, out, "--delimiter", target.delimiter, "--quoting", target.quoting});
        EXPECT_EQ(result.status, 0) << result.err;
        // Records are compared and not bytes, since the delimiter and the quotes are meant to
        // differ.
        EXPECT_EQ(recordsOf(out, target.readBack), recordsOf(in, ';')) << target.delimiter;
    }
}

TEST_F(Cli, ConvertWithoutQuotesRefusesCellsThatNeedThem) {
    // The cell y,z is harmless among semicolons but contains the comma that the output uses. It
    // could be written only with quotes, which the flag forbids.
    const std::string in = file("in.csv", "a;b\n1;x\n2;\"y,z\"\n");
    // The target exists beforehand with known bytes, so that the test can tell whether a refused
    // conversion touched it.
    const std::string out = file("out.csv", "old bytes\n");
    const Result result = run({"convert", in, out, "--quoting", "none"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err.rfind("csvio: " + in + ":3:2: this cell needs quotes", 0), 0u)
        << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
    EXPECT_EQ(readFile(out), "old bytes\n");  // atomic: the target keeps its bytes
    // The same target is used again, now with an input that needs no quotes: after the refusal, a
    // conversion that succeeds does replace the old bytes.
    const Result plain = run({"convert", file("ok.csv", "a;b\n1;2\n"), out, "--quoting", "none"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(readFile(out), "a,b\n1,2\n");
}

// A cell that begins with the bytes of a byte-order mark at the start of the
// output would be skipped by the readers: it is quoted, or refused unquoted.
TEST_F(Cli, ByteOrderMarkAtTheStart) {
    // The mark is kept in a literal of its own on purpose. A hex escape takes in as many hex
    // digits as follow it, so an "a" written straight after \xBF would become part of the escape.
    const std::string bom = "\xEF\xBB\xBF";
    // The reader skips the first mark as the file's own. The second one is then part of the first
    // cell, and it is this cell that would start the output.
    const std::string in = file("bom.csv", bom + bom + "a,b\n1,2\n");
    const Result head = run({"head", in, "--no-header"});
    EXPECT_EQ(head.out, "\"" + bom + "a\",b\n1,2\n");
    const Result unquoted = run({"convert", in, dir_.file("out.csv"), "--quoting", "none"});
    EXPECT_EQ(unquoted.status, 2);
    EXPECT_EQ(unquoted.err.rfind("csvio: " + in + ":1:1: this cell needs quotes", 0), 0u)
        << unquoted.err;
}

TEST_F(Cli, ConvertIntoAMissingFolder) {
    const Result result =
        run({"convert", example("weather.csv"), dir_.file("no/such/folder/out.csv")});
    EXPECT_EQ(result.status, 2);
    // The text is matched from the colon on, which leaves open which path stands before it; the
    // system's reason and the line end are fixed.
    EXPECT_NE(result.err.find(": cannot write: No such file or directory\n"), std::string::npos)
        << result.err;
}

// The bar's fields, as the command draws them.
const std::regex progressBar(
    R"(\[\d\d:\d\d\] \[[=> ]{11}\] \d+% \d+\.\d/\d+\.\d [kMG]B \d+ MB/s ETA \d\d:\d\d)");

// std::system gives 0 only when the shell ran and `script` ended well. A missing program makes the
// shell report 127, so the tests are skipped and do not fail.
bool haveScript() { return std::system("script --version >/dev/null 2>&1") == 0; }

// Adds a way to run csvio under `script`, which gives its child a pseudo-terminal. The terminal is
// a single stream, so the bar, the table and any error all arrive in `out`.
class CliTerminal : public Cli {
protected:
    /// Runs csvio with standard output and error on a pseudo-terminal.
    Result onTerminal(const std::string& arguments) {
        // Two shells read this text, so the path is quoted twice: once for the one that `script
        // -c` starts and once more, with the rest, for the outer one. `arguments` is a finished
        // piece of command line, so callers quote their paths themselves. The options keep
        // `script` quiet and make it return the command's status, and its transcript goes to
        // /dev/null.
        return shell("script -qec " + shellQuoted(shellQuoted(CSVIO_CLI_PATH) + " " + arguments) +
                     " /dev/null");
    }
};

TEST_F(CliTerminal, ProgressForcedOnATerminal) {
    if (!haveScript()) {
        GTEST_SKIP() << "script (util-linux) is not installed";
    }
    // The example is small, and the next test shows that such short work draws no bar by itself,
    // so --progress is needed even on a terminal.
    const Result result = onTerminal("stats --progress " + shellQuoted(example("weather.csv")));
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(std::regex_search(result.out, progressBar)) << result.out;
    EXPECT_NE(result.out.find("100%"), std::string::npos);
}

TEST_F(CliTerminal, NoProgressForShortWorkOrWhenQuiet) {
    if (!haveScript()) {
        GTEST_SKIP() << "script (util-linux) is not installed";
    }
    const std::string path = shellQuoted(example("weather.csv"));
    EXPECT_FALSE(std::regex_search(onTerminal("stats " + path).out, progressBar));
    // When both flags are given, --quiet wins over --progress.
    EXPECT_FALSE(
        std::regex_search(onTerminal("stats --progress --quiet " + path).out, progressBar));
}

TEST_F(Cli, ProgressThroughAPipe) {
    const std::string path = example("weather.csv");
    // Standard error goes to a file here, not to a terminal. By default that means no bar, and
    // --quiet again overrides --progress.
    EXPECT_TRUE(run({"stats", path}).err.empty());
    EXPECT_TRUE(run({"check", path, "--progress", "--quiet"}).err.empty());
    const Result forced = run({"stats", path, "--progress"});
    EXPECT_TRUE(std::regex_search(forced.err, progressBar)) << forced.err;
    // The bar ends its line, so whatever is written next to standard error starts on a new one.
    EXPECT_EQ(forced.err.back(), '\n');
}

// A compressed file's bar counts its compressed bytes: a percentage too.
TEST_F(Cli, ProgressOfACompressedFile) {
#if defined(CSVIO_TEST_ZLIB) && defined(CSVIO_TEST_ZSTD)
    for (const char* name : {"weather.csv.gz", "weather.csv.zst"}) {
        const std::string packed = dir_.file(name);
        ASSERT_EQ(run({"convert", example("weather.csv"), packed}).status, 0);
        for (const char* command : {"check", "head", "stats"}) {
            const Result result = run({command, packed, "--progress"});
            EXPECT_TRUE(std::regex_search(result.err, progressBar)) << command << result.err;
            EXPECT_NE(result.err.find("100%"), std::string::npos) << command << result.err;
        }
    }
#else
    GTEST_SKIP() << "this build lacks zlib or libzstd";
#endif
}

// --- The command types as readFrame does, reads its input once, and checks its output ---

/// `text` with every occurrence of `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // Going on behind the inserted text means that `to` may contain `from` without the loop
    // running forever. `from` must not be empty, because an empty string is found at every
    // position.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

// The part of a column's summary that can be derived both from the output of `stats --json` and
// from a Frame, so that the two can be compared as vectors, order included.
struct ColumnFacts {
    std::string name;
    std::string type;
    std::uint64_t count = 0;
    std::uint64_t missing = 0;
    bool operator==(const ColumnFacts& other) const {
        return name == other.name && type == other.type && count == other.count &&
               missing == other.missing;
    }
};

// GoogleTest uses this operator to print the two lists when they differ; without it a failure
// would show raw bytes.
std::ostream& operator<<(std::ostream& out, const ColumnFacts& c) {
    return out << c.name << " " << c.type << " count " << c.count << " missing " << c.missing;
}

/// Each column's name, type, count and missing cells from `stats --json`.
std::vector<ColumnFacts> statsFacts(const std::string& json) {
    // The expression depends on the order and spacing in which `stats` prints the first four
    // fields, and on names without a quote in them. It is static so that it is compiled once, and
    // the raw string has the delimiter rx because the pattern itself contains a parenthesis
    // followed by a quote, which would end a plain one.
    static const std::regex object(
        R"rx(\{"name": "([^"]*)", "type": "(\w+)", "count": (\d+), "missing": (\d+))rx");
    std::vector<ColumnFacts> facts;
    // The iterator refers to `json` and `object` without copying them, so both must outlive the
    // loop. One match is found for each column.
    for (auto match = std::sregex_iterator(json.begin(), json.end(), object);
         match != std::sregex_iterator(); ++match) {
        facts.push_back(
            {(*match)[1], (*match)[2], std::stoull((*match)[3]), std::stoull((*match)[4])});
    }
    return facts;
}

// The words are those that `stats` prints as the type, so a change there has to be made here too.
// Text leaves the switch and shares the final return.
const char* typeText(csvio::ColumnType type) {
    switch (type) {
        case csvio::ColumnType::Bool: return "bool";
        case csvio::ColumnType::Int64: return "int64";
        case csvio::ColumnType::Double: return "double";
        case csvio::ColumnType::Date: return "date";
        case csvio::ColumnType::Timestamp: return "timestamp";
        case csvio::ColumnType::Text: break;
    }
    return "text";
}

// stats' columns and check's findings are those of readFrame on the same file,
// under the dialect detection finds: the cases where the command's own cell
// rules once disagreed with the frame's.
TEST_F(Cli, StatsAndCheckAgreeWithReadFrame) {
    // A fixed type is stated twice, in `flags` for the command and in `types` for the library. The
    // two have to describe the same columns, with positions from 0 in both, or the comparison is
    // between different questions.
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> flags;
        std::vector<std::pair<csvio::ColumnKey, csvio::ColumnType>> types;  // the same as flags
    };
    const Case cases[] = {
        {"missing markers", "id,score\n1,NA\n2,3.5\n3,N/A\n4,\n5,null\n", {}, {}},
        {"booleans in odd case", "flag,n\ntrue,1\nTRUE,2\ntRuE,3\nFalse,4\n", {}, {}},
        {"booleans", "flag,n\ntrue,1\nTRUE,2\nFalse,3\nNA,4\n", {}, {}},
        {"a day past the month's end", "day,v\n2024-02-28,1\n2024-02-31,2\n2024-03-01,3\n", {}, {}},
        {"dates and timestamps",
         "day,at\n2024-02-29,2024-01-01T10:00:00Z\nNA,2024-01-01 11:30\n",
         {},
         {}},
        {"leading-zero ids", "id,zip,v\n007,01234,1\n012,12345,2\n100,99999,3\n", {}, {}},
        {"an integer past int64", "n,v\n9223372036854775808,1\n1,2\n", {}, {}},
        {"a fixed type that a cell misses",
         "id,v\n1,2.5\nx,3\n3,\n",
         {"--type", "id=int64", "--type", "1=int64"},
         {{"id", csvio::ColumnType::Int64}, {1, csvio::ColumnType::Int64}}},
    };
    for (const Case& c : cases) {
        const std::string path = file("agree.csv", c.text);
        // Detection supplies the dialect, and the settings below are laid over it. The order
        // matters: assigning the detected options later would wipe them out.
        csvio::ReadOptions options = csvio::detectedOptions(path);
        options.outOfRange = csvio::OutOfRange::Saturate;
        options.columnTypes = c.types;
        std::uint64_t reports = 0;
        // The callback counts into a local by reference, so `reports` must exist for as long as
        // the read may call it.
        options.onBadCell = [&reports](const csvio::CellReport&) { ++reports; };
        const csvio::Frame frame = csvio::readFrame(path, options);
        std::vector<ColumnFacts> expected;
        for (const csvio::Column& column : frame.columns()) {
            // A column's size includes its missing cells, while the count that `stats` prints does
            // not, hence the subtraction.
            expected.push_back({column.name(), typeText(column.type()),
                                column.size() - column.missingCount(), column.missingCount()});
        }

        std::vector<std::string> arguments = {"stats", path, "--json"};
        arguments.insert(arguments.end(), c.flags.begin(), c.flags.end());
        const Result stats = run(arguments);
        EXPECT_EQ(stats.status, 0) << c.name << stats.err;
        EXPECT_EQ(statsFacts(stats.out), expected) << c.name << "\n" << stats.out;

        arguments[0] = "check";
        // The arguments are the command, the path, --json and then the flags. With the third one
        // removed, the same list serves `check`, types included.
        arguments.erase(arguments.begin() + 2);  // --json
        const Result check = run(arguments);
        EXPECT_EQ(check.status, reports == 0 ? 0 : 1) << c.name << check.out;
        // The verdict is looked up together with the path, the colon and the line end. A bare "2
        // findings" would be found in "12 findings" as well.
        const std::string verdict =
            reports == 0 ? "clean"
                         : std::to_string(reports) + (reports == 1 ? " finding" : " findings");
        EXPECT_NE(check.out.find(path + ": " + verdict + "\n"), std::string::npos) << c.name << "\n"
                                                                                   << check.out;
    }
}

// A record wider than the table stops readFrame: a finding of check, which
// no missing cell or short record is.
TEST_F(Cli, CheckReportsAReadThatCannotEnd) {
    const std::string csv = file("wide.csv", "a,b\n1,2\n3\n4,5,6\n");
    const Result result = run({"check", csv, "--delimiter", ",", "--no-header"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find(csv + ":4"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(csv + ": 1 finding\n"), std::string::npos) << result.out;
    // The error names the command's flag that allows it, not the library's option.
    const Result stats = run({"stats", csv, "--delimiter", ",", "--no-header"});
    // What `check` reports as its result with status 1 is for `stats` a failure with status 2,
    // since it has no complete table to summarise.
    EXPECT_EQ(stats.status, 2);
    EXPECT_NE(stats.err.find("--grow-columns"), std::string::npos) << stats.err;
    EXPECT_EQ(stats.err.find("ReadOptions::"), std::string::npos) << stats.err;
}

/// A file of a few thousand records with markers, booleans, dates and texts:
/// more than a first look at the input takes.
std::string mixedRecords(int rows = 3000) {
    // The values follow from the row number, so each call gives the same bytes. Row 0 is
    // 0,NA,true,2024-01-10,"a, b" and row 1 is 1,0.500000,False,2024-01-11,x. The day runs from 10
    // to 27, so it has two digits and exists in January.
    std::string text = "id,score,ok,day,label\n";
    for (int row = 0; row < rows; ++row) {
        text += std::to_string(row) + "," + (row % 7 == 0 ? "NA" : std::to_string(row * 0.5)) +
                "," + (row % 2 == 0 ? "true" : "False") + ",2024-01-" +
                std::to_string(10 + row % 18) + "," + (row % 5 == 0 ? "\"a, b\"" : "x") + "\n";
    }
    return text;
}

// Through `-`, /dev/stdin and a FIFO, every command gives what it gives for
// the file itself: detection's look at the input takes nothing from the read.
TEST_F(Cli, ReadsAPipeAsTheFile) {
    const std::string csv = file("mixed.csv", mixedRecords());
    const std::string fifo = dir_.file("fifo");
    ASSERT_EQ(std::system(("mkfifo " + shellQuoted(fifo)).c_str()), 0);
    // The first word is the command and the rest are flags, so the operand can be inserted at
    // index 1. Fixing label as int64 makes `check` report findings, so a run with many findings is
    // compared as well as a clean one.
    const std::vector<std::vector<std::string>> commands = {
        {"stats"},           {"stats", "--json"},
        {"check"},           {"check", "--type", "label=int64"},
        {"head", "-n", "3"}, {"select", "label", "id"},
        {"sniff"},           {"head", "--format", "ndjson"}};
    for (const auto& command : commands) {
        std::vector<std::string> arguments = command;
        arguments.insert(arguments.begin() + 1, csv);
        const Result expected = run(arguments);
        // Two empty outputs would agree with each other, so the reference must have printed
        // something.
        EXPECT_NE(expected.out, "") << command[0];
        struct Way {
            std::string operand;
            std::string name;  // as the output names the input
            std::string feed;  // the shell's words before the command
        };
        // The dash is reported as "standard input", while /dev/stdin and the FIFO keep the path
        // that was given. For the FIFO, `cat` runs in the background because opening it for
        // writing blocks until csvio opens it for reading.
        const Way ways[] = {
            {"-", "standard input", "cat " + shellQuoted(csv) + " | "},
            {"/dev/stdin", "/dev/stdin", "cat " + shellQuoted(csv) + " | "},
            {fifo, fifo, "cat " + shellQuoted(csv) + " >" + shellQuoted(fifo) + " & "},
        };
        for (const Way& way : ways) {
            arguments[1] = way.operand;
            // A command that opened the FIFO twice would wait for a writer forever.
            const Result result =
                shell("(" + way.feed + "timeout 120 " + commandLine(arguments) + ")");
            EXPECT_EQ(result.status, expected.status) << command[0] << " " << way.operand;
            EXPECT_EQ(result.out, replaced(expected.out, csv, way.name))
                << command[0] << " " << way.operand;
            EXPECT_EQ(result.err, expected.err) << command[0] << " " << way.operand;
        }
    }
    // convert writes the same file from standard input.
    const std::string fromFile = dir_.file("from-file.csv");
    const std::string fromPipe = dir_.file("from-pipe.csv");
    ASSERT_EQ(run({"convert", csv, fromFile, "--delimiter", ";"}).status, 0);
    const Result piped = shell("(cat " + shellQuoted(csv) + " | " +
                               commandLine({"convert", "-", fromPipe, "--delimiter", ";"}) + ")");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(readFile(fromPipe), readFile(fromFile));
}

// head, select and convert read a stream on as it comes after detection's
// look at its first megabyte: the same records as from the file, and an
// endless pipe's head ends.
TEST_F(Cli, CopiesAStreamPastDetectionsLook) {
    const std::string csv = file("long.csv", mixedRecords(60000));  // about 2 MB
    // Makes sure that the file is longer than the part detection looks at; otherwise the test
    // would pass without reading the rest of the stream.
    ASSERT_GT(readFile(csv).size(), std::size_t{2} << 20);
    // 59,990 of the 60,000 records take `head` far past detection's look and still stop it before
    // the end of the stream.
    const std::vector<std::vector<std::string>> commands = {
        {"head", "-n", "59990"}, {"select", "label", "1"}, {"head", "--format", "tsv"}};
    for (const auto& command : commands) {
        std::vector<std::string> arguments = command;
        arguments.insert(arguments.begin() + 1, csv);
        const Result expected = run(arguments);
        arguments[1] = "-";
        const Result piped =
            shell("(cat " + shellQuoted(csv) + " | " + commandLine(arguments) + ")");
        EXPECT_EQ(piped.status, 0) << command[0] << piped.err;
        EXPECT_EQ(piped.out, expected.out) << command[0];
    }
    const std::string fromFile = dir_.file("from-file.csv");
    const std::string fromPipe = dir_.file("from-pipe.csv");
    ASSERT_EQ(run({"convert", csv, fromFile, "--quoting", "all"}).status, 0);
    ASSERT_EQ(shell("(cat " + shellQuoted(csv) + " | " +
                    commandLine({"convert", "-", fromPipe, "--quoting", "all"}) + ")")
                  .status,
              0);
    EXPECT_EQ(readFile(fromPipe), readFile(fromFile));
    // Bounded by timeout(1): a command that waited for the end would never end.
    const Result endless =
        shell("(yes 'a,b' | timeout 120 " + commandLine({"head", "-", "-n", "2"}) + ")");
    EXPECT_EQ(endless.status, 0);
    EXPECT_EQ(endless.out, "a,b\na,b\n");  // no header: the first record repeats below
}

// Standard input past what the command keeps in memory (64 MiB) goes to a
// temporary file, read as the file is, and removed.
TEST_F(Cli, ReadsALargePipeAsTheFile) {
    std::string text = "id,v,w\n";
    // The loop runs on size and not on a number of rows, so the text exceeds 66 MiB and with it
    // the 64 MiB kept in memory, whatever length the rows have.
    for (int row = 0; text.size() <= (std::size_t{66} << 20); ++row) {
        text += std::to_string(row) + "," + std::to_string(row % 1000) + ".25,label\n";
    }
    const std::string csv = file("large.csv", text);
    text.clear();
    const Result expected = run({"stats", csv, "--json"});
    const std::string temporaries = dir_.file("tmp");
    ASSERT_EQ(std::system(("mkdir " + shellQuoted(temporaries)).c_str()), 0);
    // The assignment stands directly before csvio, after the pipe, so TMPDIR is set for that
    // command alone. The folder is new and empty, so a file left behind in it would show.
    const Result piped =
        shell("(cat " + shellQuoted(csv) + " | TMPDIR=" + shellQuoted(temporaries) + " " +
              commandLine({"stats", "-", "--json"}) + ")");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, expected.out);
    EXPECT_TRUE(std::filesystem::is_empty(temporaries));
}

// A compressed stream is decompressed as a compressed file is.
TEST_F(Cli, ReadsACompressedPipeAsTheFile) {
#if defined(CSVIO_TEST_ZLIB)
    const std::string csv = file("mixed.csv", mixedRecords());
    const std::string gz = dir_.file("mixed.csv.gz");
    ASSERT_EQ(run({"convert", csv, gz}).status, 0);
    for (const char* command : {"stats", "check", "head", "sniff"}) {
        // The reference is the uncompressed file, read by name. Standard input has no file name
        // whose ending could tell that it is gzip.
        const Result expected = run({command, csv});
        const Result result =
            shell("(cat " + shellQuoted(gz) + " | " + commandLine({command, "-"}) + ")");
        EXPECT_EQ(result.status, expected.status) << command;
        EXPECT_EQ(result.out, replaced(expected.out, csv, "standard input")) << command;
    }
    // Cut short: an error naming the input, status 2, for every command that reads it all.
    for (const char* command : {"stats", "check", "sniff"}) {
        const Result cut =
            shell("(head -c 2000 " + shellQuoted(gz) + " | " + commandLine({command, "-"}) + ")");
        EXPECT_EQ(cut.status, 2) << command << cut.out;
        EXPECT_EQ(cut.err.rfind("csvio: standard input", 0), 0u) << command << cut.err;
    }
#else
    GTEST_SKIP() << "this build lacks zlib";
#endif
}

TEST_F(Cli, AnErrorOnStandardInputNamesIt) {
    // C++ turns the doubled backslashes into single ones, and the shell's printf makes line breaks
    // of them. The bytes are the unclosed cell from InputErrors, now without a path to report.
    const Result result =
        shell("(printf 'a,b\\n1,\"2\\n' | " +
              commandLine({"head", "-", "--delimiter", ",", "--quote", "\"", "--header"}) + ")");
    expectErrorLine(result,
                    "csvio: standard input:2:2: the quoted cell is not closed before the end of "
                    "the input");
}

// Output that cannot be written is an error of every command, one line, status 2.
TEST_F(Cli, StandardOutputThatCannotBeWritten) {
    // Each write to /dev/full fails as if the disk were full. The device is particular to some
    // systems, hence the test for it.
    if (std::system("test -c /dev/full") != 0) {
        GTEST_SKIP() << "no /dev/full";
    }
    const std::string csv = file("w.csv", "a,b\n1,x\n2,NA\n");
    const std::vector<std::vector<std::string>> commands = {{"sniff", csv},
                                                            {"check", csv},
                                                            {"stats", csv},
                                                            {"stats", csv, "--json"},
                                                            {"head", csv},
                                                            {"select", csv, "b"},
                                                            {"head", csv, "--format", "ndjson"},
                                                            {"--help"},
                                                            {"check", "--help"}};
    for (const auto& arguments : commands) {
        // These outputs are short enough to sit in a buffer until the command is about to end, so
        // an error may show up only when that buffer is written out. The status has to reflect
        // this last step as well.
        const Result result = shell(commandLine(arguments), "/dev/full");
        EXPECT_EQ(result.status, 2) << arguments[0];
        EXPECT_EQ(result.err, "csvio: standard output: cannot write: No space left on device\n")
            << arguments[0];
    }
    const Result convert = run({"convert", csv, "/dev/full"});
    EXPECT_EQ(convert.status, 2);
    // `convert` writes to a file that the user named, so the message gives that name and not
    // "standard output".
    EXPECT_EQ(convert.err, "csvio: /dev/full: cannot write: No space left on device\n");
}

TEST_F(Cli, ContradictoryDialectFlags) {
    // The file is valid, and in each case below the flags contradict each other or the library's
    // rules, so what is tested is the refusal and its wording.
    const std::string csv = file("d.csv", "a,b\n1,2\n");
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"stats", csv, "--delimiter", "\""},
         "csvio: the delimiter \" is the quote byte: give --quote none or another quote"},
        {{"sniff", csv, "--delimiter", ",", "--quote", ","},
         "csvio: the delimiter and the quote cannot be the same byte (,)"},
        {{"check", csv, "--missing", "NA", "--no-missing"},
         "csvio: --missing and --no-missing contradict each other"},
        {{"head", csv, "--names", "x,y", "--header"},
         "csvio: --names gives the header, so the file has no header line: not with --header"},
        {{"convert", csv, dir_.file("o.tsv"), "--format", "tsv", "--delimiter", ";"},
         "csvio: --format tsv writes tabs: not with --delimiter ;"},
    };
    for (const auto& [arguments, line] : cases) {
        const Result result = run(arguments);
        expectErrorLine(result, line);
        EXPECT_TRUE(result.out.empty()) << line;
    }
    // What the library refuses (std::invalid_argument) is one line too, said once.
    const Result refused = run({"stats", csv, "--delimiter", ",", "--comment", ","});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err.rfind("csvio: ", 0), 0u) << refused.err;
    // Guards against the program's name being put in front of a message that already carries it.
    EXPECT_EQ(refused.err.find("csvio: csvio:"), std::string::npos) << refused.err;
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
    // With quoting off, the quote's byte is a delimiter like any other.
    EXPECT_EQ(
        run({"head", file("q.csv", "a\"b\n1\"2\n"), "--delimiter", "\"", "--quote", "none"}).out,
        "a,b\n1,2\n");
}

TEST_F(Cli, NewFlagsAreChecked) {
    const std::string csv = file("f.csv", "a,b\n1,2\n");
    // Most of these are refused by looking at the value alone. The ones for zz and for the number
    // of names need the file's columns to decide. A missing column name, as in "=int64", gets the
    // same message as an unknown type.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"stats", csv, "--skip", "x"}, "csvio: --skip takes a whole number, not \"x\""},
        {{"stats", csv, "--decimal", ";"}, "csvio: --decimal takes . or , not \";\""},
        {{"stats", csv, "--encoding", "ebcdic"},
         "csvio: --encoding takes utf-8, latin-1 or windows-1252, not \"ebcdic\""},
        {{"head", csv, "--format", "xml"}, "csvio: --format takes csv, tsv or ndjson, not \"xml\""},
        {{"stats", csv, "--format", "csv"},
         "csvio: unknown option --format for stats (see csvio stats --help)"},
        {{"stats", csv, "--type", "a=float"},
         "csvio: --type takes COLUMN=TYPE, TYPE one of int64, double, bool, date, timestamp, "
         "text, not \"a=float\""},
        {{"stats", csv, "--type", "=int64"},
         "csvio: --type takes COLUMN=TYPE, TYPE one of int64, double, bool, date, timestamp, "
         "text, not \"=int64\""},
        {{"stats", csv, "--type", "zz=int64"},
         "csvio: --type zz: no column of that name in the header"},
        {{"stats", csv, "--names", "x,y,z"},
         "csvio: --names gives 3 names: the file has 2 columns"},
        {{"head", csv, "--names", "x"}, "csvio: --names gives 1 names: the file has 2 columns"},
    };
    for (const auto& [arguments, line] : cases) {
        const Result result = run(arguments);
        expectErrorLine(result, line);
        EXPECT_TRUE(result.out.empty()) << line;
    }
}

// Each flag given replaces what detection finds, and the rest is still found,
// after the lines that --skip skips.
TEST_F(Cli, NewFlagsTakeEffect) {
    // `out` is read in two ways: for `stats` and `sniff` it is a fragment that has to occur
    // somewhere, and for the other commands it is the complete output.
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> arguments;  // the file's path goes after the command
        std::string out;
    };
    // Builds the beginning of a column's JSON object and stops after the missing count without a
    // closing brace, so a case can append further fields such as min and max in the order `stats`
    // prints them.
    const auto facts = [](const char* name, const char* type, int count, int missing) {
        return std::string("{\"name\": \"") + name + "\", \"type\": \"" + type +
               "\", \"count\": " + std::to_string(count) +
               ", \"missing\": " + std::to_string(missing);
    };
    // Some cases come in pairs. "NA" is a missing marker by default, but with --missing - it is
    // ordinary text and makes its column text. A column called 2024 is found by its name and not
    // taken for a position. A third cell that first appears in row 2 creates a column named 3, in
    // which row 1 counts as missing.
    const Case cases[] = {
        {"--skip",
         "Report: sales 2024\nid,v\n1,2\n3,4\n",
         {"stats", "--json", "--skip", "1"},
         facts("id", "int64", 2, 0)},
        {"--skip on head",
         "Report: sales 2024\nid;v\n1;2\n",
         {"head", "--skip", "1"},
         "id,v\n1,2\n"},
        {"--decimal",
         "a;b\n1,5;2\n2,5;3\n",
         {"stats", "--json", "--decimal", ","},
         facts("a", "double", 2, 0) + ", \"min\": 1.5, \"max\": 2.5"},
        {"--missing",
         "a,b\n1,x\n-,y\n3,z\n",
         {"stats", "--json", "--missing", "-"},
         facts("a", "int64", 2, 1)},
        {"--missing replaces the default list",
         "a,b\n1,x\nNA,y\n",
         {"stats", "--json", "--missing", "-"},
         facts("a", "text", 2, 0)},
        {"--no-missing",
         "a,b\n1,x\nNA,y\n",
         {"stats", "--json", "--no-missing"},
         facts("a", "text", 2, 0)},
        {"--no-missing: an empty cell is a value",
         "a,b\n1,\n2,y\n",
         {"stats", "--json", "--no-missing"},
         facts("b", "text", 2, 0)},
        {"--type by position",
         "a,b\n1,x\n2,y\n",
         {"stats", "--json", "--type", "0=double"},
         facts("a", "double", 2, 0)},
        {"--type by a name made of digits",
         "name,2024\nx,1\ny,2\n",
         {"stats", "--json", "--header", "--type", "2024=double"},
         facts("2024", "double", 2, 0)},
        {"--names",
         "1,2\n3,4\n",
         {"stats", "--json", "--names", "p,q"},
         facts("p", "int64", 2, 0) + ", \"min\": 1, \"max\": 3"},
        {"--names on head", "1,2\n3,4\n", {"head", "--names", "p,q"}, "p,q\n1,2\n3,4\n"},
        {"--names on select", "1,2\n3,4\n", {"select", "q", "--names", "p,q"}, "q\n2\n4\n"},
        {"--names on ndjson",
         "1,2\n3,4\n",
         {"head", "-n", "1", "--names", "p,q", "--format", "ndjson"},
         "{\"p\":1,\"q\":2}\n"},
        {"--format tsv",
         "a,b\n1,\"x y\"\n2,\"t\tu\"\n",
         {"head", "--format", "tsv"},
         "a\tb\n1\tx y\n2\t\"t\tu\"\n"},
        {"--grow-columns",
         "1,2\n3,4,5\n",
         {"stats", "--json", "--no-header", "--delimiter", ",", "--grow-columns"},
         facts("3", "int64", 1, 1)},
        {"detection's growColumns, no flag given",
         "1,2\n3,4,5\n6,7,8\n",
         {"stats", "--json"},
         facts("3", "int64", 2, 1)},
        {"sniff: a sample that is not UTF-8",
         "a,b\n1,caf\xe9\n",
         {"sniff"},
         "encoding    latin-1 (the bytes are not UTF-8, from line 2)\n"},
        {"--grow-columns is taken",
         "a,b\n1,2\n",
         {"stats", "--json", "--grow-columns"},
         facts("a", "int64", 1, 0)},
        {"sniff: preamble, decimal, encoding",
         "title\na;b\n1,5;2\n",
         {"sniff", "--skip", "1", "--decimal", ",", "--encoding", "latin-1", "--delimiter", ";"},
         "preamble    1 line skipped\ndecimal     ,\nencoding    latin-1\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        // The path goes directly after the command, and the flags follow it. The cases share one
        // file name, since each is finished before the next one starts.
        arguments.insert(arguments.begin() + 1, file("flags.csv", c.text));
        const Result result = run(arguments);
        EXPECT_EQ(result.status, 0) << c.what << ": " << result.err;
        if (arguments[0] == "stats" || arguments[0] == "sniff") {
            EXPECT_NE(result.out.find(c.out), std::string::npos) << c.what << "\n" << result.out;
        } else {
            EXPECT_EQ(result.out, c.out) << c.what;
        }
    }
}

// head, select and convert copy Latin-1 and Windows-1252 cells as UTF-8, once;
// under --encoding utf-8 the bytes stay as they are.
TEST_F(Cli, CopiesTextOfAnEncodingAsUtf8) {
    // The byte e9 is é in both encodings, but 80, 93 and 94 tell them apart: control characters in
    // Latin-1, the euro sign and curly quotes in Windows-1252. A file with é alone could not show
    // which table was used.
    const std::string csv = file("latin.csv", "name,v\ncaf\xe9,1\n\x80 \x93q\x94,2\n");
    struct Case {
        std::vector<std::string> arguments;  // the path goes after the command
        std::string out;
    };
    // In UTF-8 the byte 80 becomes c2 80 when read as Latin-1 (U+0080) and e2 82 ac when read as
    // Windows-1252 (U+20AC). Converting twice would turn the c3 a9 of é into four bytes, which
    // these exact strings would catch.
    const Case cases[] = {
        {{"head", "--encoding", "latin-1"},
         "name,v\ncaf\xc3\xa9,1\n\xc2\x80 \xc2\x93q\xc2\x94,2\n"},
        {{"head", "--encoding", "windows-1252"},
         "name,v\ncaf\xc3\xa9,1\n\xe2\x82\xac \xe2\x80\x9cq\xe2\x80\x9d,2\n"},
        {{"select", "name", "--encoding", "windows-1252"},
         "name\ncaf\xc3\xa9\n\xe2\x82\xac \xe2\x80\x9cq\xe2\x80\x9d\n"},
        {{"head", "--encoding", "utf-8"}, "name,v\ncaf\xe9,1\n\x80 \x93q\x94,2\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.begin() + 1, csv);
        const Result result = run(arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, c.out) << arguments[0] << " " << arguments.back();
    }
    const std::string out = dir_.file("utf8.csv");
    ASSERT_EQ(run({"convert", csv, out, "--encoding", "latin-1"}).status, 0);
    EXPECT_EQ(readFile(out), "name,v\ncaf\xc3\xa9,1\n\xc2\x80 \xc2\x93q\xc2\x94,2\n");
}

// NDJSON: typed values, shortest exact numbers, ISO dates and timestamps,
// escaped texts, null for missing cells and for what JSON cannot hold (the
// encoding given: detection would take the file for Latin-1).
TEST_F(Cli, Ndjson) {
    // Each record carries some edge cases: a fraction of a second and quotes in the first, a time
    // without a zone and a line break in the second, negative zero and an offset in the third,
    // infinity, dates before 1970 and a stray byte in the fourth.
    const std::string csv = file("n.csv",
                                 "id,x,ok,day,at,label\n"
                                 "1,0.1,true,2024-01-02,2024-01-02T03:04:05.5Z,\"say \"\"hi\"\"\"\n"
                                 "2,1e300,False,2024-12-31,2024-01-02 00:00,\"two\nlines\"\n"
                                 "3,-0,TRUE,NA,2024-01-02T00:00:00+01:00,\xc3\xa9\n"
                                 "4,inf,NA,1969-12-31,1969-12-31T23:59:59.999999999Z,\xe9\n");
    // Timestamps are printed in UTC: midnight at +01:00 becomes 23:00 of the day before, and a
    // time without a zone is taken as UTC. Fractions keep only the digits they need, from .5 to
    // nine places. Numbers may change their spelling, as 1e300 does, but not their value.
    const std::string lines[] = {
        "{\"id\":1,\"x\":0.1,\"ok\":true,\"day\":\"2024-01-02\",\"at\":\"2024-01-02T03:04:05.5Z\","
        "\"label\":\"say \\\"hi\\\"\"}\n",
        "{\"id\":2,\"x\":1e+300,\"ok\":false,\"day\":\"2024-12-31\",\"at\":\"2024-01-02T00:00:"
        "00Z\","
        "\"label\":\"two\\nlines\"}\n",
        "{\"id\":3,\"x\":-0,\"ok\":true,\"day\":null,\"at\":\"2024-01-01T23:00:00Z\","
        "\"label\":\"\xc3\xa9\"}\n",
        "{\"id\":4,\"x\":null,\"ok\":null,\"day\":\"1969-12-31\","
        "\"at\":\"1969-12-31T23:59:59.999999999Z\",\"label\":\"\\ufffd\"}\n"};
    const std::string all = lines[0] + lines[1] + lines[2] + lines[3];
    // Both losses come from the fourth record: its "inf" becomes null and its lone byte e9 becomes
    // U+FFFD. The cells that are "NA" are null as well but are not counted, since nothing was lost
    // there. The notes go to standard error, so the output remains pure NDJSON.
    const std::string losses =
        "csvio: 1 NaN or infinite values written as null\n"
        "csvio: 1 text cells held bytes that are not UTF-8, written as U+FFFD (see --encoding)\n";
    const Result head = run({"head", csv, "--format", "ndjson", "--encoding", "utf-8"});
    EXPECT_EQ(head.status, 0);
    EXPECT_EQ(head.out, all);
    EXPECT_EQ(head.err, losses);
    // Only standard output is compared here: the first record on its own.
    EXPECT_EQ(run({"head", csv, "-n", "1", "--format", "ndjson", "--encoding", "utf-8"}).out,
              lines[0]);
    // The members of each object follow the order of the arguments, so label comes before id,
    // although the file has them the other way round.
    EXPECT_EQ(run({"select", csv, "label", "1", "--format", "ndjson", "--encoding", "utf-8"}).out,
              "{\"label\":\"say \\\"hi\\\"\",\"id\":1}\n{\"label\":\"two\\nlines\",\"id\":2}\n"
              "{\"label\":\"\xc3\xa9\",\"id\":3}\n{\"label\":\"\\ufffd\",\"id\":4}\n");
    const std::string out = dir_.file("out.ndjson");
    const Result convert = run({"convert", csv, out, "--format", "ndjson", "--encoding", "utf-8"});
    EXPECT_EQ(convert.status, 0);
    EXPECT_EQ(convert.err, losses);
    EXPECT_EQ(readFile(out), all);
}

}  // namespace
