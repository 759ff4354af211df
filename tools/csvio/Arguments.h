#pragma once
// The command line: the command, its operands and its flags.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Progress.h"
#include "csvio/DetectDialect.h"
#include "csvio/ReadOptions.h"
#include "csvio/TableWriter.h"

namespace csvio::cli {

/// A command line that cannot work: said on one line, exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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
    unsigned threads = 0;
    ProgressMode progress = ProgressMode::Auto;

    bool json = false;                   ///< stats
    std::size_t rows = 10;               ///< head -n
    char outputDelimiter = ',';          ///< convert
    Quoting quoting = Quoting::Minimal;  ///< convert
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

/// The reader's options: the flags given, the rest detected in the file.
ReadOptions readerOptions(const Arguments& arguments, const std::string& path);
/// The same from a detection already made.
ReadOptions readerOptions(const Arguments& arguments, const DetectedDialect& found);

}  // namespace csvio::cli
