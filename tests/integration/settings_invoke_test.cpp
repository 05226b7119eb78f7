// The settings commands through tavrinholm-invoke, each run a process of its own with HOME and
// the XDG folders pointed at a fixture, and the settings file under a storm of writes that is
// killed mid-way.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/settings.hpp"
#include "lib/settings_store.hpp"
#include "tree_fixture.hpp"
#include "../support/file_text.hpp"

namespace fs = std::filesystem;
using brisvane::test_support::read_file;

namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string read_fd(int fd) {
    std::string data;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) data.append(buf, static_cast<std::size_t>(n));
    return data;
}

// Runs argv with exactly `env`; standard output and error are collected (error through a file,
// so neither pipe can fill up while the other is read).
Outcome run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    char err_path[] = "/tmp/brisvane-invoke-err-XXXXXX";
    const int err = ::mkstemp(err_path);
    ::unlink(err_path);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    Outcome outcome;
    if (rc == 0) {
        outcome.out = read_fd(out[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        ::lseek(err, 0, SEEK_SET);
        outcome.err = read_fd(err);
    }
    ::close(out[0]);
    ::close(err);
    return outcome;
}

class SettingsInvoke : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/brisvane-invoke-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        m_dir = templ;
        ::chmod(m_dir.c_str(), 0755);
        fs::create_directories(m_dir + "/home");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(m_dir, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(m_dir, ignored);
    }

    std::vector<std::string> env(bool with_xdg = true) const {
        std::vector<std::string> e = {"HOME=" + m_dir + "/home", "PATH=/usr/bin:/bin"};
        if (with_xdg) {
            e.push_back("XDG_CONFIG_HOME=" + m_dir + "/config");
            e.push_back("XDG_DATA_HOME=" + m_dir + "/data");
        }
        return e;
    }
    Outcome invoke(const std::string& name, const std::string& args, const std::vector<std::string>& e) const {
        return run({BRISVANE_INVOKE, name, args}, e);
    }
    std::string settings_file() const { return m_dir + "/config/com.tavrinholm.app/settings.json"; }

    std::string m_dir;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

constexpr std::string_view kDefaults =
    R"({"dryRun":false,"safeMode":true,"browserCleaning":true,"testMode":false,"customFolders":[]})";

}  // namespace

TEST_F(SettingsInvoke, FirstStartGivesDefaultsAndLeavesAnEmptyObject) {
    const auto got = invoke("get_settings", "{}", env());
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, std::string(kDefaults) + "\n");
    EXPECT_EQ(read_file(settings_file()), "{}");
}

TEST_F(SettingsInvoke, ValuesSurviveBetweenRunsUnderHome) {
    // Without XDG_CONFIG_HOME (a relative one does not count) the folder is ~/.config.
    auto e = env(false);
    e.push_back("XDG_CONFIG_HOME=relative/config");
    const auto set = invoke("set_settings", R"({"settings": {"testMode": true, "customFolders": ["/srv/a"]}})", e);
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "null\n");
    EXPECT_EQ(read_file(m_dir + "/home/.config/com.tavrinholm.app/settings.json"),
              "{\n  \"browserCleaning\": true,\n  \"testMode\": true,\n  \"customFolders\": [\n    \"/srv/a\"\n  ]\n}");
    const auto get = invoke("get_settings", "", e);
    EXPECT_EQ(get.out, R"({"dryRun":false,"safeMode":true,"browserCleaning":true,"testMode":true,"customFolders":["/srv/a"]})"
                       "\n");
}

TEST_F(SettingsInvoke, NamesOutsideTheTableAreNotFound) {
    for (const std::string name : {"Get_Settings", "get_settings "}) {
        const auto got = invoke(name, "{}", env());
        EXPECT_EQ(got.status, 1);
        EXPECT_EQ(got.err, "Command " + name + " not found\n");
    }
    EXPECT_EQ(read_file(settings_file()), "<missing>");
}

