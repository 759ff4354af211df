/*
 * Turns argv into an Arguments value, supplies the help texts, and merges the dialect flags with
 * what detection finds. parseArguments walks the words once: FlagReader handles flags and may
 * consume the word after one, the first other word becomes the command, and the rest become
 * operands. Mistakes are thrown as UsageError. The number of operands is not checked during
 * parsing, so a caller has to use expectOperands for that. readerOptions comes last and lets a
 * given flag win over the detected value.
 */
#include "Arguments.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>

#include "csvio/DetectDialect.h"
#include "csvio/ReadError.h"

namespace csvio::cli {

namespace {

// The names are compared as literals again in FlagReader::read, commandHelp and expectOperands, so
// a new or renamed command has to be carried through there too.
const char* const commands[] = {"sniff", "check", "stats", "head", "select", "convert"};

bool isCommand(const std::string& name) {
    return std::any_of(std::begin(commands), std::end(commands),
                       [&name](const char* command) { return name == command; });
}

/// A byte given on the command line: itself, or tab, space, none, \t.
char byteOf(const std::string& flag, const std::string& value, bool noneAllowed) {
    // The words are longer than one byte, so they cannot clash with a byte given as itself. The
    // second spelling is a backslash and a t, as a shell passes it unexpanded.
    if (value == "tab" || value == "\\t") {
        return '\t';
    }
    if (value == "space") {
        return ' ';
    }
    // A zero byte stands for "no such character". Where none is not allowed, the word falls
    // through to the length test and is refused.
    if (value == "none" && noneAllowed) {
        return '\0';
    }
    // Line breaks are refused because they end records. Length is counted in bytes, so a character
    // that takes two bytes in UTF-8 is refused as well.
    if (value.size() == 1 && value[0] != '\n' && value[0] != '\r') {
        return value[0];
    }
    throw UsageError(flag + " takes one byte, tab or space" + (noneAllowed ? " or none" : "") +
                     ", not \"" + value + "\"");
}

std::size_t countOf(const std::string& flag, const std::string& value) {
    std::size_t count = 0;
    const char* end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(value.data(), end, count);
    // from_chars stops at the first byte it cannot use, so "12x" yields 12 with `stop` short of
    // the end and is refused here. A sign or a leading space fails outright, and a number too
    // large for size_t sets the error.
    if (value.empty() || error != std::errc() || stop != end) {
        throw UsageError(flag + " takes a whole number, not \"" + value + "\"");
    }
    return count;
}

Quoting quotingOf(const std::string& value) {
    if (value == "minimal") {
        return Quoting::Minimal;
    }
    if (value == "all") {
        return Quoting::All;
    }
    if (value == "none") {
        return Quoting::None;
    }
    throw UsageError("--quoting takes minimal, all or none, not \"" + value + "\"");
}

/// Reads the flag at argv[at] (and its value); false when it is not one.
class FlagReader {
public:
    FlagReader(int argc, char** argv, Arguments& arguments)
        : argc_(argc), argv_(argv), arguments_(arguments) {}

