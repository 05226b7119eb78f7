// Whole-command timings of deleting what a scan listed, against the plain tools that remove the
// same files, on tmpfs, measured in the same run:
//  - copies: one kept file and 20,000 copies of it (4 KiB each; the kept file in a folder of its
//    own, the copies in another), scanned by content with scan_duplicates, then
//    delete_duplicates of the 20,000 copies with the group as the scan gave it, against one
//    `rm -f --` given all 20,000 paths;
//  - temp: 100,000 files in 1,000 folders of 100 below TEMP, scanned with scan_system, then
//    clean_items of every item listed, against `find TEMP -mindepth 2 -type f -delete`.
//
//   deletion_bench INVOKE [ROUNDS]
//
// The benchmark starts itself again in a mount namespace of its own with an empty tmpfs on /tmp,
// and in a PID namespace of its own; everything it makes lives on that tmpfs, which goes with the
// namespace, so nothing is left behind on the machine even when it is stopped half-way. HOME,
// the XDG folders (the deletion lock lives in the runtime or the cache folder) and TEMP point to
// folders of its own there.
// A deletion only removes what the latest scan of its own process listed, so each side rebuilds
// its corpus before every run (the deletion destroys it) and ours scans it; building and scanning
// are never measured. Ours runs two ways: in this process, the call as the app makes it with its
// arguments already decoded, the result JSON written; and in one `tavrinholm-invoke -` session
// per run, the scan call first, then the measured deletion call, its JSON text in and out. The
// arguments are those the app sends: every group of the scan with the copies to delete, every
// item the scan listed.
// rm is started straight from this process with the paths as its arguments: they fit the
// system's limit on arguments (checked), so one rm removes them all, and the figure holds no
// xargs process nor the reading of a list, which are no part of deleting.
// Each side runs once unmeasured, then ROUNDS times, alternating; medians are shown. After each
// run the benchmark checks that exactly the listed files are gone and the kept file is not.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "../common/bench_support.hpp"
#include "commands/cleaner.hpp"
#include "commands/duplicates.hpp"
#include "core/args.hpp"
#include "core/json_write.hpp"

namespace {

namespace commands = brisvane::commands;
namespace core = brisvane::core;
using brisvane::bench::Clock;
using brisvane::bench::median;
using brisvane::bench::ms_since;
using brisvane::bench::run_wait;

constexpr int kCopies = 20000;
constexpr std::size_t kCopySize = 4096;
constexpr int kTempFolders = 1000;
constexpr int kFilesPerFolder = 100;

const std::string kRoot = "/tmp/deletion-bench";
const std::string kHome = kRoot + "/home";
const std::string kRuntime = kRoot + "/runtime";
const std::string kTemp = kRoot + "/temp";
const std::string kKeptFolder = kRoot + "/kept";
const std::string kCopyFolder = kRoot + "/copies";
const std::string kKeptFile = kKeptFolder + "/original.bin";

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "deletion_bench: %s\n", what.c_str());
    std::exit(1);
}

void make_folder(const std::string& path, mode_t mode = 0755) {
    if (::mkdir(path.c_str(), mode) != 0) fail("cannot make " + path);
}

void write_file(const std::string& path, std::string_view content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) fail("cannot make " + path);
    const bool whole = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ::close(fd);
    if (!whole) fail("cannot write " + path);
}

// Removes `path` and everything below it, staying on its file system; nothing when it is missing.
void remove_tree(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    const auto remove_one = [](const char* at, const struct stat*, int, FTW*) { return ::remove(at); };
    if (::nftw(path.c_str(), remove_one, 64, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) != 0) fail("cannot remove " + path);
}

// The number of entries in folder `path` other than "." and ".."; -1 when it cannot be read.
int count_entries(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return -1;
    int n = 0;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") ++n;
    }
    ::closedir(dir);
    return n;
}

std::string copy_path(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "/copy-%05d.bin", i);
    return kCopyFolder + name;
}

std::string temp_folder(int d) {
    char name[16];
    std::snprintf(name, sizeof name, "/d%04d", d);
    return kTemp + name;
}

