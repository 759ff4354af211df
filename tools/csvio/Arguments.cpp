/*
 * Turns the command line into an Arguments value, and that value into the options the reader runs
 * with. parseArguments walks argv once: words with a leading dash go to FlagReader, which converts
 * their values through the small functions above it, the first other word is the command, and the
 * rest are operands. FlagReader looks at the command found so far, so flags whose meaning depends
 * on the command have to come after it. Pairs of flags are checked against each other only once
 * the walk is over. Input that does not fit is thrown as UsageError. Later, hints passes the given
 * dialect flags to detection, and readerOptions lays all given flags over what detection found.
 */
#include "Arguments.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>

#include "Input.h"
#include "csvio/DetectDialect.h"
#include "csvio/ReadError.h"

namespace csvio::cli {

namespace {

// parseArguments rejects a command that is not in this list. commandHelp tests the names on its
// own, so a new command needs an entry in both places; with one only here, its help would be the
// program's.
const char* const commands[] = {"sniff", "check", "stats", "head", "select", "convert"};

// `name` is a std::string, so == compares the characters and not the pointers.
bool isCommand(const std::string& name) {
    return std::any_of(std::begin(commands), std::end(commands),
                       [&name](const char* command) { return name == command; });
}

/// A byte given on the command line: itself, or tab, space, none, \t.
char byteOf(const std::string& flag, const std::string& value, bool noneAllowed) {
    // The second form is the two characters backslash and t, as a shell passes on '\t' in quotes.
    // A real tab byte is accepted too, by the one-byte case below.
    if (value == "tab" || value == "\\t") {
        return '\t';
    }
    if (value == "space") {
        return ' ';
    }
    // '\0' stands for "no such byte", and checkAgreement relies on it. Where none is not allowed,
    // as for delimiters, the word goes on to the length test, fails it with its four bytes and is
    // refused.
    if (value == "none" && noneAllowed) {
        return '\0';
    }
    // The length is in bytes, not characters: "é" in UTF-8 is two bytes and is refused, as is an
    // empty value. Line breaks are refused because they already separate records.
    if (value.size() == 1 && value[0] != '\n' && value[0] != '\r') {
        return value[0];
    }
    throw UsageError(flag + " takes one byte, tab or space" + (noneAllowed ? " or none" : "") +
                     ", not \"" + value + "\"");
}

// Reads a whole decimal number and accepts it only if every byte of the value was used.
std::size_t countOf(const std::string& flag, const std::string& value) {
    std::size_t count = 0;
    const char* end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(value.data(), end, count);
    // from_chars takes no sign and no leading space for an unsigned type, so "-1", "+5" and " 5"
    // set `error`, as does a number too large for size_t. "12k" parses as 12 without an error but
    // stops at the k, which only the comparison with `end` catches.
    if (value.empty() || error != std::errc() || stop != end) {
        throw UsageError(flag + " takes a whole number, not \"" + value + "\"");
    }
    return count;
}

char decimalOf(const std::string& value) {
    if (value == "." || value == ",") {
        return value[0];
    }
    throw UsageError("--decimal takes . or , not \"" + value + "\"");
}

// The match is exact, including case: "UTF-8" is refused.
Encoding encodingOf(const std::string& value) {
    if (value == "utf-8") {
        return Encoding::Utf8;
    }
    if (value == "latin-1") {
        return Encoding::Latin1;
    }
    if (value == "windows-1252") {
        return Encoding::Windows1252;
    }
    throw UsageError("--encoding takes utf-8, latin-1 or windows-1252, not \"" + value + "\"");
}

// The caller stores the result in an optional, so an explicit csv stays distinct from no --format
// at all.
OutputFormat formatOf(const std::string& value) {
    if (value == "csv") {
        return OutputFormat::Csv;
    }
    if (value == "tsv") {
        return OutputFormat::Tsv;
    }
    if (value == "ndjson") {
        return OutputFormat::Ndjson;
    }
    throw UsageError("--format takes csv, tsv or ndjson, not \"" + value + "\"");
}

/// "a,b,c" as its items; "" is one empty item.
std::vector<std::string> listOf(const std::string& value) {
    // Commas always split: there is no quoting or escape, so an item cannot hold a comma itself.
    // Empty items are kept: "a,,b" gives "a", "" and "b".
    std::vector<std::string> items;
    std::size_t start = 0;
    for (std::size_t comma = value.find(','); comma != std::string::npos;
         comma = value.find(',', start)) {
        items.push_back(value.substr(start, comma - start));
        start = comma + 1;
    }
    // The rest after the last comma, or the whole value when there is none. It is pushed even when
    // empty, so "a," gives "a" and "", and the list has at least one item.
    items.push_back(value.substr(start));
    return items;
}

/// --type NAME=TYPE: the column (a name, or a position from 0) and its type.
std::pair<std::string, ColumnType> typeOf(const std::string& value) {
    static const std::pair<const char*, ColumnType> types[] = {
        {"int64", ColumnType::Int64},         {"double", ColumnType::Double},
        {"bool", ColumnType::Bool},           {"date", ColumnType::Date},
        {"timestamp", ColumnType::Timestamp}, {"text", ColumnType::Text}};
    // Split at the last equals sign, because a header name may contain one while a type name does
    // not: "a=b=int64" is the column "a=b" with type int64. A sign at position 0 leaves no column
    // name and is refused.
    const std::size_t equals = value.rfind('=');
    if (equals != std::string::npos && equals != 0) {
        const std::string type = value.substr(equals + 1);
        for (const auto& [name, columnType] : types) {
            if (type == name) {
                return {value.substr(0, equals), columnType};
            }
        }
    }
    // Reached for a missing equals sign, an empty column and an unknown type alike, so the message
    // states the whole form.
    throw UsageError(
        "--type takes COLUMN=TYPE, TYPE one of int64, double, bool, date, "
        "timestamp, text, not \"" +
        value + "\"");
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
    // Keeps a reference to `arguments`, which must outlive the reader. parseArguments fills in the
    // command there between calls to read.
    FlagReader(int argc, char** argv, Arguments& arguments)
        : argc_(argc), argv_(argv), arguments_(arguments) {}

    // On return `at` is on the last argument used: the flag itself, or its value when that was a
    // separate argument. The caller's own ++at then moves on to the next one.
    void read(int& at) {
        std::string flag = argv_[at];
        std::string value;
        bool inlineValue = false;
        // The first equals sign ends the flag's name and later ones belong to the value:
        // "--type=a=b=int64" becomes "--type" and "a=b=int64". Only flags with two dashes are
        // split, so "-n=5" stays whole and matches no flag.
        const std::size_t equals = flag.find('=');
        if (flag.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = flag.substr(equals + 1);
            flag.resize(equals);
            inlineValue = true;
        }
        // Called only in the branches of flags that take a value, so a plain switch such as
        // --header leaves the next argument alone.
        const auto takeValue = [&]() -> const std::string& {
            if (!inlineValue) {
                if (at + 1 >= argc_) {
                    throw UsageError(flag + " needs a value");
                }
                // Moves the caller's index too; otherwise the loop in parseArguments would read
                // the value again as an operand or a flag. The argument is taken as it is, even
                // with a leading dash.
                value = argv_[++at];
            }
            return value;
        };
        // The command is still empty for flags that stand before it, so these two are false there.
        const bool convert = arguments_.command == "convert";
        const bool writesRecords =
            convert || arguments_.command == "head" || arguments_.command == "select";
        if (flag == "-h" || flag == "--help") {
            arguments_.help = true;
        } else if (flag == "--in-delimiter" || (flag == "--delimiter" && !convert)) {
            arguments_.delimiter = byteOf(flag, takeValue(), false);
        } else if (flag == "--delimiter") {
            // Only convert gets here, as the branch above takes --delimiter for the other
            // commands. Convert has two delimiters, and the plain name means the output's; the
            // input's is --in-delimiter.
            arguments_.outputDelimiter = byteOf(flag, takeValue(), false);
        } else if (flag == "--quote" || flag == "--in-quote") {
            arguments_.quote = byteOf(flag, takeValue(), true);
        } else if (flag == "--comment" || flag == "--in-comment") {
            arguments_.comment = byteOf(flag, takeValue(), true);
        } else if (flag == "--header") {
            // Shares one optional with --no-header: the later of the two wins, and with neither it
            // stays empty for detection to decide.
            arguments_.header = true;
        } else if (flag == "--no-header") {
            arguments_.header = false;
        } else if (flag == "--skip") {
            arguments_.skipLines = countOf(flag, takeValue());
        } else if (flag == "--decimal") {
            arguments_.decimalPoint = decimalOf(takeValue());
        } else if (flag == "--encoding") {
            arguments_.encoding = encodingOf(takeValue());
        } else if (flag == "--missing") {
            // An empty value gives a list of one empty text, not an empty list. Having no missing
            // values at all is a separate flag, --no-missing.
            arguments_.missing = listOf(takeValue());
        } else if (flag == "--no-missing") {
            arguments_.noMissing = true;
        } else if (flag == "--type") {
            // Adds to the list, so the flag can be repeated for several columns; most other flags
            // with a value overwrite an earlier one.
            arguments_.types.push_back(typeOf(takeValue()));
        } else if (flag == "--names") {
            arguments_.names = listOf(takeValue());
        } else if (flag == "--grow-columns") {
            arguments_.growColumns = true;
        } else if (flag == "--format" && writesRecords) {
            // For a command that writes no records the condition fails, and --format ends as an
            // unknown option in the last branch.
            arguments_.format = formatOf(takeValue());
        } else if (flag == "--threads") {
            arguments_.threads = static_cast<unsigned>(countOf(flag, takeValue()));
        } else if (flag == "--quiet" || flag == "-q") {
            arguments_.progress = ProgressMode::Never;
        } else if (flag == "--progress") {
            // --quiet wins in either order: it sets Never unconditionally, and --progress does not
            // replace Never.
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
            // Names the command because a flag can be known to one and not to another: --json with
            // head gives "unknown option --json for head (see csvio head --help)". A value after
            // an equals sign has already been cut from `flag`.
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
    // The caller's object, written as the flags are read and also read back for the command and
    // the progress mode.
    Arguments& arguments_;
};

/// Flags that cannot hold together are a usage error, before anything is read.
void checkAgreement(const Arguments& arguments) {
    // Runs after the whole command line has been read, so the order of the flags does not matter.
    if (arguments.missing && arguments.noMissing) {
        throw UsageError("--missing and --no-missing contradict each other");
    }
    // Only an explicit --header clashes. --no-header says the same as --names, and with neither
    // flag readerOptions sets the header to false.
    if (arguments.names && arguments.header.value_or(false)) {
        throw UsageError(
            "--names gives the header, so the file has no header line: not with "
            "--header");
    }
    const std::optional<char> quote = arguments.quote;
    // '\0' means no quote, so it is left out of the comparison. Both flags must be given:
    // "--delimiter ; --quote ;" is refused here.
    if (arguments.delimiter && quote && *quote != '\0' && *arguments.delimiter == *quote) {
        throw UsageError("the delimiter and the quote cannot be the same byte (" +
                         describeByte(*quote) + ")");
    }
    // An empty optional never equals a char, so this is false without --delimiter. Any --quote
    // passes here, as the test above has already refused one equal to the delimiter.
    if (arguments.delimiter == '"' && !quote) {
        throw UsageError("the delimiter \" is the quote byte: give --quote none or another quote");
    }
    // An output delimiter that is absent or already a tab passes. The dereference in the message
    // is sound because an absent one counts as a tab and never gets there.
    if (arguments.format == OutputFormat::Tsv && arguments.outputDelimiter.value_or('\t') != '\t') {
        throw UsageError("--format tsv writes tabs: not with --delimiter " +
                         describeByte(*arguments.outputDelimiter));
    }
}

// A lone "-" is no flag but the operand for standard input. For an empty argument the first test
// fails, so text[1] is not read. An operand that starts with a dash has to come after "--".
bool isFlag(const char* text) { return text[0] == '-' && text[1] != '\0'; }

// Also what commandHelp returns for a name it does not know. Defaults stated here, such as 10
// records and 0 threads, are set in Arguments and must be changed in both places.
const char* const programHelp = R"(csvio: look at, check and convert delimited text files

usage: csvio COMMAND FILE... [options]

commands:
  sniff FILE              the dialect found, the runner-up and why it lost, rows and columns
  check FILE              cells that do not fit their column's type, a read that cannot end
  stats FILE [--json]     per column: name, type, count, missing, min, max, mean, std
  head FILE [-n N]        the header and the first N records (10) as CSV, TSV or NDJSON
  select FILE COLUMNS...  those columns, by name or position from 1, as CSV, TSV or NDJSON
  convert IN OUT          IN written again as OUT, losslessly and atomically

FILE (and IN) is read once: - is standard input, and a pipe or a device is read as it comes.

The dialect is detected unless given; a flag given replaces what is detected for it:
  --delimiter C      the input's delimiter: a byte, tab or space (convert: --in-delimiter)
  --quote C          the quote: a byte or none
  --comment C        lines starting with this byte are skipped: a byte or none
  --header           the first record holds the column names
  --no-header        it does not
  --names a,b,c      the file has no header line: these are its columns' names
  --skip N           lines before the table (a title, a preamble), skipped unread
  --decimal C        the decimal point of numbers: . or ,
  --encoding E       utf-8, latin-1 or windows-1252; text is read as UTF-8
How cells read (stats, check, and --format ndjson type the columns as readFrame does):
  --missing a,b,c    the cells that are missing values (default: "" NA N/A n/a #N/A NULL null None)
  --no-missing       no cell is a missing value
  --type COL=TYPE    the column's type instead of the one inferred, TYPE one of int64, double,
                     bool, date, timestamp, text; COL a header name or a position from 0;
                     repeatable
  --grow-columns     without a header, records wider than the first widen the table
Output (head, select, convert):
  --format F         csv (the default), tsv or ndjson (one JSON object per record)
Also:
  --threads N        threads that parse; 0, the default, takes every core
  --progress         show the progress bar whatever the terminal and the time
  --quiet, -q        no progress bar
  --help, -h         this help; csvio COMMAND --help for a command's

The progress bar shows on standard error when it is a terminal and the work looks
longer than about two seconds.

exit status: 0 clean, 1 findings (check), 2 usage or input/output errors (standard
output that cannot be written included)
)";

// Returns string literals, which last for the whole run, so nobody has to free them.
const char* commandHelp(const std::string& command) {
    if (command == "sniff") {
        return R"(usage: csvio sniff FILE [options]

Prints the dialect detected in FILE (delimiter, quote, comment, header), the
lines skipped before the table (preamble), the decimal point and the encoding,
the runner-up and why it lost, whether the two tied, and the file's rows
(records after the header) and columns. Flags given replace what is detected.
)";
    }
    if (command == "check") {
        return R"(usage: csvio check FILE [options]

Reads FILE as readFrame does and prints every cell that it reports: a cell
that does not fit the type a --type gives its column, a number out of the
range of doubles, as
  FILE:LINE:COLUMN (NAME): reason: "text"
(COLUMN counted from 1, NAME when there is a header), the first 20 and then a
count; the text columns once; and a read that cannot end (a quoted cell left
open, a record wider than the table). Missing cells (--missing) are no
findings. Exit status 0 when clean, 1 when not, 2 on usage or input/output
errors.
)";
    }
    if (command == "stats") {
        return R"(usage: csvio stats FILE [--json] [options]

Reads FILE as readFrame does and prints per column: name, type (bool, int64,
double, date, timestamp, text, as readFrame infers it or --type fixes it),
count (cells holding a value), missing (missing cells, --missing, and cells
that do not fit the type a --type gives their column), min and
max (of numbers, dates and timestamps; NaN left out), mean and standard
deviation (sample, n - 1) of numbers, computed stably. As an aligned table, or
with --json as a JSON array of objects with the keys name, type, count,
missing, min, max, mean, std (null where a statistic does not apply).
)";
    }
    if (command == "head") {
        return R"(usage: csvio head FILE [-n N] [--format csv|tsv|ndjson] [options]

Prints the header and the first N records (10 by default): as CSV (comma,
quotes where a cell needs them, numbers as written in the file), as TSV (the
same with tabs), or as NDJSON (one JSON object per record, its keys the
column names, its values typed as readFrame types the whole file: numbers,
true and false, dates and timestamps as ISO strings, texts, null for a
missing cell and for NaN and infinities, which are counted on standard error).
)";
    }
    if (command == "select") {
        return R"(usage: csvio select FILE COLUMN... [--format csv|tsv|ndjson] [options]

Prints the header and every record with only the given columns, in the order
given, as CSV (comma, quotes where needed, numbers as written), TSV or NDJSON
(see csvio head --help). A column is a name from the header or a position
counted from 1.
)";
    }
    if (command == "convert") {
        return R"(usage: csvio convert IN OUT [--delimiter C] [--quoting minimal|all|none]
                     [--format csv|tsv|ndjson] [options]

Writes every record of IN to OUT, cell texts unchanged, so that OUT reads
back to the same table. OUT is replaced atomically: on any failure it keeps
its old bytes. --delimiter and --quoting are OUT's (comma and minimal by
default; --format tsv: tabs); the input's dialect is detected, or given with
--in-delimiter, --quote, --comment. With --quoting none, a cell that needs
quotes (it holds the delimiter, a quote or a line break) is an error, not a
silent loss. --format ndjson writes one JSON object per record instead (see
csvio head --help). OUT named *.gz or *.zst is compressed.
)";
    }
    // Reached for an empty or unknown name; helpText recognises this text and adds nothing to it.
    return programHelp;
}

}  // namespace

