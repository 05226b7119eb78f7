#include "platform/walk.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/parallel.hpp"
#include "platform/linux/dir_frame.hpp"
#include "platform/linux/unique_fd.hpp"
#include "platform/linux/pseudo_fs.hpp"
#include "platform/mounts.hpp"

namespace brisvane::platform {

namespace {

using linux_fs::kind_of_mode;
using linux_fs::to_entry_stat;

// The last component of a path, trailing "/" ignored ("/" for the file-system root).
std::string_view last_component(std::string_view path) {
    const auto end = path.find_last_not_of('/');
    if (end == std::string_view::npos) return path.empty() ? path : path.substr(0, 1);
    const auto slash = path.rfind('/', end);
    const auto start = slash == std::string_view::npos ? 0 : slash + 1;
    return path.substr(start, end + 1 - start);
}

// A path with a NUL byte names no file: the system would read only the part before it.
bool names_a_file(std::string_view path) { return path.find('\0') == std::string_view::npos; }

using MountNames = std::vector<std::string>;

bool holds(const MountNames* names, std::string_view name) {
    return names != nullptr && std::find(names->begin(), names->end(), name) != names->end();
}

// The mount points below a walk's root, known before anything below the root is touched, by the
// folder that holds them. Folders and entries are named by their walk paths: the root's path (as
// given, less one trailing "/"), then "/" and each name on the way.
class MountPoints {
public:
    // `real_root`: the root's real path; the walk follows no link below it, so the real path of
    // what it meets is that path followed by the names on the way. `root`: the root's walk path.
    void find(MountProbe& probe, std::string real_root, std::string_view root) {
        m_real_root = std::move(real_root);
        if (m_real_root == "/") m_real_root.clear();
        m_root_size = root.size() - (root.ends_with('/') ? 1 : 0);
        for (const auto& below : probe.mount_points_below(m_real_root.empty() ? "/" : m_real_root)) {
            const auto slash = below.rfind('/');
            const std::string folder = slash == std::string::npos ? std::string() : "/" + below.substr(0, slash);
            const std::string name = below.substr(slash == std::string::npos ? 0 : slash + 1);
            const auto at = std::lower_bound(m_folders.begin(), m_folders.end(), folder,
                                             [](const auto& entry, const std::string& key) { return entry.first < key; });
            if (at == m_folders.end() || at->first != folder) {
                m_folders.insert(at, {folder, {name}});
            } else {
                at->second.push_back(name);
            }
        }
    }

    // The names of the mount points in the folder at `path`; null when it holds none.
    const MountNames* in(std::string_view path) const {
        if (m_folders.empty()) return nullptr;
        const std::string_view below = path.substr(std::min(m_root_size, path.size()));
        const auto at = std::lower_bound(m_folders.begin(), m_folders.end(), below,
                                         [](const auto& entry, std::string_view key) { return entry.first < key; });
        return at != m_folders.end() && at->first == below ? &at->second : nullptr;
    }

    bool empty() const { return m_folders.empty(); }

