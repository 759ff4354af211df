#pragma once
// The commands; each returns the exit status (0 clean, 1 findings) and
// throws UsageError, ReadError or WriteError for the others.

#include "Arguments.h"

namespace csvio::cli {

constexpr int exitClean = 0;
constexpr int exitFindings = 1;
constexpr int exitError = 2;

int sniff(const Arguments& arguments);
int check(const Arguments& arguments);
int stats(const Arguments& arguments);
int head(const Arguments& arguments);
int select(const Arguments& arguments);
int convert(const Arguments& arguments);

}  // namespace csvio::cli
