// Whole-command timings of content scans through a FUSE mount whose every call answers after
// 2 ms, this build against another build of the program (an earlier commit, built by run.sh),
// measured side by side in one run, for two layouts:
//  - one folder: 1,001 equal files (4 KiB each) in one folder;
//  - a folder per file: 300 equal files, each in a folder of its own.
// Each layout is served from a folder of its own by slowfs (`--delay all=2`), mounted at another,
// and scanned there: `scan_duplicates` with {"folders":[MOUNT],"scanType":"content"}, one
// `tavrinholm-invoke` process per run, measured from its start to its exit. After each run the
// benchmark checks that the scan found the one group of every file. Each layout runs one
// unmeasured round, then ROUNDS; the sides alternate, the one that goes first swapped every round,
// and medians are shown with the spread of the runs.
//
//   remote_scan_bench OURS PEER SLOWFS [ROUNDS [PEER_NAME]]
//
// The benchmark starts itself again in a mount namespace of its own with an empty tmpfs on /tmp,
// and in a PID namespace of its own, and stops that one (through the unshare it started) when it
// is asked to stop. Inside, everything lives below /tmp: copies of both programs taken at the
// start (so that a rebuild meanwhile changes nothing), the served folders, the mount points, and
// HOME and the XDG folders of each side. It ends each slowfs it started by its PID and unmounts
// its mount point; whatever is left when it stops early goes with the namespaces.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../common/bench_support.hpp"

