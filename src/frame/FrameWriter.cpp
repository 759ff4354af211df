// writeTable for a Frame: each row's fields formatted by the writer's rules
// (detail::appendTextField, detail::putNumber) into a block, handed to a TableWriter.
#include <algorithm>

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
            case ColumnType::Double: {
                char* const at = out.room(detail::maxNumberField);
                out.setEnd(detail::putNumber(at, column.asDouble(row), rules_));
                break;
            }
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

bool anyName(const Frame& frame) {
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
    withNames.header = anyName(frame) ? frame.names() : std::vector<std::string>();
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
