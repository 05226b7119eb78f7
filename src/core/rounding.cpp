#include "core/rounding.hpp"

#include <charconv>
#include <cmath>

namespace brisvane::core {

// std::round rounds halves away from zero.
double round_1(double value) { return std::round(value * 10.0) / 10.0; }

double round_2(double value) { return std::round(value * 100.0) / 100.0; }

double share_percent(std::uint64_t used, std::uint64_t total) {
    if (total == 0) return 0.0;
    return static_cast<double>(used) / static_cast<double>(total) * 100.0;
}

double percent_of(std::uint64_t used, std::uint64_t total) {
    return round_1(share_percent(used, total));
}

double gib(std::uint64_t bytes) { return round_2(static_cast<double>(bytes) * 0x1p-30); }

std::string fixed_text(double value, int decimals) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Enough room for the 309 integer digits of the largest double plus the decimals.
    char buf[400];
    // to_chars with a precision rounds the exact binary value correctly (ties to even).
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    return std::string(buf, res.ptr);
}

}  // namespace brisvane::core
