#include "platform/mounts.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <condition_variable>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/linux/proc_reader.hpp"

namespace brisvane::platform {

namespace {

// The log target of the warnings (GLib's messages reach the app's log with their domain as
// target).
constexpr const char* kLogDomain = "tavrinholm::mounts";

// Links followed while resolving one path before giving up, as the system does (ELOOP).
constexpr int kMaxLinks = 40;

std::vector<linux_fs::MountLine> mount_table() {
    const auto text = linux_fs::read_text_file("/proc/self/mountinfo");
    return text ? linux_fs::parse_mountinfo(*text) : std::vector<linux_fs::MountLine>();
}

// Whether the real path `path` is the mount point `point` or lies below it, by whole names.
bool is_at_or_below(std::string_view path, std::string_view point) {
    if (point == "/") return true;
    return path.starts_with(point) && (path.size() == point.size() || path[point.size()] == '/');
}

// What a path's last name is, read without following it, with a link's target.
struct LinkStat {
    int error = 0;
    struct stat st {};
    std::optional<std::string> target;
};

LinkStat read_link_stat(const std::string& path) {
    LinkStat out;
    if (::lstat(path.c_str(), &out.st) != 0) {
        out.error = errno;
    } else if (S_ISLNK(out.st.st_mode)) {
        out.target = linux_fs::read_link(path);
    }
    return out;
}

}  // namespace

bool is_remote_type(std::string_view type) {
    // FUSE of every kind (sshfs, bindfs, virtiofs's daemon, ntfs-3g's fuseblk) and the network
    // file systems Linux has.
    if (type == "fuse" || type == "fuseblk" || type.starts_with("fuse.") || type.starts_with("fuseblk.")) return true;
    static constexpr std::string_view kNetwork[] = {
        "nfs",   "nfs4",      "cifs",   "smb3",  "smbfs",   "9p",     "ceph",    "afs",   "ncpfs", "ncp",
        "coda",  "lustre",    "gpfs",   "beegfs", "orangefs", "pvfs2", "glusterfs", "davfs", "virtiofs", "sshfs",
    };
    return std::find(std::begin(kNetwork), std::end(kNetwork), type) != std::end(kNetwork);
}

// One file system asked whether it answers. The helper thread touches only `mutex`, `done` and
// `answered`, all of which it shares by owning a reference to this record.
struct MountProbe::Question {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;  // statfs returned, whatever it returned
    // The waiters' side.
    std::chrono::steady_clock::time_point deadline;
    bool given_up = false;  // not answered in time: it stays so
};

MountProbe::MountProbe() {
    std::vector<Mount> mounts;
    for (auto& mount : mount_table()) {
        if (mount.fs_type == "overlay") m_overlays.push_back(makedev(mount.major, mount.minor));
        mounts.push_back({std::move(mount.mount_point), std::move(mount.fs_type)});
    }
    take(std::move(mounts));
}

MountProbe::MountProbe(std::vector<std::string> mount_points) {
    std::vector<Mount> mounts;
    for (auto& point : mount_points) mounts.push_back({std::move(point), "local"});
    take(std::move(mounts));
}

MountProbe::MountProbe(std::vector<Mount> mounts) { take(std::move(mounts)); }

MountProbe::~MountProbe() = default;

void MountProbe::take(std::vector<Mount> mounts) {
    // The table lists mounts in the order they were made: of several at one point, the last one
    // is in sight.
    std::stable_sort(mounts.begin(), mounts.end(), [](const Mount& a, const Mount& b) { return a.point < b.point; });
    for (std::size_t i = 0; i < mounts.size(); ++i) {
        if (i + 1 < mounts.size() && mounts[i + 1].point == mounts[i].point) continue;
        m_remote.push_back(is_remote_type(mounts[i].type));
        m_automount.push_back(mounts[i].type == "autofs");
        m_points.push_back(std::move(mounts[i].point));
    }
    m_lost = std::make_unique<std::atomic<bool>[]>(m_points.size());
}

MountIndex MountProbe::mount_of(std::string_view real) const {
    // The mount points on the way sort before `real` or equal it; the deepest is the last of them.
    auto it = std::upper_bound(m_points.begin(), m_points.end(), real, std::less<>());
    while (it != m_points.begin()) {
        --it;
        if (is_at_or_below(real, *it)) return static_cast<MountIndex>(it - m_points.begin());
    }
    return kNoMount;
}

MountIndex MountProbe::remote_on_way(std::string_view real) const {
    auto it = std::upper_bound(m_points.begin(), m_points.end(), real, std::less<>());
    while (it != m_points.begin()) {
        --it;
        const auto index = static_cast<MountIndex>(it - m_points.begin());
        if (m_remote[static_cast<std::size_t>(index)] && is_at_or_below(real, *it)) return index;
    }
    return kNoMount;
}

bool MountProbe::given_up(MountIndex mount) const {
    return mount >= 0 && m_lost[static_cast<std::size_t>(mount)].load(std::memory_order_relaxed);
}

void MountProbe::give_up(MountIndex mount) {
    if (m_lost[static_cast<std::size_t>(mount)].exchange(true)) return;  // warned already
    warn(m_points[static_cast<std::size_t>(mount)]);
}

void MountProbe::warn(std::string_view mount_point) const {
    const std::string message = "The file system mounted at " + std::string(mount_point) + " does not answer; the " +
                                m_work_name + " passes over it";
    g_log(kLogDomain, G_LOG_LEVEL_WARNING, "%s", message.c_str());
}

bool MountProbe::run_remote(MountIndex mount, const std::shared_ptr<Errand>& errand, std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error&) {
        // No thread to run it on, and here it could block for good: not run at all.
        give_up(mount);
        return false;
    }
    std::unique_lock lock(errand->m_mutex);
    std::uint64_t seen = errand->m_progress.load(std::memory_order_relaxed);
    auto deadline = std::chrono::steady_clock::now() + kMountAnswerWait;
    while (!errand->m_done) {
        if (errand->m_done_cv.wait_until(lock, deadline) != std::cv_status::timeout || errand->m_done) continue;
        const std::uint64_t now = errand->m_progress.load(std::memory_order_relaxed);
        if (now != seen) {
            seen = now;
            deadline = std::chrono::steady_clock::now() + kMountAnswerWait;
            continue;
        }
        errand->m_abandoned.store(true, std::memory_order_relaxed);
        lock.unlock();
        give_up(mount);
        return false;
    }
    return true;
}

