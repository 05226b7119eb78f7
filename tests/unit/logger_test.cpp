/*
 * Tests the logger: how each line is stamped and laid out, how the log file is kept under a size
 * limit, and which levels are written. It also checks that concurrent writers never mix lines and
 * that GLib messages are routed into the logger. The LogFiles fixture gives each test a fresh
 * temporary folder and a console file opened for appending. It also supplies a logger with a
 * 40000-byte limit and a clock fixed at kMorning, so expected text can be spelled out in full.
 */
#include "lib/logger.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

#include "../support/file_text.hpp"

namespace fs = std::filesystem;
using brisvane::lib::format_log_line;
using brisvane::lib::Logger;
using brisvane::lib::LogLevel;
using brisvane::test_support::read_file;
using Clock = std::chrono::system_clock;

namespace {

// 2026-03-07 08:05:09 UTC.
const Clock::time_point kMorning = Clock::from_time_t(1772870709);

class LogFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/brisvane-log-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        m_dir = templ;
        m_file = m_dir + "/logs/Brisvane.log";
        m_console_path = m_dir + "/console.txt";
        // The console is a plain file opened for appending, so a test can read back exactly what
        // the logger wrote to that descriptor. TearDown closes it before removing the folder.
        m_console = ::open(m_console_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ASSERT_GE(m_console, 0);
    }
    void TearDown() override {
        ::close(m_console);
        fs::remove_all(m_dir);
    }

    // Fills the log file with `bytes` of filler, creating its folder first, so a test sets how
    // full the file is before a logger opens it.
    void put(std::size_t bytes) {
        fs::create_directories(fs::path(m_file).parent_path());
        std::ofstream(m_file, std::ios::binary) << std::string(bytes, 'x');
    }
    std::unique_ptr<Logger> logger(Clock::time_point at = kMorning) {
        return std::make_unique<Logger>(m_file, m_console, 40000, [at] { return at; });
    }

    std::string m_dir;
    std::string m_file;
    std::string m_console_path;
    int m_console = -1;
};

// True when `line` starts with a stamp "[dddd-dd-dd][dd:dd:dd]"; `rest` gets what follows.
bool strip_stamp(std::string_view line, std::string_view& rest) {
    // Each 'd' must be a digit and every other character must match exactly, so this checks the
    // layout of the stamp, not its value.
    constexpr std::string_view shape = "[dddd-dd-dd][dd:dd:dd]";
    if (line.size() < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return false;
    }
    rest = line.substr(shape.size());
    return true;
}

// Every line of `text` with its stamp replaced by "[T]"; "<bad line>" for a line without one.
std::string stamps_replaced(const std::string& text) {
    std::istringstream lines(text);
    std::string line, out;
    while (std::getline(lines, line)) {
        std::string_view rest;
        out += strip_stamp(line, rest) ? "[T]" + std::string(rest) + "\n" : "<bad line>\n";
    }
    return out;
}

}  // namespace

TEST(log_line, format_in_utc_whatever_the_time_zone) {
    // TZ is saved and restored around the test so the changed zone cannot leak into later tests;
    // tzset makes the C library read it again.
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    ::setenv("TZ", "EET-2", 1);  // two hours east of UTC, no daylight saving
    ::tzset();
    // 23:30:00 UTC on 2026-03-06 is 01:30 on 2026-03-07 at UTC+2.
    const auto late = Clock::from_time_t(1772839800);
    // The stamp keeps the UTC date even though the local clock, two hours ahead, has already
    // passed midnight.
    EXPECT_EQ(format_log_line(late, "webkit", LogLevel::warn, "x y"), "[2026-03-06][23:30:00][webkit][WARN] x y\n");
    // The 999 milliseconds are dropped rather than rounded up, and an empty message still leaves
    // the space after the level.
    EXPECT_EQ(format_log_line(kMorning + std::chrono::milliseconds(999), "Gtk", LogLevel::error, ""),
              "[2026-03-07][08:05:09][Gtk][ERROR] \n");
    if (old) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
    ::tzset();
}