Arguments parseArguments(int argc, char** argv) {
    Arguments arguments;
    FlagReader flags(argc, argv, arguments);
    for (int at = 1; at < argc; ++at) {
        // Tested before isFlag, which would take "--" for a flag. Everything after it is an
        // operand, whatever it starts with, and no command is looked for there.
        if (std::strcmp(argv[at], "--") == 0) {
            for (++at; at < argc; ++at) {
                arguments.operands.emplace_back(argv[at]);
            }
            break;
        }
        if (isFlag(argv[at])) {
            flags.read(at);
        } else if (arguments.command.empty()) {
            // Checked at once, so an unknown command is reported before any trouble with the flags
            // after it, some of which can only be understood once the command is known.
            arguments.command = argv[at];
            if (!isCommand(arguments.command)) {
                throw UsageError("unknown command \"" + arguments.command +
                                 "\" (see csvio --help)");
            }
        } else {
            // How many operands there may be is not checked here; expectOperands does that for the
            // command that runs. In "head - -n 3" the "-" lands here, while "-n" and "3" go to the
            // flag reader.
            arguments.operands.emplace_back(argv[at]);
        }
    }
    // Runs for a help request too: --help only sets a field, so a bad or contradictory flag beside
    // it still throws.
    checkAgreement(arguments);
    return arguments;
}

