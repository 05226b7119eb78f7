/*
 * Checks the optimizer's pure calculations. The stats, performance snapshot and boost result are
 * built from process lists, memory figures and CPU readings passed in, so each rounding and limit
 * can be checked against exact numbers and JSON text.
 */
#include "commands/optimizer.hpp"

#include <gtest/gtest.h>

using namespace brisvane;
using namespace brisvane::commands;
using brisvane::platform::ProcessUsage;

// Usage is shown rounded to one decimal, but the texts compare the unrounded value against 80 with
// a strict greater-than. 10000 total with 1996 available is 80.04 %, so it triggers the text even
// though it shows 80.0; 80.01 CPU does the same.
TEST(optimizer_rules, recommendations_use_unrounded_figures) {
    struct Case { std::uint64_t total; std::uint64_t available; float cpu; double ram_usage; double cpu_usage; std::vector<std::string> texts; };
    const std::string mem = "High memory usage detected. Consider closing unused applications.";
    const std::string cpu = "High CPU usage detected. Check for resource-intensive processes.";
    const Case cases[] = {
        {10000, 1996, 10.0f, 80.0, 10.0, {mem}},   // 80.04 % shows as 80.0 yet is above the limit
        {10000, 2000, 80.0f, 80.0, 80.0, {}},      // exactly 80 on both: no text
        {10000, 1000, 80.01f, 90.0, 80.0, {mem, cpu}},
        {10000, 9000, 95.0f, 10.0, 95.0, {cpu}},
        {0, 0, 0.0f, 0.0, 0.0, {}},                // no memory total: 0, no text
    };
    for (const auto& c : cases) {
        const auto s = build_optimization_stats({}, {c.total, c.available}, c.cpu);
        EXPECT_EQ(s.ram_usage, c.ram_usage);
        EXPECT_EQ(s.cpu_usage, c.cpu_usage);
        EXPECT_EQ(s.recommendations, c.texts);
    }
}

// A process is heavy when it is strictly above 5 % of total memory or 10 % CPU: 50 of 1000 is
// exactly 5 % and does not count, 51 does. With a memory total of 0, no process is memory-heavy.
// The snapshot rounds 33.25 half up to 33.3.
TEST(optimizer_rules, heavy_processes_strictly_above_limits) {
    const std::uint64_t total = 1000;
    const std::vector<ProcessUsage> procs = {
        {1, "a", 50, 10.0f},   // exactly 5 % and 10.0 %: neither counts
        {2, "b", 51, 10.01f},  // both count
        {3, "systemd", 900, 0.0f},  // protected processes count too
        {4, "c", 0, 99.0f},
    };
    const auto s = build_optimization_stats(procs, {total, 500}, 1.0f);
    EXPECT_EQ(s.total_processes, 4u);
    EXPECT_EQ(s.high_memory_processes, 2u);
    EXPECT_EQ(s.high_cpu_processes, 2u);
    EXPECT_EQ(build_optimization_stats(procs, {0, 0}, 1.0f).high_memory_processes, 0u);
    const auto p = build_performance_snapshot(procs, {total, 500}, 33.25f, 8);
    EXPECT_EQ(core::to_json_text(p),
              "{\"success\":true,\"cpuUsage\":33.3,\"cpuCores\":8,\"ramUsage\":50.0,\"totalProcesses\":4,"
              "\"highMemoryProcesses\":2}");
}

// ramFreed is before minus after, never below zero, rounded half up to one decimal. The message
// formats the same difference with ties to even, so 0.25 shows as 0.3 in the field and 0.2 in the
// text. The last two arguments are the DNS and clipboard outcomes, as the JSON shows.
TEST(optimizer_rules, boost_figures_and_message) {
    struct Case { double before; double after; double freed; const char* message_figure; };
    const Case cases[] = {
        {90.0, 90.3, 0.0, "0.0"},     // use went up: nothing freed
        {50.25, 50.0, 0.3, "0.2"},    // exact tie: the figure rounds up, the message to even
        {50.75, 50.0, 0.8, "0.8"},
        {61.46, 60.0, 1.5, "1.5"},
    };
    for (const auto& c : cases) {
        const auto r = build_boost_result(c.before, c.after, true, false);
        EXPECT_EQ(r.ram_freed, c.freed) << c.before;
        EXPECT_EQ(r.message, std::string("Memory boost complete. RAM reduced by ") + c.message_figure + "%");
    }
    const auto r = build_boost_result(90.04, 90.36, false, true);
    EXPECT_EQ(core::to_json_text(r),
              "{\"success\":true,\"actions\":[{\"action\":\"DNS Cache Cleared\",\"success\":false},"
              "{\"action\":\"Clipboard Cleared\",\"success\":true}],\"ramBefore\":90.0,\"ramAfter\":90.4,"
              "\"ramFreed\":0.0,\"message\":\"Memory boost complete. RAM reduced by 0.0%\"}");
}

// Available memory above the total gives 0, not a negative share.
TEST(optimizer_rules, memory_use) {
    EXPECT_DOUBLE_EQ(memory_use_percent({10000, 1996}), 80.04);
    EXPECT_EQ(memory_use_percent({0, 0}), 0.0);
    EXPECT_EQ(memory_use_percent({100, 200}), 0.0);
}
