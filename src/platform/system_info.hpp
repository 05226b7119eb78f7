#pragma once
// The system-information provider: memory, processor load, disks, graphics load, uptime and host
// name. Each call takes fresh readings; nothing is cached. Processes live in processes.hpp.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brisvane::platform {

// Physical memory in bytes.
struct MemoryInfo {
    std::uint64_t total = 0;
    std::uint64_t available = 0;
};

// Cumulative processor time of all logical processors since boot, in clock ticks, and the number
// of logical processors. The load over an interval comes from two samples (cpu_load_percent).
struct CpuSample {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;
    std::uint32_t logical_processors = 0;
};

// One mounted file system of a block device.
struct DiskEntry {
    std::string mount_point;
    std::string label;           // volume label, empty when it has none
    std::uint64_t total = 0;     // bytes
    std::uint64_t available = 0; // bytes a user may still write, root's reserve left out
};

// Zero-valued readings when the source cannot be read.
MemoryInfo read_memory();
CpuSample read_cpu_sample();
// Overall load between two samples in percent (0..100); 0 when no time passed.
float cpu_load_percent(const CpuSample& before, const CpuSample& after);

// Mounted block-device file systems in mount order, one entry per mount point, non-zero size.
std::vector<DiskEntry> read_disks();

// Summed busy percent of the graphics devices, capped at 100; nullopt when there is none.
std::optional<double> read_gpu_busy_percent();

// Milliseconds since the system started, time spent suspended included.
std::uint64_t uptime_ms();
// The host name; empty when it cannot be read or is not valid UTF-8.
std::string host_name();
// The operating system's name.
std::string os_name();

}  // namespace brisvane::platform
