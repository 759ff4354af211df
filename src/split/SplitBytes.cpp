// Summaries and plans as bytes: a tag, then every field in order, numbers
// as little-endian base-128 varints (signed ones zigzagged), texts as their
// length and bytes.
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "cells/CellRules.h"
#include "csvio/Split.h"

namespace csvio {

namespace {

// Turns range summaries and split plans into byte strings and back. ByteWriter appends values and
// ByteReader takes them off again through one advancing position, so nothing in the bytes says
// which field comes next: the calls in each serialize must mirror those in its deserialize
// function, as writeStart mirrors readStart. The reader checks the tag first, list sizes and enum
// values before they are used, and last that no bytes are left over. Input that fails a check ends
// in std::invalid_argument. A change to the order or form of the fields needs a new tag, or bytes
// written before it would be read into the wrong fields.
constexpr std::string_view summaryTag = "csvio-range-summary-2";
constexpr std::string_view planTag = "csvio-split-plan-1";

class ByteWriter {
public:
    explicit ByteWriter(std::string_view tag) : bytes_(tag) {}
    // Seven bits go out per byte, lowest first, with the top bit set on each byte but the last.
    // 300 becomes 0xAC 0x02: 300 & 0x7F is 0x2C, marked as 0xAC, and 300 >> 7 is 2. Zero still
    // takes one byte, which count() in the reader relies on.
    void number(std::uint64_t value) {
        while (value >= 0x80) {
            bytes_.push_back(static_cast<char>((value & 0x7F) | 0x80));
            value >>= 7;
        }
        bytes_.push_back(static_cast<char>(value));
    }
    void signedNumber(std::int64_t value) {
        const auto bits = static_cast<std::uint64_t>(value);
        // The sign moves to the lowest bit, so small negative numbers stay short: 0, -1, 1, -2
        // become 0, 1, 2, 3. The shift is done on unsigned bits, where it is defined for negative
        // values too.
        number((bits << 1) ^ (value < 0 ? ~std::uint64_t{0} : 0));
    }
    void text(std::string_view value) {
        number(value.size());
        bytes_.append(value);
    }
    // Moves the string out, so this has to be the last call on a writer.
    std::string take() { return std::move(bytes_); }

private:
    std::string bytes_;
};

class ByteReader {
public:
    // Keeps views of `bytes` and `what` without copying them, so both must outlive the reader.
    ByteReader(std::string_view bytes, std::string_view tag, const char* what)
        : bytes_(bytes), what_(what) {
        // substr cuts its length to what is there, so input shorter than the tag compares unequal
        // and fails here instead of being read past its end.
        if (bytes_.substr(0, tag.size()) != tag) {
            fail();
        }
        at_ = tag.size();
    }
    std::uint64_t number() {
        std::uint64_t value = 0;
        // Shifts 0 to 63 allow ten bytes, enough for 64 bits. If the tenth still says that more
        // follow, the loop ends and the number is refused.
        for (unsigned shift = 0; shift < 64; shift += 7) {
            if (at_ >= bytes_.size()) {
                fail();
            }
            const auto byte = static_cast<unsigned char>(bytes_[at_++]);
            value |= std::uint64_t{byte & 0x7FU} << shift;
            if ((byte & 0x80U) == 0) {
                return value;
            }
        }
        fail();
    }
    std::int64_t signedNumber() {
        const std::uint64_t bits = number();
        // ~(bits & 1) + 1 is 0 for an even number and all ones for an odd one, which undoes the
        // zigzag: 3 gives 1 ^ all ones, that is -2.
        return static_cast<std::int64_t>((bits >> 1) ^ (~(bits & 1) + 1));
    }
    // A count of items each at least one byte long, which the bytes left can hold.
    std::size_t count() {
        const std::uint64_t n = number();
        // Refusing the count here keeps a corrupt length from driving a huge loop or allocation.
        // The subtraction cannot wrap, because at_ never passes the end: number() steps only over
        // bytes that exist and text() only over a checked count.
        if (n > bytes_.size() - at_) {
            fail();
        }
        return static_cast<std::size_t>(n);
    }
    std::string text() {
        const std::size_t n = count();
        std::string value(bytes_.substr(at_, n));
        at_ += n;
        return value;
    }
    bool flag() { return number() != 0; }
    void end() const {
        // Leftover bytes mean that the fields were not the ones expected, even if each of them
        // could be read.
        if (at_ != bytes_.size()) {
            fail();
        }
    }

private:
    [[noreturn]] void fail() const {
        throw std::invalid_argument(std::string("csvio: these bytes are not a ") + what_);
    }