    // The real path of what the walk reaches at `path`.
    std::string real_path(std::string_view path) const {
        return m_real_root + std::string(path.substr(std::min(m_root_size, path.size())));
    }

private:
    std::string m_real_root;  // without a trailing "/" ("" for "/")
    std::size_t m_root_size = 0;  // of the root's walk path
    // By the folder's path below the root ("" for the root itself, "/a/b" for b in a), sorted.
    std::vector<std::pair<std::string, MountNames>> m_folders;
};

// The probe a walk asks: the one given, or one of its own.
class WalkProbe {
public:
    explicit WalkProbe(MountProbe* given) : m_probe(given) {
        if (m_probe == nullptr) {
            m_own = std::make_unique<MountProbe>();
            m_probe = m_own.get();
        }
    }
    MountProbe& operator*() const { return *m_probe; }
    MountProbe* operator->() const { return m_probe; }

private:
    std::unique_ptr<MountProbe> m_own;
    MountProbe* m_probe;
};

EntryStat to_entry_stat(const struct statx& stx) {
    EntryStat s;
    s.kind = kind_of_mode(stx.stx_mode);
    s.size = stx.stx_size;
    s.uid = stx.stx_uid;
    s.device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    s.inode = stx.stx_ino;
    s.modified_sec = stx.stx_mtime.tv_sec;
    s.modified_nsec = stx.stx_mtime.tv_nsec;
    s.changed_sec = stx.stx_ctime.tv_sec;
    s.changed_nsec = stx.stx_ctime.tv_nsec;
    return s;
}

// The metadata walk_folders reads of each entry: without following a link or setting off an
// automount, with the mount it lies on.
bool read_entry(int dir_fd, const char* name, struct statx& stx) {
    return statx(dir_fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_MNT_ID, &stx) == 0;
}

// --- errands on remote file systems ---
// What an errand touches, it owns: descriptors of its own (duplicates of the walk's, which the
// walk may close while the errand still waits), copies of names and paths. What it gives back
// closes its descriptors wherever it is dropped, the helper thread included.

using linux_fs::UniqueFd;

// A descriptor of the errand's own for the folder open at `fd` (-1 when none can be made).
UniqueFd duplicate(int fd) { return UniqueFd::duplicate(fd); }

// An open folder stream, closed with its owner unless released.
class OwnedDir {
public:
    explicit OwnedDir(DIR* dir) : m_dir(dir) {}
    OwnedDir(OwnedDir&& other) noexcept : m_dir(std::exchange(other.m_dir, nullptr)) {}
    OwnedDir& operator=(OwnedDir&& other) noexcept {
        if (this != &other) {
            if (m_dir != nullptr) closedir(m_dir);
            m_dir = std::exchange(other.m_dir, nullptr);
        }
        return *this;
    }
    OwnedDir(const OwnedDir&) = delete;
    OwnedDir& operator=(const OwnedDir&) = delete;
    ~OwnedDir() {
        if (m_dir != nullptr) closedir(m_dir);
    }
    DIR* release() { return std::exchange(m_dir, nullptr); }

private:
    DIR* m_dir;
};

// A folder of a remote file system as an errand lists it (list_remote).
struct RemoteListing {
    linux_fs::DirFrame frame;
    std::vector<struct statx> stats;  // by listing index, where stat_ok
    std::vector<bool> stat_ok;
    bool listed = false;
};

// Which folder an errand lists: the folder open at `fd`; else `name` in the folder `parent`
// (never through a link); else `name` as a path (a walk's root, links followed).
struct ListingRequest {
    UniqueFd fd;
    UniqueFd parent;
    std::string name;
    // A pseudo file system is not listed. It is looked for only where the device changes from
    // `parent_device` (a mount point); always when that is unknown, never when `checked`.
    std::optional<dev_t> parent_device;
    bool checked = false;
    // Mount points among the entries: their metadata is read by the walk, once their file
    // systems have answered.
    MountNames skipped;
};

// Opens, lists and measures a folder, stepping after each call.
RemoteListing list_remote(ListingRequest& request, Errand& errand) {
    RemoteListing out;
    int fd = request.fd.release();
    if (fd < 0) {
        fd = request.parent.get() >= 0 ? openat(request.parent.get(), request.name.c_str(), linux_fs::kOpenDirFlags)
                                       : ::open(request.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return out;
        if (!errand.step()) {
            ::close(fd);
            return out;
        }
    }
    if (linux_fs::load_frame(fd, out.frame, &errand) != 0) return out;
    if (!request.checked && (!request.parent_device || out.frame.device != *request.parent_device)) {
        if (linux_fs::on_pseudo_fs(out.frame.fd()) || !errand.step()) return out;
    }
    const std::size_t n = out.frame.items.size();
    out.stats.resize(n);
    out.stat_ok.assign(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        if (holds(&request.skipped, out.frame.name_view(i))) continue;
        out.stat_ok[i] = read_entry(out.frame.fd(), out.frame.name(i), out.stats[i]);
        if (!errand.step()) return out;
    }
    out.listed = true;
    return out;
}

// Lists and measures the folder `request` names as an errand on the remote file system `remote`,
// passing over the mount points among its entries (`mount_points`, which may be null); nullopt
// when it could not be listed or the file system does not answer.
std::optional<RemoteListing> list_on(MountProbe& mounts, MountIndex remote, ListingRequest request,
                                     const MountNames* mount_points) {
    if (mount_points != nullptr) request.skipped = *mount_points;
    auto listing = mounts.run(remote, [request = std::move(request)](Errand& errand) mutable {
        return list_remote(request, errand);
    });
    if (!listing || !listing->listed) return std::nullopt;
    return listing;
}

// The metadata of `name` in the folder open at `dir_fd` (read without following a link), as an
// errand of `mounts` on the file system `mount`; nullopt when it cannot be read or the file system
// does not answer.
std::optional<struct statx> read_entry_on(MountProbe& mounts, MountIndex mount, int dir_fd, std::string name) {
    auto got = mounts.run(mount, [dir = duplicate(dir_fd), name = std::move(name)](Errand&) -> std::optional<struct statx> {
        struct statx stx {};
        if (dir.get() < 0 || !read_entry(dir.get(), name.c_str(), stx)) return std::nullopt;
        return stx;
    });
    return got ? *got : std::nullopt;
}

// The errand's file system for a call that touches the folder on `folder` and the entry in it on
// `entry` (a mount point's): the remote one of the two, the entry's first; kNoMount when both are
// local.
MountIndex remote_of(const MountProbe& mounts, MountIndex folder, MountIndex entry) {
    if (mounts.is_remote(entry)) return entry;
    return mounts.is_remote(folder) ? folder : kNoMount;
}

// Reopens a closed folder of a walk's stack; on a remote file system as an errand.
linux_fs::ReopenParent reopen_through(MountProbe& mounts) {
    return [&mounts](const linux_fs::DirFrame& child, const linux_fs::DirFrame& parent) -> DIR* {
        const MountIndex remote = remote_of(mounts, parent.file_system, child.file_system);
        if (remote == kNoMount) return linux_fs::reopen_parent(child.fd(), parent.device, parent.inode);
        auto dir = mounts.run(remote, [fd = duplicate(child.fd()), device = parent.device, inode = parent.inode](Errand&) {
            return OwnedDir(fd.get() >= 0 ? linux_fs::reopen_parent(fd.get(), device, inode) : nullptr);
        });
        return dir ? dir->release() : nullptr;
    };
}

// The metadata of `path`, as stat or lstat reads it.
std::optional<EntryStat> stat_path(const std::string& path, bool follow_link) {
    struct stat st {};
    if ((follow_link ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return std::nullopt;
    return to_entry_stat(st);
}

}  // namespace

std::optional<EntryStat> stat_entry(std::string_view path, bool follow_link) {
    if (!names_a_file(path)) return std::nullopt;
    return stat_path(std::string(path), follow_link);
}

std::optional<EntryStat> stat_entry(std::string_view path, bool follow_link, MountProbe& mounts) {
    if (!names_a_file(path) || path.empty()) return std::nullopt;
    // Read by its real path: every file system on the way to it is known then. Without following
    // the last name, the folder holding it is resolved and the name read there as it is ("b/" and
    // "b/." follow b, as the system reads them).
    const std::string_view name = last_component(path);
    const bool whole = follow_link || path.ends_with('/') || name == "." || name == ".." || name == "/";
    std::string real;
    if (whole) {
        if (mounts.resolve(path, &real) != Reach::reached) return std::nullopt;
    } else {
        const std::string_view folder = path.substr(0, path.size() - name.size());
        if (mounts.resolve(folder.empty() ? std::string_view(".") : folder, &real) != Reach::reached) return std::nullopt;
        if (real != "/") real.push_back('/');
        real.append(name);
        if (mounts.is_mount_point(real) && !mounts.answers(real)) return std::nullopt;
    }
    auto got = mounts.run(mounts.remote_on_way(real),
                          [real, follow_link](Errand&) { return stat_path(real, follow_link); });
    return got ? *got : std::nullopt;
}

const std::optional<EntryStat>& WalkEntry::stat() const {
    if (!m_stat_read) {
        m_stat_read = true;
        struct stat st {};
        // The name is NUL-terminated in its frame's buffer.
        const int rc = m_dir_fd >= 0 ? fstatat(m_dir_fd, m_name.data(), &st, AT_SYMLINK_NOFOLLOW)
                                     : ::stat(std::string(m_path).c_str(), &st);
        if (rc == 0) m_stat = to_entry_stat(st);
    }
    return m_stat;
}

std::optional<EntryStat> WalkEntry::target_stat() const {
    if (m_kind != EntryKind::symlink) return stat();
    struct stat st {};
    if (fstatat(m_dir_fd, m_name.data(), &st, 0) != 0) return std::nullopt;
    return to_entry_stat(st);
}

// Folders being listed and measured ahead of the walk.
class ReadAhead {
public:
    struct Job {
        linux_fs::DirFrame frame;
        const MountNames* mount_points = nullptr;  // entries never to be touched
        int fd = -1;          // until a helper takes it up
        bool loaded = false;  // the listing succeeded
        bool done = false;
        ~Job() {
            if (fd >= 0) ::close(fd);
        }
    };

    explicit ReadAhead(unsigned threads) {
        for (unsigned i = 0; i < threads; ++i) m_threads.emplace_back([this] { work(); });
    }

    ~ReadAhead() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
            m_queue.clear();  // folders not yet taken up are closed unread
        }
        m_work_ready.notify_all();
        for (auto& t : m_threads) t.join();
    }

    // Takes ownership of the folder descriptor `fd`; the entries named in `mount_points` are left
    // unread.
    std::shared_ptr<Job> submit(int fd, const MountNames* mount_points) {
        auto job = std::make_shared<Job>();
        job->fd = fd;
        job->mount_points = mount_points;
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(job);
        }
        m_work_ready.notify_one();
        return job;
    }

