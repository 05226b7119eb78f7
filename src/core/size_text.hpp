#pragma once
// The size text that cleaning and analysis results carry beside a byte count.
#include <cstdint>
#include <string>

namespace brisvane::core {

// "0 Bytes" for zero; otherwise the count divided by 1024 (at most four times) while it is at
// least 1024, with exactly two decimals rounded from the exact binary value, halves to even, a
// blank and one of "Bytes", "KB", "MB", "GB", "TB": 1152 -> "1.12 KB", 1048575 -> "1024.00 KB".
std::string format_size(std::uint64_t bytes);

}  // namespace brisvane::core
