/*
 * Turns a byte count into display text by dividing it by 1024 at most four times. The two decimals
 * come from fixed_text, so halves round to even.
 */
#include "core/size_text.hpp"

#include "core/rounding.hpp"

namespace brisvane::core {

std::string format_size(std::uint64_t bytes) {
    if (bytes == 0) return "0 Bytes";
    static constexpr const char* kUnits[] = {"Bytes", "KB", "MB", "GB", "TB"};
    double v = static_cast<double>(bytes);
    int k = 0;
    while (v >= 1024.0 && k < 4) {
        v /= 1024.0;  // exact: a power of two
        ++k;
    }
    std::string out;
    out.reserve(24);
    out = fixed_text(v, 2);
    out += ' ';
    out += kUnits[k];
    return out;
}

}  // namespace brisvane::core
