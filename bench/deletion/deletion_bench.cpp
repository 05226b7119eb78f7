// Whole-command timings of deleting what a scan listed, against the plain tools that remove the
// same files, measured in the same run, for three layouts on three file systems. The layouts:
//  - copies in one folder: one kept file and 20,000 copies of it (4 KiB each; the kept file in a
//    folder of its own, the copies together in another), scanned by content with
//    scan_duplicates, then delete_duplicates of the 20,000 copies with the group as the scan gave
//    it, against one `rm -f --` given all 20,000 paths;
//  - a folder per copy: the same, but every copy in a folder of its own (copies/c00000/copy.bin
//    and on), so that no two copies share the folder that is locked and read for them;
//  - temporary files: 100,000 files in 1,000 folders of 100 below TEMP, scanned with scan_system,
//    then clean_items of every item listed, against `find DIR -mindepth 2 -type f -delete`.
// The file systems: tmpfs, where a deletion costs no more than the system calls; ext4 made
// afresh in an image on a loop device; and the file system that holds the folder given on the
// command line (the build folder), as it is, aged and shared with the rest of the machine.
//
//   deletion_bench INVOKE [ROUNDS [DISK_FOLDER]]
//
// The benchmark makes a scratch folder of its own below DISK_FOLDER, then starts itself again in
// a mount namespace of its own with an empty tmpfs on /tmp, and in a PID namespace of its own.
// The image, the loop file system's mount point and the disk cells' folders live in the scratch
// folder; the outer process removes it once the inner one has ended, however it ended, and stops
// the inner one (through the unshare it started) when it is asked to stop. The mounts go with the
// namespace; the loop device lets go of the image by itself once its file system is unmounted.
// Without DISK_FOLDER, or where no loop device can be had, those cells are skipped and the table
// says why.
// For every cell, HOME, the XDG folders (the deletion lock lives in the runtime or the cache
// folder) and TEMP point to folders of its own on the cell's file system.
//
// A deletion only removes what the latest scan of its own process listed, so every run deletes a
// corpus built for it: each round builds one for each side, then syncs the file system, so that
// no write-back of the building falls into a run. Ours runs in one `tavrinholm-invoke -` session
// per run, of a copy of the program taken at the start, so that every cell runs the same build
// even when it is rebuilt meanwhile: the scan call first, then the file system synced again (the
// scan's reading updates access times), then the measured deletion call, its JSON text in and
// out. The arguments are those the app sends: every group of the scan with the copies to delete,
// every item the scan listed. The peer is synced before too, and measured from its start to its
// exit.
// rm is started straight from this process with the paths as its arguments: they fit the
// system's limit on arguments (checked, else the cell is skipped), so one rm removes them all, and
// the figure holds no xargs process nor the reading of a list, which are no part of deleting.
// Each cell runs one unmeasured round, then ROUNDS; the sides alternate, the one that goes first
// swapped every round, and medians are shown with the spread of the runs. After each run the
// benchmark checks that exactly the listed files are gone and the kept file is not.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <linux/loop.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../../tests/support/loop_device.hpp"
#include "../common/bench_support.hpp"

