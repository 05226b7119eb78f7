// Ending processes for real. Everything that sends a signal runs inside a PID namespace of its
// own: the outer test starts this binary again under `unshare -pf --mount-proc`, where it is
// process 1 and sees only the children it starts itself, so a fault can never reach a process of
// this machine.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commands/processes.hpp"
#include "core/json_write.hpp"

extern char** environ;

using namespace brisvane;
using namespace brisvane::commands;

namespace {

constexpr const char* kInNamespaceEnv = "BRISVANE_IN_PID_NAMESPACE";

bool in_own_pid_namespace() { return std::getenv(kInNamespaceEnv) != nullptr && ::getpid() == 1; }

// Starts `program` with the arguments; returns its PID.
pid_t start(const std::string& program, std::vector<std::string> args) {
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

bool alive(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

// Reaps `pid` and tells whether SIGKILL ended it.
bool reaped_by_kill(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

std::string run_capture(const std::string& command, int& exit_code) {
    std::string out;
    FILE* f = ::popen(command.c_str(), "r");
    if (f == nullptr) {
        exit_code = -1;
        return out;
    }
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    const int status = ::pclose(f);
    exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

std::uint64_t resident_bytes(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/statm");
    std::uint64_t size = 0, resident = 0;
    f >> size >> resident;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

struct Sleepers {
    std::filesystem::path dir;
    pid_t plain_a = -1;
    pid_t plain_b = -1;
    pid_t renamed = -1;

    Sleepers() {
        char tmpl[] = "/tmp/brisvane-procs-XXXXXX";
        dir = ::mkdtemp(tmpl);
        // A copy of sleep whose name holds "system": protected by name.
        std::filesystem::copy_file("/usr/bin/sleep", dir / "mysystemtool");
        std::filesystem::permissions(dir / "mysystemtool", std::filesystem::perms::owner_all);
        plain_a = start("/usr/bin/sleep", {"300"});
        plain_b = start("/usr/bin/sleep", {"300"});
        renamed = start((dir / "mysystemtool").string(), {"300"});
    }
    ~Sleepers() {
        for (pid_t p : {plain_a, plain_b, renamed}) {
            if (p > 0 && alive(p)) {
                ::kill(p, SIGKILL);
                ::waitpid(p, nullptr, 0);
            }
        }
        std::filesystem::remove_all(dir);
    }
};

}  // namespace

// The outer half: runs the tests below as process 1 of a new PID namespace.
TEST(ProcessEnding, RunsInOwnPidNamespace) {
    if (std::getenv(kInNamespaceEnv) != nullptr) GTEST_SKIP() << "already inside";
    char self[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    // Root gets a plain PID namespace; anyone else needs a user namespace around it.
    const std::string ns = ::geteuid() == 0 ? "unshare -pf --mount-proc --kill-child"
                                            : "unshare -rpf --mount-proc --kill-child";
    int code = 0;
    const std::string out = run_capture("env " + std::string(kInNamespaceEnv) + "=1 " + ns + " '" + self +
                                            "' --gtest_filter='InPidNamespace.*' 2>&1",
                                        code);
    if (code != 0 && out.find("unshare failed") != std::string::npos) GTEST_SKIP() << out;
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ]"), std::string::npos) << out;
    EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
}

TEST(InPidNamespace, ListsAndEndsOwnChildren) {
    if (!in_own_pid_namespace()) GTEST_SKIP() << "runs only as process 1 of its own PID namespace";
    Sleepers s;
    ASSERT_GT(s.plain_a, 0);
    ASSERT_GT(s.plain_b, 0);
    ASSERT_GT(s.renamed, 0);

    const auto list = get_processes();
    auto listed = [&](pid_t pid) {
        return std::any_of(list.processes.begin(), list.processes.end(),
                           [&](const ProcessInfo& p) { return p.pid == static_cast<std::uint32_t>(pid); });
    };
    EXPECT_FALSE(listed(s.renamed));
    EXPECT_FALSE(listed(1));  // this program
    for (pid_t p : {s.plain_a, s.plain_b}) {
        // A sleeping process qualifies by its memory alone.
        EXPECT_EQ(listed(p), resident_bytes(p) > 1048576) << p;
    }
    for (const auto& p : list.processes) EXPECT_EQ(p.name, "sleep");

    EXPECT_EQ(core::to_json_text(end_process(s.plain_a)),
              "{\"success\":true,\"message\":\"Process " + std::to_string(s.plain_a) + " terminated\"}");
    EXPECT_TRUE(reaped_by_kill(s.plain_a));
    // Its PID is free now (PIDs are not handed out again this soon).
    EXPECT_EQ(end_process(s.plain_a).message, "Process " + std::to_string(s.plain_a) + " not found");
    s.plain_a = -1;

    const auto refused = end_process(s.renamed);
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.message, "Cannot terminate protected process: mysystemtool");
    EXPECT_EQ(end_process(0).message, "Invalid PID");
    EXPECT_EQ(end_process(1).message, "Cannot terminate protected process: integration_tests");
    EXPECT_TRUE(alive(s.renamed));
    EXPECT_TRUE(alive(s.plain_b));

    const auto multi = end_multiple_processes({0, static_cast<std::uint32_t>(s.renamed),
                                               static_cast<std::uint32_t>(s.plain_b)});
    EXPECT_EQ(core::to_json_text(multi),
              "{\"success\":true,\"terminated\":[" + std::to_string(s.plain_b) +
                  "],\"failed\":[{\"pid\":0,\"reason\":\"Invalid PID\"},{\"pid\":" + std::to_string(s.renamed) +
                  ",\"reason\":\"Cannot terminate protected process: mysystemtool\"}],"
                  "\"message\":\"Terminated 1 of 3 processes\"}");
    EXPECT_TRUE(reaped_by_kill(s.plain_b));
    s.plain_b = -1;
    EXPECT_TRUE(alive(s.renamed));
}

TEST(InPidNamespace, LongNamesAreWholeInTheListAndTheProtectedRule) {
    if (!in_own_pid_namespace()) GTEST_SKIP() << "runs only as process 1 of its own PID namespace";
    Sleepers s;
    // The kernel keeps 15 bytes of each name: "brisvane-long-n" and "long-named-mysy", and only
    // the whole second name holds "system".
    const auto long_plain = s.dir / "brisvane-long-named-sleeper";
    const auto long_protected = s.dir / "long-named-mysystem-helper";
    for (const auto& p : {long_plain, long_protected}) {
        std::filesystem::copy_file("/usr/bin/sleep", p);
        std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    }
    const pid_t plain = start(long_plain.string(), {"300"});
    const pid_t guarded = start(long_protected.string(), {"300"});
    ASSERT_GT(plain, 0);
    ASSERT_GT(guarded, 0);
    // Until exec has run, the children still carry this program's name.
    for (int i = 0; i < 500 && (std::ifstream("/proc/" + std::to_string(guarded) + "/comm").get() == 'i' ||
                                std::ifstream("/proc/" + std::to_string(plain) + "/comm").get() == 'i');
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    const auto list = get_processes();
    const auto row = std::find_if(list.processes.begin(), list.processes.end(),
                                  [&](const ProcessInfo& p) { return p.pid == static_cast<std::uint32_t>(plain); });
    ASSERT_NE(row, list.processes.end());
    EXPECT_EQ(row->name, "brisvane-long-named-sleeper");
    EXPECT_TRUE(std::none_of(list.processes.begin(), list.processes.end(),
                             [&](const ProcessInfo& p) { return p.pid == static_cast<std::uint32_t>(guarded); }));
    EXPECT_EQ(end_process(static_cast<std::uint32_t>(guarded)).message,
              "Cannot terminate protected process: long-named-mysystem-helper");
    EXPECT_TRUE(alive(guarded));
    EXPECT_TRUE(end_process(static_cast<std::uint32_t>(plain)).success);
    EXPECT_TRUE(reaped_by_kill(plain));
    ::kill(guarded, SIGKILL);
    ::waitpid(guarded, nullptr, 0);
}

TEST(InPidNamespace, HugePidsSignalNothing) {
    if (!in_own_pid_namespace()) GTEST_SKIP() << "runs only as process 1 of its own PID namespace";
    Sleepers s;
    std::uint32_t pid_max = 0;
    std::ifstream("/proc/sys/kernel/pid_max") >> pid_max;
    ASSERT_GT(pid_max, 0u);
    // 4294967295 as a pid_t is -1, which would reach every process here; pid_max and above
    // can never be a process.
    for (std::uint32_t pid : {4294967295u, 2147483648u, 2147483647u, pid_max + 1, pid_max}) {
        EXPECT_EQ(end_process(pid).message, "Process " + std::to_string(pid) + " not found");
    }
    const auto multi = end_multiple_processes({4294967295u});
    EXPECT_EQ(multi.failed.size(), 1u);
    EXPECT_EQ(multi.message, "Terminated 0 of 1 processes");
    EXPECT_TRUE(alive(s.plain_a));
    EXPECT_TRUE(alive(s.plain_b));
    EXPECT_TRUE(alive(s.renamed));
}

TEST(InPidNamespace, ThreadIdsAreNotProcesses) {
    if (!in_own_pid_namespace()) GTEST_SKIP() << "runs only as process 1 of its own PID namespace";
    // A thread of this program has an id of its own, and ending "it" would end the program.
    std::promise<pid_t> tid;
    std::promise<void> done;
    std::thread worker([&] {
        tid.set_value(::gettid());
        done.get_future().wait();
    });
    const pid_t id = tid.get_future().get();
    const auto r = end_process(static_cast<std::uint32_t>(id));
    done.set_value();
    worker.join();
    EXPECT_EQ(r.message, "Process " + std::to_string(id) + " not found");
}

TEST(InPidNamespace, RefusedSignalIsAFailure) {
    if (!in_own_pid_namespace()) GTEST_SKIP() << "runs only as process 1 of its own PID namespace";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    Sleepers s;
    // Another user may not signal our sleep: the answer is a failure with the system's reason.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
        const std::string text = core::to_json_text(end_process(static_cast<std::uint32_t>(s.plain_a)));
        const bool ok = ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(ok ? 0 : 4);
    }
    ::close(fds[1]);
    std::string text;
    char buf[512];
    ssize_t n = 0;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(text, "{\"success\":false,\"message\":\"Failed to terminate process " + std::to_string(s.plain_a) +
                        ": Operation not permitted (os error 1)\"}");
    EXPECT_TRUE(alive(s.plain_a));
}
