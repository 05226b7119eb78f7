#pragma once
// The size text that cleaning and analysis results carry beside a byte count.
#include <cstdint>
#include <string>

namespace brisvane::core {

// "0 Bytes" for zero; otherwise the count divided by 1024 (at most four times) while it is at
// least 1024, with exactly two decimals rounded from the exact binary value, halves to even, a
// blank and one of "Bytes", "KB", "MB", "GB", "TB": 1152 -> "1.12 KB", 1048575 -> "1024.00 KB".
std::string format_size(std::uint64_t bytes);

// a + b, or the largest count when the sum does not fit: byte counts are added up from sizes a
// caller sends and from sparse files, and a total must never wrap round to a small number.
constexpr std::uint64_t add_sizes(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

}  // namespace brisvane::core
