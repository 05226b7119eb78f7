#pragma once
// Running processes: listing with memory and processor time, and forced ending by identity.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brisvane::platform {

// One process at the moment of a snapshot.
struct ProcessEntry {
    std::uint32_t pid = 0;
    std::uint32_t parent_pid = 0;   // 0 for a process whose parent lies outside the PID namespace
    std::string name;               // the file name of its program, not cut short (raw bytes)
    std::uint64_t memory_bytes = 0; // resident memory
    std::uint64_t cpu_ticks = 0;    // user + system time so far, in clock ticks
};

struct ProcessSnapshot {
    std::vector<ProcessEntry> processes;  // the system's enumeration order
    std::int64_t taken_ns = 0;            // monotonic clock when the snapshot was taken
};

// A process with its processor usage between two snapshots.
struct ProcessUsage {
    std::uint32_t pid = 0;
    std::string name;
    std::uint64_t memory_bytes = 0;
    float cpu_percent = 0.0f;  // percent of one logical processor; may exceed 100
};

ProcessSnapshot snapshot_processes();
// The processes of `after`, in its order, with the processor time they used since `before`
// (0 for processes that `before` does not hold).
std::vector<ProcessUsage> process_usage(const ProcessSnapshot& before, const ProcessSnapshot& after);
// Names of the running processes, for checks such as "is a browser running".
std::vector<std::string> running_process_names();
// This program's own PID.
std::uint32_t own_pid();

// A process held by identity: once opened, a PID that is freed and reused never redirects the
// signal to another process.
class ProcessHandle {
public:
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    ~ProcessHandle();

    std::uint32_t pid() const { return m_pid; }
    const std::string& name() const { return m_name; }

    // Ends the process forcefully and waits briefly for it to be gone. 0 on success, otherwise
    // the errno of the failure (ETIME when it was signalled but did not end in time).
    int force_end();

private:
    friend std::optional<ProcessHandle> open_process(std::uint32_t pid);
    ProcessHandle(int fd, std::uint32_t pid, std::string name);

    int m_fd = -1;
    std::uint32_t m_pid = 0;
    std::string m_name;
};

// Opens the process with this PID; nullopt when there is none (PID 0, a PID above the system's
// highest PID, a thread that is not a process, or one that has ended).
std::optional<ProcessHandle> open_process(std::uint32_t pid);

}  // namespace brisvane::platform