    std::string_view bytes_;
    const char* what_;
    std::size_t at_ = 0;
};

void writeStart(ByteWriter& out, const RangeSummary::Start& start) {
    out.number(start.summarized ? 1 : 0);
    out.number(start.failed ? 1 : 0);
    out.number(static_cast<std::uint64_t>(start.errorKind));
    out.signedNumber(start.errorLine);
    out.signedNumber(start.errorColumn);
    out.text(start.errorDetail);
    out.number(start.runsLong ? 1 : 0);
    out.number(start.endsInQuotes ? 1 : 0);
    out.number(start.records);
    out.number(start.firstRecord);
    out.signedNumber(start.firstLine);
    out.number(start.types.size());
    for (std::size_t c = 0; c < start.types.size(); ++c) {
        // One number holds a column's possible types and, in bit 0x40, whether cells are missing.
        // The type bits must stay clear of 0x40. `missing` is read at the same index, so it needs
        // an entry for each type.
        out.number(start.types[c] | (start.missing[c] ? 0x40U : 0U));
    }
    out.number(start.widenings.size());
    for (const auto& [line, cells] : start.widenings) {
        out.signedNumber(line);
        out.number(cells);
    }
}

// Appends to the lists of `start`, so it must be given a fresh one.
void readStart(ByteReader& in, RangeSummary::Start& start) {
    start.summarized = in.flag();
    start.failed = in.flag();
    const std::uint64_t kind = in.number();
    // Checked before the cast, so that no value above the enum's known range gets in. Kind::Column
    // serves as the highest kind; one added after it would be refused until this bound moves.
    if (kind > static_cast<std::uint64_t>(ReadError::Kind::Column)) {
        throw std::invalid_argument("csvio: these bytes are not a range summary");
    }
    start.errorKind = static_cast<ReadError::Kind>(kind);
    start.errorLine = in.signedNumber();
    start.errorColumn = in.signedNumber();
    start.errorDetail = in.text();
    start.runsLong = in.flag();
    start.endsInQuotes = in.flag();
    start.records = in.number();
    start.firstRecord = in.number();
    start.firstLine = in.signedNumber();
    const std::size_t columns = in.count();
    for (std::size_t c = 0; c < columns; ++c) {
        const std::uint64_t bits = in.number();
        start.types.push_back(static_cast<std::uint8_t>(bits & detail::anyType));
        start.missing.push_back((bits & 0x40U) != 0);
    }
    const std::size_t widenings = in.count();
    for (std::size_t k = 0; k < widenings; ++k) {
        // Read in its own statement because the order in which function arguments are evaluated is
        // not fixed: with both reads inside the call, line and cells could be swapped.
        const std::int64_t line = in.signedNumber();
        start.widenings.emplace_back(line, in.number());
    }
}

}  // namespace

std::string RangeSummary::serialize() const {
    ByteWriter out(summaryTag);
    out.text(path);
    // These seven go out in the order of the list, which deserializeSummary repeats with pointers
    // to the same fields.
    for (const std::uint64_t value :
         {fileSize, begin, end, spanBegin, spanEnd, lineFeeds, recordsBegin}) {
        out.number(value);
    }
    out.signedNumber(recordsLine);
    out.number(header.size());
    for (const std::string& name : header) {
        out.text(name);
    }
    out.number(width);
    out.signedNumber(widthLine);
    writeStart(out, starts[0]);
    writeStart(out, starts[1]);
    out.number(bytesRead);
    return out.take();
}

RangeSummary deserializeSummary(std::string_view bytes) {
    ByteReader in(bytes, summaryTag, "range summary");
    RangeSummary summary;
    summary.path = in.text();
    for (std::uint64_t* value :
         {&summary.fileSize, &summary.begin, &summary.end, &summary.spanBegin, &summary.spanEnd,
          &summary.lineFeeds, &summary.recordsBegin}) {
        *value = in.number();
    }
    summary.recordsLine = in.signedNumber();
    const std::size_t names = in.count();
    for (std::size_t k = 0; k < names; ++k) {
        summary.header.push_back(in.text());
    }
    summary.width = in.number();
    summary.widthLine = in.signedNumber();
    // The starts come in index order, outside quotes and then inside.
    readStart(in, summary.starts[0]);
    readStart(in, summary.starts[1]);
    summary.bytesRead = in.number();
    in.end();
    return summary;
}

std::string SplitPlan::serialize() const {
    ByteWriter out(planTag);
    out.text(path);
    out.number(names.size());
    for (std::size_t c = 0; c < names.size(); ++c) {
        out.text(names[c]);
        out.number(static_cast<std::uint64_t>(types[c]));
        // The same packing as in writeStart: possible types in the low bits, the missing mark in
        // 0x40.
        out.number(possible[c] | (missing[c] ? 0x40U : 0U));
    }
    out.number(header ? 1 : 0);
    out.signedNumber(widthLine);
    out.number(rows);
    out.number(ranges.size());
    for (const SplitRange& range : ranges) {
        out.number(range.begin);
        out.number(range.end);
        out.signedNumber(range.line);
        out.number(range.firstRow);
        out.number(range.rows);
    }
    return out.take();
}

SplitPlan deserializePlan(std::string_view bytes) {
    ByteReader in(bytes, planTag, "split plan");
    SplitPlan plan;
    plan.path = in.text();
    const std::size_t columns = in.count();
    for (std::size_t c = 0; c < columns; ++c) {
        plan.names.push_back(in.text());
        const std::uint64_t type = in.number();
        // ColumnType::Text bounds the accepted types, as Kind::Column bounds the error kinds in
        // readStart.
        if (type > static_cast<std::uint64_t>(ColumnType::Text)) {
            throw std::invalid_argument("csvio: these bytes are not a split plan");
        }
        plan.types.push_back(static_cast<ColumnType>(type));
        const std::uint64_t bits = in.number();
        plan.possible.push_back(static_cast<std::uint8_t>(bits & detail::anyType));
        plan.missing.push_back((bits & 0x40U) != 0);
    }
    plan.header = in.flag();
    plan.widthLine = in.signedNumber();
    plan.rows = in.number();
    const std::size_t ranges = in.count();
    for (std::size_t k = 0; k < ranges; ++k) {
        SplitRange range;
        range.begin = in.number();
        range.end = in.number();
        range.line = in.signedNumber();
        range.firstRow = in.number();
        range.rows = in.number();
        plan.ranges.push_back(range);
    }
    in.end();
    return plan;
}

}  // namespace csvio
