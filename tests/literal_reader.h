#pragma once
// The obvious implementation of the reader, written line for line from its
// rules: getline over the file, getline with ',' over each line, std::stof for
// each cell. Tests, fuzzers and the benchmark compare parse2DCsvFile with it.

#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace csvio_test {

inline std::vector<std::vector<double>> literalParse2DCsvFile(std::string inputFileName) {
    std::vector<std::vector<double>> data;
    std::ifstream inputFile(inputFileName);
    int l = 0;
    while (inputFile) {
        l++;
        std::string s;
        if (!std::getline(inputFile, s)) {
            break;
        }
        if (s[0] != '#') {
            std::istringstream ss(s);
            std::vector<double> record;
            while (ss) {
                std::string line;
                if (!std::getline(ss, line, ',')) {
                    break;
                }
                try {
                    record.push_back(std::stof(line));
                } catch (const std::invalid_argument&) {
                    std::cout << "NaN found in file " << inputFileName << " line " << l
                              << std::endl;
                }
            }
            data.push_back(record);
        }
    }
    if (!inputFile.eof()) {
        std::cerr << "Could not read file " << inputFileName << "\n";
        throw std::invalid_argument("File not found.");
    }
    return data;
}

}  // namespace csvio_test
