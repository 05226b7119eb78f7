/*
 * Reads the machine's figures on Linux: memory and CPU counters through the proc reader (default
 * values when a read fails), mounted block devices that statvfs can measure, GPU busy share, time
 * since boot and the host name. CPU load is derived from two samples taken at different times.
 */
#include "platform/system_info.hpp"

#include <sys/statvfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <ctime>

#include "core/json_write.hpp"
#include "core/rounding.hpp"
#include "platform/linux/proc_reader.hpp"

namespace brisvane::platform {

MemoryInfo read_memory() { return linux_fs::read_meminfo({}).value_or(MemoryInfo{}); }

CpuSample read_cpu_sample() { return linux_fs::read_cpu_stat({}).value_or(CpuSample{}); }

float cpu_load_percent(const CpuSample& before, const CpuSample& after) {
    // Counters that did not advance, or went backwards, give 0 rather than a negative or undefined
    // share.
    if (after.total <= before.total || after.busy < before.busy) return 0.0f;
    // The busy ticks' share of all ticks between the samples: busy 200→260 with total 1000→1100 is
    // the share of 60 in 100, so 60.
    const double load = core::share_percent(after.busy - before.busy, after.total - before.total);
    // Capped at 100 in case busy grew faster than total.
    return static_cast<float>(load > 100.0 ? 100.0 : load);
}

std::vector<DiskEntry> read_disks() {
    std::vector<DiskEntry> out;
    for (auto& mount : linux_fs::read_block_mounts({})) {
        struct stat st {};
        struct statvfs vfs {};
        // Only folders can be browsed; files bound over files (container set-ups) are left out.
        if (::stat(mount.mount_point.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (::statvfs(mount.mount_point.c_str(), &vfs) != 0) continue;
        if (auto entry = linux_fs::disk_entry(std::move(mount), vfs)) out.push_back(std::move(*entry));
    }
    return out;
}

std::optional<double> read_gpu_busy_percent() { return linux_fs::read_gpu_busy({}); }

std::uint64_t uptime_ms() {
    timespec ts{};
    // CLOCK_BOOTTIME also counts time spent suspended; a failed read gives 0.
    if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return 0;
    // 12 s and 345000000 ns give 12345 ms.
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

std::string host_name() {
    char buf[HOST_NAME_MAX + 1] = {};
    // One byte is kept back so the buffer still ends in NUL if gethostname truncates the name
    // without terminating it.
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    std::string name(buf);
    // A failed call and a name that is not valid UTF-8 both give an empty string.
    return core::is_valid_utf8(name) ? name : std::string();
}

std::string os_name() { return "Linux"; }

}  // namespace brisvane::platform
