#pragma once
// The command line: the command, its operands and its flags.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Progress.h"
#include "csvio/ColumnType.h"
#include "csvio/DetectDialect.h"
#include "csvio/ReadOptions.h"
#include "csvio/TableWriter.h"

namespace csvio::cli {

/// A command line that cannot work: said on one line, exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Input;

/// What head, select and convert write.
enum class OutputFormat {
    Csv,     ///< the cells' texts as read, comma (convert: --delimiter) and minimal quoting
    Tsv,     ///< the same with a tab
    Ndjson,  ///< one JSON object per record, typed as readFrame types the columns
};

struct Arguments {
    std::string command;                ///< empty: none given
    std::vector<std::string> operands;  ///< files, columns
    bool help = false;

    // The input's dialect; what is not given is detected.
    std::optional<char> delimiter;
    std::optional<char> quote;
    std::optional<char> comment;
    std::optional<bool> header;
    std::optional<std::uint64_t> skipLines;
    std::optional<char> decimalPoint;
    std::optional<Encoding> encoding;
    // How cells read; what is not given is the readers' default.
    std::optional<std::vector<std::string>> missing;
    bool noMissing = false;
    /// --type: a header name or a position from 0, and the type.
    std::vector<std::pair<std::string, ColumnType>> types;
    /// --names: the file has no header line; these name its columns.
    std::optional<std::vector<std::string>> names;
    bool growColumns = false;
    unsigned threads = 0;
    ProgressMode progress = ProgressMode::Auto;

    bool json = false;                    ///< stats
    std::size_t rows = 10;                ///< head -n
    std::optional<char> outputDelimiter;  ///< convert
    Quoting quoting = Quoting::Minimal;   ///< convert
    std::optional<OutputFormat> format;   ///< head, select, convert
};

/// Parses argv; throws UsageError.
Arguments parseArguments(int argc, char** argv);

/// The help of a command, or of the program for an empty or unknown name.
std::string helpText(const std::string& command);

/// The operands a command takes: throws UsageError unless there are between
/// `least` and `most` of them.
void expectOperands(const Arguments& arguments, std::size_t least, std::size_t most);

/// The dialect flags given, for detection to find the rest under them.
DialectHints hints(const Arguments& arguments);

/// The reader's options: the flags given, the rest detected in the input.
ReadOptions readerOptions(const Arguments& arguments, const Input& input);
/// The same from a detection already made.
ReadOptions readerOptions(const Arguments& arguments, const DetectedDialect& found);

}  // namespace csvio::cli
