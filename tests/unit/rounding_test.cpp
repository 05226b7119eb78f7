/*
 * Pins the number helpers used for replies. round_1 and round_2 round halves away from zero,
 * percent_of gives a one-decimal share with 0 for a zero whole, and gib gives gibibytes to two
 * decimals. fixed_text prints the exact binary value with ties to even.
 */
#include "core/rounding.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace brisvane::core;

TEST(rounding, one_and_two_decimals_halves_away_from_zero) {
    struct Case { double in; double one; double two; };
    const Case cases[] = {
        {62.5 / 10.0, 6.3, 6.25},  // 6.25 is exact: the tie goes up
        {-6.25, -6.3, -6.25},
        {0.125, 0.1, 0.13},
        {80.04, 80.0, 80.04},
        {99.95, 100.0, 99.95},
        {0.0, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(round_1(c.in), c.one) << c.in;
        EXPECT_EQ(round_2(c.in), c.two) << c.in;
    }
}

TEST(rounding, percent_of_used_share) {
    EXPECT_EQ(percent_of(1, 16), 6.3);  // 6.25 %: 62.5 tenths round up
    EXPECT_EQ(percent_of(1, 3), 33.3);
    EXPECT_EQ(percent_of(2, 3), 66.7);
    EXPECT_EQ(percent_of(5, 5), 100.0);
    // A zero whole gives 0 instead of a division by zero.
    EXPECT_EQ(percent_of(5, 0), 0.0);
    EXPECT_EQ(percent_of(0, 0), 0.0);
}

TEST(rounding, gibibytes_two_decimals) {
    EXPECT_EQ(gib(1ull << 27), 0.13);  // 0.125 GiB
    EXPECT_EQ(gib(1073741824), 1.0);
    EXPECT_EQ(gib(1610612736), 1.5);
    EXPECT_EQ(gib(0), 0.0);
    EXPECT_EQ(gib(16ull << 30), 16.0);
}

TEST(rounding, fixed_text_halves_to_even_from_exact_binary) {
    struct Case { double in; int decimals; const char* out; };
    const Case cases[] = {
        {0.0, 1, "0.0"},
        {12.5, 1, "12.5"},
        {0.25, 1, "0.2"},     // exact tie: to even
        {0.75, 1, "0.8"},     // exact tie: to even
        {12.25, 1, "12.2"},
        {0.35, 1, "0.3"},     // 0.35 is 0.34999... in binary
        {0.15, 1, "0.1"},     // 0.1499999...
        {0.45, 1, "0.5"},     // 0.4500000000000000111...
        {99.96, 1, "100.0"},
        {static_cast<double>(0.1f), 1, "0.1"},
        {1.125, 2, "1.12"},
        {1.375, 2, "1.38"},
        {std::numeric_limits<double>::quiet_NaN(), 1, "NaN"},
    };
    // fixed_text and round_1 differ on exact ties: 0.25 prints as 0.2 here, while round_1 takes
    // 6.25 to 6.3.
    for (const auto& c : cases) EXPECT_EQ(fixed_text(c.in, c.decimals), c.out) << c.in;
}