    // Handles the flag at `at` and stores the outcome in the Arguments. When the value is a word
    // of its own, `at` is left on that word, so the caller's loop steps past both. An unknown flag
    // or a missing value throws.
    void read(int& at) {
        std::string flag = argv_[at];
        std::string value;
        bool inlineValue = false;
        const std::size_t equals = flag.find('=');
        // Splits at the first equals sign, so "--delimiter==" gives the value "=". Short flags are
        // not split: "-n=5" stays whole and ends up as an unknown option.
        if (flag.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = flag.substr(equals + 1);
            flag.resize(equals);
            inlineValue = true;
        }
        // Called only in the branches whose flag takes a value, so the others never swallow the
        // next word. That word is taken as it stands, even with a leading dash: "-n -5" reaches
        // countOf, which refuses it.
        const auto takeValue = [&]() -> const std::string& {
            if (!inlineValue) {
                if (at + 1 >= argc_) {
                    throw UsageError(flag + " needs a value");
                }
                value = argv_[++at];
            }
            return value;
        };
        // Depends on the command read so far. Flags that belong to one command are therefore
        // recognized only after its name.
        const bool convert = arguments_.command == "convert";
        if (flag == "-h" || flag == "--help") {
            arguments_.help = true;
        } else if (flag == "--in-delimiter" || (flag == "--delimiter" && !convert)) {
            arguments_.delimiter = byteOf(flag, takeValue(), false);
        } else if (flag == "--delimiter") {
            // Reached only under convert, where the plain --delimiter means the output; the
            // input's has its own flag in the branch above.
            arguments_.outputDelimiter = byteOf(flag, takeValue(), false);
        } else if (flag == "--quote" || flag == "--in-quote") {
            arguments_.quote = byteOf(flag, takeValue(), true);
        } else if (flag == "--comment" || flag == "--in-comment") {
            arguments_.comment = byteOf(flag, takeValue(), true);
        } else if (flag == "--header") {
            arguments_.header = true;
        } else if (flag == "--no-header") {
            // Stored as a given false, which differs from an empty optional: the latter leaves the
            // header to detection. Of --header and --no-header, the later one wins.
            arguments_.header = false;
        } else if (flag == "--threads") {
            arguments_.threads = static_cast<unsigned>(countOf(flag, takeValue()));
        } else if (flag == "--quiet" || flag == "-q") {
            arguments_.progress = ProgressMode::Never;
        } else if (flag == "--progress") {
            // Quiet wins in either order: --quiet sets Never unconditionally, and --progress does
            // not override it.
            if (arguments_.progress != ProgressMode::Never) {
                arguments_.progress = ProgressMode::Always;
            }
        } else if (flag == "--json" && arguments_.command == "stats") {
            arguments_.json = true;
        } else if (flag == "-n" && arguments_.command == "head") {
            arguments_.rows = countOf(flag, takeValue());
        } else if (flag == "--quoting" && convert) {
            arguments_.quoting = quotingOf(takeValue());
        } else {
            // With a command this reads "unknown option --json for head (see csvio head --help)";
            // without one, both the "for" part and the extra space disappear.
            const std::string where =
                arguments_.command.empty() ? "" : " for " + arguments_.command;
            throw UsageError("unknown option " + flag + where + " (see csvio " +
                             arguments_.command + (arguments_.command.empty() ? "" : " ") +
                             "--help)");
        }
    }

private:
    int argc_;
    char** argv_;
    // Held by reference, so the caller's object must outlive the reader. The command stored there
    // by parseArguments is visible to the next read.
    Arguments& arguments_;
};

// A lone "-" counts as an ordinary word. For an empty string the first test already fails, so the
// byte after its terminator is not read.
bool isFlag(const char* text) { return text[0] == '-' && text[1] != '\0'; }

// Also the fallback of commandHelp, which helpText recognizes by its content. The defaults quoted
// here, such as 10 records for head, repeat the initial values in Arguments and have to change
// with them.
const char* const programHelp = R"(csvio: look at, check and convert delimited text files

usage: csvio COMMAND FILE... [options]

commands:
  sniff FILE              the dialect found, the runner-up and why it lost, rows and columns
  check FILE              cells that are not numbers in columns of numbers, ragged records
  stats FILE [--json]     per column: name, type, count, missing, min, max, mean, std
  head FILE [-n N]        the header and the first N records (10) as CSV
  select FILE COLUMNS...  those columns, by name or position from 1, as CSV
  convert IN OUT          IN written again as OUT, losslessly and atomically

The dialect (delimiter, quote, comment, header) is detected unless given:
  --delimiter C      the input's delimiter: a byte, tab or space (convert: --in-delimiter)
  --quote C          the quote: a byte or none
  --comment C        lines starting with this byte are skipped: a byte or none
  --header           the first record holds the column names
  --no-header        it does not
  --threads N        threads that parse; 0, the default, takes every core
  --progress         show the progress bar whatever the terminal and the time
  --quiet, -q        no progress bar
  --help, -h         this help; csvio COMMAND --help for a command's

The progress bar shows on standard error when it is a terminal and the work looks
longer than about two seconds.

exit status: 0 clean, 1 findings (check), 2 usage or input/output errors
)";

// Returns string literals, which live as long as the program, so nobody frees them. An empty or
// unknown name falls through to the general help.
const char* commandHelp(const std::string& command) {
    if (command == "sniff") {
        return R"(usage: csvio sniff FILE [options]

Prints the dialect detected in FILE (delimiter, quote, comment, header), the
runner-up and why it lost, whether the two tied, and the file's rows (records
after the header) and columns. Flags given (--delimiter, --quote, --comment,
--header, --no-header) replace what is detected.
)";
    }
    if (command == "check") {
        return R"(usage: csvio check FILE [options]

Prints every cell that is not a number in a column that holds numbers, as
  FILE:LINE:COLUMN (NAME): reason: "text"
(COLUMN counted from 1, NAME when there is a header), the first 20 and then a
count; the columns without any number once, as text columns; records whose
cell count differs from the first record's; a quoted cell left open.
Exit status 0 when clean, 1 when not, 2 on usage or input/output errors.
)";
    }
    if (command == "stats") {
        return R"(usage: csvio stats FILE [--json] [options]

Per column: name, type (int64, double, date, bool, text, empty), count (cells
holding a value), missing (empty cells, and cells that are not numbers in a
column of numbers), min, max, mean and standard deviation (sample, n - 1),
computed stably. As an aligned table, or with --json as a JSON array of
objects with the keys name, type, count, missing, min, max, mean, std (null
where a statistic does not apply).
)";
    }
    if (command == "head") {
        return R"(usage: csvio head FILE [-n N] [options]

Prints the header and the first N records (10 by default) as CSV: comma,
quotes where a cell needs them, numbers as written in the file.
)";
    }
    if (command == "select") {
        return R"(usage: csvio select FILE COLUMN... [options]

Prints the header and every record with only the given columns, in the order
given, as CSV (comma, quotes where needed, numbers as written). A column is a
name from the header or a position counted from 1.
)";
    }
    if (command == "convert") {
        return R"(usage: csvio convert IN OUT [--delimiter C] [--quoting minimal|all|none] [options]

Writes every record of IN to OUT, cell texts unchanged, so that OUT reads
back to the same table. OUT is replaced atomically: on any failure it keeps
its old bytes. --delimiter and --quoting are OUT's (comma and minimal by
default); the input's dialect is detected, or given with --in-delimiter,
--quote, --comment. With --quoting none, a cell that needs quotes (it holds
the delimiter, a quote or a line break) is an error, not a silent loss.
)";
    }
    return programHelp;
}

}  // namespace

