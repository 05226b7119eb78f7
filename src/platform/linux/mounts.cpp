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
#include <condition_variable>
#include <deque>
#include <iterator>
#include <map>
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

// --- lanes ---

namespace {

// How long an idle helper thread of a lane stays for the next errand.
constexpr std::chrono::milliseconds kIdleHelper{200};

}  // namespace

void Errand::note_progress() {
    const auto now = std::chrono::steady_clock::now();
    m_progress.store(now, std::memory_order_relaxed);
    if (m_lane_progress != nullptr) m_lane_progress->store(now, std::memory_order_relaxed);
}

bool Errand::enter(std::uint32_t phase) {
    note_progress();
    std::uint32_t state = m_state.load(std::memory_order_acquire);
    do {
        if ((state & kGivenUp) != 0) return false;
    } while (!m_state.compare_exchange_weak(state, phase, std::memory_order_acq_rel));
    return true;
}

// The errands and the probe of one mount, for the whole process (see mounts.hpp). `mutex` guards
// everything but `progress`.
struct Lane {
    std::mutex mutex;
    std::condition_variable work_ready;
    std::deque<std::shared_ptr<ErrandTask>> queue;
    unsigned threads = 0;  // helper threads alive
    unsigned busy = 0;     // of them, running an errand
    unsigned stuck = 0;    // errands given up that still run: nothing else starts meanwhile
    std::atomic<std::chrono::steady_clock::time_point> progress{};  // the last step of any errand of the lane
    std::shared_ptr<ErrandTask> probe;     // the probe asked, until it has ended

    bool may_start() const { return !queue.empty() && stuck == 0; }

    // Queues `task` (at the front with `first`) and sees that a thread takes it up; false when no
    // thread could be started.
    bool submit(const std::shared_ptr<Lane>& self, const std::shared_ptr<ErrandTask>& task, bool first = false) {
        task->submitted = std::chrono::steady_clock::now();
        task->errand.m_lane_progress = &progress;
        if (first) {
            queue.push_front(task);
        } else {
            queue.push_back(task);
        }
        if (stuck > 0) return true;  // waits until the errand given up ends, or its caller gives up
        work_ready.notify_one();
        // A probe, quick and wanted by every scan of the mount, never waits for a thread.
        if (staff(self, kLaneThreads + (first ? 1 : 0))) return true;
        if (threads > 0) return true;  // one already there takes it up in time
        queue.erase(std::find(queue.begin(), queue.end(), task));
        return false;
    }

    // Starts threads until every queued errand has one of its own (idle ones count), `most` threads
    // at most; false when one could not be started.
    bool staff(const std::shared_ptr<Lane>& self, unsigned most) {
        while (queue.size() > threads - busy && threads < most) {
            try {
                std::thread([self] { self->serve(self); }).detach();
            } catch (const std::system_error&) {
                return false;
            }
            ++threads;
        }
        return true;
    }

    // A helper thread: runs queued errands until none comes for a moment.
    void serve(const std::shared_ptr<Lane>& self) {
        std::unique_lock lock(mutex);
        for (;;) {
            if (!work_ready.wait_for(lock, kIdleHelper, [&] { return may_start(); })) {
                --threads;
                return;
            }
            std::shared_ptr<ErrandTask> task = std::move(queue.front());
            queue.pop_front();
            task->started = true;
            ++busy;
            task->errand.note_progress();
            lock.unlock();
            task->run();
            lock.lock();
            --busy;
            task->done = true;
            progress.store(std::chrono::steady_clock::now(), std::memory_order_relaxed);
            if (task == probe) probe.reset();
            if (task->given_up && --stuck == 0) {
                // What queued up meanwhile runs at once again, as far as its callers still wait.
                work_ready.notify_all();
                staff(self, kLaneThreads);
            }
            task->done_cv.notify_all();
            lock.unlock();
            task.reset();  // a result no caller took is dropped here, off the lane's lock
            lock.lock();
        }
    }

    // Gives up `task` for its caller: one still queued never runs; one running is noted as stuck
    // until it ends. Returns its state (Errand's) at that moment. Called with `mutex` held.
    std::uint32_t give_up(ErrandTask& task) {
        const std::uint32_t before = task.errand.m_state.fetch_or(Errand::kGivenUp, std::memory_order_acq_rel);
        if (task.given_up) return before;
        task.given_up = true;
        if (!task.started) {
            for (auto it = queue.begin(); it != queue.end(); ++it) {
                if (it->get() == &task) {
                    queue.erase(it);
                    break;
                }
            }
            return before;
        }
        ++stuck;
        return before;
    }
};

namespace {

// The lanes of the process, by mount point and device. Never destroyed: helper threads may still
// reach them while the process ends.
struct Lanes {
    std::mutex mutex;
    std::map<std::pair<std::string, std::uint64_t>, std::shared_ptr<Lane>, std::less<>> by_mount;
};

Lanes& lanes() {
    static Lanes* const instance = new Lanes;
    return *instance;
}

std::shared_ptr<Lane> lane_at(const std::string& point, std::uint64_t device) {
    Lanes& all = lanes();
    const std::lock_guard lock(all.mutex);
    auto& lane = all.by_mount[{point, device}];
    if (!lane) lane = std::make_shared<Lane>();
    return lane;
}

// The probe of a file system: statfs of its mount point and, for a remote one, the first entries
// of its root folder's listing.
struct ProbeTask final : ErrandTask {
    ProbeTask(std::string p, bool r) : path(std::move(p)), remote(r) {}
    void run() override {
        struct statfs sfs {};
        ::statfs(path.c_str(), &sfs);
        if (!remote) return;
        // A remote file system may answer statfs from what it keeps and stall on the next lookup
        // or listing (a network share whose server is gone): it answers only once its root folder
        // opens and lists too.
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
        if (DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr) {
            readdir(dir);
            closedir(dir);
        } else if (fd >= 0) {
            ::close(fd);
        }
    }
    std::string path;
    bool remote;
};

}  // namespace