std::string helpText(const std::string& command) {
    std::string text = commandHelp(command);
    // Compares the contents. The program's help already lists the shared flags, so the summary
    // below is added only to the help of a single command.
    if (command.empty() || text == programHelp) {
        return text;
    }
    return text + R"(
FILE is read once: - is standard input, a pipe or a device is read as it comes.
The input's dialect is detected unless given: --delimiter C (convert:
--in-delimiter C), --quote C|none, --comment C|none, --header, --no-header,
--names a,b,c, --skip N, --decimal .|,, --encoding utf-8|latin-1|windows-1252.
Cells: --missing a,b,c, --no-missing, --type COL=TYPE, --grow-columns.
Also: --threads N (0: every core), --progress, --quiet, --help.
)";
}

// Both bounds are inclusive: check passes 1 and 1 and so takes exactly one file.
void expectOperands(const Arguments& arguments, std::size_t least, std::size_t most) {
    const std::size_t given = arguments.operands.size();
    if (given < least || given > most) {
        throw UsageError("csvio " + arguments.command + " takes " +
                         (arguments.command == "select"    ? std::string("a file and columns")
                          : arguments.command == "convert" ? std::string("IN and OUT")
                                                           : std::string("one file")) +
                         " (see csvio " + arguments.command + " --help)");
    }
}

