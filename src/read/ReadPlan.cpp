#include "read/ReadPlan.h"

#include <functional>
#include <vector>

#include "read/Drivers.h"
#include "read/RowSink.h"

namespace csvio::detail {

namespace {

// Keeps the first record's cells as texts, and stops the read there.
class FirstRecordSink final : public TextSink {
public:
    bool textRecord(std::int64_t line, const std::vector<std::string_view>& cells) override {
        found = true;
        this->line = line;
        this->cells.assign(cells.begin(), cells.end());
        return false;
    }

    bool found = false;
    std::int64_t line = 0;
    std::vector<std::string> cells;
};

ReadPlan plan(const ReadContext& context, bool wantWidth,
              const std::function<void(const ReadContext&, RowSink&)>& readFirstRecord,
              const std::string& inputName) {
    const Dialect& dialect = context.dialect;
    ReadPlan plan;
    plan.context = context;
    const bool selecting = !dialect.columns.empty();
    if (selecting && wantWidth) {
        plan.width = dialect.columns.size();
    }
    if (!namesPending(dialect) && (selecting || !wantWidth)) {
        return plan;
    }
    ReadContext texts;
    texts.dialect = dialect;
    texts.dialect.header = false;  // the header is the first record
    texts.dialect.rule = CellRule::Text;
    texts.dialect.columns.clear();
    texts.dialect.selected.clear();
    texts.threads = 1;
    FirstRecordSink first;
    try {
        readFirstRecord(texts, first);
    } catch (...) {
        plan.failure = std::current_exception();
        plan.context.threads = 1;  // the read meets the failure where it lies, in order
        return plan;
    }
    if (first.found && namesPending(dialect)) {
        plan.context.dialect.selected = resolveColumns(dialect.columns, first.cells, inputName);
    }
    if (wantWidth && !selecting && first.found) {
        plan.width = first.cells.size();
        plan.widthLine = first.line;
    }
    return plan;
}

}  // namespace

ReadPlan planFileRead(const std::string& path, const ReadContext& context, bool wantWidth) {
    return plan(
        context, wantWidth,
        [&path](const ReadContext& texts, RowSink& sink) { readFile(path, texts, sink); }, path);
}

ReadPlan planTextRead(std::string_view text, const ReadContext& context, bool wantWidth) {
    const TextInput input(text);
    return plan(
        context, wantWidth,
        [text](const ReadContext& texts, RowSink& sink) { readText(text, texts, sink); },
        input.name());
}

}  // namespace csvio::detail
