// parse2DCsvFile: the shared engine with the rules of the numeric table
// reader: comma, '#' comments, no quotes, the number at the start of each cell
// as std::stof reads it, empty lines as empty rows, no cell after a final
// comma, bad cells skipped and reported on standard output.
#include "CSVReader.h"

#include <functional>
#include <iostream>
#include <stdexcept>

#include "csvio/ReadError.h"
#include "read/Drivers.h"
#include "read/ReadEngine.h"

namespace {

using namespace csvio::detail;

Dialect numericTableRules() {
    Dialect dialect;
    dialect.delimiter = ',';
    dialect.comment = '#';
    dialect.quote = '\0';
    dialect.header = false;
    dialect.skipByteOrderMark = false;
#ifdef _WIN32
    dialect.carriageReturnEndsLine = true;  // what text mode makes of CR LF there
#else
    dialect.carriageReturnEndsLine = false;
#endif
    dialect.emptyLineIsRow = true;
    dialect.lastEmptyCellCounts = false;
    dialect.rule = CellRule::LikeStof;
    dialect.badCell = csvio::BadCell::Skip;
    dialect.outOfRange = csvio::OutOfRange::Fail;
    return dialect;
}

// Prints the report of a cell without a number; range errors leave as
// std::out_of_range instead.
void printNanMessage(const std::string& fileName, const csvio::CellReport& report) {
    if (report.reason == csvio::CellReport::Reason::NotANumber) {
        std::cout << "NaN found in file " << fileName << " line " << report.line << std::endl;
    }
}

}  // namespace

// Takes the path by value: that is the function's published signature.
std::vector<std::vector<double>> parse2DCsvFile(
    std::string inputFileName) {  // NOLINT(performance-unnecessary-value-param)
    csvio::Table table;
    const std::function<void(const csvio::CellReport&)> onBadCell =
        [&inputFileName](const csvio::CellReport& report) {
            printNanMessage(inputFileName, report);
        };
    TableSink sink(table, &onBadCell);
    try {
        readFile(inputFileName, numericTableRules(), 1, nullptr, sink);
    } catch (const csvio::ReadError& error) {
        if (error.kind() == csvio::ReadError::Kind::OutOfRange) {
            throw std::out_of_range("stof");
        }
        std::cerr << "Could not read file " << inputFileName << "\n";
        throw std::invalid_argument("File not found.");
    }
    return std::move(table.rows);
}