TEST_F(LogFiles, size_at_start) {
    // A file at or above the 40000-byte limit is emptied when the logger opens, while a smaller
    // one, even an empty one, is kept. For example, 39999 bytes stay, and 40000 become 0.
    const std::pair<std::size_t, bool> cases[] = {{39999, true}, {40000, false}, {40001, false}, {0, true}};
    for (const auto& [bytes, kept] : cases) {
        put(bytes);
        auto log = logger();
        ASSERT_EQ(log->open(), std::nullopt);
        EXPECT_EQ(fs::file_size(m_file), kept ? bytes : 0) << bytes;
    }
}

TEST_F(LogFiles, folder_created_when_missing) {
    auto log = logger();
    // open creates the missing logs folder, and each line goes out identically to the file and to
    // the console.
    ASSERT_EQ(log->open(), std::nullopt);
    log->write(LogLevel::warn, "t", "m");
    EXPECT_EQ(read_file(m_file), "[2026-03-07][08:05:09][t][WARN] m\n");
    EXPECT_EQ(read_file(m_console_path), "[2026-03-07][08:05:09][t][WARN] m\n");
}

TEST_F(LogFiles, line_that_fills_the_file_exactly_then_a_new_file) {
    const std::string line = format_log_line(kMorning, "t", LogLevel::warn, "ten bytes!");
    // The file is filled so one more line brings it to exactly 40000 bytes. Reaching the limit is
    // allowed. Only the next line, which would pass it, starts the file over holding just that
    // line.
    put(40000 - line.size());
    auto log = logger();
    ASSERT_EQ(log->open(), std::nullopt);
    log->write(LogLevel::warn, "t", "ten bytes!");
    EXPECT_EQ(fs::file_size(m_file), 40000u);
    log->write(LogLevel::error, "t", "next");
    EXPECT_EQ(read_file(m_file), "[2026-03-07][08:05:09][t][ERROR] next\n");
}

TEST_F(LogFiles, levels_below_warning_dropped_and_long_line_kept_whole) {
    auto log = logger();
    ASSERT_EQ(log->open(), std::nullopt);
    // Info, debug and trace reach neither the file nor the console; only warning and above are
    // written.
    for (auto level : {LogLevel::info, LogLevel::debug, LogLevel::trace}) log->write(level, "t", "quiet");
    EXPECT_EQ(read_file(m_file), "");
    EXPECT_EQ(read_file(m_console_path), "");

    log->write(LogLevel::warn, "t", "a");
    const std::string huge(50000, 'h');
    // A 50000-byte line is larger than the whole limit. The file is started over, so the earlier
    // line "a" is gone, and the line is kept whole rather than cut.
    log->write(LogLevel::warn, "t", huge);
    EXPECT_EQ(read_file(m_file), format_log_line(kMorning, "t", LogLevel::warn, huge));
}

TEST_F(LogFiles, threads_never_interleave_or_lose_lines) {
    // Built with only the path and descriptor, so the constructor's defaults apply and lines are
    // matched by shape, stamp aside.
    auto log = std::make_unique<Logger>(m_file, m_console);
    ASSERT_EQ(log->open(), std::nullopt);
    constexpr int kThreads = 8, kLines = 10000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) log->write(LogLevel::warn, "thread" + std::to_string(t), "line " + std::to_string(i));
        });
    }
    for (auto& th : threads) th.join();

    const std::string console = read_file(m_console_path);
    std::set<std::pair<int, int>> seen;
    std::istringstream lines(console);
    std::string text;
    std::vector<int> next(kThreads, 0);
    bool in_order = true;
    while (std::getline(lines, text)) {
        std::string_view rest;
        int t = -1, i = -1, end = 0;
        ASSERT_TRUE(strip_stamp(text, rest)) << text;
        const std::string tail(rest);
        // %n records how far sscanf read, so the next check rejects trailing text, such as part of
        // another thread's line fused onto this one.
        ASSERT_EQ(std::sscanf(tail.c_str(), "[thread%d][WARN] line %d%n", &t, &i, &end), 2) << text;
        ASSERT_EQ(static_cast<std::size_t>(end), tail.size()) << text;
        ASSERT_TRUE(t >= 0 && t < kThreads) << text;
        // Each thread's counters must appear as 0, 1, 2 and so on; a gap or a swap means a line
        // was lost or reordered.
        in_order = in_order && next[t] == i;
        next[t] = i + 1;
        seen.insert({t, i});
    }
    // 8 threads of 10000 lines must give 80000 distinct thread and line pairs.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
    EXPECT_TRUE(in_order);
    // The file holds the latest lines, whole, exactly as the console got them.
    const std::string file = read_file(m_file);
    EXPECT_LE(file.size(), 40000u);
    ASSERT_FALSE(file.empty());
    EXPECT_TRUE(console.ends_with(file));
    // The byte just before the file's text in the console must be a newline, so the file starts at
    // a line boundary and holds no cut-off line. The console holds 80000 lines, far more than
    // 40000 bytes, so the index stays in range.
    EXPECT_EQ(console[console.size() - file.size() - 1], '\n');
}