// For "csvio head data.csv -n 5", the command becomes head, data.csv an operand, and the reader
// consumes both "-n" and "5", leaving rows at 5. Flags and operands may be mixed in any order
// after the command.
Arguments parseArguments(int argc, char** argv) {
    Arguments arguments;
    FlagReader flags(argc, argv, arguments);
    for (int at = 1; at < argc; ++at) {
        // Must come before the flag test, which would take "--" for an unknown option. Whatever
        // follows is an operand, even with a leading dash; none of it is taken as a command.
        if (std::strcmp(argv[at], "--") == 0) {
            for (++at; at < argc; ++at) {
                arguments.operands.emplace_back(argv[at]);
            }
            break;
        }
        if (isFlag(argv[at])) {
            flags.read(at);
        } else if (arguments.command.empty()) {
            arguments.command = argv[at];
            // Checked at once, so the flags that follow are judged against a command that exists.
            if (!isCommand(arguments.command)) {
                throw UsageError("unknown command \"" + arguments.command +
                                 "\" (see csvio --help)");
            }
        } else {
            arguments.operands.emplace_back(argv[at]);
        }
    }
    return arguments;
}

std::string helpText(const std::string& command) {
    std::string text = commandHelp(command);
    // The general help already lists the shared options, so the closing paragraph is added only to
    // the help of a known command.
    if (command.empty() || text == programHelp) {
        return text;
    }
    return text + R"(
The input's dialect is detected unless given: --delimiter C (convert:
--in-delimiter C), --quote C|none, --comment C|none, --header, --no-header.
Also: --threads N (0: every core), --progress, --quiet, --help.
)";
}

void expectOperands(const Arguments& arguments, std::size_t least, std::size_t most) {
    const std::size_t given = arguments.operands.size();
    // Both bounds are inclusive. The message names what the command takes instead of the numbers,
    // so its wording must agree with the bounds callers pass.
    if (given < least || given > most) {
        throw UsageError("csvio " + arguments.command + " takes " +
                         (arguments.command == "select"    ? std::string("a file and columns")
                          : arguments.command == "convert" ? std::string("IN and OUT")
                                                           : std::string("one file")) +
                         " (see csvio " + arguments.command + " --help)");
    }
}

// The header flag is not among the hints; it takes effect later, in readerOptions. Empty optionals
// are copied as empty and leave that part to detection.
DialectHints hints(const Arguments& arguments) {
    DialectHints given;
    given.delimiter = arguments.delimiter;
    given.quote = arguments.quote;
    given.comment = arguments.comment;
    return given;
}

ReadOptions readerOptions(const Arguments& arguments, const DetectedDialect& found) {
    // Starts from the detected options, so whatever has no flag here keeps its detected value. A
    // quote or comment of none is a given zero byte, not an empty optional, and therefore
    // overrides what was found.
    ReadOptions options = found.options;
    options.delimiter = arguments.delimiter.value_or(options.delimiter);
    options.quote = arguments.quote.value_or(options.quote);
    options.comment = arguments.comment.value_or(options.comment);
    options.header = arguments.header.value_or(options.header);
    options.threads = arguments.threads;
    return options;
}

ReadOptions readerOptions(const Arguments& arguments, const std::string& path) {
    // Tests whether each flag was given, not its value: --no-header and a quote of none count as
    // given.
    const bool allGiven =
        arguments.delimiter && arguments.quote && arguments.comment && arguments.header;
    // Only the chosen arm runs, so detection is skipped when all four flags are there. The default
    // DetectedDialect then supplies just the options that no flag replaces.
    return readerOptions(arguments,
                         allGiven ? DetectedDialect{} : detectDialect(path, hints(arguments)));
}

}  // namespace csvio::cli
