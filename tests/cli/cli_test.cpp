// The csvio command, run as a program: outputs, exit statuses, help, bad
// flags and files, the lossless conversion, and the progress bar under a
// pseudo-terminal and through a pipe.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "csvio/TableReader.h"
#include "test_support.h"

namespace {

using csvio_test::readFile;
using csvio_test::TempDir;
using csvio_test::writeFile;

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

class Cli : public ::testing::Test {
protected:
    /// Runs csvio with `arguments` (each quoted for the shell), standard
    /// output and error into files.
    Result run(const std::vector<std::string>& arguments) {
        std::string command = shellQuoted(CSVIO_CLI_PATH);
        for (const std::string& argument : arguments) {
            command += " " + shellQuoted(argument);
        }
        return shell(command);
    }

    Result shell(const std::string& command) {
        const std::string out = dir_.file("stdout");
        const std::string err = dir_.file("stderr");
        const int raw = std::system(
            (command + " >" + shellQuoted(out) + " 2>" + shellQuoted(err) + " </dev/null").c_str());
        Result result;
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        result.out = readFile(out);
        result.err = readFile(err);
        return result;
    }

    std::string file(const std::string& name, const std::string& bytes) {
        const std::string path = dir_.file(name);
        writeFile(path, bytes);
        return path;
    }

    static std::string example(const std::string& name) {
        return std::string(CSVIO_SOURCE_DIR) + "/examples/" + name;
    }

    TempDir dir_;
};

// One line on standard error, nothing on standard output, status 2.
void expectErrorLine(const Result& result, const std::string& line) {
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, line + "\n");
}

TEST_F(Cli, HelpOnEveryCommand) {
    const Result program = run({"--help"});
    EXPECT_EQ(program.status, 0);
    for (const char* command : {"sniff", "check", "stats", "head", "select", "convert"}) {
        EXPECT_NE(program.out.find(std::string("  ") + command + " "), std::string::npos)
            << command;
        const Result help = run({command, "--help"});
        EXPECT_EQ(help.status, 0) << command;
        EXPECT_EQ(help.out.rfind(std::string("usage: csvio ") + command, 0), 0u) << help.out;
        EXPECT_NE(help.out.find("--threads"), std::string::npos) << command;
        EXPECT_TRUE(help.err.empty());
    }
    const Result none = run({});
    EXPECT_EQ(none.status, 2);
    EXPECT_TRUE(none.out.empty());
    EXPECT_EQ(none.err.rfind("csvio: look at", 0), 0u);
}

TEST_F(Cli, UsageErrors) {
    const std::string csv = file("a.csv", "x,y\n1,2\n");
    struct Case {
        std::vector<std::string> arguments;
        std::string line;
    };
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
    ASSERT_EQ(run({"convert", plain, gz}).status, 0);
    ASSERT_EQ(run({"convert", gz, zst}).status, 0);
    EXPECT_EQ(readFile(gz).substr(0, 2), "\x1f\x8b");
    EXPECT_EQ(readFile(zst).substr(0, 4), "\x28\xb5\x2f\xfd");
    const auto named = [](std::string text, const std::string& path) {
        for (std::size_t at = text.find(path); at != std::string::npos; at = text.find(path, at)) {
            text.replace(at, path.size(), "FILE");
        }
        return text;
    };
    for (const char* command : {"sniff", "check", "stats", "head"}) {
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
    for (const char* line :
         {"delimiter   ,\n", "quote       \"\n", "comment     none\n", "header      yes\n",
          "rows        12\n", "columns     6\n", "tie         no\n"}) {
        EXPECT_NE(weather.out.find(line), std::string::npos) << line << weather.out;
    }
    const Result tie = run({"sniff", file("tie.csv", "a;b,c\nd;e,f\n")});
    EXPECT_NE(tie.out.find("runner-up   tie: ';' scores the same as ','"), std::string::npos)
        << tie.out;
    EXPECT_NE(tie.out.find("tie         yes"), std::string::npos);
    const Result given = run({"sniff", file("semi.txt", "x;y\n1;2\n"), "--no-header"});
    EXPECT_NE(given.out.find("delimiter   ;\n"), std::string::npos);
    EXPECT_NE(given.out.find("header      no\n"), std::string::npos);
    EXPECT_NE(given.out.find("rows        2\n"), std::string::npos);
}

TEST_F(Cli, StatsTable) {
    const Result result = run({"stats", example("weather.csv")});
    EXPECT_EQ(result.status, 0);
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

double jsonNumber(const std::string& json, const std::string& key) {
    const std::size_t at = json.find("\"" + key + "\": ");
    return at == std::string::npos ? NAN : std::strtod(json.c_str() + at + key.size() + 4, nullptr);
}

// Values far from zero with a small spread: a sum of squares would lose them all.
TEST_F(Cli, StatsAreStable) {
    std::string text = "v\n";
    const double offsets[] = {4, 7, 13, 16};
    for (int repeat = 0; repeat < 1000; ++repeat) {
        for (const double offset : offsets) {
            text += std::to_string(static_cast<long long>(1e9) + static_cast<long long>(offset)) +
                    ".5\n";
        }
    }
    const Result result = run({"stats", file("big.csv", text), "--json"});
    const double mean = jsonNumber(result.out, "mean");
    const double deviation = jsonNumber(result.out, "std");
    EXPECT_EQ(mean, 1e9 + 10.5) << result.out;
    // The offsets' squared deviations sum to 90, a thousand times over.
    EXPECT_NEAR(deviation, std::sqrt(90.0 * 1000 / 3999), 1e-9) << result.out;
}

TEST_F(Cli, StatsSameOnAnyThreadCount) {
    std::string text = "a,b\n";
    for (int row = 0; row < 20000; ++row) {
        text += std::to_string(row % 97) + "," +
                (row % 13 == 0 ? "n/a" : std::to_string(row * 0.25)) + "\n";
    }
    const std::string csv = file("t.csv", text);
    const Result one = run({"stats", csv, "--threads", "1", "--json"});
    const Result four = run({"stats", csv, "--threads", "4", "--json"});
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.out, four.out);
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
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, csv + ":6:1 (id): not an int64: \"x\\\"y\"\n" + csv +
                              ":7:2 (price): out of the range of doubles: \"1e999\"\n" + csv +
                              ": text columns: 3 (label)\n" + csv + ": 2 findings\n");
}

