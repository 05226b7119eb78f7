// Ending processes for real. Everything that sends a signal runs inside a PID namespace of its
// own: the outer test starts this binary again under `unshare -pf --mount-proc`, as the child of
// a shell that is process 1 there, so a fault can never reach a process of this machine.
//
// The test process plays the program. What it starts itself (its children and theirs) is the
// program's own and is never listed nor ended; the processes the commands may end are started
// "unrelated": a child starts them and exits at once, so process 1 adopts them.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

bool in_own_pid_namespace() { return std::getenv(kInNamespaceEnv) != nullptr && ::getppid() == 1; }

std::vector<std::string> argv_of(const std::string& program, std::vector<std::string> args) {
    args.insert(args.begin(), program);
    return args;
}

std::vector<char*> c_argv(std::vector<std::string>& args) {
    std::vector<char*> out;
    for (auto& a : args) out.push_back(a.data());
    out.push_back(nullptr);
    return out;
}

// Runs `program` as a process that is not a descendant of this one; returns its PID.
pid_t start_unrelated(const std::string& program, std::vector<std::string> args) {
    auto strings = argv_of(program, std::move(args));
    auto argv = c_argv(strings);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        pid_t pid = -1;
        if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid = -1;
        const bool sent = ::write(fds[1], &pid, sizeof pid) == static_cast<ssize_t>(sizeof pid);
        ::_exit(sent ? 0 : 1);
    }
    ::close(fds[1]);
    pid_t pid = -1;
    if (child < 0 || ::read(fds[0], &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid)) pid = -1;
    ::close(fds[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    return pid;
}

// A child of this process running `program`, which itself first starts `program` as its own
// child: a grandchild. Returns {child, grandchild}.
std::pair<pid_t, pid_t> start_child_and_grandchild(const std::string& program, std::vector<std::string> args) {
    auto strings = argv_of(program, std::move(args));
    auto argv = c_argv(strings);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {-1, -1};
    const pid_t child = ::fork();
    if (child == 0) {
        pid_t grandchild = -1;
        if (::posix_spawn(&grandchild, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) grandchild = -1;
        if (::write(fds[1], &grandchild, sizeof grandchild) != static_cast<ssize_t>(sizeof grandchild)) ::_exit(1);
        ::execve(program.c_str(), argv.data(), environ);
        ::_exit(127);
    }
    ::close(fds[1]);
    pid_t grandchild = -1;
    if (child < 0 || ::read(fds[0], &grandchild, sizeof grandchild) != static_cast<ssize_t>(sizeof grandchild)) {
        grandchild = -1;
    }
    ::close(fds[0]);
    return {child, grandchild};
}

// A process watched through a pidfd, which tells when it has ended whoever its parent is.
class Watched {
public:
    explicit Watched(pid_t pid) : m_pid(pid), m_fd(pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)) : -1) {}
    ~Watched() {
        // Only a process this test started is ever held here.
        if (m_fd >= 0 && running()) ::syscall(SYS_pidfd_send_signal, m_fd, SIGKILL, nullptr, 0u);
        if (m_fd >= 0) ::close(m_fd);
    }
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;

    pid_t pid() const { return m_pid; }
    std::uint32_t id() const { return static_cast<std::uint32_t>(m_pid); }
    bool valid() const { return m_fd >= 0; }
    bool running() const { return !ended_within(0); }
    // Whether it ends within `ms` milliseconds.
    bool ended_within(int ms) const {
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }
    // Waits until its PID is free again (ended and reaped by its parent).
    bool gone() const {
        for (int i = 0; i < 500; ++i) {
            if (!std::filesystem::exists("/proc/" + std::to_string(m_pid))) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Waits until the process runs `program` (before exec it still carries this test's name).
    bool runs(const std::string& name) const {
        const std::string comm = name.substr(0, 15);
        for (int i = 0; i < 500; ++i) {
            std::string text;
            std::getline(std::ifstream("/proc/" + std::to_string(m_pid) + "/comm"), text);
            if (text == comm) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Waits until the process sleeps in its program (it has finished starting, so its memory is
    // what it keeps): its current system call is a sleep.
    bool sleeping() const {
        for (int i = 0; i < 500; ++i) {
            long call = -1;
            std::ifstream("/proc/" + std::to_string(m_pid) + "/syscall") >> call;
            if (call == SYS_clock_nanosleep || call == SYS_nanosleep) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    pid_t m_pid;
    int m_fd;
};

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

std::uint32_t parent_of(pid_t pid) {
    std::string text;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), text);
    std::uint32_t parent = 0;
    std::sscanf(text.c_str() + text.rfind(')') + 1, " %*c %u", &parent);
    return parent;
}

bool listed(const ProcessListResult& list, pid_t pid) {
    return std::any_of(list.processes.begin(), list.processes.end(),
                       [&](const ProcessInfo& p) { return p.pid == static_cast<std::uint32_t>(pid); });
}

// A folder with copies of sleep: "helper-sleep", and "mysystemtool", protected by its name.
struct Programs {
    std::filesystem::path dir;
    std::string helper;
    std::string protected_tool;

    Programs() {
        char tmpl[] = "/tmp/brisvane-procs-XXXXXX";
        dir = ::mkdtemp(tmpl);
        helper = add("helper-sleep");
        protected_tool = add("mysystemtool");
    }
    ~Programs() { std::filesystem::remove_all(dir); }

    std::string add(const std::string& name) const {
        std::filesystem::copy_file("/usr/bin/sleep", dir / name);
        std::filesystem::permissions(dir / name, std::filesystem::perms::owner_all);
        return (dir / name).string();
    }
};

// Unrelated sleepers: two plain, one protected by its name.
struct Sleepers : Programs {
    Watched plain_a{start_unrelated("/usr/bin/sleep", {"300"})};
    Watched plain_b{start_unrelated("/usr/bin/sleep", {"300"})};
    Watched renamed{start_unrelated(protected_tool, {"300"})};

    bool started() const {
        return plain_a.valid() && plain_b.valid() && renamed.valid() && plain_a.runs("sleep") &&
               plain_b.runs("sleep") && renamed.runs("mysystemtool") && plain_a.sleeping() && plain_b.sleeping() &&
               renamed.sleeping();
    }
};

}  // namespace

// The outer half: runs the tests below in a new PID namespace, as the child of its process 1.
TEST(ProcessEnding, RunsInOwnPidNamespace) {
    if (std::getenv(kInNamespaceEnv) != nullptr) GTEST_SKIP() << "already inside";
    char self[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    // Root gets a plain PID namespace; anyone else needs a user namespace around it.
    const std::string ns = ::geteuid() == 0 ? "unshare -pf --mount-proc --kill-child"
                                            : "unshare -rpf --mount-proc --kill-child";
    // The shell stays process 1 (the command after the test keeps it from exec'ing the test)
    // and reaps what it adopts.
    int code = 0;
    const std::string out = run_capture("env " + std::string(kInNamespaceEnv) + "=1 " + ns +
                                            " sh -c '\"$0\" \"$@\"; exit $?' '" + self +
                                            "' --gtest_filter='InPidNamespace.*' 2>&1",
                                        code);
    if (code != 0 && out.find("unshare failed") != std::string::npos) GTEST_SKIP() << out;
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ]"), std::string::npos) << out;
    EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
}

TEST(InPidNamespace, OwnChildrenAndGrandchildrenAreNeitherListedNorEnded) {
    if (!in_own_pid_namespace()) GTEST_SKIP() << "runs only in its own PID namespace";
    Programs programs;
    // The same program four times: as this process's child, its grandchild, and twice unrelated.
    const auto [child_pid, grandchild_pid] = start_child_and_grandchild(programs.helper, {"300"});
    Watched child(child_pid);
    Watched grandchild(grandchild_pid);
    Watched stranger_a(start_unrelated(programs.helper, {"300"}));
    Watched stranger_b(start_unrelated(programs.helper, {"300"}));
    for (const Watched* w : {&child, &grandchild, &stranger_a, &stranger_b}) {
        ASSERT_TRUE(w->valid() && w->runs("helper-sleep") && w->sleeping()) << w->pid();
    }
    ASSERT_EQ(parent_of(grandchild.pid()), child.id());
    ASSERT_EQ(parent_of(stranger_a.pid()), 1u);
    // Each qualifies for the list by its memory: only being the program's keeps it out.
    ASSERT_GT(resident_bytes(child.pid()), 1048576u);

    const auto list = get_processes();
    EXPECT_FALSE(listed(list, ::getpid()));
    EXPECT_FALSE(listed(list, child.pid()));
    EXPECT_FALSE(listed(list, grandchild.pid()));
    EXPECT_TRUE(listed(list, stranger_a.pid()));
    EXPECT_TRUE(listed(list, stranger_b.pid()));

    const std::string refusal = "Cannot terminate protected process: helper-sleep";
    for (const Watched* own : {&child, &grandchild}) {
        EXPECT_EQ(core::to_json_text(end_process(own->id())), "{\"success\":false,\"message\":\"" + refusal + "\"}");
    }
    EXPECT_EQ(end_process(static_cast<std::uint32_t>(::getpid())).message,
              "Cannot terminate protected process: integration_tests");

    const auto multi = end_multiple_processes({grandchild.id(), stranger_a.id(), child.id()});
    EXPECT_EQ(core::to_json_text(multi),
              "{\"success\":true,\"terminated\":[" + std::to_string(stranger_a.pid()) + "],\"failed\":[{\"pid\":" +
                  std::to_string(grandchild.pid()) + ",\"reason\":\"" + refusal + "\"},{\"pid\":" +
                  std::to_string(child.pid()) + ",\"reason\":\"" + refusal +
                  "\"}],\"message\":\"Terminated 1 of 3 processes\"}");
    EXPECT_TRUE(stranger_a.ended_within(5000));
    EXPECT_TRUE(end_process(stranger_b.id()).success);
    EXPECT_TRUE(stranger_b.ended_within(5000));
    EXPECT_TRUE(child.running());
    EXPECT_TRUE(grandchild.running());

    // Once its parent has ended, process 1 adopts the grandchild: it is no longer the program's.
    ::kill(child.pid(), SIGKILL);
    ::waitpid(child.pid(), nullptr, 0);
    for (int i = 0; i < 500 && parent_of(grandchild.pid()) != 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(end_process(grandchild.id()).success);
    EXPECT_TRUE(grandchild.ended_within(5000));
}

TEST(InPidNamespace, ListsAndEndsOtherProcesses) {
    if (!in_own_pid_namespace()) GTEST_SKIP() << "runs only in its own PID namespace";
    Sleepers s;
    ASSERT_TRUE(s.started());

    const auto list = get_processes();
    EXPECT_FALSE(listed(list, s.renamed.pid()));
    EXPECT_FALSE(listed(list, ::getpid()));  // this program
    for (const Watched* w : {&s.plain_a, &s.plain_b}) {
        // A sleeping process qualifies by its memory alone.
        EXPECT_EQ(listed(list, w->pid()), resident_bytes(w->pid()) > 1048576) << w->pid();
    }
    // Besides the sleepers, only the shell that is process 1 here may qualify.
    for (const auto& p : list.processes) EXPECT_TRUE(p.name == "sleep" || p.pid == 1) << p.name;

    const std::string a = std::to_string(s.plain_a.pid());
    EXPECT_EQ(core::to_json_text(end_process(s.plain_a.id())),
              "{\"success\":true,\"message\":\"Process " + a + " terminated\"}");
    EXPECT_TRUE(s.plain_a.ended_within(5000));
    // Once process 1 has reaped it, its PID is free (PIDs are not handed out again this soon).
    ASSERT_TRUE(s.plain_a.gone());
    EXPECT_EQ(end_process(s.plain_a.id()).message, "Process " + a + " not found");

    const auto refused = end_process(s.renamed.id());
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.message, "Cannot terminate protected process: mysystemtool");
    EXPECT_EQ(end_process(0).message, "Invalid PID");
    EXPECT_TRUE(s.renamed.running());
    EXPECT_TRUE(s.plain_b.running());

    const auto multi = end_multiple_processes({0, s.renamed.id(), s.plain_b.id()});
    EXPECT_EQ(core::to_json_text(multi),
              "{\"success\":true,\"terminated\":[" + std::to_string(s.plain_b.pid()) +
                  "],\"failed\":[{\"pid\":0,\"reason\":\"Invalid PID\"},{\"pid\":" + std::to_string(s.renamed.pid()) +
                  ",\"reason\":\"Cannot terminate protected process: mysystemtool\"}],"
                  "\"message\":\"Terminated 1 of 3 processes\"}");
    EXPECT_TRUE(s.plain_b.ended_within(5000));
    EXPECT_TRUE(s.renamed.running());
}

TEST(InPidNamespace, LongNamesAreWholeInTheListAndTheProtectedRule) {
    if (!in_own_pid_namespace()) GTEST_SKIP() << "runs only in its own PID namespace";
    Programs programs;
    // The kernel keeps 15 bytes of each name: "brisvane-long-n" and "long-named-mysy", and only
    // the whole second name holds "system".
    Watched plain(start_unrelated(programs.add("brisvane-long-named-sleeper"), {"300"}));
    Watched guarded(start_unrelated(programs.add("long-named-mysystem-helper"), {"300"}));
    ASSERT_TRUE(plain.valid() && plain.runs("brisvane-long-named-sleeper") && plain.sleeping());
    ASSERT_TRUE(guarded.valid() && guarded.runs("long-named-mysystem-helper") && guarded.sleeping());

    const auto list = get_processes();
    const auto row = std::find_if(list.processes.begin(), list.processes.end(),
                                  [&](const ProcessInfo& p) { return p.pid == plain.id(); });
    ASSERT_NE(row, list.processes.end());
    EXPECT_EQ(row->name, "brisvane-long-named-sleeper");
    EXPECT_FALSE(listed(list, guarded.pid()));
    EXPECT_EQ(end_process(guarded.id()).message, "Cannot terminate protected process: long-named-mysystem-helper");
    EXPECT_TRUE(guarded.running());
    EXPECT_TRUE(end_process(plain.id()).success);
    EXPECT_TRUE(plain.ended_within(5000));
}

TEST(InPidNamespace, HugePidsSignalNothing) {
    if (!in_own_pid_namespace()) GTEST_SKIP() << "runs only in its own PID namespace";
    Sleepers s;
    ASSERT_TRUE(s.started());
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
    EXPECT_TRUE(s.plain_a.running());
    EXPECT_TRUE(s.plain_b.running());
    EXPECT_TRUE(s.renamed.running());
}

TEST(InPidNamespace, ThreadIdsAreNotProcesses) {
    if (!in_own_pid_namespace()) GTEST_SKIP() << "runs only in its own PID namespace";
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
    if (!in_own_pid_namespace()) GTEST_SKIP() << "runs only in its own PID namespace";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    Sleepers s;
    ASSERT_TRUE(s.started());
    // Another user may not signal our sleep: the answer is a failure with the system's reason.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
        const std::string text = core::to_json_text(end_process(s.plain_a.id()));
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
    EXPECT_EQ(text, "{\"success\":false,\"message\":\"Failed to terminate process " + std::to_string(s.plain_a.pid()) +
                        ": Operation not permitted (os error 1)\"}");
    EXPECT_TRUE(s.plain_a.running());
}
