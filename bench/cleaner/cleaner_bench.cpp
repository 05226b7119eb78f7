// Whole-command timings of scan_system and scan_browser against the plain tools that do the same
// file-system work, measured in the same run.
//
// The benchmark starts itself again in a mount namespace of its own with an empty tmpfs on /tmp
// (scan_system always walks /tmp as well, and must see only the corpus) and in a PID namespace of
// its own (scan_browser looks for running browsers and must find none). The corpora live in a
// folder under /var/tmp that the benchmark makes and removes:
//  - temp: 100,000 files in 1,000 folders of 100, walked by scan_system through TEMP, against
//    `find DIR -maxdepth 2 -type f -printf '%s\n'`;
//  - home: 50,000 browser-cache files (Chrome, Edge, Firefox, shaped like their caches), measured
//    by scan_browser with every browser, against `du -sb` of the same cache folders.
// Each side runs once unmeasured, then ROUNDS times alternating; medians are shown. In-process
// figures include writing the result JSON; tool figures include starting the process, as the
// peer's do. Cold runs drop the page cache before each run (root only; COLD=0 leaves them out).
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "../common/bench_support.hpp"
#include "commands/browser.hpp"
#include "commands/cleaner.hpp"
#include "core/json_write.hpp"

namespace {

using brisvane::bench::Clock;
using brisvane::bench::drop_caches;
using brisvane::bench::median;
using brisvane::bench::ms_since;
using brisvane::bench::run_wait;
using brisvane::bench::spawn;

double time_it(const std::function<void()>& fn) {
    const auto t = Clock::now();
    fn();
    return ms_since(t);
}

void make_file(const std::string& path, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (size > 0 && ::ftruncate(fd, static_cast<off_t>(size)) != 0) std::perror("ftruncate");
    ::close(fd);
}

void make_dirs(const std::string& path) {
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
    }
}

// `count` files of assorted sizes in `dir`.
void fill(const std::string& dir, int count, const char* prefix) {
    make_dirs(dir);
    char name[64];
    for (int i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, "/%s%06d", prefix, i);
        make_file(dir + name, static_cast<std::size_t>((i * 7919) % 65536));
    }
}

struct Row {
    std::string what;
    double ours, peer;
};

void print(const std::vector<Row>& rows) {
    std::printf("%-58s %10s %10s %8s\n", "what", "ours ms", "peer ms", "ratio");
    for (const auto& r : rows) std::printf("%-58s %10.2f %10.2f %8.2f\n", r.what.c_str(), r.ours, r.peer, r.ours / r.peer);
}

// Alternates ours and the peer; the first run of each is not counted.
Row compare(const std::string& what, int rounds, bool cold, const std::function<void()>& ours,
            const std::vector<std::string>& peer) {
    std::vector<double> a, b;
    for (int r = -1; r < rounds; ++r) {
        if (cold) drop_caches();
        const double x = time_it(ours);
        if (cold) drop_caches();
        const double y = time_it([&] { run_wait(peer); });
        if (r >= 0) {
            a.push_back(x);
            b.push_back(y);
        }
    }
    return {what, median(a), median(b)};
}

}  // namespace

int main(int argc, char** argv) {
    const std::string invoke = argc > 1 ? argv[1] : "tavrinholm-invoke";
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 11;
    const bool with_cold = argc > 3 ? std::atoi(argv[3]) != 0 : true;
    if (std::getenv("BRISVANE_BENCH_NS") == nullptr || ::getpid() != 1) {
        char self[PATH_MAX] = {};
        if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
        ::setenv("BRISVANE_BENCH_NS", "1", 1);
        std::vector<std::string> args = {"unshare", "-m", "-pf", "--mount-proc", "--kill-child", self, invoke,
                                         std::to_string(rounds), with_cold ? "1" : "0"};
        if (::geteuid() != 0) args.insert(args.begin() + 1, "-r");
        return run_wait(args, false);
    }
    if (::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
        std::perror("private /tmp");
        return 1;
    }

    char templ[] = "/var/tmp/brisvane-bench-XXXXXX";
    if (::mkdtemp(templ) == nullptr) return 1;
    const std::string root = templ;
    const std::string temp = root + "/temp";
    const std::string home = root + "/home";
    std::printf("building corpora in %s ...\n", root.c_str());
    for (int d = 0; d < 1000; ++d) {
        char dir[64];
        std::snprintf(dir, sizeof dir, "/d%04d", d);
        fill(temp + dir, 100, "f");
    }
    const std::string chrome = home + "/.cache/google-chrome/Default";
    const std::string edge = home + "/.cache/microsoft-edge/Default";
    const std::string firefox = home + "/.cache/mozilla/firefox/abcd1234.default-release";
    fill(chrome + "/Cache/Cache_Data", 20000, "f_");
    fill(chrome + "/Code Cache/js", 8000, "");
    fill(chrome + "/Code Cache/wasm", 2000, "");
    fill(home + "/.config/google-chrome/Default/GPUCache", 5, "data_");
    fill(edge + "/Cache/Cache_Data", 9995, "f_");
    for (int i = 0; i < 16; ++i) {
        char sub[32];
        std::snprintf(sub, sizeof sub, "/cache2/entries/%X", i);
        fill(firefox + sub, 625, "E");
    }
    const std::vector<std::string> cache_folders = {
        chrome + "/Cache", chrome + "/Code Cache", home + "/.config/google-chrome/Default/GPUCache",
        edge + "/Cache", firefox + "/cache2"};

    ::setenv("TEMP", temp.c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    const auto scan = brisvane::commands::scan_system();
    const auto browsers = brisvane::commands::scan_browser({});
    std::printf("scan_system: %llu files; scan_browser: %llu bytes in %zu browsers\n",
                static_cast<unsigned long long>(scan.total_files),
                static_cast<unsigned long long>(browsers.total_size), browsers.browsers.size());

    std::vector<std::string> du = {"du", "-sb"};
    du.insert(du.end(), cache_folders.begin(), cache_folders.end());
    const std::vector<std::string> find = {"find", temp, "-maxdepth", "2", "-type", "f", "-printf", "%s\\n"};
    const bool can_drop = ::geteuid() == 0 && with_cold;
    for (const bool cold : {false, true}) {
        if (cold && !can_drop) break;
        const int n = cold ? std::max(3, rounds / 3) : rounds;
        std::printf("\n%s cache, %d rounds, medians\n", cold ? "cold" : "warm", n);
        print({
            compare("scan_system in-process vs find -maxdepth 2", n, cold,
                    [] { (void)brisvane::core::to_json_text(brisvane::commands::scan_system()); }, find),
            compare("tavrinholm-invoke scan_system vs find -maxdepth 2", n, cold,
                    [&] { run_wait({invoke, "scan_system"}); }, find),
            compare("scan_browser in-process vs du -sb", n, cold,
                    [] { (void)brisvane::core::to_json_text(brisvane::commands::scan_browser({})); }, du),
            compare("tavrinholm-invoke scan_browser vs du -sb", n, cold,
                    [&] { run_wait({invoke, "scan_browser", R"({"browsers":[]})"}); }, du),
        });
    }
    run_wait({"rm", "-rf", "--one-file-system", "--", root});
    return 0;
}
