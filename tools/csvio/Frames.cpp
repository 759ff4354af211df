/*
 * Reads a command's input as a frame with the user's column types and names, and turns its values
 * into text or JSON. readNamedFrame resolves --type to positions before the read, because the
 * types go into the read options, and checks --names after it, when the width is known. NdjsonRows
 * encodes its keys once, then append adds a line per row and counts the values it could not keep;
 * reportLosses prints those counts, so it belongs after the last append.
 */
#include "Frames.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "csvio/Calendar.h"
#include "csvio/NumberFormat.h"
#include "csvio/Utf8.h"

namespace csvio::cli {

namespace {

// Only plain digits pass, so "-1", "+2", "3x" and an empty text are refused here; std::stoull
// would take a sign or ignore what follows the digits.
bool isPosition(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// The header's names without reading the file: --names', or its first
/// record's under `header`; empty without either.
std::vector<std::string> headerNames(const Arguments& arguments, const Input& input,
                                     const ReadOptions& options) {
    // --names win over the header, and the input is not touched for them.
    if (arguments.names) {
        return *arguments.names;
    }
    std::vector<std::string> names;
    if (options.header) {
        // A copy, so that the caller's options keep their progress callback and thread count for
        // the real read.
        ReadOptions glance = options;
        glance.onProgress = nullptr;
        glance.threads = 1;
        // Returning false stops after one record. The cells are copied into strings because
        // `names` outlives the callback; an input with no records leaves it empty.
        input.forEachRecord(glance, [&names](std::int64_t, const auto& cells) {
            names.assign(cells.begin(), cells.end());
            return false;
        });
    }
    return names;
}

/// --type's columns by position from 0: a name of the header first (a header
/// may name a column "2024"), else a position.
std::vector<std::pair<ColumnKey, ColumnType>> columnTypes(const Arguments& arguments,
                                                          const std::vector<std::string>& names) {
    std::vector<std::pair<ColumnKey, ColumnType>> types;
    for (const auto& [column, type] : arguments.types) {
        // The first match wins: under a header a,b,a, the type for "a" goes to position 0.
        const auto named = std::find(names.begin(), names.end(), column);
        if (named != names.end()) {
            // With a header id,2024, --type's "2024" is position 1; without that name it would be
            // position 2024.
            types.emplace_back(static_cast<std::size_t>(named - names.begin()), type);
        } else if (isPosition(column)) {
            types.emplace_back(static_cast<std::size_t>(std::stoull(column)), type);
        } else {
            throw UsageError("--type " + column + ": no column of that name" +
                             (names.empty() ? " (the file has no header: give a position from 0)"
                                            : " in the header"));
        }
    }
    return types;
}

}  // namespace

// With --type and a header the input is gone through twice, so it must be one opened for
// Use::Whole; Input::readFrame refuses a stream in any case.
NamedFrame readNamedFrame(const Arguments& arguments, const Input& input, ReadOptions options) {
    if (!arguments.types.empty()) {
        options.columnTypes = columnTypes(arguments, headerNames(arguments, input, options));
    }
    NamedFrame named{input.readFrame(options), {}};
    const std::size_t columns = named.frame.cols();
    if (arguments.names) {
        if (arguments.names->size() != columns) {
            throw UsageError("--names gives " + std::to_string(arguments.names->size()) +
                             " names: the file has " + std::to_string(columns) + " columns");
        }
        // The names replace the header's even when options.header is set. With neither, `names`
        // stays empty and name() falls back to positions from 1.
        named.names = *arguments.names;
    } else if (options.header) {
        named.names = named.frame.names();
    }
    return named;
}

const char* typeName(ColumnType type) {
    // No default, so that a compiler can warn when a new type is left out.
    switch (type) {
        case ColumnType::Bool: return "bool";
        case ColumnType::Int64: return "int64";
        case ColumnType::Double: return "double";
        case ColumnType::Date: return "date";
        case ColumnType::Timestamp: return "timestamp";
        case ColumnType::Text: break;
    }
    return "text";
}

std::string isoDate(std::int64_t days) { return csvio::formatDate(days); }

std::string isoTimestamp(std::int64_t nanoseconds) { return csvio::formatTimestamp(nanoseconds); }

std::string shortest(double value) {
    char text[detail::maxShortestChars];
    // The result of formatShortest bounds the text, so the buffer needs no terminating null.
    return std::string(text, detail::formatShortest(text, value));
}

std::string jsonString(std::string_view text, std::uint64_t* notUtf8) {
    std::string out = "\"";
    bool replaced = false;
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x80) {
            const std::size_t length = utf8SequenceLength(text, at);
            if (length == 0) {
                out += "\\ufffd";
                replaced = true;
                ++at;
            } else {
                out.append(text.substr(at, length));
                at += length;
            }
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
        ++at;
    }
    // Counts texts, not bytes: a cell with two bad bytes adds 1.
    if (replaced && notUtf8 != nullptr) {
        ++*notUtf8;
    }
    return out + '"';
}

// Keeps a reference to the frame, so the NamedFrame must outlive this object. keys_[i] belongs to
// columns_[i], and bad bytes in a column's name are replaced but not counted.
NdjsonRows::NdjsonRows(const NamedFrame& frame, std::vector<std::size_t> columns)
    : frame_(frame.frame), columns_(std::move(columns)) {
    for (const std::size_t column : columns_) {
        keys_.push_back(jsonString(frame.name(column)) + ":");
    }
}

// Adds to `out` without clearing it, so a caller can gather several rows before writing.
void NdjsonRows::append(std::size_t row, std::string& out) {
    out += '{';
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (i != 0) {
            out += ',';
        }
        out += keys_[i];
        const Column& column = frame_.column(columns_[i]);
        // Tested before the typed accessors; a missing cell is no loss and is not counted.
        if (column.isMissing(row)) {
            out += "null";
            continue;
        }
        switch (column.type()) {
            case ColumnType::Bool: out += column.asBool(row) ? "true" : "false"; break;
            case ColumnType::Int64: out += std::to_string(column.asInt64(row)); break;
            case ColumnType::Double: {
                const double value = column.asDouble(row);
                // JSON has no NaN or infinity, so these become null too, but are counted to tell
                // them from missing cells.
                if (std::isfinite(value)) {
                    out += shortest(value);
                } else {
                    out += "null";
                    ++nonFinite_;
                }
                break;
            }
            case ColumnType::Date: out += '"' + isoDate(column.asInt64(row)) + '"'; break;
            case ColumnType::Timestamp: out += '"' + isoTimestamp(column.asInt64(row)) + '"'; break;
            case ColumnType::Text: out += jsonString(column.asText(row), &notUtf8_); break;
        }
    }
    out += "}\n";
}

void NdjsonRows::reportLosses() const {
    // Goes to standard error, which keeps the NDJSON on standard output parseable.
    if (nonFinite_ != 0) {
        std::fprintf(stderr, "csvio: %llu NaN or infinite values written as null\n",
                     static_cast<unsigned long long>(nonFinite_));
    }
    if (notUtf8_ != 0) {
        std::fprintf(stderr,
                     "csvio: %llu text cells held bytes that are not UTF-8, written as U+FFFD "
                     "(see --encoding)\n",
                     static_cast<unsigned long long>(notUtf8_));
    }
}

}  // namespace csvio::cli
