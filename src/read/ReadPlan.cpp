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

    // Stays false when the input holds no record, which an empty `cells` alone would not say
    // clearly.
    bool found = false;
    std::int64_t line = 0;
    std::vector<std::string> cells;
};

// Counts the first record's cells, as numbers that nobody reads, and stops
// the read there: a matrix's width costs no text of its cells.
class FirstWidthSink final : public RowSink {
public:
    std::vector<double>& startRow(std::size_t) override {
        row_.clear();
        return row_;
    }
    bool finishRow(std::int64_t line) override { return found(row_.size(), line); }
    bool acceptRow(const double*, std::size_t count, std::int64_t line) override {
        return found(count, line);
    }
    void header(std::vector<std::string>&&) override {}
    void report(const CellReport&) override {}
    bool wantsReports() const override { return false; }

    bool seen = false;
    std::int64_t line = 0;
    std::size_t width = 0;

private:
    bool found(std::size_t cells, std::int64_t at) {
        seen = true;
        width = cells;
        line = at;
        return false;
    }

    std::vector<double> row_;
};

// A matrix's width and where it comes from, when no name is to be found.
ReadPlan planWidth(const ReadContext& context,
                   const std::function<void(const ReadContext&, RowSink&)>& readFirstRecord) {
    ReadPlan plan;
    plan.context = context;
    ReadContext numbers;
    numbers.dialect = context.dialect;
    numbers.dialect.header = false;          // the header is the first record
    numbers.dialect.badCell = BadCell::NaN;  // its cells count, whatever they hold
    numbers.dialect.outOfRange = OutOfRange::Saturate;
    numbers.threads = 1;
    FirstWidthSink first;
    try {
        readFirstRecord(numbers, first);
    } catch (...) {
        plan.failure = std::current_exception();
        plan.context.threads = 1;  // the read meets the failure where it lies, in order
        return plan;
    }
    if (first.seen) {
        plan.width = first.width;
        plan.widthLine = first.line;
    }
    return plan;
}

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
    if (!namesPending(dialect)) {
        return planWidth(context, readFirstRecord);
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

ReadContext settledFromFirstRecord(RandomInput& input, const ReadContext& context, RowSink& sink) {
    const bool wantWidth = context.wantsWidth && sink.rowWidth() == 0;
    if (!namesPending(context.dialect) && !wantWidth) {
        return context;
    }
    const ReadPlan found = plan(
        context, wantWidth,
        [&input](const ReadContext& texts, RowSink& first) {
            readOnCallingThread(*input.sourceAt(0), input.name(), texts,
                                wholeInput(texts.dialect, input.size()), first);
        },
        input.name());
    if (wantWidth && found.width != 0) {
        sink.fixWidth(found.width, found.widthLine);
    }
    return found.context;
}

ReadPlan planTextRead(std::string_view text, const ReadContext& context, bool wantWidth) {
    const TextInput input(text);
    return plan(
        context, wantWidth,
        [text](const ReadContext& texts, RowSink& sink) { readText(text, texts, sink); },
        input.name());
}

}  // namespace csvio::detail