// One file system asked whether it answers, by one MountProbe: the lane's probe it joined.
struct MountProbe::Question {
    std::shared_ptr<Lane> lane;
    std::shared_ptr<ErrandTask> probe;  // null: it cannot be asked (no thread), or was given up before
    std::chrono::steady_clock::time_point deadline;
    bool given_up = false;  // not answered in time: it stays so (guarded by the lane's mutex)
};

MountProbe::MountProbe() {
    std::vector<Mount> mounts;
    for (auto& mount : mount_table()) {
        if (mount.fs_type == "overlay") m_overlays.push_back(makedev(mount.major, mount.minor));
        mounts.push_back({std::move(mount.mount_point), std::move(mount.fs_type), makedev(mount.major, mount.minor)});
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
        m_devices.push_back(mounts[i].device);
        m_points.push_back(std::move(mounts[i].point));
    }
    m_lost = std::make_unique<std::atomic<bool>[]>(m_points.size());
    m_lanes.resize(m_points.size());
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

std::shared_ptr<Lane> MountProbe::lane_of(MountIndex mount) {
    const auto at = static_cast<std::size_t>(mount);
    const std::lock_guard lock(m_mutex);
    if (!m_lanes[at]) m_lanes[at] = lane_at(m_points[at], m_devices[at]);
    return m_lanes[at];
}

bool MountProbe::run_remote(MountIndex mount, const std::shared_ptr<ErrandTask>& task, GivenUp* given_up) {
    const std::shared_ptr<Lane> lane = lane_of(mount);
    std::unique_lock lock(lane->mutex);
    bool gave_up = !lane->submit(lane, task);  // no thread to run it on, and here it could block for good
    while (!gave_up && !task->done) {
        // Its own last step once it runs; while it waits its turn, the lane's.
        const auto last = task->started ? task->errand.m_progress.load(std::memory_order_relaxed)
                                        : lane->progress.load(std::memory_order_relaxed);
        const auto deadline = std::max(task->submitted, last) + kMountAnswerWait;
        if (std::chrono::steady_clock::now() < deadline) {
            task->done_cv.wait_until(lock, deadline);
            continue;
        }
        gave_up = true;
    }
    if (!gave_up) return true;
    MountIndex lost = task->errand.m_waiting_on.load(std::memory_order_relaxed);
    if (lost == kNoMount) lost = mount;
    const bool ran = task->started;
    const std::uint32_t state = lane->give_up(*task);
    lock.unlock();
    if (given_up != nullptr) *given_up = GivenUp{ran, state & ~Errand::kGivenUp, lost};
    give_up(lost);
    return false;
}

std::shared_ptr<MountProbe::Question> MountProbe::question(std::string_view mount_point) {
    {
        const std::lock_guard lock(m_mutex);
        if (const auto it = m_questions.find(mount_point); it != m_questions.end()) return it->second;
    }
    auto q = std::make_shared<Question>();
    q->deadline = std::chrono::steady_clock::now() + kMountAnswerWait;
    const MountIndex index = mount_of(mount_point);
    const bool listed = index != kNoMount && m_points[static_cast<std::size_t>(index)] == mount_point;
    if (!(listed && given_up(index))) {  // one given up already is not asked again
        q->lane = listed ? lane_of(index) : lane_at(std::string(mount_point), 0);
        Lane& lane = *q->lane;
        const std::lock_guard lane_lock(lane.mutex);
        if (lane.probe) {
            // Asked already in this process, and not answered yet: joined. What it was given to
            // answer holds for this asker too: one that has already had its time does not answer.
            q->probe = lane.probe;
            q->deadline = std::min(q->deadline, q->probe->submitted + kMountAnswerWait);
        } else {
            auto probe = std::make_shared<ProbeTask>(std::string(mount_point), listed && is_remote(index));
            if (lane.submit(q->lane, probe, true)) {  // a probe goes before the errands waiting
                lane.probe = probe;
                q->probe = std::move(probe);
            }
            // Otherwise there is no thread to ask from: the file system cannot be asked without
            // risking the wait, so it counts as one that did not answer.
        }
    }
    const std::lock_guard lock(m_mutex);
    return m_questions.emplace(std::string(mount_point), std::move(q)).first->second;  // the first one asked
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
    if (q->probe != nullptr) {
        std::unique_lock lock(q->lane->mutex);
        if (q->given_up) return false;
        if (q->probe->done_cv.wait_until(lock, q->deadline, [&] { return q->probe->done; })) return true;
        if (std::exchange(q->given_up, true)) return false;  // another waiter has logged it
        // One still waiting its turn stays queued for later askers; one under way holds the lane.
        if (q->probe->started) q->lane->give_up(*q->probe);
    } else {
        const std::lock_guard lock(m_mutex);
        if (std::exchange(q->given_up, true)) return false;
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