TEST_F(Cli, CheckClean) {
    const std::string csv = file("ok.tsv", "a\tb\n1\tx\n2\ty\n");
    const Result result = run({"check", csv});
    EXPECT_EQ(result.status, 0);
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
    const std::string csv = file("h.csv",
                                 "name;note;v\n"
                                 "a;\"x, y\";1.50\n"
                                 "b;\"two\nlines\";0x10\n"
                                 "c;\"say \"\"hi\"\"\";1e3\n");
    const Result head = run({"head", csv, "-n", "2"});
    EXPECT_EQ(head.status, 0);
    EXPECT_EQ(head.out, "name,note,v\na,\"x, y\",1.50\nb,\"two\nlines\",0x10\n");
    const Result select = run({"select", csv, "v", "1"});
    EXPECT_EQ(select.status, 0);
    EXPECT_EQ(select.out, "v,name\n1.50,a\n0x10,b\n1e3,c\n");
    EXPECT_EQ(run({"head", csv, "-n", "0"}).out, "name,note,v\n");
    const std::string bare = file("bare.csv", "1,2,3\n4,5,6\n");
    EXPECT_EQ(run({"select", bare, "3", "1"}).out, "3,1\n6,4\n");
    EXPECT_EQ(run({"head", bare, "-n", "1"}).out, "1,2,3\n");
}

std::vector<std::vector<std::string>> recordsOf(const std::string& path, char delimiter) {
    csvio::ReadOptions options;
    options.delimiter = delimiter;
    options.comment = '\0';
    std::vector<std::vector<std::string>> records;
    csvio::forEachRecord(path, options, [&records](std::int64_t, const auto& cells) {
        records.emplace_back(cells.begin(), cells.end());
        return true;
    });
    return records;
}

TEST_F(Cli, ConvertIsLossless) {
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
    const Target targets[] = {{",", "minimal", ','}, {"tab", "all", '\t'}, {"|", "minimal", '|'}};
    csvio::ReadOptions source;
    source.delimiter = ';';
    source.comment = '\0';
    for (const Target& target : targets) {
        const std::string out = dir_.file("out-" + target.quoting + ".csv");
        const Result result =
            run({"convert", in, out, "--delimiter", target.delimiter, "--quoting", target.quoting});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(recordsOf(out, target.readBack), recordsOf(in, ';')) << target.delimiter;
    }
}

TEST_F(Cli, ConvertWithoutQuotesRefusesCellsThatNeedThem) {
    const std::string in = file("in.csv", "a;b\n1;x\n2;\"y,z\"\n");
    const std::string out = file("out.csv", "old bytes\n");
    const Result result = run({"convert", in, out, "--quoting", "none"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err.rfind("csvio: " + in + ":3:2: this cell needs quotes", 0), 0u)
        << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
    EXPECT_EQ(readFile(out), "old bytes\n");  // atomic: the target keeps its bytes
    const Result plain = run({"convert", file("ok.csv", "a;b\n1;2\n"), out, "--quoting", "none"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(readFile(out), "a,b\n1,2\n");
}

// A cell that begins with the bytes of a byte-order mark at the start of the
// output would be skipped by the readers: it is quoted, or refused unquoted.
TEST_F(Cli, ByteOrderMarkAtTheStart) {
    const std::string bom = "\xEF\xBB\xBF";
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
    EXPECT_NE(result.err.find(": cannot write: No such file or directory\n"), std::string::npos)
        << result.err;
}

// The bar's fields, as the command draws them.
const std::regex progressBar(
    R"(\[\d\d:\d\d\] \[[=> ]{11}\] \d+% \d+\.\d/\d+\.\d [kMG]B \d+ MB/s ETA \d\d:\d\d)");

bool haveScript() { return std::system("script --version >/dev/null 2>&1") == 0; }

class CliTerminal : public Cli {
protected:
    /// Runs csvio with standard output and error on a pseudo-terminal.
    Result onTerminal(const std::string& arguments) {
        return shell("script -qec " + shellQuoted(shellQuoted(CSVIO_CLI_PATH) + " " + arguments) +
                     " /dev/null");
    }
};

TEST_F(CliTerminal, ProgressForcedOnATerminal) {
    if (!haveScript()) {
        GTEST_SKIP() << "script (util-linux) is not installed";
    }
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
    EXPECT_FALSE(
        std::regex_search(onTerminal("stats --progress --quiet " + path).out, progressBar));
}

TEST_F(Cli, ProgressThroughAPipe) {
    const std::string path = example("weather.csv");
    EXPECT_TRUE(run({"stats", path}).err.empty());
    EXPECT_TRUE(run({"check", path, "--progress", "--quiet"}).err.empty());
    const Result forced = run({"stats", path, "--progress"});
    EXPECT_TRUE(std::regex_search(forced.err, progressBar)) << forced.err;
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

}  // namespace
