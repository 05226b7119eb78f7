/*
 * Builds the process list and ends processes on request, turning each outcome into a record that
 * write_json serialises. get_processes takes two snapshots kCpuInterval apart, has the platform
 * derive per-process usage from them, and passes that usage, the total physical memory and the
 * program's own process tree to build_process_list. end_process opens the target first, then
 * checks it against own_processes and is_protected_process before forcing it to end.
 * end_multiple_processes runs end_process once per PID in order, and combine_outcomes folds the
 * results together. The list and combining rules take plain readings, so they run without touching
 * the system.
 */
#include "commands/processes.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <unordered_map>

#include "core/json_write.hpp"
#include "core/rounding.hpp"
#include "core/text.hpp"
#include "platform/os_error.hpp"
#include "platform/system_info.hpp"

namespace brisvane::commands {

namespace {

// The gap between the two snapshots whose difference gives each process's processor usage;
// get_processes sleeps for this long, so a longer gap makes it block longer.
constexpr auto kCpuInterval = std::chrono::milliseconds(200);
constexpr std::size_t kMaxListed = 30;
// Both thresholds are strict: a process at exactly 1048576 bytes and exactly 0.1 % processor is
// not listed.
constexpr std::uint64_t kMinMemory = 1048576;  // 1 MiB
constexpr float kMinCpu = 0.1f;

// Lower-case fragments; entries 14 and 15 are this program's own executable.
constexpr std::string_view kProtectedNames[] = {
    "system",      "registry",    "smss.exe",   "csrss.exe",   "wininit.exe",
    "services.exe", "lsass.exe",  "winlogon.exe", "explorer.exe", "dwm.exe",
    "svchost.exe", "taskmgr.exe", "conhost.exe", "tavrinholm",  "tavrinholm.exe",
};

std::string pid_text(std::uint32_t pid) { return std::to_string(pid); }

}  // namespace

// build_process_list never sets state, so listed entries carry the default "running".
void write_json(core::JsonWriter& w, const ProcessInfo& v) {
    w.begin_object();
    w.field("pid", v.pid)
        .field("name", v.name)
        .field("cpu", v.cpu)
        .field("mem", v.mem)
        .field("memMb", v.mem_mb)
        .field("state", v.state);
    w.end_object();
}

void write_json(core::JsonWriter& w, const ProcessListResult& v) {
    w.begin_object();
    w.field("success", v.success)
        .field("processes", v.processes)
        .field("totalProcesses", v.total_processes)
        .field("message", v.message);
    w.end_object();
}

void write_json(core::JsonWriter& w, const ActionResult& v) {
    w.begin_object();
    w.field("success", v.success).field("message", v.message);
    w.end_object();
}

void write_json(core::JsonWriter& w, const FailedProcess& v) {
    w.begin_object();
    w.field("pid", v.pid).field("reason", v.reason);
    w.end_object();
}

void write_json(core::JsonWriter& w, const MultiActionResult& v) {
    w.begin_object();
    w.field("success", v.success)
        .field("terminated", v.terminated)
        .field("failed", v.failed)
        .field("message", v.message);
    w.end_object();
}

// Matches a substring, not the whole name: after lower-casing, "SystemSettings.exe" contains
// "system" and is protected, and so is any name that contains "explorer.exe".
bool is_protected_process(std::string_view name) {
    const std::string lower = core::lower_text(name);
    return std::any_of(std::begin(kProtectedNames), std::end(kProtectedNames),
                       [&](std::string_view entry) { return lower.find(entry) != std::string::npos; });
}

std::unordered_set<std::uint32_t> own_processes(const std::vector<platform::ProcessEntry>& snapshot,
                                                std::uint32_t self_pid) {
    std::unordered_multimap<std::uint32_t, std::uint32_t> children;  // parent -> child
    children.reserve(snapshot.size());
    // Every entry is indexed by its parent, even when that parent is absent from the snapshot;
    // such entries are simply never reached from self_pid.
    for (const auto& p : snapshot) children.emplace(p.parent_pid, p.pid);
    // Breadth first from self_pid; the set also stops the walk should the links of a snapshot
    // taken while processes come and go ever form a loop.
    std::unordered_set<std::uint32_t> own{self_pid};
    std::vector<std::uint32_t> pending{self_pid};
    while (!pending.empty()) {
        const std::uint32_t parent = pending.back();
        pending.pop_back();
        const auto [first, last] = children.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            // insert(...).second is false for a PID already reached, so each PID is expanded at
            // most once, and a repeated entry or a loop ends there.
            if (own.insert(it->second).second) pending.push_back(it->second);
        }
    }
    return own;
}