namespace {

using brisvane::bench::Clock;
using brisvane::bench::error_text;
using brisvane::bench::fail;
using brisvane::bench::make_folder;
using brisvane::bench::write_file;
using brisvane::bench::median;
using brisvane::bench::ms_since;

constexpr std::size_t kFileSize = 4096;
const std::string kBase = "/tmp/remote-scan-bench";
// How long slowfs may take to appear in the mount table.
constexpr auto kMountWait = std::chrono::seconds(10);

struct Layout {
    const char* name;
    int files;
    bool folder_each;
};

constexpr std::array<Layout, 2> kLayouts = {{
    {"1,001 files in one folder", 1001, false},
    {"300 files, a folder each", 300, true},
}};

// The slowfs this process started and has not reaped yet; ended before this process exits.
pid_t g_server = -1;

void stop_server() {
    if (g_server <= 0) return;
    ::kill(g_server, SIGTERM);
    int status = 0;
    ::waitpid(g_server, &status, 0);
    g_server = -1;
}

// The files of `layout` in the folder `source`, made afresh there, all of one content.
void build(const Layout& layout, const std::string& source) {
    std::string content(kFileSize, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    make_folder(source);
    char name[32];
    for (int i = 0; i < layout.files; ++i) {
        if (layout.folder_each) {
            std::snprintf(name, sizeof name, "/d%03d", i);
            make_folder(source + name);
            write_file(source + name + "/copy.bin", content);
        } else {
            std::snprintf(name, sizeof name, "/copy-%04d.bin", i);
            write_file(source + name, content);
        }
    }
}

// Whether the mount table lists `point` as a slowfs mount.
bool slowfs_mounted(const std::string& point) {
    std::ifstream mountinfo("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mountinfo, line)) {
        // ID PARENT MAJOR:MINOR ROOT MOUNT_POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER_OPTIONS
        std::istringstream fields(line);
        std::string id, parent, dev, root, mount_point;
        fields >> id >> parent >> dev >> root >> mount_point;
        const auto dash = line.find(" - ");
        if (mount_point != point || dash == std::string::npos) continue;
        std::istringstream rest(line.substr(dash + 3));
        std::string type;
        rest >> type;
        if (type == "fuse.slowfs") return true;
    }
    return false;
}

// Serves `source` at `point` through slowfs, every call answered after 2 ms, until stop_server().
void start_server(const std::string& slowfs, const std::string& source, const std::string& point) {
    g_server = brisvane::bench::spawn({slowfs, "--delay", "all=2", source, point}, true);
    if (g_server < 0) fail("cannot start " + slowfs);
    const auto started = Clock::now();
    while (!slowfs_mounted(point)) {
        int status = 0;
        if (::waitpid(g_server, &status, WNOHANG) == g_server) {
            g_server = -1;
            fail("slowfs ended before it was mounted");
        }
        if (Clock::now() - started > kMountWait) fail("slowfs was not mounted in time");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Ends the slowfs serving `point` and makes sure nothing is left mounted there.
void end_server(const std::string& point) {
    stop_server();
    if (slowfs_mounted(point) && ::umount2(point.c_str(), MNT_DETACH) != 0) {
        std::fprintf(stderr, "cannot unmount %s: %s\n", point.c_str(), error_text(errno).c_str());
    }
}

// HOME and every XDG folder made below `base`; set_user_folders points the variables at them.
void make_user_folders(const std::string& base) {
    make_folder(base, 0700);
    for (const char* sub : {"/home", "/home/.cache", "/home/.config", "/home/.local", "/home/.local/share",
                            "/home/.local/state", "/runtime", "/etc-xdg", "/share", "/temp"}) {
        make_folder(base + sub, 0700);
    }
}

void set_user_folders(const std::string& base) {
    // Any other XDG variable of the caller's is dropped: none may lead the program outside `base`.
    std::vector<std::string> names;
    for (char** env = environ; *env != nullptr; ++env) {
        const std::string_view entry = *env;
        if (entry.starts_with("XDG_")) names.emplace_back(entry.substr(0, entry.find('=')));
    }
    for (const auto& name : names) ::unsetenv(name.c_str());
    const std::string home = base + "/home";
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home + "/.local/state").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (base + "/etc-xdg").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (base + "/share").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (base + "/runtime").c_str(), 1);
    for (const char* temp : {"TEMP", "TMP", "TMPDIR"}) ::setenv(temp, (base + "/temp").c_str(), 1);
}

// One run of `invoke` scanning `point` by content, with its user folders below `user`, its answer
// written to `answer_file`: its milliseconds, and whether it found the one group of `files` files.
std::pair<double, bool> run_scan(const std::string& invoke, const std::string& user, const std::string& point,
                                 const std::string& answer_file, int files) {
    set_user_folders(user);
    std::string name = "scan_duplicates";
    std::string args = nlohmann::json{{"folders", {point}}, {"scanType", "content"}}.dump();
    std::string program = invoke;
    char* argv[] = {program.data(), name.data(), args.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, answer_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const auto t = Clock::now();
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) fail("cannot start " + invoke + ": " + error_text(rc));
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double ms = ms_since(t);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {ms, false};
    std::ifstream in(answer_file);
    const auto answer = nlohmann::json::parse(in, nullptr, false);
    const bool found = !answer.is_discarded() && answer.contains("duplicateGroups") &&
                       answer["duplicateGroups"].size() == 1 &&
                       answer["duplicateGroups"][0]["files"].size() == static_cast<std::size_t>(files);
    if (!found) std::fprintf(stderr, "a scan did not find the one group of %d files\n", files);
    return {ms, found};
}

// The runs of one layout, in milliseconds, for each side.
struct Cell {
    std::vector<double> ours, peer;
    bool ok = true;
};

std::string spread(const std::vector<double>& runs) {
    if (runs.empty()) return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f s (%.2f-%.2f)", median(runs) / 1000,
                  *std::min_element(runs.begin(), runs.end()) / 1000, *std::max_element(runs.begin(), runs.end()) / 1000);
    return text;
}

Cell run_layout(const std::string& ours, const std::string& peer, const std::string& slowfs, const Layout& layout,
                int index, int rounds) {
    Cell cell;
    const std::string source = kBase + "/source" + std::to_string(index);
    const std::string point = kBase + "/mount" + std::to_string(index);
    build(layout, source);
    make_folder(point, 0700);
    start_server(slowfs, source, point);
    const auto started = Clock::now();
    for (int r = -1; r < rounds; ++r) {
        const bool ours_first = (r + 1) % 2 == 0;
        for (const bool is_ours : {ours_first, !ours_first}) {
            const std::string side = is_ours ? "ours" : "peer";
            const auto [ms, found] = run_scan(is_ours ? ours : peer, kBase + "/user-" + side, point,
                                              kBase + "/answer-" + side + ".json", layout.files);
            if (!found) cell.ok = false;
            if (r >= 0) (is_ours ? cell.ours : cell.peer).push_back(ms);
        }
    }
    end_server(point);
    std::error_code ignored;
    std::filesystem::remove_all(source, ignored);
    std::printf("  %s: ours %s, peer %s%s; %.0f s\n", layout.name, spread(cell.ours).c_str(),
                spread(cell.peer).c_str(), cell.ok ? "" : "  FAILED", ms_since(started) / 1000);
    std::fflush(stdout);
    return cell;
}

void print(const std::vector<Cell>& cells, const std::string& peer_name) {
    const std::string peer_column = peer_name + " s";
    const std::string ratio_column = "ours/" + peer_name;
    std::printf("\nmedians, through slowfs --delay all=2\n%-28s  %8s  %14s  %s\n", "layout", "ours s",
                peer_column.c_str(), ratio_column.c_str());
    for (std::size_t l = 0; l < kLayouts.size(); ++l) {
        const double ours = median(cells[l].ours) / 1000, peer = median(cells[l].peer) / 1000;
        std::printf("%-28s  %8.2f  %14.2f  %.2f%s\n", kLayouts[l].name, ours, peer, ours / peer,
                    cells[l].ok ? "" : " FAILED");
    }
    brisvane::bench::print_cores("bench/remote-scan/run.sh");
}

// The outer process: runs this program again in namespaces of its own and waits for it.
int run_outer(const std::vector<std::string>& programs, int rounds, const std::string& peer_name) {
    std::vector<std::string> args;
    for (const auto& program : programs) {
        char resolved[PATH_MAX] = {};
        if (::realpath(program.c_str(), resolved) == nullptr) fail("no " + program);
        args.emplace_back(resolved);
    }
    args.push_back(std::to_string(rounds));
    args.push_back(peer_name);
    return brisvane::bench::run_in_namespaces(args);
}

// A copy of `program` in `folder`, made now, so that a rebuild meanwhile changes nothing.
std::string copy_program(const std::string& program, const std::string& folder, const std::string& name) {
    const std::string copy = folder + "/" + name;
    std::error_code error;
    std::filesystem::copy_file(program, copy, error);
    if (error) fail("cannot copy " + program + ": " + error.message());
    return copy;
}

}  // namespace