std::shared_ptr<MountProbe::Question> MountProbe::question(std::string_view mount_point) {
    const std::lock_guard lock(m_mutex);
    if (const auto it = m_questions.find(mount_point); it != m_questions.end()) return it->second;
    auto q = std::make_shared<Question>();
    q->deadline = std::chrono::steady_clock::now() + kMountAnswerWait;
    m_questions.emplace(std::string(mount_point), q);
    const MountIndex index = mount_of(mount_point);
    const bool listed = index != kNoMount && m_points[static_cast<std::size_t>(index)] == mount_point;
    if (listed && given_up(index)) {
        // Given up already: not asked again.
        q->deadline = std::chrono::steady_clock::now();
        return q;
    }
    const bool remote = listed && is_remote(index);
    try {
        std::thread([q, path = std::string(mount_point), remote] {
            struct statfs sfs {};
            ::statfs(path.c_str(), &sfs);
            if (remote) {
                // A remote file system may answer statfs from what it keeps and stall on the next
                // lookup or listing (a network share whose server is gone): it answers only once
                // its root folder opens and lists too.
                const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
                if (DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr) {
                    readdir(dir);
                    closedir(dir);
                } else if (fd >= 0) {
                    ::close(fd);
                }
            }
            {
                const std::lock_guard done_lock(q->mutex);
                q->done = true;
            }
            q->answered.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to ask from: the file system cannot be asked without risking the wait, so it
        // counts as one that did not answer.
        const std::lock_guard done_lock(q->mutex);
        q->deadline = std::chrono::steady_clock::now();
    }
    return q;
}

void MountProbe::ask(std::string_view mount_point) { question(mount_point); }

void MountProbe::ask_around(std::string_view path, bool below) {
    for (std::size_t i = 0; i < m_points.size(); ++i) {
        const std::string& point = m_points[i];
        if (point == "/") continue;  // the root answers: it holds this program
        const bool on_way = is_at_or_below(path, point);
        if (on_way || (below && !m_automount[i] && is_at_or_below(point, path))) ask(point);
    }
}

bool MountProbe::answers(std::string_view mount_point) {
    const MountIndex index = is_mount_point(mount_point) ? mount_of(mount_point) : kNoMount;
    if (given_up(index)) return false;
    const auto q = question(mount_point);
    {
        std::unique_lock lock(q->mutex);
        if (q->given_up) return false;
        if (q->answered.wait_until(lock, q->deadline, [&] { return q->done; })) return true;
        if (std::exchange(q->given_up, true)) return false;  // another waiter has logged it
    }
    if (index != kNoMount) {
        give_up(index);
    } else {
        warn(mount_point);
    }
    return false;
}

bool MountProbe::is_mount_point(std::string_view path) const {
    return std::binary_search(m_points.begin(), m_points.end(), path, std::less<>());
}

std::vector<std::string> MountProbe::mount_points_below(std::string_view folder) const {
    std::string prefix(folder);
    if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
    std::vector<std::string> below;
    for (auto it = std::lower_bound(m_points.begin(), m_points.end(), prefix); it != m_points.end(); ++it) {
        if (!it->starts_with(prefix)) break;
        if (it->size() > prefix.size()) below.push_back(it->substr(prefix.size()));
    }
    return below;
}

Reach MountProbe::resolve(std::string_view path, std::string* real) {
    if (path.empty() || path.find('\0') != std::string_view::npos) return Reach::missing;
    std::string done;  // resolved so far, without a trailing "/" ("" for the root)
    if (path.front() != '/') {
        char* cwd = ::getcwd(nullptr, 0);
        if (cwd == nullptr) return Reach::missing;
        done = cwd;
        std::free(cwd);
        if (done == "/") done.clear();
    }
    std::string rest(path);
    std::size_t at = 0;
    int links = 0;
    while (at < rest.size()) {
        while (at < rest.size() && rest[at] == '/') ++at;
        const std::size_t start = at;
        while (at < rest.size() && rest[at] != '/') ++at;
        const std::string_view name = std::string_view(rest).substr(start, at - start);
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            done.resize(std::min(done.size(), done.rfind('/')));
            continue;
        }
        std::string next = done + "/" + std::string(name);
        if (is_mount_point(next) && !answers(next)) return Reach::no_answer;
        // On a remote file system even a lookup can block: it is an errand there.
        const auto found = run(remote_on_way(next), [path = next](Errand&) { return read_link_stat(path); });
        if (!found) return Reach::no_answer;
        if (found->error != 0) return Reach::missing;
        const struct stat& st = found->st;
        if (S_ISLNK(st.st_mode)) {
            if (++links > kMaxLinks) return Reach::missing;
            const auto& target = found->target;
            if (!target || target->empty()) return Reach::missing;
            rest = *target + rest.substr(at);
            at = 0;
            if (target->front() == '/') done.clear();
            continue;
        }
        // Anything but a folder ends the path: "file/" and "file/x" name nothing.
        if (!S_ISDIR(st.st_mode) && at < rest.size()) return Reach::missing;
        done = std::move(next);
    }
    if (real != nullptr) *real = done.empty() ? std::string("/") : done;
    return Reach::reached;
}

}  // namespace brisvane::platform
