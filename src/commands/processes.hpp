#pragma once
// The process list and the forced ending of processes.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/json_write.hpp"
#include "platform/processes.hpp"

namespace brisvane::commands {

struct ProcessInfo {
    std::uint32_t pid = 0;
    std::string name;
    std::string cpu;  // percent, one decimal
    std::string mem;  // share of physical memory in percent, one decimal
    std::uint64_t mem_mb = 0;
    std::string state = "running";
};

struct ProcessListResult {
    bool success = true;
    std::vector<ProcessInfo> processes;
    std::uint64_t total_processes = 0;
    std::string message = "Processes retrieved successfully";
};

struct ActionResult {
    bool success = false;
    std::string message;
};

struct FailedProcess {
    std::uint32_t pid = 0;
    std::string reason;
};

struct MultiActionResult {
    bool success = false;
    std::vector<std::uint32_t> terminated;
    std::vector<FailedProcess> failed;
    std::string message;
};

void write_json(core::JsonWriter& w, const ProcessInfo& v);
void write_json(core::JsonWriter& w, const ProcessListResult& v);
void write_json(core::JsonWriter& w, const ActionResult& v);
void write_json(core::JsonWriter& w, const FailedProcess& v);
void write_json(core::JsonWriter& w, const MultiActionResult& v);

// A process whose name, lower-cased, contains a system process's name or this program's name is
// never listed and never ended.
bool is_protected_process(std::string_view name);

// Processor usage is measured over a 200 ms interval. The program itself (its own process and
// every process it started, such as the web view's web and network processes) is never listed
// and never ended: ending the web process would leave the window dead.
ProcessListResult get_processes();
ActionResult end_process(std::uint32_t pid);
MultiActionResult end_multiple_processes(const std::vector<std::uint32_t>& pids);

// --- the rules, apart from where the readings come from ---

// The program itself as one snapshot shows it: `self_pid` and every process that descends from
// it through the snapshot's parent links. A process whose parent has ended belongs to another
// parent now and is no longer the program's.
std::unordered_set<std::uint32_t> own_processes(const std::vector<platform::ProcessEntry>& snapshot,
                                                std::uint32_t self_pid);

// Leaves out protected processes and the program's own (`own`), keeps those above 1 MiB or
// 0.1 % processor, largest memory first (stable), at most 30.
ProcessListResult build_process_list(const std::vector<platform::ProcessUsage>& processes,
                                     std::uint64_t total_memory, const std::unordered_set<std::uint32_t>& own);
// "Terminated {t} of {n} processes" over the outcome of each PID in request order.
MultiActionResult combine_outcomes(const std::vector<std::uint32_t>& pids, const std::vector<ActionResult>& outcomes);

}  // namespace brisvane::commands
