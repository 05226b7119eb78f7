// The work of get_network_stats when the gateway's latency comes from the cache (the panel polls
// once a second; four calls of five are such calls), against `ip -s link show`, measured in the
// same run. The benchmark never touches this machine's network: it starts itself again under
// `unshare --net --mount`, mounts sysfs afresh, and builds a veth wire to a gateway in a second
// namespace (held by a `sleep` it starts and ends) with a listener on port 80, plus `extra` idle
// interfaces that are up (hosts with container bridges have many).
//
// What is compared:
//  - get_network_stats in-process, per call, the cache warm (the budget is 2 ms);
//  - `tavrinholm-invoke get_network_stats` against `ip -s link show dev brv0`, process start on
//    both sides (the tool's fresh cache makes it probe the gateway once, a local connection),
//    and the tool's start and exit alone (an unknown command) for scale.
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../common/bench_support.hpp"
#include "commands/network.hpp"

namespace {

using brisvane::bench::Clock;
using brisvane::bench::median;
using brisvane::bench::ms_since;
using brisvane::bench::run_wait;
using brisvane::bench::spawn;

// Wall time of one run, its output discarded.
double run_timed(std::vector<std::string> args) {
    const auto t = Clock::now();
    run_wait(std::move(args));
    return ms_since(t);
}

// A listener on gateway:80 made inside the peer's namespace, accepting and closing connections.
void serve_port_80(pid_t peer) {
    std::thread([peer] {
        const int ns = ::open(("/proc/" + std::to_string(peer) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) return;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(80);
        ::inet_pton(AF_INET, "10.77.0.1", &a.sin_addr);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) return;
        for (;;) {
            const int c = ::accept(fd, nullptr, nullptr);
            if (c >= 0) ::close(c);
        }
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string invoke = argc > 1 ? argv[1] : "tavrinholm-invoke";
    const int extra = argc > 2 ? std::atoi(argv[2]) : 64;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 15;
    if (std::getenv("BRISVANE_BENCH_NETNS") == nullptr) {
        char self[PATH_MAX] = {};
        if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
        ::setenv("BRISVANE_BENCH_NETNS", "1", 1);
        std::vector<std::string> args = {"unshare", "--net", "--mount", "--propagation", "private", self, invoke,
                                         std::to_string(extra), std::to_string(rounds)};
        if (::geteuid() != 0) args.insert(args.begin() + 1, "-r");
        return run_wait(args, false);
    }
    if (::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) {
        std::perror("mount sysfs");
        return 1;
    }
    run_wait({"ip", "link", "set", "lo", "up"});
    const pid_t peer = spawn({"unshare", "--net", "sleep", "infinity"}, true);
    ::usleep(200000);
    const std::string peer_pid = std::to_string(peer);
    const std::string in_peer = "--net=/proc/" + peer_pid + "/ns/net";
    bool ok = run_wait({"ip", "link", "add", "brv0", "type", "veth", "peer", "name", "brv0p", "netns", peer_pid}) == 0 &&
              run_wait({"nsenter", in_peer, "ip", "addr", "add", "10.77.0.1/24", "dev", "brv0p"}) == 0 &&
              run_wait({"nsenter", in_peer, "ip", "link", "set", "brv0p", "up"}) == 0 &&
              run_wait({"ip", "addr", "add", "10.77.0.2/24", "dev", "brv0"}) == 0 &&
              run_wait({"ip", "link", "set", "brv0", "up"}) == 0 &&
              run_wait({"ip", "route", "add", "default", "via", "10.77.0.1", "dev", "brv0"}) == 0;
    // Idle interfaces come in veth pairs (this kernel may lack the dummy type), both ends up.
    for (int i = 0; ok && i + 1 < extra; i += 2) {
        const std::string a = "idle" + std::to_string(i), b = "idle" + std::to_string(i + 1);
        ok = run_wait({"ip", "link", "add", a, "type", "veth", "peer", "name", b}) == 0 &&
             run_wait({"ip", "link", "set", a, "up"}) == 0 && run_wait({"ip", "link", "set", b, "up"}) == 0;
    }
    if (!ok) {
        std::fprintf(stderr, "could not build the test network\n");
        ::kill(peer, SIGKILL);
        return 1;
    }
    serve_port_80(peer);
    ::usleep(300000);

    // The tool runs with a scratch home, never the real one.
    char home[] = "/var/tmp/brisvane-netbench-XXXXXX";
    if (::mkdtemp(home) == nullptr) return 1;
    for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        ::setenv(var, home, 1);
    }

    const auto first = brisvane::commands::get_network_stats();  // measures the gateway once
    std::vector<double> call;
    for (int r = 0; r < rounds; ++r) {
        constexpr int kCalls = 200;
        const auto t = Clock::now();
        for (int i = 0; i < kCalls; ++i) brisvane::commands::get_network_stats();
        call.push_back(ms_since(t) / kCalls);
    }
    std::vector<double> tool, ip, start_only;
    for (int r = 0; r < rounds; ++r) {
        tool.push_back(run_timed({invoke, "get_network_stats"}));
        ip.push_back(run_timed({"ip", "-s", "link", "show", "dev", "brv0"}));
        start_only.push_back(run_timed({invoke, "no_such_command"}));
    }
    ::kill(peer, SIGKILL);
    ::waitpid(peer, nullptr, 0);
    run_wait({"rm", "-rf", "--one-file-system", home});

    std::printf("connected: %s via %s, latency %s; %d idle interfaces besides; %d rounds, medians\n",
                first.is_connected ? "yes" : "NO", first.adapter_id.c_str(),
                first.latency_ms ? (std::to_string(*first.latency_ms) + " ms").c_str() : "null", extra, rounds);
    std::printf("%-56s %10s %10s %8s\n", "what", "ours ms", "peer ms", "ratio");
    std::printf("%-56s %10.3f %10s %8s\n", "get_network_stats in-process, cached latency (budget 2)", median(call), "-", "-");
    std::printf("%-56s %10.2f %10.2f %8.2f\n", "tavrinholm-invoke get_network_stats vs ip -s link show", median(tool),
                median(ip), median(tool) / median(ip));
    std::printf("%-56s %10.2f %10.2f %8.2f\n", "  of which the tool's start and exit (an unknown command)",
                median(start_only), median(ip), median(start_only) / median(ip));
    return 0;
}