// GLib's writer function can be set once per process, so the logger it feeds is made once and
// lives to the end; its folder goes at exit, and its console is a pipe read by the test.
struct RoutedLog {
    std::string dir;
    int console = -1;
};

// The RoutedLog and the Logger are allocated once and never freed, so GLib's writer keeps a live
// logger up to exit. If mkdtemp or pipe2 fails, console stays -1 and the test's assertion reports
// it.
const RoutedLog& routed_log() {
    static const RoutedLog* const routed = [] {
        auto* r = new RoutedLog;
        char templ[] = "/tmp/brisvane-glib-XXXXXX";
        if (::mkdtemp(templ) == nullptr) return r;
        r->dir = templ;
        // A static string is used because the lambda given to atexit must capture nothing.
        static std::string dir_at_exit = r->dir;
        std::atexit([] { fs::remove_all(dir_at_exit); });
        int fds[2];
        // The read end is non-blocking, so the test's read loop stops once the pipe is drained
        // instead of waiting for more.
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return r;
        r->console = fds[0];
        auto* logger = new Logger(r->dir + "/glib.log", fds[1]);
        // open returns an error only on failure, so GLib messages are routed only when the file
        // opened.
        if (!logger->open()) brisvane::lib::route_glib_log(*logger);
        return r;
    }();
    return *routed;
}

TEST(glib_log, messages_routed_with_their_domain) {
    const RoutedLog& routed = routed_log();
    ASSERT_GE(routed.console, 0);
    g_log("WebKit", G_LOG_LEVEL_WARNING, "resource %d failed", 3);
    g_log("Gtk", G_LOG_LEVEL_CRITICAL, "assertion failed");
    g_log("Gtk", G_LOG_LEVEL_MESSAGE, "just saying");
    g_log(nullptr, G_LOG_LEVEL_WARNING, "no domain");
    std::string console;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(routed.console, buf, sizeof buf)) > 0) console.append(buf, static_cast<std::size_t>(n));
    // The message-level line is dropped as below warning, and critical comes out as ERROR. A
    // message with no domain is written under tavrinholm. Stamps are masked so only layout and
    // text are compared.
    EXPECT_EQ(stamps_replaced(console),
              "[T][WebKit][WARN] resource 3 failed\n"
              "[T][Gtk][ERROR] assertion failed\n"
              "[T][tavrinholm][WARN] no domain\n");
}

// Standard output may be a pipe whose reader has gone; writing a line must not end the program.
TEST_F(LogFiles, closed_standard_output_does_not_stop_the_program) {
    // With the read end closed, the console write meets a pipe with no reader. Under POSIX that
    // raises SIGPIPE, which by default ends the process. The test passes only if the program
    // survives and the line still reaches the file.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    Logger log(m_file, fds[1], 40000, [] { return kMorning; });
    ASSERT_EQ(log.open(), std::nullopt);
    log.write(LogLevel::error, "t", "still here");
    ::close(fds[1]);
    EXPECT_EQ(read_file(m_file), "[2026-03-07][08:05:09][t][ERROR] still here\n");
}
