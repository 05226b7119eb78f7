// Whole-command timings of the process list and the system statistics against `ps`, measured in
// the same run. The benchmark runs as process 1 of a PID namespace of its own (it starts itself
// again under `unshare -pf --mount-proc`), starts 1,000 `sleep` processes there, and so both
// sides see exactly the same processes; leaving the namespace ends them all.
//
// What is compared:
//  - get_processes in-process, wall time less its 200 ms sampling wait, against one run of
//    `ps -eo pid,comm,rss,pcpu` (process start included: that is what running ps costs);
//  - the tool `tavrinholm-invoke get_processes` less the wait, process start included on both
//    sides;
//  - get_system_stats in-process less its 500 ms wait (the dashboard polls it every 2 s).
// With LONG_NAMES=1 the sleepers are a copy of sleep whose name the kernel cuts to 15 bytes, so
// the list also reads each one's program path for its whole name; ps then shows the command line
// (args) as well, which reads the same files.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../common/bench_support.hpp"
#include "commands/monitor.hpp"
#include "commands/processes.hpp"

namespace {

using brisvane::bench::Clock;
using brisvane::bench::median;
using brisvane::bench::ms_since;
using brisvane::bench::spawn;

double run_timed(std::vector<std::string> args) {
    const auto t = Clock::now();
    const pid_t pid = spawn(std::move(args), true);
    if (pid < 0) return -1;
    ::waitpid(pid, nullptr, 0);
    return ms_since(t);
}

}  // namespace

int main(int argc, char** argv) {
    const int extra = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 15;
    if (std::getenv("BRISVANE_BENCH_NS") == nullptr || ::getpid() != 1) {
        char self[PATH_MAX] = {};
        if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
        ::setenv("BRISVANE_BENCH_NS", "1", 1);
        std::vector<std::string> args = {"unshare", "-pf", "--mount-proc", "--kill-child", self,
                                         argc > 1 ? argv[1] : "tavrinholm-invoke", std::to_string(extra),
                                         std::to_string(rounds)};
        if (::geteuid() != 0) args.insert(args.begin() + 1, "-r");
        const pid_t pid = spawn(args, false);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
    const std::string invoke = argc > 1 ? argv[1] : "tavrinholm-invoke";

    const bool long_names = std::getenv("LONG_NAMES") != nullptr && std::string(std::getenv("LONG_NAMES")) == "1";
    std::string sleeper = "sleep";
    std::string folder;
    if (long_names) {
        char tmpl[] = "/tmp/brisvane-bench-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) return 1;
        folder = tmpl;
        sleeper = folder + "/brisvane-bench-long-named-sleeper";
        if (run_timed({"cp", "/usr/bin/sleep", sleeper}) < 0) return 1;
    }
    const std::vector<std::string> ps_args = long_names ? std::vector<std::string>{"ps", "-eo", "pid,comm,rss,pcpu,args"}
                                                        : std::vector<std::string>{"ps", "-eo", "pid,comm,rss,pcpu"};
    for (int i = 0; i < extra; ++i) spawn({sleeper, "600"}, false);
    ::usleep(300000);

    std::vector<double> ours, ps, tool, tool_ps, stats;
    std::size_t listed = 0;
    for (int r = 0; r < rounds; ++r) {
        auto t = Clock::now();
        listed = brisvane::commands::get_processes().processes.size();
        ours.push_back(ms_since(t) - 200.0);
        ps.push_back(run_timed(ps_args));
        tool.push_back(run_timed({invoke, "get_processes"}) - 200.0);
        tool_ps.push_back(run_timed(ps_args));
        t = Clock::now();
        brisvane::commands::get_system_stats();
        stats.push_back(ms_since(t) - 500.0);
    }

    if (long_names) {
        ::unlink(sleeper.c_str());
        ::rmdir(folder.c_str());
    }
    std::printf("processes running: %d extra%s + this one; listed %zu; %d rounds, medians\n", extra,
                long_names ? " with long names" : "", listed, rounds);
    std::printf("%-52s %10s %10s %8s\n", "what", "ours ms", "peer ms", "ratio");
    std::printf("%-52s %10.2f %10.2f %8.2f\n", "get_processes in-process (less 200 ms) vs ps", median(ours),
                median(ps), median(ours) / median(ps));
    std::printf("%-52s %10.2f %10.2f %8.2f\n", "tavrinholm-invoke get_processes (less 200 ms) vs ps",
                median(tool), median(tool_ps), median(tool) / median(tool_ps));
    std::printf("%-52s %10.2f %10s %8s\n", "get_system_stats own work (less 500 ms)", median(stats), "-", "-");
    return 0;
}
