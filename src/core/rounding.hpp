#pragma once
// Every rounding of figures shown to the user lives here, so each rule is written once.
//
// Two families:
//  - numbers that travel as JSON doubles (percentages, gibibytes, loads) are rounded to one or two
//    decimals with halves away from zero, in a fixed order of double operations;
//  - numbers that travel as text (a process's cpu/mem share, a message figure, sizes) are written
//    in fixed notation from the exact binary value, halves to even.
#include <cstdint>
#include <string>

namespace brisvane::core {

// value * 10.0, rounded half away from zero, / 10.0.
double round_1(double value);
// value * 100.0, rounded half away from zero, / 100.0.
double round_2(double value);

// The used share of a total in percent, one decimal: (used / total) * 100.0, then round_1.
// A total of 0 gives 0.
double percent_of(std::uint64_t used, std::uint64_t total);
// The same share unrounded (for comparisons against limits); 0 when total is 0.
double share_percent(std::uint64_t used, std::uint64_t total);

// A byte count in gibibytes, two decimals: bytes * 2^-30, then round_2.
double gib(std::uint64_t bytes);

// `value` in fixed notation with exactly `decimals` decimals, rounded to nearest from the exact
// binary value with halves to even ("12.5", "0.0"). Non-finite values are written as "NaN",
// "inf" or "-inf".
std::string fixed_text(double value, int decimals);

}  // namespace brisvane::core