namespace {

using brisvane::bench::Clock;
using brisvane::bench::error_text;
using brisvane::bench::fail;
using brisvane::bench::make_folder;
using brisvane::bench::write_file;
using brisvane::bench::median;
using brisvane::bench::ms_since;
using brisvane::bench::run_wait;

constexpr int kCopies = 20000;
constexpr std::size_t kCopySize = 4096;
constexpr int kTempFolders = 1000;
constexpr int kFilesPerFolder = 100;
constexpr int kTempFiles = kTempFolders * kFilesPerFolder;

// The image: sparse, so only what is written takes room on the disk below. Two corpora of
// temporary files take some 810 MiB and 202,000 inodes at once, more than ext4's default of one
// inode per 16 KiB gives on 2 GiB. The inode tables and the journal are written by mkfs, not
// later by the kernel's lazy initialisation in the middle of a run.
constexpr off_t kImageBytes = off_t{2} << 30;
constexpr const char* kImageInodes = "262144";

const std::string kTmpfsBase = "/tmp/deletion-bench";

enum class Layout { one_folder, folder_per_copy, temporary };

struct LayoutInfo {
    Layout layout;
    const char* name;
};

constexpr std::array<LayoutInfo, 3> kLayouts = {{
    {Layout::one_folder, "copies in one folder"},
    {Layout::folder_per_copy, "a folder per copy"},
    {Layout::temporary, "temporary files"},
}};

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

// A side's corpus lives in a folder of its own ("a" for ours, "b" for the peer's): the kept file
// and the copies, or the temporary folders in its "temp".
std::string kept_file(const std::string& side) { return side + "/kept/original.bin"; }

std::string copy_folder(const std::string& side, int i) {
    char name[16];
    std::snprintf(name, sizeof name, "/c%05d", i);
    return side + "/copies" + name;
}

std::string copy_path(Layout layout, const std::string& side, int i) {
    if (layout == Layout::folder_per_copy) return copy_folder(side, i) + "/copy.bin";
    char name[32];
    std::snprintf(name, sizeof name, "/copies/copy-%05d.bin", i);
    return side + name;
}

std::string temp_folder(const std::string& side, int d) {
    char name[16];
    std::snprintf(name, sizeof name, "/d%04d", d);
    return side + "/temp" + name;
}

// The corpus of `layout` in folder `side`, made afresh. The copies are all of one content; the
// temporary files are of 1 to 4,096 bytes.
void build(Layout layout, const std::string& side) {
    static const std::string content = [] {
        std::string text(kCopySize, '\0');
        for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
        return text;
    }();
    remove_tree(side);
    make_folder(side);
    make_folder(side + "/temp");
    if (layout == Layout::temporary) {
        char name[16];
        for (int d = 0; d < kTempFolders; ++d) {
            const std::string folder = temp_folder(side, d);
            make_folder(folder);
            for (int f = 0; f < kFilesPerFolder; ++f) {
                std::snprintf(name, sizeof name, "/f%03d.tmp", f);
                const std::size_t size = 1 + static_cast<std::size_t>(d * kFilesPerFolder + f) * 7919 % 4096;
                write_file(folder + name, std::string_view(content).substr(0, size));
            }
        }
        return;
    }
    make_folder(side + "/kept");
    make_folder(side + "/copies");
    write_file(kept_file(side), content);
    for (int i = 0; i < kCopies; ++i) {
        if (layout == Layout::folder_per_copy) make_folder(copy_folder(side, i));
        write_file(copy_path(layout, side, i), content);
    }
}

// Whether exactly what the deletion of `layout` in `side` was to remove is gone: every copy and
// no folder, the kept file whole; or every temporary file and no folder.
bool deleted(Layout layout, const std::string& side) {
    if (layout == Layout::temporary) {
        if (count_entries(side + "/temp") != kTempFolders) return false;
        for (int d = 0; d < kTempFolders; ++d) {
            if (count_entries(temp_folder(side, d)) != 0) return false;
        }
        return true;
    }
    struct stat st {};
    if (::lstat(kept_file(side).c_str(), &st) != 0 || static_cast<std::size_t>(st.st_size) != kCopySize) return false;
    if (layout == Layout::one_folder) return count_entries(side + "/copies") == 0;
    if (count_entries(side + "/copies") != kCopies) return false;
    for (int i = 0; i < kCopies; ++i) {
        if (count_entries(copy_folder(side, i)) != 0) return false;
    }
    return true;
}

// The delete_duplicates arguments the app sends after the scan answered `scan_text`: every group
// as scanned, and every file but the first of each group. Empty, with the reason told, unless the
// scan found the one group, the kept file of `side` first.
std::string delete_duplicates_args(const std::string& scan_text, const std::string& side) {
    const auto scan = nlohmann::json::parse(scan_text, nullptr, false);
    if (scan.is_discarded() || !scan.contains("duplicateGroups")) {
        std::fprintf(stderr, "the duplicate scan failed: %s\n", scan_text.substr(0, 200).c_str());
        return {};
    }
    const auto& groups = scan["duplicateGroups"];
    if (groups.size() != 1 || groups[0]["files"].size() != kCopies + 1 ||
        groups[0]["files"][0]["path"] != kept_file(side)) {
        std::fprintf(stderr, "the duplicate scan did not find the one group of %d files, kept file first\n",
                     kCopies + 1);
        return {};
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
// chosen. Empty, with the reason told, unless the scan listed every temporary file.
std::string clean_items_args(const std::string& scan_text) {
    const auto scan = nlohmann::json::parse(scan_text, nullptr, false);
    if (scan.is_discarded() || !scan.contains("categories")) {
        std::fprintf(stderr, "the temporary-file scan failed: %s\n", scan_text.substr(0, 200).c_str());
        return {};
    }
    auto items = nlohmann::json::array();
    for (const auto& category : scan["categories"]) {
        for (const auto& item : category["items"]) items.push_back(item);
    }
    if (items.size() != static_cast<std::size_t>(kTempFiles)) {
        std::fprintf(stderr, "the temporary-file scan listed %zu files\n", items.size());
        return {};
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

// One file system the cells run on: a column of the table.
struct Place {
    std::string name;
    std::string base;     // the folder every cell's folders go below; empty when skipped
    std::string skipped;  // why, when skipped
    int image = -1;       // the image a loop file system lives in, synced along with it
};

// Writes back what is pending on the file system of `place`, and, for a loop file system, what
// that left pending on the file system below its image, so that none of it falls into a run.
void settle(const Place& place) {
    const int fd = ::open(place.base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::syncfs(fd) != 0) fail("cannot sync " + place.base);
    ::close(fd);
    if (place.image >= 0 && ::syncfs(place.image) != 0) fail("cannot sync the image");
}

// The mount that holds `path`, as the mount table gives it: "TYPE on SOURCE (OPTIONS; SUPER_OPTIONS)";
// its type alone in `type`. "?" for both when it is not found.
std::string mount_of(const std::string& path, std::string& type) {
    type = "?";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "?";
    const std::string device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    std::ifstream mountinfo("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mountinfo, line)) {
        // ID PARENT MAJOR:MINOR ROOT MOUNT_POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER_OPTIONS
        std::istringstream fields(line);
        std::string id, parent, dev, root, point, options;
        fields >> id >> parent >> dev >> root >> point >> options;
        const auto dash = line.find(" - ");
        if (dev != device || dash == std::string::npos) continue;
        std::istringstream rest(line.substr(dash + 3));
        std::string source, super_options;
        rest >> type >> source >> super_options;
        return type + " on " + source + " (" + options + "; " + super_options + ")";
    }
    return "?";
}

// An ext4 file system in a sparse image below `scratch`, mounted through a loop device at a
// folder of the scratch folder; the place is marked skipped, with the reason, when the machine
// does not allow it.
Place ext4_image(const std::string& scratch) {
    Place place{"ext4 image on loop", {}, {}, -1};
    if (scratch.empty()) {
        place.skipped = "no folder on disk given";
        return place;
    }
    const std::string image = scratch + "/ext4.img", mount_point = scratch + "/ext4";
    place.image = ::open(image.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (place.image < 0 || ::ftruncate(place.image, kImageBytes) != 0) fail("cannot make " + image);
    const std::vector<std::string> mkfs = {"mkfs.ext4", "-q", "-F", "-N", kImageInodes,
                                           "-E", "lazy_itable_init=0,lazy_journal_init=0", image};
    if (run_wait(mkfs) != 0) {
        place.skipped = "mkfs.ext4 failed or is missing";
        return place;
    }
    std::string device, why;
    const int loop = brisvane::test_support::attach_loop(place.image, image, device, why);
    if (loop < 0) {
        place.skipped = why;
        return place;
    }
    make_folder(mount_point, 0700);
    // The file system holds the device from here on; closing ours leaves the device to go with it.
    if (::mount(device.c_str(), mount_point.c_str(), "ext4", 0, nullptr) != 0) {
        place.skipped = "cannot mount " + device + ": " + error_text(errno);
    } else {
        place.base = mount_point;
        place.name += " (" + device.substr(5) + ")";
    }
    ::close(loop);
    return place;
}

// HOME and the XDG folders made below `base`, and the variables set to them and to TEMP.
void point_user_folders(const std::string& base, const std::string& temp) {
    const std::string home = base + "/home", runtime = base + "/runtime";
    make_folder(home, 0700);
    make_folder(runtime, 0700);
    for (const char* sub : {"/.cache", "/.config", "/.local", "/.local/share", "/.local/state"}) {
        make_folder(home + sub);
    }
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home + "/.local/state").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (base + "/etc-xdg").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (base + "/share").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("TEMP", temp.c_str(), 1);
}

// The runs of one cell, in milliseconds, for each side; why it was skipped, when it was.
struct Cell {
    std::vector<double> ours, peer;
    bool ok = true;
    std::string skipped;
};

std::string spread(const std::vector<double>& runs) {
    if (runs.empty()) return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.1f ms (%.1f-%.1f)", median(runs), *std::min_element(runs.begin(), runs.end()),
                  *std::max_element(runs.begin(), runs.end()));
    return text;
}

// Ours in one session on the corpus in `side`: the scan, the sync, then the measured deletion.
// Its milliseconds, and whether it answered that it removed them all.
std::pair<double, bool> run_ours(const std::string& invoke, const Place& place, Layout layout,
                                 const std::string& side) {
    InvokeSession session(invoke);
    std::string line;
    if (layout == Layout::temporary) {
        const std::string args = clean_items_args(session.call("scan_system"));
        if (args.empty()) return {0, false};
        line = "clean_items " + args;
    } else {
        const std::string scan =
            nlohmann::json{{"folders", {side + "/kept", side + "/copies"}}, {"scanType", "content"}}.dump();
        const std::string args = delete_duplicates_args(session.call("scan_duplicates " + scan), side);
        if (args.empty()) return {0, false};
        line = "delete_duplicates " + args;
    }
    settle(place);
    const auto t = Clock::now();
    const std::string answer = session.call(line);
    const double ms = ms_since(t);
    const bool whole = layout == Layout::temporary ? count_in(answer, "cleaned") == kTempFiles
                                                   : count_in(answer, "deleted") == kCopies;
    return {ms, whole};
}

// The peer, given the corpus in `side`: synced, then started and waited for.
std::pair<double, bool> run_peer(const std::vector<std::string>& args, const Place& place) {
    settle(place);
    const auto t = Clock::now();
    const int rc = run_wait(args);
    return {ms_since(t), rc == 0};
}

Cell run_cell(const std::string& invoke, const Place& place, const LayoutInfo& layout, int rounds) {
    Cell cell;
    const std::string ours_side = place.base + "/a", peer_side = place.base + "/b";
    std::vector<std::string> peer;
    if (layout.layout == Layout::temporary) {
        peer = {"find", peer_side + "/temp", "-mindepth", "2", "-type", "f", "-delete"};
    } else {
        // The copies' paths, which must fit the system's limit on arguments in one call.
        peer = {"rm", "-f", "--"};
        for (int i = 0; i < kCopies; ++i) peer.push_back(copy_path(layout.layout, peer_side, i));
        std::size_t arg_bytes = 0;
        for (const auto& a : peer) arg_bytes += a.size() + 1 + sizeof(char*);
        const long arg_max = ::sysconf(_SC_ARG_MAX);
        if (arg_max > 0 && arg_bytes + 64 * 1024 > static_cast<std::size_t>(arg_max)) {
            cell.skipped = "rm's " + std::to_string(kCopies) + " paths take " + std::to_string(arg_bytes) +
                           " bytes of arguments, over the limit of " + std::to_string(arg_max);
            return cell;
        }
    }
    point_user_folders(place.base, ours_side + "/temp");

    const auto started = Clock::now();
    for (int r = -1; r < rounds; ++r) {
        // Unmeasured: the two corpora side by side, to keep the run short.
        std::thread other([&] { build(layout.layout, peer_side); });
        build(layout.layout, ours_side);
        other.join();
        const bool ours_first = (r + 1) % 2 == 0;
        for (const bool ours : {ours_first, !ours_first}) {
            const auto [ms, reported] =
                ours ? run_ours(invoke, place, layout.layout, ours_side) : run_peer(peer, place);
            if (!reported || !deleted(layout.layout, ours ? ours_side : peer_side)) {
                std::fprintf(stderr, "%s, %s: the %s side did not delete what it should\n", place.name.c_str(),
                             layout.name, ours ? "our" : "peer");
                cell.ok = false;
            }
            if (r >= 0) (ours ? cell.ours : cell.peer).push_back(ms);
        }
    }
    for (const char* sub : {"/a", "/b", "/home", "/runtime"}) remove_tree(place.base + sub);
    std::printf("  %s, %s: ours %s, peer %s%s; %.0f s\n", place.name.c_str(), layout.name, spread(cell.ours).c_str(),
                spread(cell.peer).c_str(), cell.ok ? "" : "  FAILED", ms_since(started) / 1000);
    std::fflush(stdout);
    return cell;
}

void print(const std::vector<Place>& places, const std::vector<std::vector<Cell>>& cells) {
    std::printf("\nours ms / peer ms = ratio (ours/peer), medians\n%-22s", "");
    for (std::size_t p = 0; p < places.size(); ++p) {
        std::printf(p + 1 < places.size() ? "  %-30s" : "  %s\n", places[p].name.c_str());
    }
    for (std::size_t l = 0; l < kLayouts.size(); ++l) {
        std::printf("%-22s", kLayouts[l].name);
        for (std::size_t p = 0; p < places.size(); ++p) {
            const Cell& cell = cells[p][l];
            char text[64];
            if (!cell.skipped.empty()) {
                std::snprintf(text, sizeof text, "skipped");
            } else {
                const double ours = median(cell.ours), peer = median(cell.peer);
                std::snprintf(text, sizeof text, "%.1f / %.1f = %.2f%s", ours, peer, ours / peer,
                              cell.ok ? "" : " FAILED");
            }
            std::printf(p + 1 < places.size() ? "  %-30s" : "  %s\n", text);
        }
    }
    for (std::size_t p = 0; p < places.size(); ++p) {
        if (!places[p].skipped.empty()) {
            std::printf("skipped: %s: %s\n", places[p].name.c_str(), places[p].skipped.c_str());
            continue;
        }
        for (std::size_t l = 0; l < kLayouts.size(); ++l) {
            if (!cells[p][l].skipped.empty()) {
                std::printf("skipped: %s, %s: %s\n", places[p].name.c_str(), kLayouts[l].name,
                            cells[p][l].skipped.c_str());
            }
        }
    }
    brisvane::bench::print_cores("bench/deletion/run.sh");
}

// The outer process: makes the scratch folder below `disk` (when given), runs this program again
// in namespaces of its own, and removes the scratch folder once it has ended.
int run_outer(const std::string& invoke, int rounds, const std::string& disk) {
    char resolved[PATH_MAX] = {};
    if (::realpath(invoke.c_str(), resolved) == nullptr) fail("no " + invoke);
    std::string scratch;
    if (!disk.empty()) {
        char folder[PATH_MAX] = {};
        if (::realpath(disk.c_str(), folder) == nullptr) fail("no " + disk);
        scratch = std::string(folder) + "/deletion-bench.XXXXXX";
        if (::mkdtemp(scratch.data()) == nullptr) fail("cannot make a scratch folder below " + disk);
    }
    const int code = brisvane::bench::run_in_namespaces({resolved, std::to_string(rounds), scratch});
    if (!scratch.empty()) remove_tree(scratch);
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    brisvane::bench::g_program = "deletion_bench";
    const std::string invoke = argc > 1 ? argv[1] : "tavrinholm-invoke";
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::string disk = argc > 3 ? argv[3] : "";
    if (std::getenv("BRISVANE_BENCH_NS") == nullptr || ::getpid() != 1) return run_outer(invoke, rounds, disk);

    // Inside: `disk` is the scratch folder the outer process made.
    if (::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
        std::perror("private /tmp");
        return 1;
    }
    ::signal(SIGPIPE, SIG_IGN);  // a session that ends early shows as a missing answer

    std::vector<Place> places;
    make_folder(kTmpfsBase, 0700);
    places.push_back({"tmpfs", kTmpfsBase, {}, -1});
    // Every cell runs the program as it was at the start, however often it is built meanwhile. It
    // lies deeper than the scan of /tmp goes, so that no cell lists it.
    const std::string program = kTmpfsBase + "/bin/tavrinholm-invoke";
    make_folder(kTmpfsBase + "/bin", 0700);
    std::error_code copy_error;
    std::filesystem::copy_file(invoke, program, copy_error);
    if (copy_error) fail("cannot copy " + invoke + ": " + copy_error.message());
    struct stat built {};
    ::stat(invoke.c_str(), &built);
    char built_at[32] = "?";
    std::strftime(built_at, sizeof built_at, "%Y-%m-%d %H:%M:%S", std::localtime(&built.st_mtime));
    std::printf("ours: %s, copied at the start (%lld bytes, built %s)\n", invoke.c_str(),
                static_cast<long long>(built.st_size), built_at);
    places.push_back(ext4_image(disk));
    if (disk.empty()) {
        places.push_back({"build folder", {}, "no folder on disk given", -1});
    } else {
        std::string type;
        const std::string mount = mount_of(disk, type);
        places.push_back({"build folder (" + type + ")", disk + "/disk", {}, -1});
        make_folder(places.back().base, 0700);
        std::printf("build folder's file system: %s; scratch folder %s\n", mount.c_str(), disk.c_str());
    }
    if (!places[1].base.empty()) {
        std::string type;
        std::printf("%s: %s, in %s\n", places[1].name.c_str(), mount_of(places[1].base, type).c_str(),
                    (disk + "/ext4.img").c_str());
    }

    std::printf("%d rounds after one unmeasured per cell, medians (spread); the sides alternate\n", rounds);
    std::fflush(stdout);
    std::vector<std::vector<Cell>> cells;
    for (const auto& place : places) {
        auto& column = cells.emplace_back();
        for (const auto& layout : kLayouts) {
            if (!place.skipped.empty()) {
                column.push_back({{}, {}, true, place.skipped});
                continue;
            }
            column.push_back(run_cell(program, place, layout, rounds));
        }
    }
    print(places, cells);

    remove_tree(kTmpfsBase);
    if (::umount2("/tmp", 0) != 0) std::perror("unmount /tmp");
    if (!places[1].base.empty() && ::umount2(places[1].base.c_str(), 0) != 0) std::perror("unmount the image");
    if (!places[2].base.empty()) remove_tree(places[2].base);
    for (const auto& column : cells) {
        for (const auto& cell : column) {
            if (!cell.ok) return 1;
        }
    }
    return 0;
}
