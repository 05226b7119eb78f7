#pragma once
// Memory boost, optimization statistics and the performance snapshot.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_write.hpp"
#include "platform/processes.hpp"
#include "platform/system_info.hpp"

namespace brisvane::commands {

struct MemBoostAction {
    std::string action;
    bool success = false;
    std::optional<std::string> note;  // left out of the JSON when absent
};

struct MemBoostResult {
    bool success = true;
    std::vector<MemBoostAction> actions;
    double ram_before = 0.0;
    double ram_after = 0.0;
    double ram_freed = 0.0;
    std::string message;
};

struct OptimizationStats {
    bool success = true;
    std::uint64_t total_processes = 0;
    std::uint64_t high_memory_processes = 0;
    std::uint64_t high_cpu_processes = 0;
    double ram_usage = 0.0;
    double cpu_usage = 0.0;
    std::vector<std::string> recommendations;
};

struct PerformanceSnapshot {
    bool success = true;
    double cpu_usage = 0.0;
    std::uint64_t cpu_cores = 0;
    double ram_usage = 0.0;
    std::uint64_t total_processes = 0;
    std::uint64_t high_memory_processes = 0;
};

void write_json(core::JsonWriter& w, const MemBoostAction& v);
void write_json(core::JsonWriter& w, const MemBoostResult& v);
void write_json(core::JsonWriter& w, const OptimizationStats& v);
void write_json(core::JsonWriter& w, const PerformanceSnapshot& v);

// Flushes the resolver cache, clears the window's clipboard, waits 500 ms and reports the change
// in memory use.
MemBoostResult boost_memory();
// Processor figures are measured over 200 ms.
OptimizationStats get_optimization_stats();
// Processor load over one second.
PerformanceSnapshot get_performance_snapshot();

// --- the rules, apart from where the readings come from ---

// Memory use in percent, unrounded; 0 when the total is 0.
double memory_use_percent(const platform::MemoryInfo& memory);
// Processes using more than 5 % of the physical memory.
std::uint64_t count_high_memory(const std::vector<platform::ProcessUsage>& processes, std::uint64_t total_memory);
MemBoostResult build_boost_result(double before, double after, bool dns_ok, bool clipboard_ok);
OptimizationStats build_optimization_stats(const std::vector<platform::ProcessUsage>& processes,
                                           const platform::MemoryInfo& memory, float cpu_load);
PerformanceSnapshot build_performance_snapshot(const std::vector<platform::ProcessUsage>& processes,
                                               const platform::MemoryInfo& memory, float cpu_load,
                                               std::uint32_t cpu_cores);

}  // namespace brisvane::commands