int main(int argc, char** argv) {
    brisvane::bench::g_program = "remote_scan_bench";
    brisvane::bench::g_before_failing = stop_server;
    if (argc < 4) {
        std::fprintf(stderr, "usage: remote_scan_bench OURS PEER SLOWFS [ROUNDS [PEER_NAME]]\n");
        return 2;
    }
    const std::vector<std::string> programs = {argv[1], argv[2], argv[3]};
    const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 4;
    const std::string peer_name = argc > 5 ? argv[5] : "peer";
    if (std::getenv("BRISVANE_BENCH_NS") == nullptr || ::getpid() != 1) return run_outer(programs, rounds, peer_name);

    // Inside: nothing mounted here is seen outside, and every process started here ends with it.
    if (::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
        std::perror("private /tmp");
        return 1;
    }
    ::signal(SIGPIPE, SIG_IGN);
    make_folder(kBase, 0700);
    make_folder(kBase + "/bin", 0700);
    const std::string ours = copy_program(programs[0], kBase + "/bin", "ours");
    const std::string peer = copy_program(programs[1], kBase + "/bin", "peer");
    const std::string slowfs = copy_program(programs[2], kBase + "/bin", "slowfs");
    make_user_folders(kBase + "/user-ours");
    make_user_folders(kBase + "/user-peer");
    std::printf("ours: %s\npeer (%s): %s\nslowfs: %s\n", programs[0].c_str(), peer_name.c_str(), programs[1].c_str(),
                programs[2].c_str());
    std::printf("%d rounds after one unmeasured per layout, medians (spread); the sides alternate\n", rounds);
    std::fflush(stdout);

    std::vector<Cell> cells;
    for (std::size_t l = 0; l < kLayouts.size(); ++l) {
        cells.push_back(run_layout(ours, peer, slowfs, kLayouts[l], static_cast<int>(l), rounds));
    }
    print(cells, peer_name);

    std::error_code ignored;
    std::filesystem::remove_all(kBase, ignored);
    if (::umount2("/tmp", 0) != 0) std::perror("unmount /tmp");
    for (const auto& cell : cells) {
        if (!cell.ok) return 1;
    }
    return 0;
}
