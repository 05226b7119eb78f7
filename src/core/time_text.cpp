/*
 * Formats a Unix time as RFC 3339 UTC text. The seconds are split into whole days and the second
 * of the day, and the days are turned into a civil date. A fraction is appended at the shortest
 * exact precision: milliseconds, microseconds or nanoseconds.
 */
#include "core/time_text.hpp"

#include <cstdio>

namespace brisvane::core {

namespace {

// Days since 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's civil_from_days).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

}  // namespace

std::string format_rfc3339_utc(std::int64_t seconds, std::uint32_t nanoseconds) {
    // C++ division truncates toward zero, so a negative time is moved back one day. For example,
    // -1 gives days -1 and rem 86399, which is 1969-12-31T23:59:59.
    std::int64_t days = seconds / 86400;
    std::int64_t rem = seconds % 86400;
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    civil_from_days(days, year, month, day);
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d",
                          static_cast<long long>(year), month, day, static_cast<int>(rem / 3600),
                          static_cast<int>(rem / 60 % 60), static_cast<int>(rem % 60));
    std::string out(buf, static_cast<std::size_t>(n));
    if (nanoseconds != 0) {
        // 1500000 ns is not a whole number of milliseconds but is a whole number of microseconds,
        // so it is written ".001500".
        if (nanoseconds % 1000000 == 0) {
            n = std::snprintf(buf, sizeof buf, ".%03u", nanoseconds / 1000000);
        } else if (nanoseconds % 1000 == 0) {
            n = std::snprintf(buf, sizeof buf, ".%06u", nanoseconds / 1000);
        } else {
            n = std::snprintf(buf, sizeof buf, ".%09u", nanoseconds);
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    out += "+00:00";
    return out;
}

}  // namespace brisvane::core