// Only these three flags steer detection itself. The others are laid over its result in
// readerOptions, and a flag not given stays empty here.
DialectHints hints(const Arguments& arguments) {
    DialectHints given;
    given.delimiter = arguments.delimiter;
    given.quote = arguments.quote;
    given.comment = arguments.comment;
    return given;
}

ReadOptions readerOptions(const Arguments& arguments, const DetectedDialect& found) {
    // Starts from the detected options, so a field without a flag below keeps what detection
    // found.
    ReadOptions options = found.options;
    options.delimiter = arguments.delimiter.value_or(options.delimiter);
    // "--quote none" is an optional that holds '\0', not an empty one, so it does replace a
    // detected quote; the same goes for the comment byte.
    options.quote = arguments.quote.value_or(options.quote);
    options.comment = arguments.comment.value_or(options.comment);
    // --names overrides even a detected header, so that the first record is read as data and not
    // taken for names.
    options.header = arguments.names ? false : arguments.header.value_or(options.header);
    options.skipLines = arguments.skipLines.value_or(options.skipLines);
    options.decimalPoint = arguments.decimalPoint.value_or(options.decimalPoint);
    options.encoding = arguments.encoding.value_or(options.encoding);
    // Assigned only when given; otherwise the list already in the options stands.
    if (arguments.missing) {
        options.missing = *arguments.missing;
    }
    // On/off flags that only turn on: detection's finding stands without them.
    options.noMissing = arguments.noMissing || options.noMissing;
    options.growColumns = arguments.growColumns || options.growColumns;
    options.threads = arguments.threads;
    return options;
}

ReadOptions readerOptions(const Arguments& arguments, const Input& input) {
    // True when flags settle all seven settings that detection would otherwise supply; --names
    // settles the header as well as --header or --no-header does. With all but --encoding given,
    // detection still runs.
    const bool allGiven = arguments.delimiter && arguments.quote && arguments.comment &&
                          (arguments.header || arguments.names) && arguments.skipLines &&
                          arguments.decimalPoint && arguments.encoding;
    // Only the chosen side of the conditional is evaluated, so the input is not examined when
    // everything is given. The default-made dialect then serves as a base whose seven settings are
    // all replaced.
    return readerOptions(
        arguments, allGiven ? DetectedDialect{}
                            : input.detect(hints(arguments), arguments.skipLines.value_or(0)));
}

}  // namespace csvio::cli
