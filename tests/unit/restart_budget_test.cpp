/*
 * Feeds RestartBudget a series of death times and records which deaths it would replace. With
 * three allowed per 30 s, a fourth death inside the window is refused, and after one refusal every
 * later death is refused too.
 */
#include "lib/restart_budget.hpp"

#include <vector>

#include <gtest/gtest.h>

using brisvane::lib::RestartBudget;
using namespace std::chrono_literals;

TEST(restart_budget, a_few_restarts_within_the_window_then_none) {
    struct Case {
        const char* what;
        std::vector<int> deaths_s;  // seconds after the start
        std::vector<bool> allowed;
    };
    const Case cases[] = {
        {"deaths far apart are always replaced", {0, 30, 60, 90, 120, 150}, {true, true, true, true, true, true}},
        {"the fourth death within 30 s ends the restarts", {0, 1, 2, 3}, {true, true, true, false}},
        {"a death as old as the window no longer counts", {0, 1, 2, 30}, {true, true, true, true}},
        {"one second short of it still counts", {0, 1, 2, 29}, {true, true, true, false}},
        {"once ended, later deaths are not replaced either", {0, 1, 2, 3, 100, 200}, {true, true, true, false, false, false}},
    };
    for (const auto& c : cases) {
        RestartBudget budget(3, 30s);
        // Times are offsets from the clock's epoch, so no real clock is read, and each case gets a
        // fresh budget.
        const RestartBudget::Clock::time_point start{};
        std::vector<bool> allowed;
        for (int s : c.deaths_s) allowed.push_back(budget.allow(start + std::chrono::seconds(s)));
        EXPECT_EQ(allowed, c.allowed) << c.what;
    }
}
