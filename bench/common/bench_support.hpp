#pragma once
// Helpers the whole-command benchmarks share: wall-clock timing, starting a program, medians.
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace brisvane::bench {

using Clock = std::chrono::steady_clock;

// Set by a benchmark: its name, which begins its messages, and what it undoes before it ends on
// a failure (a server it started, say).
inline const char* g_program = "bench";
inline void (*g_before_failing)() = nullptr;

// Ends the benchmark with `what` on standard error.
[[noreturn]] inline void fail(const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", g_program, what.c_str());
    if (g_before_failing != nullptr) g_before_failing();
    std::exit(1);
}

inline std::string error_text(int err) { return std::strerror(err); }

inline void make_folder(const std::string& path, mode_t mode = 0755) {
    if (::mkdir(path.c_str(), mode) != 0) fail("cannot make " + path + ": " + error_text(errno));
}

// Makes the file `path`, which must not exist, holding `content`.
inline void write_file(const std::string& path, std::string_view content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) fail("cannot make " + path + ": " + error_text(errno));
    const bool whole = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ::close(fd);
    if (!whole) fail("cannot write " + path);
}

// Milliseconds since `t`.
inline double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Starts `args` (looked up on PATH) with standard output sent to /dev/null when `quiet`; the
// pid, or -1 when it could not be started.
inline pid_t spawn(std::vector<std::string> args, bool quiet) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Drops the page cache for a cold run (root only; otherwise nothing happens).
inline void drop_caches() {
    ::sync();
    const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY);
    if (fd >= 0) {
        if (::write(fd, "3", 1) != 1) std::perror("drop_caches");
        ::close(fd);
    }
}

// Runs `args` like spawn and waits for it; its exit code, or -1 when it could not be started or
// did not exit normally.
inline int run_wait(std::vector<std::string> args, bool quiet = true) {
    const pid_t pid = spawn(std::move(args), quiet);
    if (pid < 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The middle value after sorting (the upper one of an even count); 0 for none.
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The unshare run_in_namespaces started, while it may be signalled: not yet reaped, so its PID
// cannot name another process.
inline volatile sig_atomic_t g_inner = 0;

// Runs this program again with `args` in mount and PID namespaces of its own (with the variable
// BRISVANE_BENCH_NS set, by which it knows it is inside), and waits for it: its exit code. A
// signal that ends this process ends the inner one, and every process it started, with it.
inline int run_in_namespaces(const std::vector<std::string>& args) {
    char self[PATH_MAX] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
    std::vector<std::string> command = {"unshare", "-m", "--propagation", "private", "-pf", "--mount-proc",
                                        "--kill-child", self};
    command.insert(command.end(), args.begin(), args.end());
    if (::geteuid() != 0) command.insert(command.begin() + 1, "-r");
    ::setenv("BRISVANE_BENCH_NS", "1", 1);
    struct sigaction stop {};
    stop.sa_handler = [](int) {
        if (g_inner > 0) ::kill(g_inner, SIGKILL);  // --kill-child takes the namespace's processes with it
    };
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &stop, nullptr);
    const pid_t pid = spawn(command, false);
    if (pid <= 0) return 1;
    g_inner = pid;
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    g_inner = 0;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// Prints the cores the run could use, and how to restrict them with `script`.
inline void print_cores(const char* script) {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int usable = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : -1;
    std::printf("cores: %d usable by this run, of %ld online; taskset restricts them, e.g. "
                "`taskset -c 2,3 bash %s build`\n",
                usable, ::sysconf(_SC_NPROCESSORS_ONLN), script);
}

}  // namespace brisvane::bench