TEST_F(SettingsInvoke, OneSessionRunsCallsInOrderAndAnswersEachOnALine) {
    brisvane::tree_fixture::InvokeSession session(env());
    EXPECT_EQ(session.call("set_settings", R"({"settings": {"testMode": true}})"), "null");
    EXPECT_EQ(session.call("get_settings", ""),
              R"({"dryRun":false,"safeMode":true,"browserCleaning":true,"testMode":true,"customFolders":[]})");
    EXPECT_EQ(session.call("Get_Settings"), "error: Command Get_Settings not found");
    EXPECT_EQ(session.call("set_settings", R"({"settings": 5})").rfind("error: invalid args `settings`", 0), 0u);
    EXPECT_EQ(session.call("get_settings"),
              R"({"dryRun":false,"safeMode":true,"browserCleaning":true,"testMode":true,"customFolders":[]})");
}

TEST_F(SettingsInvoke, UnwritableFolderRejectsWithTheSystemText) {
    const std::string folder = m_dir + "/config/com.tavrinholm.app";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0555);
    std::vector<std::string> argv = {BRISVANE_INVOKE, "set_settings", R"({"settings": {}})"};
    if (::geteuid() == 0) {
        // Root writes anywhere: run as "nobody" against the root-owned folder.
        argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    const auto got = run(argv, env());
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err, "save error: Permission denied (os error 13)\n");
    EXPECT_EQ(read_file(folder + "/settings.json"), "<missing>");
}

TEST_F(SettingsInvoke, TemporaryFilesOfWritersThatNoLongerRunAreRemovedOnOpening) {
    const std::string folder = m_dir + "/config/com.tavrinholm.app";
    fs::create_directories(folder);
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    const std::string dead = std::to_string(gone);
    const std::string live = std::to_string(::getpid());
    const struct {
        std::string name;
        bool kept;
    } cases[] = {
        {".settings.json." + dead + ".0.tmp", false},
        {".settings.json." + dead + ".17.tmp", false},
        {".settings.json." + live + ".3.tmp", true},   // its writer may still rename it
        {".settings.json.tmp", true},                   // not a name the writer gives
        {".settings.json." + dead + ".tmp", true},
        {".settings.json.x" + dead + ".0.tmp", true},
        {".settings.json." + dead + ".0.tmp.bak", true},
        {".other.json." + dead + ".0.tmp", true},
    };
    for (const auto& c : cases) std::ofstream(folder + "/" + c.name) << "{";
    fs::create_directory(folder + "/.settings.json." + dead + ".1.tmp");  // a folder is never removed

    const auto got = invoke("get_settings", "{}", env());
    EXPECT_EQ(got.status, 0) << got.err;
    for (const auto& c : cases) EXPECT_EQ(fs::exists(folder + "/" + c.name), c.kept) << c.name;
    EXPECT_TRUE(fs::is_directory(folder + "/.settings.json." + dead + ".1.tmp"));
}

TEST_F(SettingsInvoke, OnlyARegularFileOfAtMostOneMebibyteIsRead) {
    const std::string folder = m_dir + "/config/com.tavrinholm.app";
    const auto padded = [](std::size_t size) {
        const std::string head = R"({"testMode": true, "pad": ")";
        const std::string tail = "\"}";
        return head + std::string(size - head.size() - tail.size(), 'x') + tail;
    };
    const std::string with_test_mode =
        R"({"dryRun":false,"safeMode":true,"browserCleaning":true,"testMode":true,"customFolders":[]})";
    const struct {
        const char* name;
        std::function<void(const std::string&)> make;
        std::string answer;
    } cases[] = {
        // Opening a FIFO for reading blocks until a writer comes: none ever does.
        {"fifo", [](const std::string& path) { ::mkfifo(path.c_str(), 0644); }, std::string(kDefaults)},
        {"link to /dev/zero", [](const std::string& path) { ::symlink("/dev/zero", path.c_str()); },
         std::string(kDefaults)},
        {"one byte too large", [&](const std::string& path) { std::ofstream(path) << padded((1 << 20) + 1); },
         std::string(kDefaults)},
        {"largest read", [&](const std::string& path) { std::ofstream(path) << padded(1 << 20); }, with_test_mode},
    };
    for (const auto& c : cases) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        c.make(settings_file());
        // A read without end stops at a bound of memory and a hang at a kill after a while, rather
        // than taking this shared machine's memory or stalling the suite.
        std::vector<std::string> argv = {"/usr/bin/timeout", "-s", "KILL", "30", BRISVANE_INVOKE, "get_settings", "{}"};
        // AddressSanitizer reserves terabytes of address space at start, so its builds bound the
        // memory in use instead.
        auto e = env();
        if (kAddressSanitizer) {
            e.push_back("ASAN_OPTIONS=hard_rss_limit_mb=2048");
        } else {
            argv.insert(argv.begin(), {"/usr/bin/prlimit", "--as=2147483648", "--"});
        }
        const auto got = run(argv, e);
        EXPECT_EQ(got.status, 0) << c.name << ": " << got.err;
        EXPECT_EQ(got.out, c.answer + "\n") << c.name;
        // The exit save replaces whatever was there with a regular file of the store's keys.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(settings_file()))) << c.name;
    }
}

