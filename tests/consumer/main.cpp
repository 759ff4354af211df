// Writes a small table with CSVWriter, reads it back with parse2DCsvFile and with
// csvio::parseTable, through each way a consumer names the headers.
#include <cstdio>
#include <vector>

#include <csvio/TableReader.h>
#include <csvio/TableWriter.h>

#include "CSVReader.h"
#include "CSVWriter.h"
#include "TableReader.h"

// Exits with 1 and a message on stderr at the first failed step, and with 0 only when both reads
// match. The file goes into the current directory and stays there.
int main() {
    // Rows of unequal length, the last one empty: a blank line must come back as a row.
    const std::vector<std::vector<int>> rows = {{1, 2, 3}, {-4, 5}, {}};
    CSVWriter writer("consumer.csv", ",");
    for (const auto& row : rows) {
        if (!writer.addDatainRow(row.begin(), row.end())) {
            std::fprintf(stderr, "could not write consumer.csv\n");
            return 1;
        }
    }
    // The writer is still in scope, so its rows must already be in the file.
    const std::vector<std::vector<double>> table = parse2DCsvFile("consumer.csv");
    const std::vector<std::vector<double>> expected = {{1, 2, 3}, {-4, 5}, {}};
    if (table != expected) {
        std::fprintf(stderr, "consumer.csv did not read back as written\n");
        return 1;
    }
    const csvio::Table parsed = csvio::parseTable("1,2,3\n-4,5\n");
    if (parsed.rows != std::vector<std::vector<double>>{{1, 2, 3}, {-4, 5}}) {
        std::fprintf(stderr, "csvio::parseTable did not read the text as written\n");
        return 1;
    }
    std::printf("wrote and read back %zu rows\n", table.size());
    return 0;
}
