#pragma once
// Helpers the whole-command benchmarks share: wall-clock timing, starting a program, medians.
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace brisvane::bench {

using Clock = std::chrono::steady_clock;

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

}  // namespace brisvane::bench
