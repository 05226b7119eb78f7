#pragma once
// Time stamps written into result records.
#include <cstdint>
#include <string>

namespace brisvane::core {

// RFC 3339 in UTC with the offset "+00:00" (never "Z"): 2026-10-01T19:46:28+00:00. The fraction
// is left out for zero nanoseconds, else it has 3, 6 or 9 digits, the fewest that are exact.
std::string format_rfc3339_utc(std::int64_t seconds_since_epoch, std::uint32_t nanoseconds);

}  // namespace brisvane::core
