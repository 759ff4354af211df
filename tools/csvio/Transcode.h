#pragma once
// Latin-1 and Windows-1252 cells as UTF-8, for the commands that copy
// records' texts (head, select, convert): they read the bytes as they are and
// convert them here, so that a cell is converted exactly once.

#include <string>
#include <string_view>
#include <vector>

#include "csvio/ReadOptions.h"

namespace csvio::cli {

class Transcoder {
public:
    explicit Transcoder(Encoding encoding) : encoding_(encoding) {}

    /// The cells as UTF-8: the same views when there is nothing to convert,
    /// else views of texts this transcoder holds until its next call.
    const std::vector<std::string_view>& cells(const std::vector<std::string_view>& cells);

private:
    void append(std::string& out, unsigned char byte) const;

    Encoding encoding_;
    std::vector<std::string> texts_;
    std::vector<std::string_view> views_;
};

}  // namespace csvio::cli
