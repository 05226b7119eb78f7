#pragma once
// System statistics, drives and common folders.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_write.hpp"
#include "platform/system_info.hpp"

namespace brisvane::commands {

// Used and free share of a memory or a disk; percent to one decimal, sizes in GiB to two.
struct UsageInfo {
    double usage = 0.0;
    double total = 0.0;
    double used = 0.0;
    double free = 0.0;
};
using RamInfo = UsageInfo;
using DiskInfo = UsageInfo;

struct GpuInfo {
    double usage = 0.0;
    std::optional<double> total_memory;  // no source: always null
    std::optional<double> used_memory;   // no source: always null
    bool available = false;
};

struct SystemStats {
    double cpu = 0.0;
    RamInfo ram;
    DiskInfo disk;
    GpuInfo gpu;
    std::uint64_t uptime = 0;
    std::string platform;
    std::string hostname;
};

struct DriveInfo {
    std::string drive;
    std::string label;
    std::uint64_t total = 0;
    std::uint64_t free = 0;
    std::uint64_t used = 0;
    std::string path;
};

struct CommonFolder {
    std::string name;
    std::string path;
    std::string icon;
};

void write_json(core::JsonWriter& w, const UsageInfo& v);
void write_json(core::JsonWriter& w, const GpuInfo& v);
void write_json(core::JsonWriter& w, const SystemStats& v);
void write_json(core::JsonWriter& w, const DriveInfo& v);
void write_json(core::JsonWriter& w, const CommonFolder& v);

// Samples the processor across the 500 ms graphics wait, so its load covers a real interval.
SystemStats get_system_stats();
std::vector<DriveInfo> get_available_drives();
std::vector<CommonFolder> get_common_folders();

// --- the record rules, apart from where the readings come from ---

RamInfo ram_info(const platform::MemoryInfo& memory);
// All zero without a disk.
DiskInfo disk_info(const platform::DiskEntry* disk);
// The disk mounted at "/", else the first one, else none.
const platform::DiskEntry* system_disk(const std::vector<platform::DiskEntry>& disks);
GpuInfo gpu_info(std::optional<double> busy_percent);
DriveInfo drive_info(const platform::DiskEntry& disk);
// `user_dir(name)` gives a folder the desktop settings set; otherwise profile joined with name.
using UserDirLookup = std::function<std::optional<std::string>(std::string_view name)>;
std::vector<CommonFolder> common_folders(const std::string& profile, const UserDirLookup& user_dir);

struct SystemReadings {
    platform::MemoryInfo memory;
    float cpu_load = 0.0f;
    std::vector<platform::DiskEntry> disks;
    std::optional<double> gpu_busy;
    std::uint64_t uptime_ms = 0;
    std::string platform;
    std::string hostname;
};
SystemStats build_system_stats(const SystemReadings& r);

}  // namespace brisvane::commands
