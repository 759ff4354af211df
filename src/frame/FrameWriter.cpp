// writeTable for a Frame: each row's fields formatted by the writer's rules
// (detail::appendTextField, detail::putNumber) into a block, handed to a TableWriter.
#include <algorithm>
#include <cmath>
#include <string_view>

#include "csvio/Frame.h"
#include "csvio/TableWriter.h"
#include "frame/CellRules.h"

namespace csvio {

namespace {

using detail::Bytes;
using detail::FieldRules;

// A block goes to the writer once it holds this many bytes.
constexpr std::size_t recordBlockBytes = std::size_t{1} << 20;
// A missing value where an empty field would make an empty line.
constexpr std::string_view loneMissing = "NA";

class FrameFormatter {
public:
    FrameFormatter(const Frame& frame, const WriteOptions& options)
        : frame_(frame), rules_(options), numbers_(detail::NumberContext::ofGlobalLocale()) {}

    void appendRow(Bytes& out, std::size_t row) {
        const std::size_t cols = frame_.cols();
        for (std::size_t c = 0; c < cols; ++c) {
            if (c != 0) {
                out.append(rules_.delimiter);
            }
            appendField(out, frame_.column(c), row, c == 0);
        }
        out.append("\n");
    }

private:
    void appendField(Bytes& out, const Column& column, std::size_t row, bool first) {
        if (column.isMissing(row)) {
            if (frame_.cols() == 1) {
                out.append(loneMissing);
            }
            return;
        }
        switch (column.type()) {
            case ColumnType::Bool:
                detail::appendTextField(out, column.asBool(row) ? "true" : "false", first, rules_);
                break;
            case ColumnType::Int64: {
                char* const at = out.room(detail::maxNumberField);
                out.setEnd(
                    detail::putNumber(at, static_cast<long long>(column.asInt64(row)), rules_));
                break;
            }
            case ColumnType::Double: appendDouble(out, column.asDouble(row)); break;
            case ColumnType::Date:
                detail::appendTextField(out, detail::formatDate(column.asInt64(row)), first,
                                        rules_);
                break;
            case ColumnType::Timestamp:
                detail::appendTextField(out, detail::formatTimestamp(column.asInt64(row)), first,
                                        rules_);
                break;
            case ColumnType::Text: appendText(out, column.asText(row), first); break;
        }
    }

    // A whole double outside the int64 range, in the fixed notation of its
    // shortest form ("9223372036854775808"), would read back as a text: an
    // integer too large for Int64 is no number to the frame's rules. It gets
    // a ".0", which makes it a Double. Every other double keeps its shortest
    // form.
    void appendDouble(Bytes& out, double value) {
        if (!wholeBeyondInt64(value)) {
            char* const at = out.room(detail::maxNumberField);
            out.setEnd(detail::putNumber(at, value, rules_));
            return;
        }
        char text[detail::maxShortestChars + 2];
        char* end = detail::formatShortest(text, value);
        if (std::find(text, end, 'e') == end) {
            *end++ = '.';
            *end++ = '0';
        }
        appendNumberText(out, std::string_view(text, static_cast<std::size_t>(end - text)));
    }

    static bool wholeBeyondInt64(double value) {
        constexpr double twoTo63 = 9223372036854775808.0;
        return std::isfinite(value) && (value >= twoTo63 || value < -twoTo63);
    }

    // A number's text, quoted as detail::putNumber quotes one.
    void appendNumberText(Bytes& out, std::string_view text) {
        bool quote = rules_.quoting == Quoting::All;
        for (const char c : text) {
            quote = quote ||
                    (rules_.numbersMayNeedQuotes && rules_.special[static_cast<unsigned char>(c)]);
        }
        if (quote) {
            detail::appendQuotedField(out, text);
        } else {
            out.append(text);
        }
    }

    // A text that readFrame would take for a missing value or another type
    // is quoted under Minimal, whatever its bytes.
    void appendText(Bytes& out, std::string_view text, bool first) {
        if (rules_.quoting != Quoting::Minimal || !readsAsOther(text)) {
            detail::appendTextField(out, text, first, rules_);
            return;
        }
        detail::appendQuotedField(out, text);
    }

    bool readsAsOther(std::string_view text) {
        const std::vector<std::string>& markers = detail::defaultMissingMarkers();
        return std::find(markers.begin(), markers.end(), text) != markers.end() ||
               detail::typesOf(text, detail::anyType, numbers_, scratch_) != detail::textOnly;
    }

    const Frame& frame_;
    FieldRules rules_;
    detail::NumberContext numbers_;
    std::string scratch_;
};

// A frame read with a header has one, even of empty names: without it, a
// read back with `header` would take the first row for the names.
bool writesHeader(const Frame& frame) {
    if (frame.hasHeader()) {
        return true;
    }
    for (const Column& column : frame.columns()) {
        if (!column.name().empty()) {
            return true;
        }
    }
    return false;
}

}  // namespace

void writeTable(const std::string& path, const Frame& frame, const WriteOptions& options) {
    WriteOptions withNames = options;
    withNames.header = writesHeader(frame) ? frame.names() : std::vector<std::string>();
    FrameFormatter formatter(frame, withNames);
    TableWriter writer(path, withNames);
    Bytes block;
    for (std::size_t row = 0; row < frame.rows(); ++row) {
        formatter.appendRow(block, row);
        if (block.size() >= recordBlockBytes) {
            writer.writeRecords(std::string_view(block.data(), block.size()));
            block.clear();
        }
    }
    writer.writeRecords(std::string_view(block.data(), block.size()));
    writer.close();
}

}  // namespace csvio
