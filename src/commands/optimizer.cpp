/*
 * Serves the optimizer panel: a memory boost and two summaries of process and processor load.
 * boost_memory reads memory use, flushes the DNS cache with resolvectl, clears the clipboard,
 * waits 500 ms and reads memory again. get_optimization_stats samples the processor and the
 * processes on both sides of a 200 ms wait; get_performance_snapshot samples the processor across
 * one second. The build_* functions take ready readings and apply the limits: a process above 5%
 * of total memory or above 10% processor, and recommendations above 80% memory use or processor
 * load.
 */
#include "commands/optimizer.hpp"

#include <chrono>
#include <thread>

#include "core/rounding.hpp"
#include "platform/child_process.hpp"
#include "platform/clipboard.hpp"

namespace brisvane::commands {

namespace {

constexpr auto kBoostSettle = std::chrono::milliseconds(500);
constexpr auto kCpuInterval = std::chrono::milliseconds(200);
constexpr auto kSnapshotInterval = std::chrono::seconds(1);
// A strict share: on a 16 GiB machine, a process counts only above about 819 MiB.
constexpr double kHighMemoryShare = 0.05;
constexpr float kHighCpu = 10.0f;
constexpr double kHighRamUse = 80.0;
constexpr float kHighCpuLoad = 80.0f;

}  // namespace

void write_json(core::JsonWriter& w, const MemBoostAction& v) {
    w.begin_object();
    w.field("action", v.action).field("success", v.success);
    if (v.note) w.field("note", *v.note);
    w.end_object();
}

void write_json(core::JsonWriter& w, const MemBoostResult& v) {
    w.begin_object();
    w.field("success", v.success)
        .field("actions", v.actions)
        .field("ramBefore", v.ram_before)
        .field("ramAfter", v.ram_after)
        .field("ramFreed", v.ram_freed)
        .field("message", v.message);
    w.end_object();
}

void write_json(core::JsonWriter& w, const OptimizationStats& v) {
    w.begin_object();
    w.field("success", v.success)
        .field("totalProcesses", v.total_processes)
        .field("highMemoryProcesses", v.high_memory_processes)
        .field("highCpuProcesses", v.high_cpu_processes)
        .field("ramUsage", v.ram_usage)
        .field("cpuUsage", v.cpu_usage)
        .field("recommendations", v.recommendations);
    w.end_object();
}

void write_json(core::JsonWriter& w, const PerformanceSnapshot& v) {
    w.begin_object();
    w.field("success", v.success)
        .field("cpuUsage", v.cpu_usage)
        .field("cpuCores", v.cpu_cores)
        .field("ramUsage", v.ram_usage)
        .field("totalProcesses", v.total_processes)
        .field("highMemoryProcesses", v.high_memory_processes);
    w.end_object();
}

double memory_use_percent(const platform::MemoryInfo& memory) {
    // Clamping keeps the unsigned subtraction from wrapping when `available` exceeds `total`.
    const std::uint64_t used = memory.total - std::min(memory.available, memory.total);
    return core::share_percent(used, memory.total);
}

std::uint64_t count_high_memory(const std::vector<platform::ProcessUsage>& processes, std::uint64_t total_memory) {
    // A zero total counts no process, which also avoids dividing by zero.
    if (total_memory == 0) return 0;
    std::uint64_t n = 0;
    for (const auto& p : processes) {
        if (static_cast<double>(p.memory_bytes) / static_cast<double>(total_memory) > kHighMemoryShare) ++n;
    }
    return n;
}

MemBoostResult build_boost_result(double before, double after, bool dns_ok, bool clipboard_ok) {
    MemBoostResult out;
    out.actions.push_back(MemBoostAction{"DNS Cache Cleared", dns_ok, std::nullopt});
    out.actions.push_back(MemBoostAction{"Clipboard Cleared", clipboard_ok, std::nullopt});
    // A rise in memory use gives 0 freed: 62.3% before and 63.0% after yields 0.0, not a negative
    // figure.
    const double freed = before - after > 0.0 ? before - after : 0.0;
    out.ram_before = core::round_1(before);
    out.ram_after = core::round_1(after);
    out.ram_freed = core::round_1(freed);
    // The message writes the unrounded figure with its own rounding (halves to even).
    out.message = "Memory boost complete. RAM reduced by " + core::fixed_text(freed, 1) + "%";
    return out;
}

OptimizationStats build_optimization_stats(const std::vector<platform::ProcessUsage>& processes,
                                           const platform::MemoryInfo& memory, float cpu_load) {
    OptimizationStats out;
    out.total_processes = processes.size();
    out.high_memory_processes = count_high_memory(processes, memory.total);
    for (const auto& p : processes) {
        // Strictly above 10; a process at exactly 10.0 is not counted.
        if (p.cpu_percent > kHighCpu) ++out.high_cpu_processes;
    }
    const double ram = memory_use_percent(memory);
    // The limits apply to the unrounded figures.
    if (ram > kHighRamUse) out.recommendations.emplace_back("High memory usage detected. Consider closing unused applications.");
    // Strictly above 80, so a load of exactly 80.0 adds no advice.
    if (cpu_load > kHighCpuLoad) out.recommendations.emplace_back("High CPU usage detected. Check for resource-intensive processes.");
    out.ram_usage = core::round_1(ram);
    out.cpu_usage = core::round_1(static_cast<double>(cpu_load));
    return out;
}

PerformanceSnapshot build_performance_snapshot(const std::vector<platform::ProcessUsage>& processes,
                                               const platform::MemoryInfo& memory, float cpu_load,
                                               std::uint32_t cpu_cores) {
    PerformanceSnapshot out;
    out.cpu_usage = core::round_1(static_cast<double>(cpu_load));
    out.cpu_cores = cpu_cores;
    out.ram_usage = core::round_1(memory_use_percent(memory));
    out.total_processes = processes.size();
    out.high_memory_processes = count_high_memory(processes, memory.total);
    return out;
}

MemBoostResult boost_memory() {
    const double before = memory_use_percent(platform::read_memory());
    const auto dns = platform::run_program({"resolvectl", "flush-caches"});
    // A failed start, for example when resolvectl is absent, or a non-zero exit marks the action
    // failed; the boost carries on either way.
    const bool dns_ok = dns.started && dns.exit_code == 0;
    const bool clipboard_ok = platform::clear_clipboard();
    // The wait lets released memory show up in the second reading.
    std::this_thread::sleep_for(kBoostSettle);
    const double after = memory_use_percent(platform::read_memory());
    return build_boost_result(before, after, dns_ok, clipboard_ok);
}

OptimizationStats get_optimization_stats() {
    const auto cpu_before = platform::read_cpu_sample();
    // Process snapshots bracket the same 200 ms as the processor samples, so per-process and
    // whole-machine shares cover one interval.
    const auto procs_before = platform::snapshot_processes();
    std::this_thread::sleep_for(kCpuInterval);
    const auto cpu_after = platform::read_cpu_sample();
    const auto procs_after = platform::snapshot_processes();
    return build_optimization_stats(platform::process_usage(procs_before, procs_after), platform::read_memory(),
                                    platform::cpu_load_percent(cpu_before, cpu_after));
}

PerformanceSnapshot get_performance_snapshot() {
    const auto cpu_before = platform::read_cpu_sample();
    std::this_thread::sleep_for(kSnapshotInterval);
    const auto cpu_after = platform::read_cpu_sample();
    const auto memory = platform::read_memory();
    // Only memory figures are needed from the processes, so one snapshot suffices.
    const auto procs = platform::snapshot_processes();
    return build_performance_snapshot(platform::process_usage(procs, procs), memory,
                                      platform::cpu_load_percent(cpu_before, cpu_after),
                                      cpu_after.logical_processors);
}

}  // namespace brisvane::commands
