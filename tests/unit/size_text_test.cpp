/*
 * Checks format_size and format_rfc3339_utc against tables of inputs and their exact expected
 * text.
 */
#include "core/size_text.hpp"

#include <gtest/gtest.h>

#include "core/time_text.hpp"

namespace brisvane::core {
namespace {

// Units step by 1024 up to TB, the largest, so 2^64−1 bytes shows as 16777216.00 TB, and 0 alone
// prints without decimals. 1048575 bytes is 1023.999 KB, still below 1024, so it stays in KB and
// rounds to 1024.00.
TEST(format_size, table) {
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 Bytes"},
        {1, "1.00 Bytes"},
        {500, "500.00 Bytes"},
        {1023, "1023.00 Bytes"},
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        {1152, "1.12 KB"},  // exactly 1.125: half to even
        {1408, "1.38 KB"},  // exactly 1.375: half to even
        {1664, "1.62 KB"},  // exactly 1.625
        {1048575, "1024.00 KB"},
        {1048576, "1.00 MB"},
        {5368709120ULL, "5.00 GB"},
        {1099511627776ULL, "1.00 TB"},
        {1125899906842624ULL, "1024.00 TB"},
        {18446744073709551615ULL, "16777216.00 TB"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
}

// The fraction takes 3, 6 or 9 digits, the fewest that hold the nanoseconds exactly, and is left
// out at zero. Negative seconds count back from 1970.
TEST(format_rfc3339_utc, fraction_widths_and_offset) {
    const struct {
        std::int64_t seconds;
        std::uint32_t nanos;
        const char* text;
    } cases[] = {
        {1790883988, 0, "2026-10-01T19:46:28+00:00"},
        {1790883988, 123000000, "2026-10-01T19:46:28.123+00:00"},
        {1790883988, 123456000, "2026-10-01T19:46:28.123456+00:00"},
        {1790883988, 123456700, "2026-10-01T19:46:28.123456700+00:00"},
        {1790883988, 1, "2026-10-01T19:46:28.000000001+00:00"},
        {0, 0, "1970-01-01T00:00:00+00:00"},
        {951782400, 0, "2000-02-29T00:00:00+00:00"},
        {-1, 0, "1969-12-31T23:59:59+00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_rfc3339_utc(c.seconds, c.nanos), c.text);
}

}  // namespace
}  // namespace brisvane::core
