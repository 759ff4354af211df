// parse2DCsvFile and the literal algorithm must agree on every input: table to
// the bit, standard output, standard error and exception.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CSVReader.h"
#include "literal_reader.h"
#include "outcome.h"
#include "test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const csvio_test::TempDir dir;
    static const std::string path = dir.file("input.csv");
    const std::vector<char> input(data, data + size);  // exactly sized, so overreads show
    if (csvio_test::beginsAsCompressed(std::string_view(input.data(), input.size()))) {
        return 0;  // read as compressed by path, which the literal algorithm does not do
    }
    csvio_test::writeFile(path, std::string(input.begin(), input.end()));

    const auto fast = csvio_test::runReader(parse2DCsvFile, path);
    const auto literal = csvio_test::runReader(csvio_test::literalParse2DCsvFile, path);
    std::remove(path.c_str());
    if (fast != literal) {
        std::fprintf(stderr, "parse2DCsvFile:\n%s\nliteral algorithm:\n%s\n",
                     csvio_test::describe(fast).c_str(), csvio_test::describe(literal).c_str());
        std::abort();
    }
    return 0;
}