// A writer saves ever new settings as fast as it can and is killed with SIGKILL at a random
// moment, many times over; the file must always hold one whole write.
TEST(SettingsStorm, KilledWriterNeverLeavesAPartialFile) {
    if (::getpid() != 1) {
        const std::string self = fs::read_symlink("/proc/self/exe");
        const std::string unshare = ::geteuid() == 0 ? "unshare -pf --mount-proc --kill-child "
                                                     : "unshare -rpf --mount-proc --kill-child ";
        const std::string cmd =
            unshare + self + " --gtest_filter=SettingsStorm.KilledWriterNeverLeavesAPartialFile 2>&1";
        FILE* p = ::popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        const std::string out = read_fd(::fileno(p));
        const int status = ::pclose(p);
        if (out.find("unshare failed") != std::string::npos) GTEST_SKIP() << out;
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
        return;
    }
    // Process 1 of a PID namespace of its own: every process signalled here was started here.
    char templ[] = "/tmp/brisvane-storm-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    const std::string dir = templ;
    const std::string file = dir + "/com.tavrinholm.app/settings.json";
    std::mt19937 random(12345);
    int complete_writes_seen = 0;
    for (int round = 0; round < 40; ++round) {
        // The writer tells through a pipe when its first write is done, so that on a busy machine
        // it is not killed before it has written at all; the kill then falls somewhere in the
        // writes that follow.
        int started[2];
        ASSERT_EQ(::pipe2(started, O_CLOEXEC), 0);
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            ::close(started[0]);
            brisvane::lib::SettingsStore store(file);
            brisvane::core::AppSettings settings;
            for (std::uint32_t n = 0;; ++n) {
                settings.test_mode = n % 2 == 1;
                settings.custom_folders.assign(4000, "/data/folder/" + std::to_string(n));
                if (brisvane::commands::set_settings(store, settings)) ::_exit(3);
                if (n == 0 && ::write(started[1], "w", 1) != 1) ::_exit(4);
            }
        }
        ::close(started[1]);
        char first = 0;
        const bool wrote_once = ::read(started[0], &first, 1) == 1;
        ::close(started[0]);
        ASSERT_TRUE(wrote_once) << "the writer ended before its first write";
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 20000));
        ASSERT_EQ(::kill(writer, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;

        const std::string text = read_file(file);
        const auto json = nlohmann::ordered_json::parse(text, nullptr, false);
        ASSERT_FALSE(json.is_discarded()) << "round " << round << ": partial file of " << text.size() << " bytes";
        ASSERT_TRUE(json.is_object());
        const auto& folders = json.at("customFolders");
        ASSERT_EQ(folders.size(), 4000u);
        EXPECT_EQ(folders.front(), folders.back());
        ++complete_writes_seen;
    }
    EXPECT_GT(complete_writes_seen, 30);
    // The writers that were killed mid-write have left temporary files; the next opening of the
    // store removes them all.
    { brisvane::lib::SettingsStore reopened(file); }
    for (const auto& entry : fs::directory_iterator(dir + "/com.tavrinholm.app")) {
        EXPECT_EQ(entry.path().filename(), "settings.json");
    }
    fs::remove_all(dir);
}
