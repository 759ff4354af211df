/*
 * Writes CSV records to standard output, tells which cell of a record would need quotes, and words
 * the command's error messages. CsvOutput gathers records in a buffer and hands it on once it
 * reaches flushBytes, at flush, or on destruction; a failed write or flush of standard output
 * becomes a WriteError. The quoting check runs the same library functions as the writer, so the
 * two agree. The error functions strip the library's own prefix from a ReadError and put the
 * command's form in its place.
 */
#include "Output.h"

#include <cerrno>
#include <utility>

namespace csvio::cli {

namespace {

const std::string standardOutput = "standard output";

/// What the library's ReadError puts before its reason.
std::string libraryPrefix(const ReadError& error) {
    std::string text = "csvio: " + error.path();
    if (error.line() > 0) {
        text += ": line " + std::to_string(error.line());
    }
    if (error.column()) {
        text += ", column " + std::to_string(*error.column());
    }
    return text + ": ";
}

}  // namespace

namespace {

WriteOptions delimitedBy(char delimiter) {
    WriteOptions options;
    options.delimiter = std::string(1, delimiter);
    return options;
}

}  // namespace

CsvOutput::CsvOutput(char delimiter) : rules_(delimitedBy(delimiter)), delimiter_(delimiter) {}

// An exception leaving a destructor would end the program, so a WriteError is dropped here; a
// command must call flush itself to have a failure reported.
CsvOutput::~CsvOutput() {
    try {
        flush();
    } catch (const WriteError&) {
        // The command's own flush reports it; a destructor cannot.
    }
}

void CsvOutput::write(const std::vector<std::string_view>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i != 0) {
            buffer_.append(std::string_view(&delimiter_, 1));
        }
        detail::appendTextField(buffer_, cells[i], i == 0, rules_);
    }
    if (cells.size() == 1 && cells[0].empty()) {
        detail::appendLoneEmptyField(buffer_, rules_);  // not an empty line, which readers skip
    }
    buffer_.append("\n");
    // Has to come before the size check below, since a flush would send the first record out
    // before its first field could be quoted.
    if (firstRecord_) {
        // The buffer holds the first record alone: the writers' rule for a
        // byte-order mark at the start of a file.
        detail::quoteFirstFieldBeforeMarkOrMagic(buffer_, rules_);
        firstRecord_ = false;
    }
    // Checked after a whole record, so the buffer can pass flushBytes by part of a record.
    if (buffer_.size() >= flushBytes) {
        flush();
    }
}

void CsvOutput::flush() {
    const std::string_view bytes(buffer_.data(), buffer_.size());
    buffer_.clear();
    writeStandardOutput(bytes);
    // Empties stdio's buffer as well, so that a full disk shows at this flush and not after the
    // command has chosen its exit status.
    finishStandardOutput();
}

void writeStandardOutput(std::string_view bytes) {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
        throw WriteError(standardOutput, errno);
    }
}

void finishStandardOutput() {
    // ferror may report an earlier failure while fflush succeeds and leaves errno alone; clearing
    // it first keeps a stale code out of the error, and EIO stands in when there is none.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        throw WriteError(standardOutput, errno != 0 ? errno : EIO);
    }
}

// Gives the index of the first cell that the writer would quote, or noCell. `startsFile` adds the
// check that holds only for a file's first record.
std::size_t firstCellNeedingQuotes(const std::vector<std::string_view>& cells, bool startsFile,
                                   const std::string& delimiter) {
    WriteOptions minimal;
    minimal.delimiter = delimiter;
    const detail::FieldRules rules(minimal);
    // Each rule of the writers' minimal quoting, applied as they apply it.
    detail::Bytes record;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        detail::Bytes field;
        detail::appendTextField(field, cells[i], i == 0, rules);
        // Quoting adds at least two characters, so a changed size is enough to tell: a,b has 3 and
        // "a,b" has 5.
        if (field.size() != cells[i].size()) {
            return i;
        }
        // Reached only by cells that stay as they are, so `record` ends up as the unquoted line
        // the writer would produce.
        record.append(i == 0 ? "" : delimiter);
        record.append(cells[i]);
    }
    if (cells.size() == 1 && cells[0].empty()) {
        detail::Bytes lone;
        detail::appendLoneEmptyField(lone, rules);
        if (lone.size() != 0) {
            return 0;
        }
    }
    if (startsFile) {
        // CsvOutput::write makes this call with the line's end already in the buffer, so the
        // record gets one here too.
        record.append("\n");
        const std::size_t size = record.size();
        detail::quoteFirstFieldBeforeMarkOrMagic(record, rules);
        if (record.size() != size) {
            return 0;
        }
    }
    return noCell;
}

// `column` counts from 1, and 0 means none. It is printed only after a line: data.csv, 7 and 3
// give "csvio: data.csv:7:3: " and the reason.
std::string errorLine(const std::string& path, long long line, std::size_t column,
                      const std::string& reason) {
    std::string text = "csvio: " + path;
    if (line > 0) {
        text += ":" + std::to_string(line);
        if (column > 0) {
            text += ":" + std::to_string(column);
        }
    }
    return text + ": " + reason;
}

std::string readErrorReason(const ReadError& error) {
    std::string reason = error.what();
    const std::string prefix = libraryPrefix(error);
    // True only when the message starts with the prefix; any other message is returned whole.
    // Input::rethrowNamed relies on this to rebuild an error under another name without doubling
    // the prefix.
    if (reason.rfind(prefix, 0) == 0) {
        reason.erase(0, prefix.size());
    }
    return reason;
}

/// A reason that names a library option names the command's flag for it.
std::string withFlagNames(std::string reason) {
    static const std::pair<std::string_view, std::string_view> flags[] = {
        {"ReadOptions::growColumns", "--grow-columns"}};
    for (const auto& [option, flag] : flags) {
        const std::size_t at = reason.find(option);
        if (at != std::string::npos) {
            reason.replace(at, option.size(), flag);
        }
    }
    return reason;
}

std::string errorLine(const ReadError& error) {
    // The error's column counts from 0, so 2 is shown as 3, which leaves 0 free to mean no column.
    return errorLine(error.path(), error.line(), error.column() ? *error.column() + 1 : 0,
                     withFlagNames(readErrorReason(error)));
}

std::string quotedForDisplay(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // Without the cast, bytes from 0x80 up would be negative where char is signed and
                // be escaped as control characters; they are copied unchanged instead. Byte 0x1b
                // becomes \x1b, one digit from each half.
                if (static_cast<unsigned char>(c) < ' ') {
                    constexpr char digits[] = "0123456789abcdef";
                    out += "\\x";
                    out += digits[static_cast<unsigned char>(c) >> 4];
                    out += digits[static_cast<unsigned char>(c) & 0xf];
                } else {
                    out += c;
                }
        }
    }
    return out + '"';
}

}  // namespace csvio::cli
