#pragma once
// The calendar of a Frame's Date and Timestamp columns: days since 1970-01-01
// in the proleptic Gregorian calendar, nanoseconds since
// 1970-01-01T00:00:00Z, and the ISO 8601 texts writeTable gives for them.

#include <cstdint>
#include <string>

namespace csvio {

struct CivilDate {
    std::int64_t year = 1970;
    unsigned month = 1;  ///< 1-12
    unsigned day = 1;    ///< 1-31
};

/// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day);
/// The date `days` after 1970-01-01.
CivilDate civilFromDays(std::int64_t days);

/// YYYY-MM-DD (a year before 0 with a minus sign), as writeTable writes a Date.
std::string formatDate(std::int64_t days);
/// YYYY-MM-DDThh:mm:ss[.f]Z with the fraction's trailing zeros left out, as
/// writeTable writes a Timestamp; every int64 has one.
std::string formatTimestamp(std::int64_t nanoseconds);

}  // namespace csvio