// The kept file and its copies, all of one content, in folders made afresh.
void build_copies() {
    remove_tree(kKeptFolder);
    remove_tree(kCopyFolder);
    make_folder(kKeptFolder);
    make_folder(kCopyFolder);
    std::string content(kCopySize, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    write_file(kKeptFile, content);
    for (int i = 0; i < kCopies; ++i) write_file(copy_path(i), content);
}

// Whether the copies are all gone and the kept file is still there, whole.
bool copies_deleted() {
    struct stat st {};
    return count_entries(kCopyFolder) == 0 && ::lstat(kKeptFile.c_str(), &st) == 0 &&
           static_cast<std::size_t>(st.st_size) == kCopySize;
}

// The temporary folders afresh, with files of 1 to 4,096 bytes.
void build_temp() {
    remove_tree(kTemp);
    make_folder(kTemp);
    const std::string content(4096, 't');
    char name[16];
    for (int d = 0; d < kTempFolders; ++d) {
        const std::string folder = temp_folder(d);
        make_folder(folder);
        for (int f = 0; f < kFilesPerFolder; ++f) {
            std::snprintf(name, sizeof name, "/f%03d.tmp", f);
            const std::size_t size = 1 + static_cast<std::size_t>(d * kFilesPerFolder + f) * 7919 % 4096;
            write_file(folder + name, std::string_view(content).substr(0, size));
        }
    }
}

// Whether every temporary file is gone and every folder is left.
bool temp_cleaned() {
    if (count_entries(kTemp) != kTempFolders) return false;
    for (int d = 0; d < kTempFolders; ++d) {
        if (count_entries(temp_folder(d)) != 0) return false;
    }
    return true;
}

std::string scan_duplicates_args() {
    return nlohmann::json{{"folders", {kKeptFolder, kCopyFolder}}, {"scanType", "content"}}.dump();
}

// The delete_duplicates arguments the app sends after the scan answered `scan_text`: every group
// as scanned, and every file but the first of each group. Fails unless the scan found the one
// group, kept file first.
std::string delete_duplicates_args(const std::string& scan_text) {
    const auto scan = nlohmann::json::parse(scan_text, nullptr, false);
    if (scan.is_discarded() || !scan.contains("duplicateGroups")) fail("the duplicate scan failed: " + scan_text.substr(0, 200));
    const auto& groups = scan["duplicateGroups"];
    if (groups.size() != 1 || groups[0]["files"].size() != kCopies + 1 || groups[0]["files"][0]["path"] != kKeptFile) {
        fail("the duplicate scan did not find the one group of " + std::to_string(kCopies + 1) + " files, kept file first");
    }
    auto files = nlohmann::json::array();
    for (const auto& group : groups) {
        for (std::size_t i = 1; i < group["files"].size(); ++i) {
            const auto& file = group["files"][i];
            files.push_back({{"path", file["path"]}, {"size", file["size"]}});
        }
    }
    return nlohmann::json{{"groups", groups}, {"files", files}}.dump();
}

// The clean_items arguments the app sends after the scan answered `scan_text`, every item
// chosen. Fails unless the scan listed every temporary file.
std::string clean_items_args(const std::string& scan_text) {
    const auto scan = nlohmann::json::parse(scan_text, nullptr, false);
    if (scan.is_discarded() || !scan.contains("categories")) fail("the temporary-file scan failed: " + scan_text.substr(0, 200));
    auto items = nlohmann::json::array();
    for (const auto& category : scan["categories"]) {
        for (const auto& item : category["items"]) items.push_back(item);
    }
    if (items.size() != static_cast<std::size_t>(kTempFolders * kFilesPerFolder)) {
        fail("the temporary-file scan listed " + std::to_string(items.size()) + " files");
    }
    return nlohmann::json{{"items", items}}.dump();
}

// The number under `key` in the JSON object `text`; -1 when there is none.
long long count_in(const std::string& text, const char* key) {
    const auto answer = nlohmann::json::parse(text, nullptr, false);
    if (answer.is_discarded() || !answer.is_object() || !answer.contains(key) || !answer[key].is_number()) return -1;
    return answer[key].get<long long>();
}

// A `tavrinholm-invoke -` process of this benchmark's: calls go in one a line on its standard
// input, answers come back one a line on its standard output.
class InvokeSession {
public:
    explicit InvokeSession(const std::string& invoke) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) fail("no pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string program = invoke, dash = "-";
        char* argv[] = {program.data(), dash.data(), nullptr};
        const int rc = ::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        if (rc != 0) fail("cannot start " + invoke);
        m_in = in[1];
        m_out = ::fdopen(out[0], "r");
    }
    ~InvokeSession() {
        ::close(m_in);  // the end of its input ends the session
        char* line = nullptr;
        std::size_t cap = 0;
        while (::getline(&line, &cap, m_out) >= 0) {
        }
        std::free(line);
        std::fclose(m_out);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    InvokeSession(const InvokeSession&) = delete;
    InvokeSession& operator=(const InvokeSession&) = delete;

    // Sends one call ("NAME ARGS_JSON") and waits for its answer line; empty when none came.
    std::string call(const std::string& line) {
        const std::string sent = line + "\n";
        for (std::size_t done = 0; done < sent.size();) {
            const ssize_t n = ::write(m_in, sent.data() + done, sent.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return {};
            done += static_cast<std::size_t>(n);
        }
        char* got = nullptr;
        std::size_t cap = 0;
        const ssize_t n = ::getline(&got, &cap, m_out);
        std::string answer = n > 0 ? std::string(got, static_cast<std::size_t>(n)) : std::string();
        std::free(got);
        if (!answer.empty() && answer.back() == '\n') answer.pop_back();
        return answer;
    }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    std::FILE* m_out = nullptr;
};

// One side of a comparison: `prepare` builds (and scans) the corpus, unmeasured; `run` does the
// measured part, giving its milliseconds and whether it reported success; `deleted` then tells
// whether exactly what should go went.
struct Side {
    std::function<void()> prepare;
    std::function<std::pair<double, bool>()> run;
    std::function<bool()> deleted;
};

struct Row {
    std::string what;
    double ours, peer;
    bool ok;
};

// Alternates ours and the peer; the first run of each is not counted.
Row compare(const std::string& what, int rounds, const Side& ours, const Side& peer) {
    std::vector<double> a, b;
    bool ok = true;
    for (int r = -1; r < rounds; ++r) {
        for (const Side* side : {&ours, &peer}) {
            side->prepare();
            const auto [ms, reported] = side->run();
            if (!reported || !side->deleted()) {
                std::fprintf(stderr, "%s: the %s side did not delete what it should\n", what.c_str(),
                             side == &ours ? "our" : "peer");
                ok = false;
            }
            if (r >= 0) (side == &ours ? a : b).push_back(ms);
        }
    }
    std::printf("  %s: done\n", what.c_str());
    std::fflush(stdout);
    return {what, median(a), median(b), ok};
}

// A peer: `args` run and waited for, measured from its start to its exit.
Side tool_side(const std::function<void()>& build, const std::vector<std::string>& args,
               const std::function<bool()>& deleted) {
    return {build,
            [args] {
                const auto t = Clock::now();
                const int rc = run_wait(args);
                return std::pair{ms_since(t), rc == 0};
            },
            deleted};
}

void print(const std::vector<Row>& rows) {
    std::printf("%-58s %10s %10s %8s\n", "what", "ours ms", "peer ms", "ratio");
    for (const auto& r : rows) {
        std::printf("%-58s %10.2f %10.2f %8.2f%s\n", r.what.c_str(), r.ours, r.peer, r.ours / r.peer,
                    r.ok ? "" : "  FAILED");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string invoke = argc > 1 ? argv[1] : "tavrinholm-invoke";
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (std::getenv("BRISVANE_BENCH_NS") == nullptr || ::getpid() != 1) {
        char self[PATH_MAX] = {};
        if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
        char resolved[PATH_MAX] = {};
        if (::realpath(invoke.c_str(), resolved) == nullptr) fail("no " + invoke);
        ::setenv("BRISVANE_BENCH_NS", "1", 1);
        std::vector<std::string> args = {"unshare", "-m", "--propagation", "private", "-pf", "--mount-proc",
                                         "--kill-child", self, resolved, std::to_string(rounds)};
        if (::geteuid() != 0) args.insert(args.begin() + 1, "-r");
        return run_wait(args, false);
    }
    if (::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
        std::perror("private /tmp");
        return 1;
    }
    ::signal(SIGPIPE, SIG_IGN);  // a session that ends early shows as a missing answer

    make_folder(kRoot, 0700);
    make_folder(kHome, 0700);
    make_folder(kRuntime, 0700);
    for (const char* sub : {"/.cache", "/.config", "/.local", "/.local/share", "/.local/state"}) make_folder(kHome + sub);
    ::setenv("HOME", kHome.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (kHome + "/.cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (kHome + "/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (kHome + "/.local/share").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (kHome + "/.local/state").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (kRoot + "/etc-xdg").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (kRoot + "/share").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", kRuntime.c_str(), 1);
    ::setenv("TEMP", kTemp.c_str(), 1);

    // rm's arguments: the copies' paths, which must fit the system's limit in one call.
    std::vector<std::string> rm = {"rm", "-f", "--"};
    std::size_t arg_bytes = 0;
    for (int i = 0; i < kCopies; ++i) rm.push_back(copy_path(i));
    for (const auto& a : rm) arg_bytes += a.size() + 1 + sizeof(char*);
    const long arg_max = ::sysconf(_SC_ARG_MAX);
    std::printf("tmpfs on /tmp; rm gets %zu paths in %zu bytes of arguments (limit %ld)\n", rm.size() - 3, arg_bytes,
                arg_max);
    if (arg_max > 0 && arg_bytes + 64 * 1024 > static_cast<std::size_t>(arg_max)) fail("the paths do not fit one rm");
    const std::vector<std::string> find = {"find", kTemp, "-mindepth", "2", "-type", "f", "-delete"};

    // In-process: the decoded arguments of the next measured call.
    std::vector<core::DuplicateGroup> groups;
    std::vector<core::FileToDelete> files;
    std::vector<core::ItemToClean> items;
    // Through the tool: the session and the line of the next measured call.
    std::optional<InvokeSession> session;
    std::string line;

    const Side copies_in_process = {
        [&] {
            build_copies();
            const auto scan = commands::scan_duplicates({kKeptFolder, kCopyFolder}, "content");
            const auto args = core::parse_args_text(delete_duplicates_args(core::to_json_text(scan, commands::json_size(scan))));
            groups = core::decode_arg<std::vector<core::DuplicateGroup>>(args, "delete_duplicates", "groups");
            files = core::decode_arg<std::vector<core::FileToDelete>>(args, "delete_duplicates", "files");
        },
        [&] {
            const auto t = Clock::now();
            const std::string answer = core::to_json_text(commands::delete_duplicates(groups, files));
            const double ms = ms_since(t);
            return std::pair{ms, count_in(answer, "deleted") == kCopies};
        },
        copies_deleted};
    const Side copies_session = {
        [&] {
            build_copies();
            session.emplace(invoke);
            line = "delete_duplicates " + delete_duplicates_args(session->call("scan_duplicates " + scan_duplicates_args()));
        },
        [&] {
            const auto t = Clock::now();
            const std::string answer = session->call(line);
            const double ms = ms_since(t);
            session.reset();
            return std::pair{ms, count_in(answer, "deleted") == kCopies};
        },
        copies_deleted};
    const Side temp_in_process = {
        [&] {
            build_temp();
            const auto args = core::parse_args_text(clean_items_args(core::to_json_text(commands::scan_system())));
            items = core::decode_arg<std::vector<core::ItemToClean>>(args, "clean_items", "items");
        },
        [&] {
            const auto t = Clock::now();
            const std::string answer = core::to_json_text(commands::clean_items(items));
            const double ms = ms_since(t);
            return std::pair{ms, count_in(answer, "cleaned") == kTempFolders * kFilesPerFolder};
        },
        temp_cleaned};
    const Side temp_session = {
        [&] {
            build_temp();
            session.emplace(invoke);
            line = "clean_items " + clean_items_args(session->call("scan_system"));
        },
        [&] {
            const auto t = Clock::now();
            const std::string answer = session->call(line);
            const double ms = ms_since(t);
            session.reset();
            return std::pair{ms, count_in(answer, "cleaned") == kTempFolders * kFilesPerFolder};
        },
        temp_cleaned};
    const Side copies_rm = tool_side(build_copies, rm, copies_deleted);
    const Side temp_find = tool_side(build_temp, find, temp_cleaned);

    std::printf("%d rounds after one unmeasured, medians\n", rounds);
    std::fflush(stdout);
    const std::vector<Row> rows = {
        compare("delete_duplicates in-process vs rm -f (20,000 paths)", rounds, copies_in_process, copies_rm),
        compare("tavrinholm-invoke - delete_duplicates vs rm -f", rounds, copies_session, copies_rm),
        compare("clean_items in-process vs find -mindepth 2 -delete", rounds, temp_in_process, temp_find),
        compare("tavrinholm-invoke - clean_items vs find -mindepth 2 -delete", rounds, temp_session, temp_find),
    };
    std::printf("\n");
    print(rows);

    remove_tree(kRoot);
    if (::umount2("/tmp", 0) != 0) std::perror("unmount /tmp");
    for (const auto& r : rows) {
        if (!r.ok) return 1;
    }
    return 0;
}
