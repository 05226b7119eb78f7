/*
 * Turns platform readings into the records of the system panel, the drive list and the
 * common-folder list. Each get_* function only gathers readings and hands them to a builder
 * (build_system_stats, drive_info, common_folders), so the rules can run on readings supplied by
 * hand. get_system_stats must take one processor sample before its 500 ms wait and one after,
 * because the load is worked out from that pair. The write_json overloads write each record under
 * fixed camelCase keys for the JSON answer.
 */
#include "commands/monitor.hpp"

#include <chrono>
#include <thread>

#include "core/rounding.hpp"
#include "platform/user_folders.hpp"

namespace brisvane::commands {

namespace {

// The graphics sample waits this long; the processor is sampled on both sides of the wait.
constexpr auto kGpuWait = std::chrono::milliseconds(500);

// Joins with exactly one slash: an empty folder gives the bare name, and "/home/u/" or "/home/u"
// with "Music" both give "/home/u/Music".
std::string join_path(const std::string& folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    if (folder.back() == '/') return folder + std::string(name);
    return folder + "/" + std::string(name);
}

}  // namespace

void write_json(core::JsonWriter& w, const UsageInfo& v) {
    w.begin_object();
    w.field("usage", v.usage).field("total", v.total).field("used", v.used).field("free", v.free);
    w.end_object();
}

void write_json(core::JsonWriter& w, const GpuInfo& v) {
    w.begin_object();
    w.field("usage", v.usage)
        .field("totalMemory", v.total_memory)
        .field("usedMemory", v.used_memory)
        .field("available", v.available);
    w.end_object();
}

void write_json(core::JsonWriter& w, const SystemStats& v) {
    w.begin_object();
    w.field("cpu", v.cpu)
        .field("ram", v.ram)
        .field("disk", v.disk)
        .field("gpu", v.gpu)
        .field("uptime", v.uptime)
        .field("platform", v.platform)
        .field("hostname", v.hostname);
    w.end_object();
}

void write_json(core::JsonWriter& w, const DriveInfo& v) {
    w.begin_object();
    w.field("drive", v.drive)
        .field("label", v.label)
        .field("total", v.total)
        .field("free", v.free)
        .field("used", v.used)
        .field("path", v.path);
    w.end_object();
}

void write_json(core::JsonWriter& w, const CommonFolder& v) {
    w.begin_object();
    w.field("name", v.name).field("path", v.path).field("icon", v.icon);
    w.end_object();
}

RamInfo ram_info(const platform::MemoryInfo& memory) {
    const std::uint64_t total = memory.total;
    // Clamping `available` to `total` keeps the unsigned subtraction from wrapping: total 8 GiB
    // with 10 GiB reported available gives used 0, not a huge number. Free is then total minus
    // used, so it never exceeds total.
    const std::uint64_t used = total - std::min(memory.available, total);
    const std::uint64_t free = total - used;
    return RamInfo{core::percent_of(used, total), core::gib(total), core::gib(used), core::gib(free)};
}

DiskInfo disk_info(const platform::DiskEntry* disk) {
    if (disk == nullptr) return {};
    const std::uint64_t total = disk->total;
    // Same guard as for memory: used is 0 when `available` is at least `total`.
    const std::uint64_t used = total > disk->available ? total - disk->available : 0;
    return DiskInfo{core::percent_of(used, total), core::gib(total), core::gib(used), core::gib(disk->available)};
}

const platform::DiskEntry* system_disk(const std::vector<platform::DiskEntry>& disks) {
    for (const auto& d : disks) {
        // The returned pointer points into `disks`, so it is valid only while that vector lives;
        // build_system_stats uses it at once.
        if (d.mount_point == "/") return &d;
    }
    return disks.empty() ? nullptr : &disks.front();
}

GpuInfo gpu_info(std::optional<double> busy_percent) {
    GpuInfo out;
    if (busy_percent) {
        // Readings above 100 are capped before rounding. Without a reading, usage stays 0 and
        // `available` stays false, so the JSON tells "no reading" apart from "idle".
        out.usage = core::round_1(std::min(*busy_percent, 100.0));
        out.available = true;
    }
    return out;
}

DriveInfo drive_info(const platform::DiskEntry& disk) {
    const std::uint64_t used = disk.total > disk.available ? disk.total - disk.available : 0;
    return DriveInfo{disk.mount_point, disk.label, disk.total, disk.available, used, disk.mount_point};
}

SystemStats build_system_stats(const SystemReadings& r) {
    SystemStats out;
    out.cpu = core::round_1(static_cast<double>(r.cpu_load));
    out.ram = ram_info(r.memory);
    out.disk = disk_info(system_disk(r.disks));
    out.gpu = gpu_info(r.gpu_busy);
    // Truncates to whole seconds: 90 999 ms gives 90.
    out.uptime = r.uptime_ms / 1000;
    out.platform = r.platform;
    out.hostname = r.hostname;
    return out;
}

SystemStats get_system_stats() {
    SystemReadings r;
    // The first sample must come before the sleep and the second after it; swapping the order or
    // dropping the wait would measure a near-zero interval.
    const auto cpu_before = platform::read_cpu_sample();
    std::this_thread::sleep_for(kGpuWait);
    r.cpu_load = platform::cpu_load_percent(cpu_before, platform::read_cpu_sample());
    // The graphics share is read only after the wait.
    r.gpu_busy = platform::read_gpu_busy_percent();
    r.memory = platform::read_memory();
    r.disks = platform::read_disks();
    r.uptime_ms = platform::uptime_ms();
    r.platform = platform::os_name();
    r.hostname = platform::host_name();
    return build_system_stats(r);
}

std::vector<DriveInfo> get_available_drives() {
    std::vector<DriveInfo> out;
    // One record per disk, in the platform's order; `drive` and `path` both carry the mount point.
    for (const auto& d : platform::read_disks()) out.push_back(drive_info(d));
    return out;
}

std::vector<CommonFolder> common_folders(const std::string& profile, const UserDirLookup& user_dir) {
    struct Row {
        std::string_view name;
        std::string_view icon;
    };
    static constexpr Row kRows[] = {
        {"Desktop", "\U0001F5A5\uFE0F"},  {"Documents", "\U0001F4C4"}, {"Downloads", "\u2B07\uFE0F"},
        {"Pictures", "\U0001F5BC\uFE0F"}, {"Videos", "\U0001F3AC"},    {"Music", "\U0001F3B5"},
    };
    std::vector<CommonFolder> out;
    for (const auto& row : kRows) {
        // An empty lookup function is not called. A nullopt answer falls back to profile/name:
        // with profile "/home/u" and no setting for "Videos", the path is "/home/u/Videos".
        auto set = user_dir ? user_dir(row.name) : std::nullopt;
        out.push_back(CommonFolder{std::string(row.name), set ? *set : join_path(profile, row.name),
                                   std::string(row.icon)});
    }
    return out;
}

std::vector<CommonFolder> get_common_folders() {
    // Supplies the platform's folder lookup, so the desktop settings take precedence over the
    // profile-based paths.
    return common_folders(platform::profile_folder(), platform::user_folder);
}

}  // namespace brisvane::commands