    void wait(const Job& job) {
        std::unique_lock lock(m_mutex);
        m_job_done.wait(lock, [&] { return job.done; });
    }

private:
    void work() {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock lock(m_mutex);
                m_work_ready.wait(lock, [&] { return m_stop || !m_queue.empty(); });
                if (m_queue.empty()) return;
                job = std::move(m_queue.front());
                m_queue.pop_front();
            }
            load(*job);
            {
                std::lock_guard lock(m_mutex);
                job->done = true;
            }
            m_job_done.notify_all();
        }
    }

    static void load(Job& job) {
        if (linux_fs::load_frame(std::exchange(job.fd, -1), job.frame) != 0) return;
        job.loaded = true;
        const int dir_fd = job.frame.fd();
        const std::size_t n = job.frame.items.size();
        job.frame.stats.resize(n);
        job.frame.stat_ok.assign(n, false);
        for (std::size_t i = 0; i < n; ++i) {
            if (holds(job.mount_points, job.frame.name_view(i))) continue;  // read by the walk, if at all
            struct stat st {};
            if (fstatat(dir_fd, job.frame.name(i), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                job.frame.stats[i] = to_entry_stat(st);
                job.frame.stat_ok[i] = true;
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_work_ready;
    std::condition_variable m_job_done;
    std::deque<std::shared_ptr<ReadAhead::Job>> m_queue;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

// Folders opened ahead per walk; with the frames' own descriptors the total stays well below
// a descriptor limit of 64.
constexpr std::size_t kReadAheadFolders = 16;

class Walker {
public:
    Walker(const WalkOptions& options, const WalkVisitor& visit)
        : m_options(options), m_visit(visit), m_mounts(options.mounts),
          m_stack(linux_fs::kMaxOpenFrames, reopen_through(*m_mounts)) {
        if (options.read_ahead) {
            m_ahead = std::make_unique<ReadAhead>(static_cast<unsigned>(std::min<std::size_t>(core::core_count(), 8)));
        }
    }

    void run(std::string_view root) {
        if (!names_a_file(root)) return;
        std::string real;
        if (m_mounts->resolve(root, &real) != Reach::reached) return;
        const MountIndex file_system = m_mounts->mount_of(real);
        const MountIndex way = m_mounts->remote_on_way(real);
        m_mount_points.find(*m_mounts, std::move(real), root);
        m_path.assign(root);
        if (way == kNoMount) {
            struct stat st {};
            if (::stat(m_path.c_str(), &st) != 0) return;
            if (!visit_root(last_component(root), to_entry_stat(st))) return;
            enter_root(::open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK), file_system);
            return;
        }
        // On a remote file system, or reached through one: each call by its path is an errand.
        const auto st = m_mounts->run(way, [path = m_path](Errand&) { return stat_path(path, true); });
        if (!st || !*st) return;
        if (!visit_root(last_component(root), **st)) return;
        ListingRequest request;
        request.name = m_path;
        enter_remote_root(std::move(request), way, file_system);
    }

    void run_below(std::string_view anchor, std::string_view relative) {
        if (!names_a_file(anchor) || !names_a_file(relative)) return;
        std::vector<std::string> names;
        for (std::size_t i = 0; i < relative.size();) {
            const std::size_t end = std::min(relative.find('/', i), relative.size());
            const std::string_view name = relative.substr(i, end - i);
            i = end + 1;
            if (name.empty() || name == ".") continue;
            if (name == "..") return;  // it would climb back out of the anchor
            names.emplace_back(name);
        }
        if (names.empty()) return;
        std::string real;
        if (m_mounts->resolve(anchor, &real) != Reach::reached) return;
        if (real == "/") real.clear();
        // The real path of the root, should every name of `relative` be a real folder (no link
        // is followed there).
        std::string root_real = real;
        for (const auto& name : names) root_real.append("/").append(name);
        if (const MountIndex way = m_mounts->remote_on_way(root_real); way != kNoMount) {
            run_below_remote(anchor, names, real, way);
            return;
        }
        // A file system mounted on the way is asked before it is gone into, as the root's are.
        const auto reachable = [&](const std::string& name) {
            real.append("/").append(name);
            return !m_mounts->is_mount_point(real) || m_mounts->answers(real);
        };
        int fd = ::open(std::string(anchor).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
        for (std::size_t i = 0; fd >= 0 && i + 1 < names.size(); ++i) {
            const int next = reachable(names[i]) ? openat(fd, names[i].c_str(), linux_fs::kOpenDirFlags) : -1;
            close(fd);
            fd = next;
        }
        if (fd < 0) return;
        if (!reachable(names.back())) {
            close(fd);
            return;
        }
        struct stat st {};
        if (fstatat(fd, names.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            close(fd);
            return;
        }
        m_path.assign(anchor);
        if (!m_path.empty() && m_path.back() != '/') m_path.push_back('/');
        for (std::size_t i = 0; i < names.size(); ++i) m_path.append(i == 0 ? "" : "/").append(names[i]);
        m_mount_points.find(*m_mounts, real, m_path);
        if (!visit_root(names.back(), to_entry_stat(st))) {
            close(fd);
            return;
        }
        const int root_fd = openat(fd, names.back().c_str(), linux_fs::kOpenDirFlags);
        close(fd);
        enter_root(root_fd, m_mounts->mount_of(real));
    }

private:
    // run_below where a remote file system lies on the way to the root (`way`, the deepest): the
    // way down and the root's metadata are one errand. `real`: the anchor's real path ("" for "/").
    void run_below_remote(std::string_view anchor, const std::vector<std::string>& names, std::string real,
                          MountIndex way) {
        // Every file system mounted on the way is asked before the errand goes into it.
        for (const auto& name : names) {
            real.append("/").append(name);
            if (m_mounts->is_mount_point(real) && !m_mounts->answers(real)) return;
        }
        struct Start {
            UniqueFd parent;  // the folder holding the root
            struct stat st {};
            bool found = false;
        };
        auto start = m_mounts->run(way, [anchor = std::string(anchor), names](Errand& errand) {
            Start out;
            int fd = ::open(anchor.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
            for (std::size_t i = 0; fd >= 0 && i + 1 < names.size(); ++i) {
                const int next = errand.step() ? openat(fd, names[i].c_str(), linux_fs::kOpenDirFlags) : -1;
                close(fd);
                fd = next;
            }
            out.parent = UniqueFd(fd);
            out.found = fd >= 0 && errand.step() && fstatat(fd, names.back().c_str(), &out.st, AT_SYMLINK_NOFOLLOW) == 0;
            return out;
        });
        if (!start || !start->found) return;
        m_path.assign(anchor);
        if (!m_path.empty() && m_path.back() != '/') m_path.push_back('/');
        for (std::size_t i = 0; i < names.size(); ++i) m_path.append(i == 0 ? "" : "/").append(names[i]);
        m_mount_points.find(*m_mounts, real, m_path);
        if (!visit_root(names.back(), to_entry_stat(start->st))) return;
        const MountIndex file_system = m_mounts->mount_of(real);
        ListingRequest request;
        request.parent = std::move(start->parent);
        request.name = names.back();
        const MountIndex remote = remote_of(*m_mounts, way, file_system);
        enter_remote_root(std::move(request), remote, file_system);
    }

    // Delivers the root; true when it is a folder to be entered.
    bool visit_root(std::string_view name, const EntryStat& st) {
        WalkEntry entry;
        entry.m_path = m_path;
        entry.m_name = name;
        entry.m_kind = st.kind;
        entry.m_stat_read = true;
        entry.m_stat = st;
        if (m_visit(entry) != WalkStep::proceed || entry.m_kind != EntryKind::directory) return false;
        return !(m_options.max_depth && *m_options.max_depth <= 0);
    }

    // Walks the root folder open at `fd` (taken over; -1 when it could not be opened), which lies
    // on the local file system `file_system`.
    void enter_root(int fd, MountIndex file_system) {
        if (fd < 0) return;
        if (linux_fs::on_pseudo_fs(fd)) {
            ::close(fd);
            return;
        }
        // Names below a root that ends in "/" are joined without doubling it.
        if (!m_path.empty() && m_path.back() == '/') m_path.pop_back();
        const MountNames* mount_points = m_mount_points.in(m_path);
        linux_fs::DirFrame frame;
        if (!load(fd, frame, mount_points)) return;
        frame.path_size = m_path.size();
        frame.file_system = file_system;
        push(std::move(frame), mount_points);
        descend();
    }

    // Walks the root folder that `request` names, on the file system `file_system`, listed as an
    // errand on `remote` (a remote file system on the way).
    void enter_remote_root(ListingRequest request, MountIndex remote, MountIndex file_system) {
        if (!m_path.empty() && m_path.back() == '/') m_path.pop_back();
        const MountNames* mount_points = m_mount_points.in(m_path);
        linux_fs::DirFrame frame;
        if (!load_remote(std::move(request), remote, mount_points, frame)) return;
        frame.path_size = m_path.size();
        frame.file_system = file_system;
        push(std::move(frame), mount_points);
        descend();
    }

    // Lists and measures a folder as an errand on the remote file system `remote`: the frame
    // carries every entry's metadata (but that of mount points).
    bool load_remote(ListingRequest request, MountIndex remote, const MountNames* mount_points,
                     linux_fs::DirFrame& frame) {
        auto listing = list_on(*m_mounts, remote, std::move(request), mount_points);
        if (!listing) return false;
        frame = std::move(listing->frame);
        const std::size_t n = frame.items.size();
        frame.stats.resize(n);
        frame.stat_ok.assign(n, false);
        for (std::size_t i = 0; i < n; ++i) {
            if (!listing->stat_ok[i]) continue;
            frame.stats[i] = to_entry_stat(listing->stats[i]);
            frame.stat_ok[i] = true;
        }
        return true;
    }

    // A frame's folders opened ahead, by entry index, in entry order, and its mount points.
    struct Pending {
        std::size_t next_candidate = 0;
        std::deque<std::pair<std::size_t, std::shared_ptr<ReadAhead::Job>>> jobs;
        const MountNames* mount_points = nullptr;
    };

    bool load(int fd, linux_fs::DirFrame& frame, const MountNames* mount_points) {
        if (!m_ahead) return linux_fs::load_frame(fd, frame) == 0;
        auto job = m_ahead->submit(fd, mount_points);
        m_ahead->wait(*job);
        if (!job->loaded) return false;
        frame = std::move(job->frame);
        return true;
    }

    void push(linux_fs::DirFrame&& frame, const MountNames* mount_points) {
        m_stack.push(std::move(frame));
        m_pending.emplace_back().mount_points = mount_points;
        if (mount_points != nullptr && !m_options.pass_over_mounts) {
            // Each file system is asked only when the walk is about to meet it (never one below a
            // folder the walk does not enter, which may be an automount it would set off), and
            // all of a folder's at once, so that the walk waits for them together.
            const std::string folder(std::string_view(m_path).substr(0, m_stack.top().path_size));
            for (const auto& name : *mount_points) m_mounts->ask(m_mount_points.real_path(folder + "/" + name));
        }
        top_up();
    }

    void pop() {
        m_in_flight -= m_pending.back().jobs.size();
        m_pending.pop_back();
        m_stack.pop();
        top_up();
    }

    // Opens the current folder's next subfolders for the helpers, up to the limit.
    void top_up() {
        if (!m_ahead || m_stack.empty()) return;
        linux_fs::DirFrame& frame = m_stack.top();
        if (frame.dir == nullptr || m_mounts->is_remote(frame.file_system)) return;
        const int depth = static_cast<int>(m_stack.size());
        if (m_options.max_depth && depth >= *m_options.max_depth) return;  // its folders are not entered
        Pending& pending = m_pending.back();
        while (m_in_flight < kReadAheadFolders && pending.next_candidate < frame.items.size()) {
            const std::size_t i = pending.next_candidate++;
            if (i < frame.next || frame.items[i].type != DT_DIR) continue;
            if (holds(pending.mount_points, frame.name_view(i))) continue;  // asked by the walk first
            const int fd = openat(frame.fd(), frame.name(i), linux_fs::kOpenDirFlags);
            if (fd < 0) continue;  // tried again, and passed over, when the walk gets there
            const MountNames* below = nullptr;
            if (!m_mount_points.empty()) {
                std::string path(std::string_view(m_path).substr(0, frame.path_size));
                below = m_mount_points.in(path.append("/").append(frame.name_view(i)));
            }
            pending.jobs.emplace_back(i, m_ahead->submit(fd, below));
            ++m_in_flight;
        }
    }

    // The job opened ahead for entry `i` of the current frame, if any; earlier ones are dropped.
    std::shared_ptr<ReadAhead::Job> take_job(std::size_t i) {
        if (!m_ahead) return nullptr;
        auto& jobs = m_pending.back().jobs;
        while (!jobs.empty() && jobs.front().first <= i) {
            auto [index, job] = std::move(jobs.front());
            jobs.pop_front();
            --m_in_flight;
            if (index == i) return job;
        }
        return nullptr;
    }

    void descend() {
        while (!m_stack.empty()) {
            linux_fs::DirFrame& frame = m_stack.top();
            if (frame.dir == nullptr || frame.next >= frame.items.size()) {
                pop();
                continue;
            }
            const std::size_t i = frame.next++;
            const int depth = static_cast<int>(m_stack.size());
            m_path.resize(frame.path_size);
            m_path.push_back('/');
            const std::size_t name_at = m_path.size();
            m_path.append(frame.name_view(i));

            // A mount point is touched only once its file system has answered.
            bool answered = true;
            const bool mount_point = holds(m_pending.back().mount_points, frame.name_view(i));
            MountIndex file_system = frame.file_system;  // the entry's
            if (mount_point) {
                if (m_options.pass_over_mounts) continue;
                const std::string real = m_mount_points.real_path(m_path);
                answered = m_mounts->answers(real);
                file_system = m_mounts->mount_of(real);
            }
            // Where a remote file system is involved, every call on the entry is an errand there.
            const MountIndex remote = remote_of(*m_mounts, frame.file_system, file_system);

            WalkEntry entry;
            entry.m_path = m_path;
            entry.m_name = std::string_view(frame.name(i), frame.items[i].size);
            entry.m_depth = depth;
            entry.m_dir_fd = frame.fd();
            if (!frame.stats.empty() && !mount_point) {
                entry.m_stat_read = true;
                if (frame.stat_ok[i]) entry.m_stat = frame.stats[i];
            } else if (answered && remote != kNoMount) {
                // Read here, so that the visitor's stat() never waits on the file system.
                entry.m_stat_read = true;
                if (const auto stx = read_entry_on(*m_mounts, remote, frame.fd(), frame.name(i))) {
                    entry.m_stat = to_entry_stat(*stx);
                }
            }
            if (!answered) {
                // As a folder that cannot be read: no metadata, never entered.
                entry.m_kind = EntryKind::directory;
                entry.m_stat_read = true;
                m_visit(entry);
                continue;
            }
            switch (frame.items[i].type) {
                case DT_REG: entry.m_kind = EntryKind::file; break;
                case DT_DIR: entry.m_kind = EntryKind::directory; break;
                case DT_LNK: entry.m_kind = EntryKind::symlink; break;
                case DT_UNKNOWN: {
                    // Some file systems leave the type out of the listing.
                    const auto& st = entry.stat();
                    if (!st) continue;  // unreadable: passed over
                    entry.m_kind = st->kind;
                    break;
                }
                default: entry.m_kind = EntryKind::other; break;
            }
            if (entry.m_kind == EntryKind::directory && remote != kNoMount && m_mounts->given_up(remote)) {
                // On a file system given up: as a folder that cannot be read, never entered.
                entry.m_stat.reset();
                entry.m_stat_read = true;
                m_visit(entry);
                continue;
            }
            const WalkStep step = m_visit(entry);
            auto job = take_job(i);
            if (entry.m_kind != EntryKind::directory || step != WalkStep::proceed) continue;
            if (m_options.max_depth && depth >= *m_options.max_depth) continue;

            const MountNames* mount_points = m_mount_points.in(m_path);
            linux_fs::DirFrame child;
            if (remote != kNoMount) {
                ListingRequest request;
                request.parent = duplicate(frame.fd());
                request.name.assign(frame.name_view(i));
                request.parent_device = frame.device;
                if (!load_remote(std::move(request), remote, mount_points, child)) continue;
            } else if (job) {
                m_ahead->wait(*job);
                if (!job->loaded) continue;
                child = std::move(job->frame);
            } else {
                const int fd = openat(frame.fd(), frame.name(i), linux_fs::kOpenDirFlags);
                if (fd < 0) continue;  // unreadable, or no longer a folder
                if (!load(fd, child, mount_points)) continue;
            }
            // Another file system is mounted here: entered unless it is a pseudo one (which the
            // errand has checked on a remote way).
            if (remote == kNoMount && child.device != frame.device && linux_fs::on_pseudo_fs(child.fd())) continue;
            child.path_size = name_at + frame.items[i].size;
            child.file_system = file_system;
            push(std::move(child), mount_points);  // `frame` may move: not used below
        }
    }

    const WalkOptions& m_options;
    const WalkVisitor& m_visit;
    WalkProbe m_mounts;
    MountPoints m_mount_points;  // outlives the read-ahead helpers, whose jobs refer to it
    std::string m_path;
    linux_fs::FrameStack m_stack;
    std::unique_ptr<ReadAhead> m_ahead;
    std::vector<Pending> m_pending;  // one per frame of m_stack
    std::size_t m_in_flight = 0;
};

void walk(std::string_view root, const WalkOptions& options, const WalkVisitor& visit) {
    Walker(options, visit).run(root);
}

void walk_below(std::string_view anchor, std::string_view relative, const WalkOptions& options,
                const WalkVisitor& visit) {
    Walker(options, visit).run_below(anchor, relative);
}


// --- walk_folders ---

namespace {

// Folder frames each thread of walk_folders keeps open; deeper folders are reopened through "..".
// With the folder each thread is opening and the queued ones, a walk holds at most
// threads * (frames + 2) descriptors, and it takes no more than a quarter of the process's
// descriptor limit: under a low limit it keeps fewer frames, and then uses fewer threads.
constexpr unsigned kMaxFramesPerThread = 8;
constexpr unsigned kMinFramesPerThread = 2;

// The descriptors one walk may hold.
unsigned descriptor_budget() {
    rlimit lim {};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return 256;
    return static_cast<unsigned>(std::min<rlim_t>(lim.rlim_cur / 4, 1024));
}

// A folder by device and inode.
struct FolderId {
    dev_t device = 0;
    ino_t inode = 0;
};

// A folder handed to a thread, already open; or, for the root of a remote file system mounted in
// a local folder, the folder that holds it and its name there, opened by the thread that takes it
// (an errand that may have to be given up).
struct FolderJob {
    int fd = -1;       // owned
    UniqueFd parent;   // when fd is -1
    std::string name;
    dev_t parent_device = 0;
    std::string path;  // joined form: the root less one trailing "/", then "/" and each name
    std::vector<std::uint32_t> position;
    std::vector<FolderId> ancestors;  // when mounts are crossed: the folders above it, root first
    int depth = 0;
    MountIndex file_system = kNoMount;  // the folder's

    FolderJob() = default;
    FolderJob(FolderJob&& other) noexcept { *this = std::move(other); }
    FolderJob& operator=(FolderJob&& other) noexcept {
        if (this != &other) {
            if (fd >= 0) ::close(fd);
            fd = std::exchange(other.fd, -1);
            parent = std::move(other.parent);
            name = std::move(other.name);
            parent_device = other.parent_device;
            path = std::move(other.path);
            position = std::move(other.position);
            ancestors = std::move(other.ancestors);
            depth = other.depth;
            file_system = other.file_system;
        }
        return *this;
    }
    ~FolderJob() {
        if (fd >= 0) ::close(fd);
    }
};

unsigned char dtype_of_mode(mode_t mode) {
    if (S_ISREG(mode)) return DT_REG;
    if (S_ISDIR(mode)) return DT_DIR;
    if (S_ISLNK(mode)) return DT_LNK;
    return DT_UNKNOWN;  // any other kind
}

EntryKind kind_of_dtype(unsigned char type) {
    switch (type) {
        case DT_REG: return EntryKind::file;
        case DT_DIR: return EntryKind::directory;
        case DT_LNK: return EntryKind::symlink;
        default: return EntryKind::other;
    }
}

}  // namespace

// The state of one walk_folders call: the root, the queue of folders handed from busy threads
// to idle ones, and the threads' bookkeeping.
//
// Each thread walks its folders depth first on a frame stack of its own, opening every folder
// relative to its parent's descriptor. When another thread is idle, a busy thread opens folders
// it has not entered yet, from its shallowest open frame (the largest pieces of work left), and
// hands over their descriptors; the queue holds folders only while threads wait for them, so at
// most one descriptor per thread is queued. The walk is over when every thread is idle and
// nothing is queued.
class FolderWalker {
public:
    FolderWalker(const FolderWalkOptions& options, const FolderVisitor& visit)
        : m_visit(visit), m_cross_mounts(options.cross_mounts), m_mounts(options.mounts) {
        const unsigned budget = descriptor_budget();
        const unsigned per_thread_min = kMinFramesPerThread + 2;
        m_threads = std::clamp(options.threads, 1u, std::max(1u, budget / per_thread_min));
        m_frames_per_thread = std::clamp(budget / m_threads, per_thread_min, kMaxFramesPerThread + 2) - 2;
    }

    bool run(std::string_view root) {
        if (!names_a_file(root)) return false;
        std::string real;
        if (m_mounts->resolve(root, &real) != Reach::reached) return false;
        const MountIndex file_system = m_mounts->mount_of(real);
        const MountIndex way = m_mounts->remote_on_way(real);
        m_mount_points.find(*m_mounts, std::move(real), root);
        const std::string root_path(root);
        // Opened by its path: as an errand where a remote file system lies on the way.
        struct Opened {
            UniqueFd fd;
            linux_fs::MountKey mount;
        };
        auto opened = m_mounts->run(way, [root_path](Errand&) {
            Opened out;
            const int fd = ::open(root_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0) return out;
            if (linux_fs::on_pseudo_fs(fd) || !linux_fs::mount_of(fd, "", out.mount)) {
                ::close(fd);
                return out;
            }
            out.fd = UniqueFd(fd);
            return out;
        });
        if (!opened || opened->fd.get() < 0) return false;
        m_mount = opened->mount;
        FolderJob job;
        job.fd = opened->fd.release();
        job.file_system = file_system;
        job.path = root_path;
        if (!job.path.empty() && job.path.back() == '/') job.path.pop_back();
        m_queue.push_back(std::move(job));

        std::vector<std::thread> helpers;
        try {
            for (unsigned w = 1; w < m_threads; ++w) helpers.emplace_back([this, w] { work(w); });
        } catch (const std::system_error&) {
            // Fewer threads than asked: the walk goes on with those that started.
            std::lock_guard lock(m_mutex);
            m_threads = static_cast<unsigned>(helpers.size()) + 1;
        }
        work(0);
        for (auto& t : helpers) t.join();
        return m_root_listed;
    }

private:
    // One thread's walk.
    class Worker {
    public:
        Worker(FolderWalker& walk, unsigned index)
            : m_walk(walk), m_index(index), m_stack(walk.m_frames_per_thread, reopen_through(*walk.m_mounts)) {}

        void run(FolderJob&& job) {
            const int fd = std::exchange(job.fd, -1);
            m_path = std::move(job.path);
            m_pos = std::move(job.position);
            m_ancestors = std::move(job.ancestors);
            m_base_depth = job.depth;
            m_base_pos = m_pos.size();
            linux_fs::DirFrame frame;
            if (m_walk.m_mounts->is_remote(job.file_system)) {
                ListingRequest request;
                if (fd >= 0) {
                    request.fd = UniqueFd(fd);
                    request.checked = true;  // when the root was opened
                } else {
                    request.parent = std::move(job.parent);
                    request.name = std::move(job.name);
                    request.parent_device = job.parent_device;
                }
                if (!load_remote(std::move(request), job.file_system, job.file_system, frame)) return;
            } else if (!load(fd, frame, job.file_system)) {
                return;
            }
            if (m_base_pos == 0) m_walk.m_root_listed = true;  // only the root job starts empty
            frame.path_size = m_path.size();
            deliver(frame, m_base_depth);
            if (frame.subdirs.empty()) return;
            m_stack.push(std::move(frame));
            while (!m_stack.empty()) {
                linux_fs::DirFrame& top = m_stack.top();
                if (top.dir == nullptr || top.next_subdir >= top.subdirs.size()) {
                    m_stack.pop();
                    continue;
                }
                const std::uint32_t i = top.subdirs[top.next_subdir++];
                if (m_walk.m_wanted.load(std::memory_order_relaxed) > 0) hand_over();
                const std::size_t k = m_stack.size() - 1;
                m_path.resize(top.path_size);
                m_path.push_back('/');
                m_path.append(top.name_view(i));
                m_pos.resize(m_base_pos + k);
                m_pos.push_back(i);
                const MountIndex file_system = file_system_of(top, i);
                linux_fs::DirFrame child;
                if (const MountIndex remote = remote_of(*m_walk.m_mounts, top.file_system, file_system);
                    remote != kNoMount) {
                    // Opened, listed and measured as one errand; a file system given up is not entered.
                    ListingRequest request;
                    request.parent = duplicate(top.fd());
                    request.name.assign(top.name_view(i));
                    request.parent_device = top.device;
                    if (!load_remote(std::move(request), remote, file_system, child)) continue;
                } else {
                    const int child_fd = open_subdir(top, i);
                    if (child_fd < 0) continue;  // unreadable, no longer a folder, or a pseudo file system
                    if (!load(child_fd, child, file_system)) continue;
                }
                child.path_size = m_path.size();
                deliver(child, m_base_depth + static_cast<int>(k) + 1);
                if (!child.subdirs.empty()) m_stack.push(std::move(child));  // `top` may move
            }
        }

    private:
        // Lists the folder on the local file system `file_system` and reads every entry's
        // metadata; notes the subfolders to enter. The frames on the stack are the folder's
        // ancestors (below those of the job).
        bool load(int fd, linux_fs::DirFrame& frame, MountIndex file_system) {
            if (linux_fs::load_frame(fd, frame) != 0) return false;
            frame.file_system = file_system;
            return measure(frame, [&frame](std::size_t i, struct statx& stx) {
                return read_entry(frame.fd(), frame.name(i), stx);
            });
        }

        // The same for a folder on (or reached through) a remote file system, listed and measured
        // as one errand there (`remote`).
        bool load_remote(ListingRequest request, MountIndex remote, MountIndex file_system, linux_fs::DirFrame& frame) {
            auto listing = list_on(*m_walk.m_mounts, remote, std::move(request), m_walk.m_mount_points.in(m_path));
            if (!listing) return false;
            frame = std::move(listing->frame);
            frame.file_system = file_system;
            return measure(frame, [&listing](std::size_t i, struct statx& stx) {
                if (!listing->stat_ok[i]) return false;
                stx = listing->stats[i];
                return true;
            });
        }

        // Keeps the entries of a listed folder with their metadata (`stat_of(i, stx)` reads that
        // of listing entry i) and notes the subfolders to enter; false when the folder is not to
        // be walked after all.
        template <class StatOf>
        bool measure(linux_fs::DirFrame& frame, const StatOf& stat_of) {
            if (m_walk.m_cross_mounts) {
                if (is_ancestor(frame.device, frame.inode)) return false;  // a loop: bind-mounted within itself
            } else if (!(frame.mount == m_walk.m_mount)) {
                return false;  // mounted here since it was listed
            }
            const std::size_t n = frame.items.size();
            frame.stats.resize(n);
            frame.stat_ok.assign(n, false);
            // Mount points are touched only once their file systems have answered, and not at all
            // by a walk that stays on its root's mount. A folder's are asked all at once (as walk()
            // asks them).
            const MountNames* mount_points = m_walk.m_mount_points.in(m_path);
            if (mount_points != nullptr && m_walk.m_cross_mounts) {
                for (const auto& name : *mount_points) m_walk.m_mounts->ask(real_path_of(name));
            }
            std::size_t kept = 0;
            bool remote_subdirs = false;
            for (std::size_t i = 0; i < n; ++i) {
                linux_fs::DirItem item = frame.items[i];
                struct statx stx {};
                bool ok = false;
                MountIndex mounted = kNoMount;  // the file system mounted there, for a mount point
                if (holds(mount_points, frame.name_view(i))) {
                    if (!m_walk.m_cross_mounts) continue;
                    const std::string real = real_path_of(frame.name_view(i));
                    if (!m_walk.m_mounts->answers(real)) {
                        // As a folder that cannot be read: listed without metadata, never entered.
                        item.type = DT_DIR;
                        frame.items[kept] = item;
                        frame.stat_ok[kept] = false;
                        ++kept;
                        continue;
                    }
                    mounted = m_walk.m_mounts->mount_of(real);
                    const MountIndex remote = remote_of(*m_walk.m_mounts, frame.file_system, mounted);
                    if (remote == kNoMount) {
                        ok = read_entry(frame.fd(), frame.name(i), stx);
                    } else if (const auto read = read_entry_on(*m_walk.m_mounts, remote, frame.fd(), frame.name(i))) {
                        stx = *read;
                        ok = true;
                    }
                } else {
                    ok = stat_of(i, stx);
                }
                if (item.type == DT_UNKNOWN) {
                    if (!ok) continue;  // kind unknown and unreadable: passed over
                    item.type = dtype_of_mode(stx.stx_mode);
                    if (item.type == DT_UNKNOWN) item.type = DT_FIFO;  // some other kind, now known
                }
                frame.items[kept] = item;
                frame.stat_ok[kept] = ok;
                if (ok) {
                    frame.stats[kept] = to_entry_stat(stx);
                    if (item.type == DT_DIR && S_ISDIR(stx.stx_mode) &&
                        (m_walk.m_cross_mounts || linux_fs::mount_key(stx) == m_walk.m_mount)) {
                        frame.subdirs.push_back(static_cast<std::uint32_t>(kept));
                        if (mounted != kNoMount) {
                            frame.mounted.emplace_back(static_cast<std::uint32_t>(kept), mounted);
                            remote_subdirs = remote_subdirs || m_walk.m_mounts->is_remote(mounted);
                        }
                    }
                }
                ++kept;
            }
            frame.items.resize(kept);
            frame.stats.resize(kept);
            frame.stat_ok.resize(kept);
            if (remote_subdirs) {
                // Remote file systems stand first: this thread starts on them, while the folders
                // after them are handed to idle threads from the back, local ones first, then the
                // remote ones, so that the waits of several such file systems overlap.
                std::stable_partition(frame.subdirs.begin(), frame.subdirs.end(), [&](std::uint32_t s) {
                    return m_walk.m_mounts->is_remote(file_system_of(frame, s));
                });
            }
            return true;
        }

        // The file system of subfolder `i` of `frame`: the one mounted there, or the folder's own.
        static MountIndex file_system_of(const linux_fs::DirFrame& frame, std::uint32_t i) {
            for (const auto& [entry, mounted] : frame.mounted) {
                if (entry == i) return mounted;
            }
            return frame.file_system;
        }

        // Opens subfolder `i` of `frame` to walk it; -1 when it cannot be opened, is no longer a
        // folder, or is a pseudo file system mounted there. The file system's type is looked at
        // only where the listed device differs from the folder's own (a mount point), so ordinary
        // folders cost nothing more.
        static int open_subdir(const linux_fs::DirFrame& frame, std::uint32_t i) {
            const int fd = openat(frame.fd(), frame.name(i), linux_fs::kOpenDirFlags);
            if (fd >= 0 && frame.stats[i].device != frame.device && linux_fs::on_pseudo_fs(fd)) {
                ::close(fd);
                return -1;
            }
            return fd;
        }

        // The real path of the entry `name` of the folder being loaded.
        std::string real_path_of(std::string_view name) const {
            return m_walk.m_mount_points.real_path(m_path + "/" + std::string(name));
        }

        // Whether a folder above the one being loaded is (device, inode): one on the stack, or
        // one above the job's folder.
        bool is_ancestor(dev_t device, ino_t inode) const {
            for (std::size_t k = 0; k < m_stack.size(); ++k) {
                const linux_fs::DirFrame& f = m_stack.at(k);
                if (f.device == device && f.inode == inode) return true;
            }
            return std::any_of(m_ancestors.begin(), m_ancestors.end(),
                               [&](const FolderId& a) { return a.device == device && a.inode == inode; });
        }

        void deliver(const linux_fs::DirFrame& frame, int depth) {
            m_entries.clear();
            for (std::size_t i = 0; i < frame.items.size(); ++i) {
                m_entries.push_back({frame.name_view(i), kind_of_dtype(frame.items[i].type),
                                     frame.stat_ok[i] ? &frame.stats[i] : nullptr});
            }
            m_walk.m_visit(m_index, make_visit(m_path, depth, m_pos, m_entries, frame.file_system));
        }

        // Hands folders not yet entered to idle threads, from the shallowest open frames first.
        // m_path and m_pos still hold the last delivered folder, below every frame on the stack.
        void hand_over() {
            std::lock_guard lock(m_walk.m_mutex);
            for (std::size_t k = 0; k < m_stack.size() && m_walk.wanted() > 0; ++k) {
                linux_fs::DirFrame& frame = m_stack.at(k);
                if (frame.dir == nullptr) continue;  // closed for the descriptor budget
                if (m_walk.m_mounts->is_remote(frame.file_system)) continue;  // walked by this thread alone
                while (m_walk.wanted() > 0 && frame.subdirs.size() > frame.next_subdir) {
                    const std::uint32_t i = frame.subdirs.back();
                    const MountIndex file_system = file_system_of(frame, i);
                    frame.subdirs.pop_back();
                    FolderJob job;
                    job.file_system = file_system;
                    if (m_walk.m_mounts->is_remote(file_system)) {
                        // A remote file system mounted here is opened by the thread that takes it,
                        // so that the waits of several such file systems overlap.
                        job.parent = duplicate(frame.fd());
                        if (!job.parent) continue;
                        job.name.assign(frame.name_view(i));
                        job.parent_device = frame.device;
                    } else {
                        job.fd = open_subdir(frame, i);
                        if (job.fd < 0) continue;  // unreadable, no longer a folder, or a pseudo file system
                    }
                    job.path.assign(m_path, 0, frame.path_size);
                    job.path.push_back('/');
                    job.path.append(frame.name_view(i));
                    job.position.assign(m_pos.begin(), m_pos.begin() + static_cast<std::ptrdiff_t>(m_base_pos + k));
                    job.position.push_back(i);
                    job.depth = m_base_depth + static_cast<int>(k) + 1;
                    if (m_walk.m_cross_mounts) {
                        job.ancestors = m_ancestors;
                        for (std::size_t a = 0; a <= k; ++a) {
                            job.ancestors.push_back({m_stack.at(a).device, m_stack.at(a).inode});
                        }
                    }
                    m_walk.m_queue.push_back(std::move(job));
                    m_walk.update_wanted();
                }
            }
            m_walk.m_work_ready.notify_all();
        }

        FolderWalker& m_walk;
        unsigned m_index;
        linux_fs::FrameStack m_stack;
        std::string m_path;
        std::vector<std::uint32_t> m_pos;
        std::vector<FolderId> m_ancestors;  // of the job's folder
        int m_base_depth = 0;
        std::size_t m_base_pos = 0;
        std::vector<FolderEntry> m_entries;
    };

    static FolderVisit make_visit(std::string_view path, int depth, std::span<const std::uint32_t> position,
                                  std::span<const FolderEntry> entries, MountIndex file_system) {
        FolderVisit v;
        v.m_path = path;
        v.m_depth = depth;
        v.m_position = position;
        v.m_entries = entries;
        v.m_file_system = file_system;
        return v;
    }

    void work(unsigned index) {
        Worker worker(*this, index);
        FolderJob job;
        while (take(job)) worker.run(std::move(job));
    }

    // Waits for a folder to walk; false once the walk is over.
    bool take(FolderJob& job) {
        std::unique_lock lock(m_mutex);
        ++m_idle;
        update_wanted();
        for (;;) {
            if (!m_queue.empty()) {
                job = std::move(m_queue.front());
                m_queue.pop_front();
                --m_idle;
                update_wanted();
                return true;
            }
            if (m_done) return false;
            if (m_idle == m_threads) {
                m_done = true;
                m_work_ready.notify_all();
                return false;
            }
            m_work_ready.wait(lock);
        }
    }

    // Idle threads without a queued folder; called with m_mutex held.
    std::ptrdiff_t wanted() const {
        return static_cast<std::ptrdiff_t>(m_idle) - static_cast<std::ptrdiff_t>(m_queue.size());
    }
    void update_wanted() { m_wanted.store(wanted(), std::memory_order_relaxed); }

    unsigned m_threads = 1;
    unsigned m_frames_per_thread = kMinFramesPerThread;
    const FolderVisitor& m_visit;
    bool m_cross_mounts;
    WalkProbe m_mounts;
    MountPoints m_mount_points;
    linux_fs::MountKey m_mount;
    std::atomic<bool> m_root_listed{false};

    std::mutex m_mutex;
    std::condition_variable m_work_ready;
    std::deque<FolderJob> m_queue;
    unsigned m_idle = 0;
    bool m_done = false;
    std::atomic<std::ptrdiff_t> m_wanted{0};  // wanted(), readable without the lock
};

bool walk_folders(std::string_view root, const FolderWalkOptions& options, const FolderVisitor& visit) {
    return FolderWalker(options, visit).run(root);
}

// Twice the logical processors: with a cold cache the threads mostly wait for the disk, and more
// of them keep more reads in flight; with a warm one the extra threads cost little.
unsigned default_walk_threads() { return static_cast<unsigned>(std::min<std::size_t>(2 * core::core_count(), 16)); }

}  // namespace brisvane::platform
