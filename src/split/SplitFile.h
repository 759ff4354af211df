#pragma once
// What the three parts of a split read share (the summaries in Split.cpp,
// the plan and the planned reads in SplitPlan.cpp, both as bytes in
// SplitBytes.cpp): the two start states, the file as a split read opens it,
// the options it refuses, and a column's type from the types it may have.
#include <algorithm>
#include <cstdint>
#include <string>

#include "csvio/ColumnType.h"
#include "csvio/ReadOptions.h"
#include "engine/Input.h"

namespace csvio::detail::split {

// A range's start states, as indices of RangeSummary::starts.
constexpr int outside = 0;
constexpr int inside = 1;
// The most bytes a summary reads past its range for the end of its last
// record: the longer of this and the range.
constexpr std::uint64_t longestRunOn = std::uint64_t{1} << 20;

// Throws std::invalid_argument for the options a split read cannot take.
void checkSplittable(const ReadOptions& options);

// Throws std::invalid_argument for a file that cannot be split: a
// compressed one and one that is not a regular file.
void checkPlain(OpenedInput& opened, const std::string& path);

// A regular file as large as it was when opened, its bytes counted; reads at
// or past `limit` give nothing and are noted.
class CountedFile final : public RandomInput {
public:
    CountedFile(RandomInput& file, std::uint64_t limit)
        : file_(file), size_(std::min(file.size(), limit)) {}
    std::uint64_t size() const override { return size_; }
    const std::string& name() const override { return file_.name(); }
    std::ptrdiff_t readAt(std::uint64_t offset, char* into, std::size_t size, int& error) override {
        if (offset >= size_) {
            return 0;
        }
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - offset));
        const std::ptrdiff_t got = file_.readAt(offset, into, want, error);
        bytesRead += got > 0 ? static_cast<std::uint64_t>(got) : 0;
        return got;
    }
    std::uint64_t bytesRead = 0;

private:
    RandomInput& file_;
    std::uint64_t size_;
};

}  // namespace csvio::detail::split
