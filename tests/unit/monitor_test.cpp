/*
 * Tests how raw system readings become the monitor's figures: memory and disk sizes in GiB with
 * rounded percentages, and the choice of system disk. It also covers GPU usage, drive records and
 * the six common folders. Figures are compared exactly, so the rounding shown in the expected
 * values is part of what is checked.
 */
#include "commands/monitor.hpp"

#include <gtest/gtest.h>

using namespace brisvane;
using namespace brisvane::commands;

namespace {

constexpr std::uint64_t GiB = 1ull << 30;

}  // namespace

TEST(monitor_stats, memory_and_disk_figures) {
    SystemReadings r;
    r.memory = {16, 15};  // 1 byte used of 16
    r.disks = {{"/boot", "", 4 * GiB, GiB}, {"/", "root", 1610612736, 1ull << 27}};
    r.cpu_load = 12.25f;
    r.uptime_ms = 61900;
    r.platform = "Linux";
    r.hostname = "box";
    const auto s = build_system_stats(r);
    // 1 of 16 bytes is 6.25%, expected as 6.3, while 16 bytes in GiB round to 0.0.
    EXPECT_EQ(s.ram.usage, 6.3);
    EXPECT_EQ(s.ram.total, 0.0);
    EXPECT_EQ(s.cpu, 12.3);  // a single-precision tie widened, then halves away from zero
    // 61900 ms becomes 61 seconds: the remainder is dropped, not rounded.
    EXPECT_EQ(s.uptime, 61u);
    // The disk mounted at "/" is the system disk even when it is not listed first.
    EXPECT_EQ(s.disk.total, 1.5);
    // The root's free space of 2^27 bytes is 0.125 GiB, expected as 0.13. Used is 1.375 of 1.5
    // GiB, or 91.67%, expected as 91.7.
    EXPECT_EQ(s.disk.free, 0.13);
    EXPECT_EQ(s.disk.used, 1.38);  // 1.375 GiB
    EXPECT_EQ(s.disk.usage, 91.7);
    // No GPU reading is set, so the record shows usage 0.0, null memory values and available
    // false.
    EXPECT_EQ(core::to_json_text(s),
              "{\"cpu\":12.3,\"ram\":{\"usage\":6.3,\"total\":0.0,\"used\":0.0,\"free\":0.0},"
              "\"disk\":{\"usage\":91.7,\"total\":1.5,\"used\":1.38,\"free\":0.13},"
              "\"gpu\":{\"usage\":0.0,\"totalMemory\":null,\"usedMemory\":null,\"available\":false},"
              "\"uptime\":61,\"platform\":\"Linux\",\"hostname\":\"box\"}");
}

TEST(monitor_stats, memory_in_gibibytes) {
    const auto ram = ram_info({3 * GiB, 1610612736});
    EXPECT_EQ(ram.total, 3.0);
    EXPECT_EQ(ram.used, 1.5);
    EXPECT_EQ(ram.free, 1.5);
    EXPECT_EQ(ram.usage, 50.0);
    // Available above total (a racy reading) never wraps around.
    EXPECT_EQ(ram_info({GiB, 2 * GiB}).used, 0.0);
    // A zero total gives 0% usage instead of a division by zero.
    EXPECT_EQ(ram_info({0, 0}).usage, 0.0);
}

TEST(monitor_stats, system_disk_choice) {
    const std::vector<platform::DiskEntry> none;
    // An empty list gives no disk, and disk_info takes that null and reports zeros.
    EXPECT_EQ(system_disk(none), nullptr);
    EXPECT_EQ(disk_info(nullptr).total, 0.0);
    const std::vector<platform::DiskEntry> no_root = {{"/data", "", GiB, 0}, {"/srv", "", GiB, 0}};
    // With no disk mounted at /, the first listed disk is chosen.
    EXPECT_EQ(system_disk(no_root)->mount_point, "/data");
    // A zero-sized disk: no division, usage and total 0; free above total: used 0.
    const platform::DiskEntry empty{"/", "", 0, GiB};
    const auto d = disk_info(&empty);
    EXPECT_EQ(d.usage, 0.0);
    EXPECT_EQ(d.total, 0.0);
    EXPECT_EQ(d.used, 0.0);
    EXPECT_EQ(d.free, 1.0);
}

TEST(monitor_stats, gpu_figure) {
    struct Case { std::optional<double> busy; double usage; bool available; };
    const Case cases[] = {
        {std::nullopt, 0.0, false},
        {0.0, 0.0, true},
        {37.0, 37.0, true},
        {145.0, 100.0, true},
    };
    for (const auto& c : cases) {
        // A missing reading means no GPU is available, and a reading above 100 is capped at 100.
        // The memory figures stay empty in every case.
        const auto g = gpu_info(c.busy);
        EXPECT_EQ(g.usage, c.usage);
        EXPECT_EQ(g.available, c.available);
        EXPECT_FALSE(g.total_memory);
        EXPECT_FALSE(g.used_memory);
    }
}

TEST(monitor_drives, drive_records) {
    // Free 130 above total 100 gives used 0 instead of a wrapped value, and the mount point fills
    // both drive and path.
    const auto d = drive_info({"/mnt/my data", "DATA", 100, 130});
    EXPECT_EQ(core::to_json_text(d),
              "{\"drive\":\"/mnt/my data\",\"label\":\"DATA\",\"total\":100,\"free\":130,\"used\":0,"
              "\"path\":\"/mnt/my data\"}");
}

TEST(monitor_folders, six_rows_from_profile_or_desktop_settings) {
    const auto plain = common_folders("/home/u", nullptr);
    ASSERT_EQ(plain.size(), 6u);
    const char* names[] = {"Desktop", "Documents", "Downloads", "Pictures", "Videos", "Music"};
    const char* icons[] = {"\U0001F5A5\uFE0F", "\U0001F4C4", "\u2B07\uFE0F", "\U0001F5BC\uFE0F", "\U0001F3AC", "\U0001F3B5"};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(plain[i].name, names[i]);
        EXPECT_EQ(plain[i].path, std::string("/home/u/") + names[i]);
        EXPECT_EQ(plain[i].icon, icons[i]);
    }
    // A root profile folder is joined without a doubled slash.
    EXPECT_EQ(common_folders("/", nullptr)[0].path, "/Desktop");
    // No profile folder: the bare names.
    EXPECT_EQ(common_folders("", nullptr)[4].path, "Videos");
    // The lookup replaces only the folders it returns a path for; the rest fall back to the
    // profile folder.
    const auto set = common_folders("/home/u", [](std::string_view name) -> std::optional<std::string> {
        if (name == "Downloads") return "/data/dl";
        return std::nullopt;
    });
    EXPECT_EQ(set[2].path, "/data/dl");
    EXPECT_EQ(set[1].path, "/home/u/Documents");
}
