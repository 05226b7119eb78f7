// The monitor commands on this machine: figures within their ranges, the waits that give the
// processor samples a real interval, and the folders taken from a fixture home.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "commands/monitor.hpp"
#include "commands/optimizer.hpp"
#include "commands/processes.hpp"

using namespace brisvane;
using namespace brisvane::commands;

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds from `since` to now on the steady clock, truncated toward zero.
long elapsed_ms(Clock::time_point since) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    // The previous value is saved only when the variable was set, so the destructor can tell an
    // unset variable from an empty one.
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        // Restores the saved value, or removes the variable if there was none before.
        if (m_old) ::setenv(m_name, m_old->c_str(), 1);
        else ::unsetenv(m_name);
    }

private:
    // Kept as a pointer, not copied: the name passed in must outlive this object, as the string
    // literals used here do.
    const char* m_name;
    std::optional<std::string> m_old;
};

// Usage is a percentage in 0 to 100; used and free only need to be non-negative.
void expect_usage(const UsageInfo& u) {
    EXPECT_GE(u.usage, 0.0);
    EXPECT_LE(u.usage, 100.0);
    EXPECT_GE(u.used, 0.0);
    EXPECT_GE(u.free, 0.0);
}

}  // namespace

TEST(MonitorCommands, SystemStatsArePlausibleAndSampleAcrossTheWait) {
    // Starts high so the first call's time always replaces it.
    long fastest = 1000000;
    SystemStats s;
    // The fastest of three calls, so a busy machine does not decide the upper bound.
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        s = get_system_stats();
        const long ms = elapsed_ms(start);
        // Every call must wait at least 500 ms between processor samples.
        EXPECT_GE(ms, 500);
        fastest = std::min(fastest, ms);
    }
    // With a 500 ms wait, this leaves 60 ms for the call's own work.
    EXPECT_LT(fastest, 560);
    EXPECT_GE(s.cpu, 0.0);
    EXPECT_LE(s.cpu, 100.0);
    expect_usage(s.ram);
    expect_usage(s.disk);
    EXPECT_GT(s.ram.total, 0.0);
    EXPECT_GE(s.gpu.usage, 0.0);
    EXPECT_LE(s.gpu.usage, 100.0);
    EXPECT_GT(s.uptime, 0u);
    EXPECT_EQ(s.platform, "Linux");
    EXPECT_FALSE(s.hostname.empty());
}

TEST(MonitorCommands, DrivesAreMountedFoldersWithSizes) {
    const auto drives = get_available_drives();
    for (const auto& d : drives) {
        EXPECT_EQ(d.drive, d.path);
        EXPECT_GT(d.total, 0u);
        // Used is total minus free, or 0 when free exceeds total.
        EXPECT_EQ(d.used, d.total >= d.free ? d.total - d.free : 0);
        EXPECT_TRUE(std::filesystem::is_directory(d.path)) << d.path;
    }
}

TEST(MonitorCommands, CommonFoldersFollowTheDesktopSettings) {
    char tmpl[] = "/tmp/brisvane-home-XXXXXX";
    // mkdtemp replaces the XXXXXX with a unique suffix and creates the folder.
    const std::filesystem::path home = ::mkdtemp(tmpl);
    std::filesystem::create_directories(home / "cfg");
    // The download entry uses $HOME, which must resolve against the HOME set below; the music
    // entry is an absolute path that must come back unchanged.
    std::ofstream(home / "cfg" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Herunterladen\"\n"
                                                      "XDG_MUSIC_DIR=\"/srv/music\"\n";
    {
        ScopedEnv h("HOME", home.string());
        ScopedEnv c("XDG_CONFIG_HOME", (home / "cfg").string());
        const auto folders = get_common_folders();
        ASSERT_EQ(folders.size(), 6u);
        // Desktop has no entry in the settings file, so it must fall back to a folder under HOME.
        EXPECT_EQ(folders[0].path, (home / "Desktop").string());
        EXPECT_EQ(folders[2].path, (home / "Herunterladen").string());
        EXPECT_EQ(folders[5].path, "/srv/music");
    }
    // Runs after both ScopedEnv objects have restored HOME and XDG_CONFIG_HOME.
    std::filesystem::remove_all(home);
}

TEST(MonitorCommands, ProcessFiguresCoverARealInterval) {
    const auto start = Clock::now();
    const auto list = get_processes();
    // The process figures must span at least 200 ms between samples.
    EXPECT_GE(elapsed_ms(start), 200);
    EXPECT_TRUE(list.success);
    // At most 30 processes come back, and total_processes counts only those returned.
    EXPECT_LE(list.processes.size(), 30u);
    EXPECT_EQ(list.total_processes, list.processes.size());
    for (const auto& p : list.processes) {
        // The test's own process must not appear in the list.
        EXPECT_NE(p.pid, static_cast<std::uint32_t>(::getpid()));
        EXPECT_FALSE(is_protected_process(p.name)) << p.name;
    }

    const auto stats_start = Clock::now();
    const auto stats = get_optimization_stats();
    EXPECT_GE(elapsed_ms(stats_start), 200);
    EXPECT_GT(stats.total_processes, 0u);
    EXPECT_GE(stats.cpu_usage, 0.0);
    EXPECT_LE(stats.cpu_usage, 100.0);
}

TEST(MonitorCommands, PerformanceSnapshotTakesASecond) {
    const auto start = Clock::now();
    const auto snap = get_performance_snapshot();
    EXPECT_GE(elapsed_ms(start), 1000);
    // Must equal the number of processors online, not the number configured.
    EXPECT_EQ(snap.cpu_cores, static_cast<std::uint64_t>(::sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_GT(snap.total_processes, 0u);
    EXPECT_GT(snap.ram_usage, 0.0);
}

TEST(MonitorCommands, BoostWithoutWindowReportsClipboardFailure) {
    // No window is running here, so nothing can clear a clipboard; the resolver flush depends on
    // the machine and is only reported.
    const auto r = boost_memory();
    EXPECT_TRUE(r.success);
    ASSERT_EQ(r.actions.size(), 2u);
    EXPECT_EQ(r.actions[0].action, "DNS Cache Cleared");
    EXPECT_EQ(r.actions[1].action, "Clipboard Cleared");
    EXPECT_FALSE(r.actions[1].success);
    EXPECT_GE(r.ram_freed, 0.0);
}
