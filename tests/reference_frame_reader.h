/*
 * Turns CSV text into a FrameOutcome, a plain-data form in which two readings of the same input
 * can be compared field by field. referenceFrame collects all records first, then checks their
 * structure, settles a type for each column, and only then converts the values, so each stage can
 * rely on the one before. Both it and outcomeOf, which flattens a frame of the library, write
 * cells through the same small text functions, so equal values give equal strings. Errors in the
 * input come back as a failed outcome, while contradicting options throw std::invalid_argument.
 */
#pragma once
// readFrame written the obvious way, straight from its rules: the reference
// splitter cuts the input into records, then each column tries each type's
// rule in order on every cell (regular expressions, strtoll, strtod through
// the reference table reader's conversion, timegm for the calendar). Slow
// and simple on purpose: the differential test and the fuzzer compare
// csvio::parseFrame with it. It ignores `threads` and `onProgress`.

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "csvio/Frame.h"
#include "reference_table_reader.h"

namespace csvio_test::reference {

// A frame as plain data: every cell as a text that tells its value exactly.
struct FrameOutcome {
    std::vector<std::string> names;
    std::vector<csvio::ColumnType> types;
    std::vector<std::vector<std::string>> cells;  // by column, then row
    // Filled by referenceFrame only; outcomeOf leaves it empty, as it does the error fields below.
    std::vector<csvio::CellReport> reports;
    bool failed = false;
    // The three error fields mean something only when `failed` is set.
    csvio::ReadError::Kind errorKind = csvio::ReadError::Kind::Read;
    std::int64_t errorLine = 0;
    std::optional<std::size_t> errorColumn;
};

// Carries no type prefix, so a text cell that reads "<missing>" becomes "t:<missing>" and stays
// distinct from it.
inline const std::string missingCell = "<missing>";

inline std::string doubleCell(double value) {
    if (std::isnan(value)) {
        // NaNs can differ in sign and payload bits, so all of them share one text.
        return "d:nan";
    }
    // The bits, not a decimal rendering, so that the last binary digit counts and zeros keep their
    // sign: 0.0 gives "d:0", -0.0 gives "d:9223372036854775808".
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return "d:" + std::to_string(bits);
}
// Also used for dates (days since 1970) and timestamps (nanoseconds since 1970); the column's
// entry in `types` tells them apart.
inline std::string integerCell(std::int64_t value) { return "i:" + std::to_string(value); }
inline std::string boolCell(bool value) { return value ? "b:true" : "b:false"; }
inline std::string textCell(std::string_view text) { return "t:" + std::string(text); }

// The outcome of a frame read by the library.
inline FrameOutcome outcomeOf(const csvio::Frame& frame) {
    FrameOutcome outcome;
    outcome.names = frame.names();
    for (const csvio::Column& column : frame.columns()) {
        outcome.types.push_back(column.type());
        std::vector<std::string> cells;
        for (std::size_t r = 0; r < column.size(); ++r) {
            if (column.isMissing(r)) {
                cells.push_back(missingCell);
                continue;
            }
            switch (column.type()) {
                case csvio::ColumnType::Bool: cells.push_back(boolCell(column.asBool(r))); break;
                case csvio::ColumnType::Double:
                    cells.push_back(doubleCell(column.asDouble(r)));
                    break;
                case csvio::ColumnType::Text: cells.push_back(textCell(column.asText(r))); break;
                // Int64, Date and Timestamp all come out of asInt64, matching what cellAs writes
                // for them.
                default: cells.push_back(integerCell(column.asInt64(r))); break;
            }
        }
        outcome.cells.push_back(std::move(cells));
    }
    return outcome;
}

namespace frame_rules {

// Wide enough for any sum of the rules' parts, so that range checks are plain
// comparisons (GCC and Clang).
__extension__ typedef __int128 Wide;

// The same six characters that convert trims, so integers and doubles accept the same padding.
inline const char* const space = "[ \\t\\n\\v\\f\\r]*";

// Says whether the signed number lies in int64's range. The sign matters at the edge:
// 9223372036854775808 fits only when negative.
inline bool fitsInt64(const std::string& digits, bool negative) {
    // Leading zeros add nothing: a fixed Int64 column takes "000...012" as 12.
    const std::size_t first = std::min(digits.find_first_not_of('0'), digits.size());
    // For "000" the search finds nothing, `first` becomes the size, and the empty rest counts as
    // 0.
    const std::string significant = digits.substr(first);
    // At most 25 digits reach the loop, a value below 10^25, which Wide holds with ample room;
    // without this limit a long cell would overflow it.
    if (significant.size() > 25) {
        return false;
    }
    Wide magnitude = 0;
    for (const char c : significant) {
        magnitude = magnitude * 10 + (c - '0');
    }
    const Wide value = negative ? -magnitude : magnitude;
    return value >= std::numeric_limits<std::int64_t>::min() &&
           value <= std::numeric_limits<std::int64_t>::max();
}

// [ws][sign]digits[ws]; `digits` without the sign.
inline bool integerForm(const std::string& text, bool& negative, std::string& digits) {
    static const std::regex form(std::string("^") + space + "([+-]?)([0-9]+)" + space + "$");
    std::smatch match;
    if (!std::regex_match(text, match, form)) {
        return false;
    }
    negative = match[1] == "-";
    digits = match[2];
    return true;
}

// Compares the whole cell without trimming, so " true" and "tRUE" are not booleans. `value` is
// untouched when nothing matches.
inline bool isBool(const std::string& text, bool& value) {
    static const std::vector<std::string> yes = {"true", "True", "TRUE"};
    static const std::vector<std::string> no = {"false", "False", "FALSE"};
    for (const std::string& word : yes) {
        if (text == word) {
            value = true;
            return true;
        }
    }
    for (const std::string& word : no) {
        if (text == word) {
            value = false;
            return true;
        }
    }
    return false;
}

// `leadingZeros` is true for a column whose type the caller fixed: "007" is then 7, but does not
// fit while inferring.
inline bool isInt64(const std::string& text, bool leadingZeros, std::int64_t& value) {
    bool negative = false;
    std::string digits;
    if (!integerForm(text, negative, digits) || !fitsInt64(digits, negative)) {
        return false;
    }
    if (!leadingZeros && digits.size() > 1 && digits[0] == '0') {
        return false;
    }
    // An integer cannot hold the sign of zero. While inferring, "-0" therefore moves on to Double,
    // which keeps it; "+0" passes as 0.
    if (negative && digits.find_first_not_of('0') == std::string::npos) {
        return false;  // -0
    }
    // The form and range are already checked, so strtoll cannot overflow here; it skips the
    // leading space and stops at the trailing one.
    value = std::strtoll(text.c_str(), nullptr, 10);
    return true;
}

// Nothing but a number with a leading zero, a hex number, or an integer past
// int64.
inline bool keptAsText(const std::string& text) {
    // [\s\S], not '.', which stops at a line break: "-01" between carriage
    // returns is still a number with a leading zero.
    static const std::regex leadingZero(std::string("^") + space + "[+-]?0[0-9xX][\\s\\S]*$");
    // Matches "007", "-01" and "0x1F", but not "0" or "0.5", where no digit or x follows the zero.
    if (std::regex_match(text, leadingZero)) {
        return true;
    }
    bool negative = false;
    std::string digits;
    // An integer past int64 could lose digits as a double, so inference must not let it fall
    // through to that type.
    return integerForm(text, negative, digits) && !fitsInt64(digits, negative);
}

// Double: what the reference table reader converts; `outOfRange` when the
// number lies past the double's range.
inline bool isDouble(const std::string& text, double& value, bool& outOfRange) {
    // The decimal point stays at its default '.', because cellAs has already replaced a decimal
    // comma. "1e999" sets `outOfRange`, leaves infinity in `value` and still counts as a double.
    const auto reason = convert(text, csvio::Precision::Double, value);
    outOfRange = reason && *reason == csvio::CellReport::Reason::OutOfRange;
    return !reason || outOfRange;
}

inline bool validCivil(int year, int month, int day, std::int64_t& days) {
    struct tm fields {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    // Noon is taken off again below, so the division by 86400 is exact before 1970 too: 1969-12-31
    // gives (-43200 - 43200) / 86400 = -1.
    fields.tm_hour = 12;
    const time_t seconds = timegm(&fields);
    struct tm back {};
    gmtime_r(&seconds, &back);
    // timegm normalizes impossible dates instead of refusing them: 2023-02-30 comes back as March
    // 2, and the changed fields reveal it.
    if (back.tm_year != year - 1900 || back.tm_mon != month - 1 || back.tm_mday != day) {
        return false;
    }
    days = (static_cast<std::int64_t>(seconds) - 12 * 3600) / 86400;
    return true;
}

// No space around the date is accepted. The fixed digit counts keep std::stoi from throwing.
inline bool isDate(const std::string& text, std::int64_t& days) {
    static const std::regex form("^([0-9]{4})-([0-9]{2})-([0-9]{2})$");
    std::smatch match;
    return std::regex_match(text, match, form) &&
           validCivil(std::stoi(match[1]), std::stoi(match[2]), std::stoi(match[3]), days);
}

inline bool isTimestamp(const std::string& text, std::int64_t& nanoseconds) {
    // Groups used below: 1 to 3 the date, 4 and 5 hours and minutes, 7 seconds, 9 the fraction's
    // digits, 10 the whole offset, 11 its sign, 12 and 13 its hours and minutes. Seconds, fraction
    // and offset may be absent.
    static const std::regex form(
        "^([0-9]{4})-([0-9]{2})-([0-9]{2})[T ]([0-9]{2}):([0-9]{2})"
        "(:([0-9]{2})(\\.([0-9]{1,9}))?)?(Z|([+-])([0-9]{2}):?([0-9]{2}))?$");
    std::smatch match;
    std::int64_t days = 0;
    if (!std::regex_match(text, match, form) ||
        !validCivil(std::stoi(match[1]), std::stoi(match[2]), std::stoi(match[3]), days)) {
        return false;
    }
    const int hours = std::stoi(match[4]);
    const int minutes = std::stoi(match[5]);
    const int seconds = match[7].matched ? std::stoi(match[7]) : 0;
    std::string fraction = match[9].matched ? match[9].str() : "";
    // A leap second (":60") and "24:00" do not fit.
    if (hours > 23 || minutes > 59 || seconds > 59) {
        return false;
    }
    // A colon in the offset only as +hh:mm, and four digits without it.
    const std::string offsetText = match[10].str();
    if (offsetText.size() != 0 && offsetText != "Z" && offsetText.size() != 5 &&
        offsetText.size() != 6) {
        return false;
    }
    int offset = 0;
    if (match[11].matched) {
        const int offsetHours = std::stoi(match[12]);
        const int offsetMinutes = std::stoi(match[13]);
        if (offsetHours > 23 || offsetMinutes > 59) {
            return false;
        }
        // Seconds east of UTC, subtracted from the local time below: "+05:30" gives (5 * 60 + 30)
        // * 60 = 19800.
        offset = (offsetHours * 60 + offsetMinutes) * 60 * (match[11] == "-" ? -1 : 1);
    }
    // Pads on the right to nanoseconds: ".05" becomes "050000000", which is 50000000 ns.
    fraction.resize(9, '0');
    // Needs Wide, since four-digit years reach far past int64 nanoseconds. The fraction always
    // counts forward: 1969-12-31T23:59:59.5 is -1 s plus 500000000 ns, so -500000000.
    const Wide total =
        (static_cast<Wide>(days) * 86400 + hours * 3600 + minutes * 60 + seconds - offset) *
            1000000000 +
        std::stoll(fraction);
    // int64 nanoseconds span roughly the years 1677 to 2262; an instant outside them does not fit
    // the type.
    if (total < std::numeric_limits<std::int64_t>::min() ||
        total > std::numeric_limits<std::int64_t>::max()) {
        return false;
    }
    nanoseconds = static_cast<std::int64_t>(total);
    return true;
}

// The cell as the column's type stores it, or nullopt when it does not fit.
// `inferred`: the type came from inference, so no leading zeros.
inline std::optional<std::string> cellAs(csvio::ColumnType type, const std::string& text,
                                         bool inferred, bool& outOfRange, double& rounded,
                                         char decimalPoint) {
    // Reset on each call, while `rounded` is written only when a Double cell converts.
    outOfRange = false;
    bool flag = false;
    std::int64_t integer = 0;
    double number = 0;
    switch (type) {
        case csvio::ColumnType::Bool:
            return isBool(text, flag) ? std::optional(boolCell(flag)) : std::nullopt;
        case csvio::ColumnType::Int64:
            return isInt64(text, !inferred, integer) ? std::optional(integerCell(integer))
                                                     : std::nullopt;
        case csvio::ColumnType::Double: {
            // A decimal comma: the number as it reads with a point, and a
            // point makes it none.
            std::string pointed = text;
            if (decimalPoint != '.') {
                if (pointed.find('.') != std::string::npos) {
                    return std::nullopt;
                }
                std::replace(pointed.begin(), pointed.end(), decimalPoint, '.');
            }
            // Only inference holds back numbers such as "007"; a column fixed as Double takes it
            // as 7.
            if ((inferred && keptAsText(pointed)) || !isDouble(pointed, number, outOfRange)) {
                return std::nullopt;
            }
            // For an out-of-range cell this is the infinity or signed zero that the report shows.
            rounded = number;
            return doubleCell(number);
        }
        case csvio::ColumnType::Date:
            return isDate(text, integer) ? std::optional(integerCell(integer)) : std::nullopt;
        case csvio::ColumnType::Timestamp:
            return isTimestamp(text, integer) ? std::optional(integerCell(integer)) : std::nullopt;
        case csvio::ColumnType::Text: break;
    }
    // Text takes any cell, so a Text column never has a bad one.
    return textCell(text);
}

}  // namespace frame_rules

// The reference reading of `in`.
inline FrameOutcome referenceFrame(std::string_view in, const csvio::ReadOptions& options) {
    using csvio::ColumnType;
    using Kind = csvio::ReadError::Kind;
    checkOptions(options);
    FrameOutcome outcome;
    // Returns a copy of what is gathered so far: after a width error the names but no types, after
    // a bad cell also the types, the earlier cells and the reports up to and including that one.
    const auto fail = [&](Kind kind, std::int64_t line, std::optional<std::size_t> column) {
        outcome.failed = true;
        outcome.errorKind = kind;
        outcome.errorLine = line;
        outcome.errorColumn = column;
        return outcome;
    };
    std::vector<Record> records;
    // `complete` is true, so a last record without a line feed is passed, and so is one with an
    // open quote, flagged `unterminated`.
    splitRecords(in, options, true, [&](const Record& record) {
        records.push_back(record);
        return true;
    });
    std::size_t first = 0;
    std::size_t width = 0;
    if (options.header && !records.empty()) {
        if (records[0].unterminated) {
            return fail(Kind::UnterminatedQuote, records[0].cells.back().line,
                        records[0].cells.size() - 1);
        }
        for (const Cell& cell : records[0].cells) {
            outcome.names.push_back(cell.text);
        }
        width = outcome.names.size();
        first = 1;
    } else if (!options.header && !records.empty() && !records[0].unterminated) {
        // Without a header the first record sets the width. If its quote is unterminated the width
        // stays 0, and the loop below reports the quote before it compares widths.
        width = records[0].cells.size();
        outcome.names.assign(width, std::string());
    }
    // The structure first: an unterminated quote, a record too long.
    for (std::size_t r = first; r < records.size(); ++r) {
        // The whole input is checked before any cell is converted, so a record too long near the
        // end wins over a bad cell near the start. Shorter records pass; their absent cells count
        // as missing.
        const Record& record = records[r];
        if (record.unterminated) {
            return fail(Kind::UnterminatedQuote, record.cells.back().line, record.cells.size() - 1);
        }
        if (record.cells.size() > width) {
            return fail(Kind::Width, record.line, std::nullopt);
        }
    }
    const std::vector<std::string> defaults = {"",     "NA",   "N/A",  "n/a",
                                               "#N/A", "NULL", "null", "None"};
    // The caller's markers replace the defaults rather than add to them: with only "-" given, "NA"
    // is an ordinary cell.
    const std::vector<std::string>& markers = options.missing.empty() ? defaults : options.missing;
    const auto isMissing = [&](const Record& record, std::size_t c) {
        // The loops below ask isMissing before they index `cells[c]`, and depend on this answer
        // for short records.
        if (c >= record.cells.size()) {
            return true;
        }
        const Cell& cell = record.cells[c];
        // The cell's text has lost its quotes, so the raw byte at its offset decides: "NA" in
        // quotes is a value. The bound matters for an empty cell at the very end, whose offset
        // equals the input's size.
        const bool quoted =
            options.quote != '\0' && cell.offset < in.size() && in[cell.offset] == options.quote;
        if (quoted) {
            return false;
        }
        for (const std::string& marker : markers) {
            if (cell.text == marker) {
                return true;
            }
        }
        return false;
    };
    std::vector<std::optional<ColumnType>> fixed(width);
    for (const auto& [key, type] : options.columnTypes) {
        std::size_t index = key.index();
        if (key.byName()) {
            // The first column of that name wins. A name not found gives names.size(), which
            // equals `width`, so the check below catches it too.
            index = static_cast<std::size_t>(
                std::find(outcome.names.begin(), outcome.names.end(), key.name()) -
                outcome.names.begin());
        }
        if (index >= width) {
            // Thrown only after the structure check, so a broken record is reported ahead of an
            // unknown column.
            throw std::invalid_argument("no such column");
        }
        fixed[index] = type;
    }
    // Each column: the first type that every cell not missing fits.
    for (std::size_t c = 0; c < width; ++c) {
        ColumnType type = ColumnType::Text;
        if (fixed[c]) {
            type = *fixed[c];
        } else {
            // A column with nothing but missing cells would fit every candidate; this flag makes
            // it Text instead.
            bool anyCell = false;
            for (std::size_t r = first; r < records.size(); ++r) {
                anyCell = anyCell || !isMissing(records[r], c);
            }
            // The order decides: "12" fits both Int64 and Double and must become Int64. The cells
            // "1" and "2.5" fail Int64 at the second and settle on Double; "1" and "x" fit no
            // candidate and stay Text.
            for (const ColumnType candidate :
                 {ColumnType::Bool, ColumnType::Int64, ColumnType::Double, ColumnType::Date,
                  ColumnType::Timestamp}) {
                bool all = anyCell;
                for (std::size_t r = first; r < records.size() && all; ++r) {
                    bool outOfRange = false;
                    double rounded = 0;
                    // An out-of-range number still counts as fitting, so "1e999" does not turn a
                    // Double column into Text; it is reported later.
                    all = isMissing(records[r], c) ||
                          frame_rules::cellAs(candidate, records[r].cells[c].text, true, outOfRange,
                                              rounded, options.decimalPoint)
                              .has_value();
                }
                if (all) {
                    type = candidate;
                    break;
                }
            }
        }
        outcome.types.push_back(type);
        outcome.cells.emplace_back();
    }
    // Then the values, cell by cell in file order, with the reports.
    for (std::size_t r = first; r < records.size(); ++r) {
        // Rows are the outer loop although cells are stored by column, because the reports must
        // come in file order.
        const Record& record = records[r];
        for (std::size_t c = 0; c < width; ++c) {
            if (isMissing(record, c)) {
                outcome.cells[c].push_back(missingCell);
                continue;
            }
            const Cell& cell = record.cells[c];
            bool outOfRange = false;
            double rounded = 0;
            // Passes the same `inferred` flag as the type choice did, so in an inferred column
            // every cell fits; only a fixed type can yield a bad cell.
            const std::optional<std::string> value = frame_rules::cellAs(
                outcome.types[c], cell.text, !fixed[c], outOfRange, rounded, options.decimalPoint);
            csvio::CellReport report;
            report.line = cell.line;
            report.column = c;
            report.offset = cell.offset;
            report.text = cell.text;
            if (!value) {
                // Used for a misfit of any type, a malformed date included.
                report.reason = csvio::CellReport::Reason::NotANumber;
                report.value = std::numeric_limits<double>::quiet_NaN();
                outcome.reports.push_back(report);
                // The report is stored before failing, so the failed outcome contains it.
                if (options.badCell == csvio::BadCell::Fail) {
                    return fail(Kind::BadCell, cell.line, c);
                }
                // Any policy but Fail keeps the record and marks the cell missing, so all columns
                // stay equally long.
                outcome.cells[c].push_back(missingCell);
                continue;
            }
            if (outOfRange) {
                report.reason = csvio::CellReport::Reason::OutOfRange;
                // Unless the policy is Fail, the infinity or signed zero is reported and also
                // stored as the cell's value.
                report.value = rounded;
                outcome.reports.push_back(report);
                if (options.outOfRange == csvio::OutOfRange::Fail) {
                    return fail(Kind::OutOfRange, cell.line, c);
                }
            }
            outcome.cells[c].push_back(*value);
        }
    }
    return outcome;
}

}  // namespace csvio_test::reference
