// The csv_demo program: writes the four rows of output.csv with CSVWriter.

#include "CSVWriter.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <set>
#include <string>
#include <vector>

namespace {

// Remembers the first row that failed and the system's reason for it, if any.
class RowChecker {
public:
    template <typename T>
    void write(CSVWriter& writer, T first, T last) {
        errno = 0;
        if (!writer.addDatainRow(first, last) && ok) {
            ok = false;
            reason = errno != 0 ? std::strerror(errno) : "";
        }
    }

    int report(const char* fileName) const {
        if (ok) {
            return 0;
        }
        std::cerr << "csv_demo: could not write " << fileName;
        if (!reason.empty()) {
            std::cerr << ": " << reason;
        }
        std::cerr << '\n';
        return 1;
    }

private:
    bool ok = true;
    std::string reason;
};

}  // namespace

int main() {
    const char* const fileName = "output.csv";
    CSVWriter writer(fileName, ",");
    RowChecker rows;

    std::vector<std::string> dataList_1 = {"20", "hi", "99"};
    rows.write(writer, dataList_1.begin(), dataList_1.end());

    std::set<int> dataList_2 = {3, 4, 5};
    rows.write(writer, dataList_2.cbegin(), dataList_2.cend());

    std::string str = "abc";
    rows.write(writer, str.begin(), str.end());

    int arr[] = {3, 4, 1};
    rows.write(writer, arr, arr + 3);

    return rows.report(fileName);
}