ProcessListResult build_process_list(const std::vector<platform::ProcessUsage>& processes,
                                     std::uint64_t total_memory, const std::unordered_set<std::uint32_t>& own) {
    ProcessListResult out;
    for (const auto& p : processes) {
        // Own processes are dropped by PID before their name is looked at, whatever they are
        // called.
        if (own.contains(p.pid)) continue;
        // The name is repaired to UTF-8 first, so the protected check and the listed name use the
        // same text.
        std::string name = core::repair_utf8(p.name);
        if (is_protected_process(name)) continue;
        // A NaN usage compares false and never qualifies.
        if (!(p.memory_bytes > kMinMemory || p.cpu_percent > kMinCpu)) continue;
        ProcessInfo info;
        info.pid = p.pid;
        info.name = std::move(name);
        info.cpu = core::fixed_text(static_cast<double>(p.cpu_percent), 1);
        info.mem = core::fixed_text(core::share_percent(p.memory_bytes, total_memory), 1);
        // Whole MiB, truncated: 3,670,016 bytes (3.5 MiB) gives 3.
        info.mem_mb = p.memory_bytes >> 20;
        out.processes.push_back(std::move(info));
    }
    // Ties are on whole MiB, so a 3.9 MiB and a 3.1 MiB process count as equal and keep the order
    // the platform gave them.
    std::stable_sort(out.processes.begin(), out.processes.end(),
                     [](const ProcessInfo& a, const ProcessInfo& b) { return a.mem_mb > b.mem_mb; });
    // The cut comes after sorting, so the 30 kept are the largest by whole MiB.
    if (out.processes.size() > kMaxListed) out.processes.resize(kMaxListed);
    // This is the number listed, at most 30, not the number of processes running.
    out.total_processes = out.processes.size();
    return out;
}

ProcessListResult get_processes() {
    const auto before = platform::snapshot_processes();
    std::this_thread::sleep_for(kCpuInterval);
    const auto after = platform::snapshot_processes();
    // Ownership comes from the later snapshot, the one the usage interval ends on.
    return build_process_list(platform::process_usage(before, after), platform::read_memory().total,
                              own_processes(after.processes, platform::own_pid()));
}

ActionResult end_process(std::uint32_t pid) {
    // PID 0 is refused before any lookup.
    if (pid == 0) return {false, "Invalid PID"};
    auto process = platform::open_process(pid);
    if (!process) return {false, "Process " + pid_text(pid) + " not found"};
    const std::string name = core::repair_utf8(process->name());
    // The program's own processes are protected whatever they are called. The parent links are
    // read while the handle holds the process: if it is still alive when signalled, the link
    // read for its PID was its own.
    const auto own = own_processes(platform::snapshot_processes().processes, platform::own_pid());
    if (own.contains(pid) || is_protected_process(name)) {
        return {false, "Cannot terminate protected process: " + name};
    }
    // force_end returns 0 on success; any other value is an OS error code, which is turned into
    // text.
    if (const int error = process->force_end(); error != 0) {
        return {false, "Failed to terminate process " + pid_text(pid) + ": " + platform::os_error_text(error)};
    }
    return {true, "Process " + pid_text(pid) + " terminated"};
}

MultiActionResult combine_outcomes(const std::vector<std::uint32_t>& pids, const std::vector<ActionResult>& outcomes) {
    MultiActionResult out;
    // Outcomes pair with PIDs by index, and the loop stops at the shorter of the two vectors,
    // while the message counts every PID.
    for (std::size_t i = 0; i < pids.size() && i < outcomes.size(); ++i) {
        if (outcomes[i].success) {
            out.terminated.push_back(pids[i]);
        } else {
            out.failed.push_back(FailedProcess{pids[i], outcomes[i].message});
        }
    }
    // One ended process is enough: 1 terminated and 4 failed still reports success.
    out.success = !out.terminated.empty();
    out.message = "Terminated " + std::to_string(out.terminated.size()) + " of " + std::to_string(pids.size()) +
                  " processes";
    return out;
}

MultiActionResult end_multiple_processes(const std::vector<std::uint32_t>& pids) {
    std::vector<ActionResult> outcomes;
    outcomes.reserve(pids.size());
    // PIDs are ended one at a time in request order; a PID given twice is attempted twice and
    // counted twice.
    for (const auto pid : pids) outcomes.push_back(end_process(pid));
    return combine_outcomes(pids, outcomes);
}

}  // namespace brisvane::commands
