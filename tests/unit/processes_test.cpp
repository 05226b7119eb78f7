/*
 * Tests the pure rules behind the process commands: which names are protected, and how
 * build_process_list filters, sorts, caps and formats a usage snapshot. It also covers which pids
 * belong to this program, how combine_outcomes sums up several terminations, and which requests
 * end_process refuses before sending anything. Replies are compared as JSON text from
 * core::to_json_text, so field names and number texts are fixed by these tests.
 */
#include "commands/processes.hpp"

#include <cmath>
#include <limits>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

using namespace brisvane;
using namespace brisvane::commands;
using brisvane::platform::ProcessUsage;

TEST(process_rules, protected_names) {
    // Matching ignores case and finds the word anywhere in the name, so "MySystemTool.exe" and
    // "my-TAVRINHOLM-helper" are protected while "sys" and the empty name are not. Invalid or
    // non-ASCII bytes do not stop the match.
    const std::pair<const char*, bool> cases[] = {
        {"System", true},
        {"Registry", true},
        {"SystemSettings.exe", true},
        {"MySystemTool.exe", true},
        {"mysystemtool", true},
        {"systemd", true},
        {"systemd-journal", true},
        {"tavrinholm", true},
        {"my-TAVRINHOLM-helper", true},
        {"EXPLORER.EXE", true},
        {"svchost.exe", true},
        {"sleep", false},
        {"chrome", false},
        {"Web Content", false},
        {"sys", false},
        {"", false},
        {"SYSTEMΣ", true},   // non-ASCII letters do not stop the match
        {"bad\xff" "system", true},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(is_protected_process(name), expected) << name;
}

TEST(process_rules, listing_thresholds_and_texts) {
    const std::uint64_t total = 1000ull * 1048576;
    // A process is listed when its memory or processor share is above the threshold, and pid 10
    // sits exactly at both and is left out. NaN never qualifies, and protected names and the own
    // pids 15 and 18 are dropped whatever their use.
    const std::vector<ProcessUsage> procs = {
        {10, "exactly1mib", 1048576, 0.1f},           // neither above: left out
        {11, "onebytemore", 1048577, 0.0f},           // listed, memMb 1
        {12, "busy", 4096, 0.15f},                    // processor alone qualifies
        {13, "nan", 4096, std::numeric_limits<float>::quiet_NaN()},
        {14, "systemd", 500ull * 1048576, 50.0f},     // protected
        {15, "self", 600ull * 1048576, 1.0f},         // this program
        {18, "WebKitWebProcess", 300ull * 1048576, 2.0f},  // a process it started
        {16, "big", 125ull * 1048576 + 1048575, 12.25f},
        {17, "bad\xff", 2 * 1048576, 0.05f},
    };
    const auto r = build_process_list(procs, total, {15, 18});
    ASSERT_EQ(r.processes.size(), 4u);
    EXPECT_EQ(r.total_processes, 4u);
    // Sorted by memory, largest first: 16 (about 126 MiB), 17 (2 MiB), 11 (1 MiB and a byte), 12
    // (4 KiB).
    EXPECT_EQ(r.processes[0].pid, 16u);
    // mem_mb truncates, so 125 MiB plus 1048575 bytes is still 125.
    EXPECT_EQ(r.processes[0].mem_mb, 125u);
    EXPECT_EQ(r.processes[0].cpu, "12.2");  // halves to even
    // mem is the share of total: about 126 of 1000 MiB, 12.6 %.
    EXPECT_EQ(r.processes[0].mem, "12.6");
    EXPECT_EQ(r.processes[1].pid, 17u);
    // The invalid byte is replaced with U+FFFD, whose UTF-8 form is EF BF BD.
    EXPECT_EQ(r.processes[1].name, "bad\xEF\xBF\xBD");
    EXPECT_EQ(r.processes[1].mem, "0.2");   // 0.2 % of memory
    EXPECT_EQ(r.processes[2].pid, 11u);
    EXPECT_EQ(r.processes[2].mem_mb, 1u);
    EXPECT_EQ(r.processes[2].cpu, "0.0");
    EXPECT_EQ(r.processes[3].pid, 12u);
    EXPECT_EQ(r.processes[3].cpu, "0.2");   // 0.15f is 0.1500000059...
    EXPECT_EQ(r.processes[3].state, "running");
    EXPECT_EQ(core::to_json_text(r.processes[3]),
              "{\"pid\":12,\"name\":\"busy\",\"cpu\":\"0.2\",\"mem\":\"0.0\",\"memMb\":0,\"state\":\"running\"}");
    // Without a memory total the share is 0.
    EXPECT_EQ(build_process_list(procs, 0, {15, 18}).processes[0].mem, "0.0");
}

TEST(process_rules, own_processes_are_self_and_every_descendant) {
    using platform::ProcessEntry;
    // Only pid and parent matter for ownership; name and the other fields are fixed.
    auto entry = [](std::uint32_t pid, std::uint32_t parent) { return ProcessEntry{pid, parent, "p", 0, 0}; };
    struct Case {
        const char* what;
        std::vector<ProcessEntry> snapshot;
        std::unordered_set<std::uint32_t> own;
    };
    const Case cases[] = {
        {"children and grandchildren, listed before their parents or after",
         {entry(1, 0), entry(30, 20), entry(10, 1), entry(20, 10), entry(21, 10), entry(40, 30), entry(11, 1)},
         {10, 20, 21, 30, 40}},
        {"a sibling, the parent and a sibling's child are not the program's",
         {entry(1, 0), entry(10, 1), entry(11, 1), entry(12, 11), entry(20, 10)},
         {10, 20}},
        {"an orphan adopted by init is no longer the program's",
         {entry(1, 0), entry(10, 1), entry(30, 1)},
         {10}},
        {"self missing from the snapshot still counts, with the children it names",
         {entry(20, 10), entry(30, 20)},
         {10, 20, 30}},
        {"a loop in links read while processes change ends the walk",
         {entry(10, 1), entry(20, 10), entry(30, 20), entry(20, 30)},
         {10, 20, 30}},
        {"nothing started", {entry(1, 0), entry(10, 1)}, {10}},
    };
    // Pid 10 plays the program. Descendants are found through parent links whatever the listing
    // order, and a cycle must end the walk.
    for (const auto& c : cases) EXPECT_EQ(own_processes(c.snapshot, 10), c.own) << c.what;
}

TEST(process_rules, at_most_thirty_largest_first_stable) {
    std::vector<ProcessUsage> procs;
    // Odd pids use 2 MiB and even pids 3 MiB, so 20 processes tie at each size.
    for (std::uint32_t i = 1; i <= 40; ++i) procs.push_back({i, "p", (i % 2 ? 2ull : 3ull) << 20, 0.0f});
    // With 16 GiB of memory and no own pids, every process qualifies by memory alone.
    const auto r = build_process_list(procs, 1ull << 34, {});
    ASSERT_EQ(r.processes.size(), 30u);
    // total_processes reports the 30 listed, not the 40 given.
    EXPECT_EQ(r.total_processes, 30u);
    // The 20 of 3 MiB first, in their original order, then the first 10 of 2 MiB.
    EXPECT_EQ(r.processes[0].pid, 2u);
    EXPECT_EQ(r.processes[19].pid, 40u);
    EXPECT_EQ(r.processes[20].pid, 1u);
    EXPECT_EQ(r.processes[29].pid, 19u);
    EXPECT_EQ(r.message, "Processes retrieved successfully");
}

TEST(process_rules, ending_several_sums_up) {
    // With no pids nothing is terminated, so success is false.
    const auto none = combine_outcomes({}, {});
    EXPECT_EQ(core::to_json_text(none),
              "{\"success\":false,\"terminated\":[],\"failed\":[],\"message\":\"Terminated 0 of 0 processes\"}");
    // Outcomes pair with pids by position. success is true when at least one process ended, and
    // failures keep their reasons.
    const auto mixed = combine_outcomes({0, 7, 9}, {{false, "Invalid PID"},
                                                    {false, "Cannot terminate protected process: mysystemtool"},
                                                    {true, "Process 9 terminated"}});
    EXPECT_EQ(core::to_json_text(mixed),
              "{\"success\":true,\"terminated\":[9],\"failed\":[{\"pid\":0,\"reason\":\"Invalid PID\"},"
              "{\"pid\":7,\"reason\":\"Cannot terminate protected process: mysystemtool\"}],"
              "\"message\":\"Terminated 1 of 3 processes\"}");
}

TEST(process_rules, refusals_before_any_signal) {
    EXPECT_EQ(core::to_json_text(end_process(0)), "{\"success\":false,\"message\":\"Invalid PID\"}");
    // Above the highest PID: never converted to a negative pid_t (-1 would reach everything).
    EXPECT_EQ(end_process(4294967295u).message, "Process 4294967295 not found");
    // 2147483648 is 2^31, one past the largest 32-bit signed value, the first pid that would turn
    // negative.
    EXPECT_EQ(end_process(2147483648u).message, "Process 2147483648 not found");
    // This program protects itself whatever its name.
    const auto self = end_process(platform::own_pid());
    EXPECT_FALSE(self.success);
    EXPECT_TRUE(self.message.starts_with("Cannot terminate protected process: ")) << self.message;
}
