#include "platform/remove.hpp"

#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <sys/file.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <sys/sysmacros.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

#include "platform/linux/dir_frame.hpp"
#include "platform/linux/folder_locks.hpp"
#include "platform/linux/private_name.hpp"
#include "platform/linux/proc_reader.hpp"
#include "platform/linux/unique_fd.hpp"
#include "platform/os_error.hpp"

namespace brisvane::platform {

namespace {

using linux_fs::FolderLocks;
using linux_fs::kLockGap;
using linux_fs::LockEntry;
using linux_fs::LockKey;
using linux_fs::MountKey;

constexpr const char* kLogDomain = "tavrinholm::deletion";

using linux_fs::UniqueFd;

// The relative path of `name` in the folder at relative path `folder` ("" for the top).
std::string joined(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (!out.empty()) out.push_back('/');
    out.append(name);
    return out;
}

class Remover {
public:
    // `mounts_below`: the mount points below the entry being removed, relative to it and sorted;
    // they are never opened. `errand`: stepped between calls, and the removal stops once it has
    // been given up.
    explicit Remover(std::vector<std::string> mounts_below = {}, Errand* errand = nullptr)
        : m_mounts_below(std::move(mounts_below)), m_errand(errand) {}

    // Removes `name` inside the open folder `parent_fd`; returns the first errno, or 0.
    int remove_at(int parent_fd, const std::string& name) {
        struct stat st {};
        if (fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
        if (!S_ISDIR(st.st_mode)) {
            if (unlinkat(parent_fd, name.c_str(), 0) != 0) return errno;
            return 0;
        }
        if (!linux_fs::mount_of(parent_fd, "", m_mount)) return errno;
        if (!enter(parent_fd, name, true)) return m_first_error;
        run(parent_fd);
        return m_first_error;
    }

private:
    void fail(int err) {
        // An entry that vanished meanwhile needs no removal.
        if (err != ENOENT && m_first_error == 0) m_first_error = err;
    }

    // False once the errand this runs as has been given up: nothing more is touched.
    bool going_on() {
        if (m_errand == nullptr || m_errand->step()) return true;
        fail(kNoAnswer);
        return false;
    }

    // Removes a non-folder entry, or the folder entry itself once it is empty.
    void unlink_entry(int dir_fd, const char* name, int flags) {
        if (unlinkat(dir_fd, name, flags) != 0) fail(errno);
    }

    // Opens folder `name` of `parent_fd` and pushes it. False when it was handled otherwise: no
    // longer a folder (removed as what it is now), another mount (its removal fails), or
    // unreadable (the failure is kept).
    bool enter(int parent_fd, const std::string& name, bool top = false) {
        std::string rel;
        if (!top && !m_mounts_below.empty()) {
            const linux_fs::DirFrame& parent = m_stack.top();
            rel = joined(std::string_view(m_rel).substr(0, parent.path_size), name);
            if (std::binary_search(m_mounts_below.begin(), m_mounts_below.end(), rel)) {
                // Another file system, known from the mount table: never opened, so one that does
                // not answer cannot hold the removal. Its mount point cannot go (EBUSY).
                fail(EBUSY);
                return false;
            }
        }
        const int fd = openat(parent_fd, name.c_str(), linux_fs::kOpenDirFlags);
        if (fd < 0) {
            const int err = errno;
            if (err == ELOOP || err == ENOTDIR) {
                // Swapped for a link or a file since it was listed: remove that, never follow it.
                unlink_entry(parent_fd, name.c_str(), 0);
            } else if (err != EACCES || unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) != 0) {
                // An unreadable folder that is empty can still be removed; otherwise it stays.
                fail(err);
            }
            return false;
        }
        MountKey key;
        if (!linux_fs::mount_of(fd, "", key) || !(key == m_mount)) {
            close(fd);
            unlink_entry(parent_fd, name.c_str(), AT_REMOVEDIR);  // a mount point: EBUSY
            return false;
        }
        linux_fs::DirFrame frame;
        if (const int err = linux_fs::load_frame(fd, frame); err != 0) {
            fail(err);
            return false;
        }
        frame.name_in_parent = name;
        if (!m_mounts_below.empty()) {
            m_rel = std::move(rel);
            frame.path_size = m_rel.size();
        }
        m_stack.push(std::move(frame));
        return true;
    }

    void run(int top_parent_fd) {
        while (!m_stack.empty()) {
            if (!going_on()) return;
            linux_fs::DirFrame& frame = m_stack.top();
            if (frame.dir != nullptr && frame.next < frame.items.size()) {
                const std::size_t i = frame.next++;
                const int fd = frame.fd();
                const char* name = frame.name(i);
                unsigned char type = frame.items[i].type;
                if (type == DT_UNKNOWN) {
                    struct stat st {};
                    if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                        fail(errno);
                        continue;
                    }
                    type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
                }
                if (type == DT_DIR) {
                    enter(fd, std::string(name));  // `frame` may move: not used below
                } else {
                    unlink_entry(fd, name, 0);
                }
                continue;
            }
            // Every entry has been tried: remove the folder itself from its parent.
            const bool reachable = frame.dir != nullptr;
            std::string name = std::move(frame.name_in_parent);
            m_stack.pop();
            if (!reachable) {
                // Its descriptor was closed and the folder could not be found again.
                fail(ESTALE);
                continue;
            }
            if (m_stack.empty()) {
                unlink_entry(top_parent_fd, name.c_str(), AT_REMOVEDIR);
            } else if (m_stack.top().dir != nullptr) {
                unlink_entry(m_stack.top().fd(), name.c_str(), AT_REMOVEDIR);
            } else {
                fail(ESTALE);
            }
        }
    }

    std::vector<std::string> m_mounts_below;
    Errand* m_errand;
    std::string m_rel;  // the relative path of the deepest folder entered, when mounts are known
    MountKey m_mount;
    int m_first_error = 0;
    linux_fs::FrameStack m_stack;
};

// Splits `path` into the folder that holds its last component and that component; trailing
// "/" are ignored. Returns an errno for paths that name no removable entry.
int split_last(std::string_view path, std::string& dir, std::string& name) {
    const auto end = path.find_last_not_of('/');
    if (path.empty()) return ENOENT;
    if (end == std::string_view::npos) return EBUSY;  // "/": the root of the file system
    const auto slash = path.rfind('/', end);
    name.assign(path.substr(slash == std::string_view::npos ? 0 : slash + 1,
                            slash == std::string_view::npos ? end + 1 : end - slash));
    if (name == "." || name == "..") return EINVAL;
    if (slash == std::string_view::npos) {
        dir = ".";
    } else {
        const auto dir_end = path.find_last_not_of('/', slash);
        dir = dir_end == std::string_view::npos ? "/" : std::string(path.substr(0, dir_end + 1));
    }
    return 0;
}

int remove_in(int parent_fd, const std::string& name) {
    const int err = Remover().remove_at(parent_fd, name);
    close(parent_fd);
    return err;
}

// The names of `relative` (empty ones and "." left out).
std::vector<std::string> names_of(std::string_view relative) {
    std::vector<std::string> names;
    for (std::size_t at = 0; at <= relative.size();) {
        const std::size_t end = std::min(relative.find('/', at), relative.size());
        const std::string_view name = relative.substr(at, end - at);
        if (!name.empty() && name != ".") names.emplace_back(name);
        at = end + 1;
    }
    return names;
}

}  // namespace

int remove_path(std::string_view path) {
    std::string dir, name;
    if (const int err = split_last(path, dir, name); err != 0) return err;
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    return remove_in(fd, name);
}

int remove_below(std::string_view anchor, std::string_view relative, MountProbe& mounts) {
    std::string dir_part, last;
    if (const int err = split_last(relative, dir_part, last); err != 0) return err;
    const std::vector<std::string> names = names_of(relative);
    // ".." would climb back out of the anchor.
    if (std::find(names.begin(), names.end(), "..") != names.end()) return EINVAL;
    std::string real;
    switch (mounts.resolve(anchor, &real)) {
        case Reach::reached: break;
        case Reach::missing: return ENOENT;
        case Reach::no_answer: return kNoAnswer;
    }
    // Every mount point on the way below the anchor is asked before anything reaches it.
    std::string target = real == "/" ? std::string() : real;
    for (const auto& name : names) {
        target.append("/").append(name);
        if (mounts.is_mount_point(target) && !mounts.answers(target)) return kNoAnswer;
    }
    std::vector<std::string> below = mounts.mount_points_below(target);  // in path order
    const auto work = [anchor = std::string(anchor), names, below = std::move(below)](Errand& errand) mutable {
        UniqueFd fd(::open(anchor.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd) return errno;
        for (std::size_t i = 0; i + 1 < names.size(); ++i) {
            if (!errand.step()) return kNoAnswer;
            UniqueFd next(openat(fd.get(), names[i].c_str(), linux_fs::kOpenDirFlags));
            if (!next) return errno;
            fd = std::move(next);
        }
        return Remover(std::move(below), &errand).remove_at(fd.get(), names.back());
    };
    return mounts.run(mounts.remote_on_way(target), std::move(work)).value_or(kNoAnswer);
}

bool is_removal_name(std::string_view name) {
    return linux_fs::parse_private_name(name).kind != linux_fs::PrivateNameParts::none;
}

std::optional<FolderAnchor> anchor_folder(std::string_view path, MountProbe& mounts) {
    std::string real;
    if (mounts.resolve(path, &real) != Reach::reached) return std::nullopt;
    const auto st = stat_entry(real, true, mounts);
    if (!st || st->kind != EntryKind::directory) return std::nullopt;
    return FolderAnchor{std::move(real), st->device, st->inode};
}

std::optional<FileAnchor> anchor_file(std::string_view path, MountProbe& mounts) {
    std::string real;
    if (mounts.resolve(path, &real) != Reach::reached) return std::nullopt;
    const auto slash = real.rfind('/');
    if (slash == std::string::npos || slash + 1 == real.size()) return std::nullopt;  // "/" holds no file
    auto folder = anchor_folder(slash == 0 ? std::string_view("/") : std::string_view(real).substr(0, slash), mounts);
    if (!folder) return std::nullopt;
    FileAnchor anchor;
    anchor.folder = std::move(*folder);
    anchor.name = real.substr(slash + 1);
    const auto st = stat_entry(path, false, mounts);
    anchor.via_link = st && st->kind == EntryKind::symlink;
    return anchor;
}

namespace {

// Opens the anchor folder by its path, for the folders below it; -1 with the errno in `err`
// (ESTALE when its path names another folder now).
int open_anchor(const FolderAnchor& anchor, int& err) {
    if (anchor.path.find('\0') != std::string::npos) {
        err = ENOENT;  // a text with a NUL byte names no file
        return -1;
    }
    UniqueFd fd(::open(anchor.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        err = errno;
        return -1;
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || st.st_dev != anchor.device || st.st_ino != anchor.inode) {
        err = ESTALE;
        return -1;
    }
    return fd.release();
}

// How a folder is opened for the files in it: to be read, so that it can be locked; when it may
// be searched but not read, with O_PATH (searching, reading metadata and removing need no right
// to read a folder), and then it cannot be locked.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kPathFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens the folder `dir` (names joined by "/"; empty for the anchor itself) below the anchor open
// at `anchor_fd`, one folder at a time and never through a link (see remove_file_below). Returns
// the descriptor, or -1 with the errno in `err`; `readable` tells which way the last one opened.
int open_folder_below(int anchor_fd, std::string_view dir, int& err, bool& readable) {
    if (dir.find('\0') != std::string_view::npos) {
        err = ENOENT;
        return -1;
    }
    int fd = anchor_fd;
    const auto step = [&](const char* name, bool last) {
        int child = openat(fd, name, last ? kFolderFlags : kPathFlags);
        readable = last && child >= 0;
        if (child < 0 && last && errno == EACCES) child = openat(fd, name, kPathFlags);
        if (child < 0) {
            err = errno;
            // A link where a folder was gives ENOTDIR like a file would: tell them apart.
            struct stat st {};
            if (err == ENOTDIR || err == ELOOP) {
                err = fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 ? errno : S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
            }
        }
        if (fd != anchor_fd) close(fd);
        fd = child;
        return child >= 0;
    };
    std::size_t at = 0;
    const auto next_name = [&](std::string& name) {
        while (at < dir.size() && dir[at] == '/') ++at;
        if (at >= dir.size()) return false;
        const std::size_t end = std::min(dir.find('/', at), dir.size());
        name.assign(dir.substr(at, end - at));
        at = end;
        return true;
    };
    std::string name, following;
    bool more = next_name(name);
    if (!more) {
        step(".", true);  // the anchor itself
        return fd;
    }
    while (more) {
        if (name == "." || name == "..") {
            if (fd != anchor_fd) close(fd);
            err = ENOENT;  // never names a folder below the anchor
            return -1;
        }
        more = next_name(following);
        if (!step(name.c_str(), !more)) return -1;
        name.swap(following);
    }
    return fd;
}

// Splits `relative` into the part naming its folders and its last name; false when that name
// cannot name an entry below the folder.
bool split_relative(std::string_view relative, std::string_view& dir, std::string_view& name) {
    const auto end = relative.find_last_not_of('/');
    if (end == std::string_view::npos) return false;
    const auto slash = relative.rfind('/', end);
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    name = relative.substr(start, end + 1 - start);
    dir = relative.substr(0, start);
    return !(name.empty() || name == "." || name == "..");
}

// Puts what stands at `aside` back under `name` in folder `fd`, never over a file that took the
// name meanwhile: that one keeps it, and this one stays where it is. `removal_failed`: the private
// name could not be removed, so it must not be left as a second name of the file. True when the
// private name is gone (the file is back under its name).
bool put_back(int fd, const char* aside, const char* name, bool removal_failed) {
    if (renameat2(fd, aside, fd, name, RENAME_NOREPLACE) == 0) return true;
    if (!linux_fs::no_replace_unsupported(errno)) return false;
    // This file system cannot refuse to replace. A link never replaces a name: made under the
    // name, it puts the file back at once, and then the private name goes.
    if (!removal_failed) {
        if (linkat(fd, aside, fd, name, 0) == 0) return unlinkat(fd, aside, 0) == 0;
        if (errno == EEXIST) return false;
    }
    // No links here (or no removals, which would leave the private name beside the link): a move,
    // when nothing stands under the name.
    struct stat st {};
    if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return false;
    return renameat(fd, aside, fd, name) == 0;
}

bool same_state(const EntryStat& a, const struct stat& b) {
    return a.device == b.st_dev && a.inode == b.st_ino && a.size == static_cast<std::uint64_t>(b.st_size) &&
           a.modified_sec == b.st_mtim.tv_sec && a.modified_nsec == static_cast<std::uint32_t>(b.st_mtim.tv_nsec) &&
           a.kind == linux_fs::kind_of_mode(b.st_mode);
}

// A file's birth time, where its file system keeps one.
using Birth = std::pair<std::int64_t, std::uint32_t>;

// The metadata of `name` in folder `fd` (not following it) with its birth time; false with errno.
bool stat_with_birth(int fd, const char* name, struct stat& st, std::optional<Birth>& birth) {
    struct statx stx {};
    if (statx(fd, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) return false;
    st = {};
    st.st_dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    st.st_ino = stx.stx_ino;
    st.st_mode = stx.stx_mode;
    st.st_uid = stx.stx_uid;
    st.st_size = static_cast<off_t>(stx.stx_size);
    st.st_nlink = stx.stx_nlink;
    st.st_mtim = {stx.stx_mtime.tv_sec, static_cast<long>(stx.stx_mtime.tv_nsec)};
    st.st_ctim = {stx.stx_ctime.tv_sec, static_cast<long>(stx.stx_ctime.tv_nsec)};
    birth.reset();
    if ((stx.stx_mask & STATX_BTIME) != 0) birth.emplace(stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec);
    return true;
}

// Opens `name` in folder `fd` without following it: the descriptor, or -1 with the errno in `err`.
int hold_at(int fd, const char* name, EntryStat& stat, int& err) {
    const int held = openat(fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (held < 0) {
        err = errno;
        return -1;
    }
    struct stat st {};
    if (fstat(held, &st) != 0) {
        err = errno;
        close(held);
        return -1;
    }
    stat = linux_fs::to_entry_stat(st);
    return held;
}

// A name as the system takes it: NUL-terminated, in a buffer of the caller's. Longer names than
// any file system allows fail as the system would fail them.
class NameText {
public:
    explicit NameText(std::string_view name) : m_size(name.size()) {
        if (m_size < sizeof m_text && name.find('\0') == std::string_view::npos) {
            name.copy(m_text, m_size);
            m_text[m_size] = '\0';
        } else {
            m_size = sizeof m_text;
        }
    }
    // The name, or null when no file can bear it.
    const char* c_str() const { return m_size < sizeof m_text ? m_text : nullptr; }
    int error() const { return ENAMETOOLONG; }

private:
    char m_text[NAME_MAX + 1];
    std::size_t m_size;
};

// --- removals under way ---

// The removals of the process that may have moved a file aside, and whether the process is
// ending (finish_removals): then none begins, and one under way puts its file back.
std::atomic<int> g_in_flight{0};
std::atomic<bool> g_closing{false};

class InFlight {
public:
    InFlight() {
        g_in_flight.fetch_add(1);
        m_admitted = !g_closing.load();
    }
    ~InFlight() {
        if (g_in_flight.fetch_sub(1) == 1 && g_closing.load()) g_in_flight.notify_all();
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    bool admitted() const { return m_admitted; }

private:
    bool m_admitted = false;
};

// The steps of a removal, as the waiter of an errand reads them when it gives up (Errand::enter).
enum RemovalPhase : std::uint32_t {
    kMoving = 1,    // the file is being moved to its private name
    kAside = 2,     // it stands under its private name, being checked
    kRemoving = 3,  // its private name is being removed
};

// What a file kept in the stead of one being removed must still be.
struct KeptState {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::uint64_t modified_ns = 0;
    std::uint64_t changed_ns = 0;
    std::optional<Sha256> content;  // what it must hold, where its metadata cannot tell (Deleter::Kept)
};

std::uint64_t ns_of(const struct statx_timestamp& t) {
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + t.tv_nsec;
}

// This thread's reader of contents, for the files whose metadata cannot tell them from another.
FileDigester& content_reader() {
    thread_local FileDigester reader;
    return reader;
}

// Whether `name` in folder `fd`, the file (device, inode), holds `content`.
bool holds(int fd, const char* name, std::uint64_t device, std::uint64_t inode, const Sha256& content,
           Errand* errand) {
    const auto digest = content_reader().whole_at(fd, name, device, inode, errand);
    return digest && *digest == content;
}

// Whether `name` in folder `fd` is still the kept file `kept`: read afresh from its file system,
// past the kernel's caches (a FUSE or network file system asks its server), without following a
// link, and read whole where it must hold a content. 0, or kKeptChanged when it is gone, changed,
// or cannot be read.
int check_kept_at(int fd, const char* name, const KeptState& kept, Errand* errand = nullptr) {
    struct statx stx {};
    if (statx(fd, name, AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &stx) != 0) return kKeptChanged;
    const bool same = S_ISREG(stx.stx_mode) && makedev(stx.stx_dev_major, stx.stx_dev_minor) == kept.device &&
                      stx.stx_ino == kept.inode && stx.stx_size == kept.size &&
                      ns_of(stx.stx_mtime) == kept.modified_ns && ns_of(stx.stx_ctime) == kept.changed_ns;
    if (!same) return kKeptChanged;
    if (kept.content && !holds(fd, name, kept.device, kept.inode, *kept.content, errand)) return kKeptChanged;
    return 0;
}

// Logs that the file `name` of folder `fd` stays under its private name `aside`: its own name was
// taken meanwhile. A later scan of the folder puts it back once the name is free.
void warn_left_aside(int fd, const char* aside, const char* name) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char folder[PATH_MAX];
    const ssize_t n = ::readlink(link, folder, sizeof folder - 1);
    folder[n > 0 ? n : 0] = '\0';
    g_log(kLogDomain, G_LOG_LEVEL_WARNING, "%s/%s stays under the name %s: another file took its name", folder, name,
          aside);
}

// One removal of the file `name` in folder `fd`, checked as `checked` (and held by the caller
// where its number could become another file's): moved to a private name, checked there to be the
// file that was checked (and to hold `content`, where given), the files kept in its stead checked
// again (check_kept()), then removed; put back under its name on any failure, when the errand it
// runs as (if any) was given up, and when the process is ending. The same steps whether it runs
// here or as an errand.
class Removal {
public:
    // `birth`: the checked file's birth time, which the moved one must bear too; null when it is
    // held open instead, or its number cannot be another file's (see Deleter::Held).
    Removal(int fd, const char* name, const EntryStat& checked, Errand* errand, const Birth* birth = nullptr,
            const Sha256* content = nullptr)
        : m_fd(fd), m_name(name), m_checked(checked), m_errand(errand), m_birth(birth), m_content(content) {}
    Removal(const Removal&) = delete;
    Removal& operator=(const Removal&) = delete;

    // 0 when removed; otherwise the failure, with nothing removed (see Deleter::remove).
    // `check_kept()` gives 0 when every kept file is still as it must be, else the failure.
    template <class CheckKept>
    int run(const CheckKept& check_kept) {
        if (const int err = move_aside(); err != 0) return err;
        return finish(check_kept());
    }

    // The first step: moves the file to its private name, where it must be the file that was
    // checked. 0 when it stands there; otherwise the failure, with the file under its name (or
    // gone by another's hand).
    int move_aside() {
        if (m_checked.kind == EntryKind::directory) return EISDIR;
        if (!m_flight.admitted() || !going_on(kMoving)) return kNoAnswer;  // nothing moved
        if (const int err = linux_fs::move_to_private(m_fd, m_name, m_aside); err != 0) return err;
        // From here the file stands under its private name: it goes back unless it is removed.
        m_aside_now = true;
        struct stat moved {};
        std::optional<Birth> born;
        if (!going_on(kAside)) return finish(kNoAnswer);
        if (m_birth != nullptr ? !stat_with_birth(m_fd, m_aside.c_str(), moved, born)
                               : fstatat(m_fd, m_aside.c_str(), &moved, AT_SYMLINK_NOFOLLOW) != 0) {
            m_aside_now = false;
            return errno;  // moved on by someone else
        }
        if (!same_state(m_checked, moved) || (m_birth != nullptr && born != *m_birth)) {
            // The move changes the change time, so the state compared here leaves it out; it was
            // part of what was checked an instant before. Another file took the name between the
            // check and the move: it goes back.
            return finish(EAGAIN);
        }
        if (m_content != nullptr && !holds(m_fd, m_aside.c_str(), moved.st_dev, moved.st_ino, *m_content, m_errand)) {
            return finish(EAGAIN);  // replaced by another file that its metadata could not tell
        }
        m_links = moved.st_nlink;
        return 0;
    }

    // The last step, for a file that stands under its private name: removed when `verdict` (of
    // the kept files' check) is 0 and the work goes on, else put back under its name. 0 when
    // removed, else the failure.
    int finish(int verdict) {
        m_aside_now = false;
        if (verdict == 0 && !going_on(kRemoving)) verdict = kNoAnswer;
        if (verdict != 0) {
            back();
            return verdict;
        }
        if (unlinkat(m_fd, m_aside.c_str(), 0) != 0) {
            const int err = errno;
            back(true);
            return err;
        }
        linux_fs::drop_record(m_fd, m_aside);
        return 0;
    }

    // The links the file had when it left its name, its private one among them.
    std::uint64_t links() const { return m_links; }

    ~Removal() {
        if (m_aside_now) back();  // never left aside
    }

private:
    // Whether the removal may go on into `phase`.
    bool going_on(std::uint32_t phase) {
        if (g_closing.load(std::memory_order_relaxed)) return false;
        return m_errand == nullptr || m_errand->enter(phase);
    }

    // Puts the file back under its name (see put_back), or warns that it stays aside.
    void back(bool removal_failed = false) {
        if (put_back(m_fd, m_aside.c_str(), m_name, removal_failed)) {
            linux_fs::drop_record(m_fd, m_aside);
        } else {
            warn_left_aside(m_fd, m_aside.c_str(), m_name);
        }
    }

    int m_fd;
    const char* m_name;
    const EntryStat& m_checked;
    Errand* m_errand;
    const Birth* m_birth;
    const Sha256* m_content;
    const InFlight m_flight;  // from before the move to after the last step
    linux_fs::PrivateName m_aside;
    bool m_aside_now = false;  // the file stands under m_aside, waiting for finish()
    std::uint64_t m_links = 1;
};

}  // namespace

void finish_removals() {
    g_closing.store(true);
    for (int n = g_in_flight.load(); n != 0; n = g_in_flight.load()) g_in_flight.wait(n);
}

int remove_file_below(const FolderAnchor& anchor, std::string_view relative,
                      const std::function<bool(const EntryStat&)>& accept) {
    std::string_view dir, last;
    if (relative.find('\0') != std::string_view::npos || !split_relative(relative, dir, last)) return ENOENT;
    int err = 0;
    const UniqueFd top(open_anchor(anchor, err));
    if (!top) return err;
    bool readable = false;
    const UniqueFd folder(open_folder_below(top.get(), dir, err, readable));
    if (!folder) return err;
    const std::string name(last);
    EntryStat checked;
    const UniqueFd held(hold_at(folder.get(), name.c_str(), checked, err));
    if (!held) return err;
    if (!accept(checked)) return ECANCELED;
    return Removal(folder.get(), name.c_str(), checked, nullptr).run([] { return 0; });
}

namespace {

// What take() gives when the lock is not to be had without a wait, and waiting is not allowed.
constexpr int kOutOfOrder = -1;

}  // namespace

// --- Deleter ---

class Deleter::Folder {
public:
    const FolderAnchor* anchor = nullptr;
    std::string dir;
    // Every call in the folder; read-only, or O_PATH when it may not be read. Shared with its
    // lock, which belongs to this open folder.
    std::shared_ptr<UniqueFd> fd;
    int lock_error = 0;  // why it cannot be locked
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    mode_t mode = 0;
    MountIndex remote = kNoMount;  // the remote file system on its way, if any
    // Its file system may give a freed inode number to a new file: a file checked here is known
    // by its birth time too (while the file system keeps birth times: `born`), or held open until
    // it is removed, so that its number stays its own (see counts_up_inodes, Held).
    bool pin = true;
    bool born = true;
    std::shared_ptr<LockEntry> lock;  // the deleter's reference to its lock, while locked
    std::uint64_t used = 0;  // the run of files it was last asked for in
};

// References to the locks a deleter holds, for an errand that must keep them until it ends.
class Deleter::Lock {
public:
    Lock() = default;
    Lock(Lock&&) noexcept = default;
    Lock& operator=(Lock&&) = delete;
    Lock(const Lock&) = delete;
    ~Lock() {
        for (auto& [key, entry] : m_shared) FolderLocks::get().release(key, entry);
    }
    void share(const Folder& folder) {
        const LockKey key{folder.device, folder.inode};
        const std::lock_guard lock(FolderLocks::get().shard(key).mutex);
        ++folder.lock->users;
        m_shared.emplace_back(key, folder.lock);
    }

private:
    std::vector<std::pair<LockKey, std::shared_ptr<LockEntry>>> m_shared;
};

Deleter::Held::Held(Held&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_stat(other.m_stat),
      m_birth(other.m_birth),
      m_content(other.m_content),
      m_links(other.m_links) {}

Deleter::Held& Deleter::Held::operator=(Held&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_stat = other.m_stat;
        m_birth = other.m_birth;
        m_content = other.m_content;
        m_links = other.m_links;
    }
    return *this;
}

Deleter::Held::~Held() {
    if (m_fd >= 0) ::close(m_fd);
}

namespace {

// Folders a deletion keeps open: the folders of a run of files, with room to spare.
constexpr std::size_t kOpenFolders = 16;

// What reaching a folder gives.
struct Reached {
    UniqueFd fd;
    int error = 0;
    bool readable = false;
    struct stat st {};
    bool counts_up = false;
};

// Whether the file system of the folder open at `fd` numbers its inodes by a counter that only
// counts up, so that a number, once freed, is never another file's while this runs: tmpfs (a
// counter of each mount) and btrfs (one of each subvolume). Elsewhere (ext4, xfs, network file
// systems) a freed number may go to the next file made.
bool counts_up_inodes(int fd) {
    struct statfs sfs {};
    if (fstatfs(fd, &sfs) != 0) return false;
    return sfs.f_type == TMPFS_MAGIC || sfs.f_type == BTRFS_SUPER_MAGIC;
}

// Reaches the folder `dir` below the anchor open at `anchor_fd`; `counts_up`, when known for its
// device, spares asking its file system again.
Reached reach_folder(int anchor_fd, std::string_view dir, std::optional<bool> counts_up) {
    Reached out;
    out.fd.reset(open_folder_below(anchor_fd, dir, out.error, out.readable));
    if (!out.fd) return out;
    if (fstat(out.fd.get(), &out.st) != 0) {
        out.error = errno;
        out.fd.reset();
        return out;
    }
    out.counts_up = counts_up ? *counts_up : counts_up_inodes(out.fd.get());
    return out;
}

// The kept file as a removal checks it.
KeptState state_of(const Deleter::Kept& kept) {
    return {kept.device, kept.inode, kept.size, kept.modified_ns, kept.changed_ns, kept.content};
}

}  // namespace

DeletionCall::DeletionCall() { m_mounts.set_work_name("deletion"); }

template <class Work>
auto Deleter::errand(MountIndex remote, Work work) {
    GivenUp lost;
    auto got = m_mounts.run(remote, std::move(work), &lost);
    if (!got) m_silent = m_mounts.mount_point(lost.mount);
    return got;
}

Deleter::Deleter(DeletionCall& call) : m_call(call), m_mounts(call.mounts()) {}

Deleter::~Deleter() {
    unlock();
    for (const auto& [anchor, fd] : m_anchors) ::close(fd);
}

Deleter::Folder* Deleter::cached(const FolderAnchor& anchor, std::string_view dir) {
    for (auto it = m_folders.rbegin(); it != m_folders.rend(); ++it) {
        Folder& f = **it;
        if (f.anchor == &anchor && f.dir == dir) {
            if (it != m_folders.rbegin()) {
                // The most recently used goes last.
                auto moved = std::move(*it);
                m_folders.erase(std::next(it).base());
                m_folders.push_back(std::move(moved));
            }
            m_folders.back()->used = m_run;
            return m_folders.back().get();
        }
    }
    return nullptr;
}

Deleter::Folder* Deleter::folder(const FolderAnchor& anchor, std::string_view dir, int& err) {
    while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
    if (Folder* f = cached(anchor, dir)) return f;
    std::string real = anchor.path;
    if (!dir.empty()) real.append(real == "/" ? "" : "/").append(dir);
    const MountIndex remote = m_mounts.remote_on_way(real);
    const MountIndex anchor_remote = m_mounts.remote_on_way(anchor.path);
    // The anchor is opened once, and checked to be the folder that was scanned.
    int anchor_fd = -1;
    for (const auto& [a, fd] : m_anchors) {
        if (a == &anchor) anchor_fd = fd;
    }
    if (anchor_fd < 0) {
        auto opened = errand(anchor_remote, [anchor](Errand&) {
            std::pair<UniqueFd, int> out;
            out.first.reset(open_anchor(anchor, out.second));
            return out;
        });
        if (!opened) {
            err = kNoAnswer;
            return nullptr;
        }
        if (!opened->first) {
            err = opened->second;
            return nullptr;
        }
        anchor_fd = opened->first.release();
        m_anchors.emplace_back(&anchor, anchor_fd);
    }
    // Whether its file system counts its inode numbers up is asked once per mount.
    const MountIndex mount = m_mounts.mount_of(real);
    std::optional<bool> counts_up;
    for (const auto& [known, up] : m_counts_up) {
        if (mount != kNoMount && known == mount) counts_up = up;
    }
    // A folder is reached with no lock held: on a file system that does not answer, that wait
    // holds up no other window.
    std::optional<Reached> reached;
    if (remote == kNoMount) {
        reached.emplace(reach_folder(anchor_fd, dir, counts_up));
    } else {
        reached = errand(remote, [fd = UniqueFd::duplicate(anchor_fd), dir = std::string(dir)](Errand&) {
            return reach_folder(fd.get(), dir, std::nullopt);
        });
        if (!reached) {
            err = kNoAnswer;
            return nullptr;
        }
    }
    if (!reached->fd) {
        err = reached->error;
        return nullptr;
    }
    if (!counts_up && mount != kNoMount) m_counts_up.emplace_back(mount, reached->counts_up);
    if (m_folders.size() >= kOpenFolders) {
        // The least recently used one that is neither locked nor asked for by the file at hand is
        // closed.
        const auto it = std::find_if(m_folders.begin(), m_folders.end(),
                                     [&](const auto& f) { return !f->lock && f->used != m_run; });
        if (it != m_folders.end()) m_folders.erase(it);
    }
    auto f = std::make_unique<Folder>();
    f->anchor = &anchor;
    f->dir.assign(dir);
    f->fd = std::make_shared<UniqueFd>(std::move(reached->fd));
    f->lock_error = reached->readable ? 0 : EACCES;
    f->device = reached->st.st_dev;
    f->inode = reached->st.st_ino;
    f->mode = reached->st.st_mode;
    f->remote = remote;
    f->pin = !reached->counts_up;
    f->used = m_run;
    m_folders.push_back(std::move(f));
    return m_folders.back().get();
}

namespace {

bool lock_order(const Deleter::Folder* a, const Deleter::Folder* b) {
    return std::tie(a->device, a->inode) < std::tie(b->device, b->inode);
}

bool same_folder(const Deleter::Folder* a, const Deleter::Folder* b) {
    return a->device == b->device && a->inode == b->inode;
}

}  // namespace

int Deleter::take(Folder& folder, bool may_wait) {
    if (folder.lock_error != 0) return folder.lock_error;
    FolderLocks& locks = FolderLocks::get();
    const LockKey key{folder.device, folder.inode};
    FolderLocks::Shard& shard = locks.shard(key);
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock lock(shard.mutex);
    bool let_go = false;  // the lock waited for was let go: others get a moment to take it first
    for (;;) {
        const auto it = shard.entries.find(key);
        if (it == shard.entries.end()) {
            if (let_go) {
                lock.unlock();
                std::this_thread::sleep_for(kLockGap);
                lock.lock();
                let_go = false;
                continue;
            }
            auto entry = std::make_shared<LockEntry>();
            entry->fd = folder.fd;
            entry->closes_alone = !m_mounts.is_remote(folder.remote);
            if (::flock(entry->fd->get(), LOCK_EX | LOCK_NB) == 0) {
                entry->state = LockEntry::State::held;
            } else if (errno != EWOULDBLOCK) {
                return errno;
            } else if (linux_fs::guards_nothing(folder.device, folder.inode, folder.mode)) {
                entry->state = LockEntry::State::unguarded;
                entry->fd.reset();
            } else if (!may_wait) {
                return kOutOfOrder;
            } else {
                entry->state = LockEntry::State::waiting;
                if (!locks.wait_in_queue(key, entry)) return EAGAIN;
                shard.entries.emplace(key, std::move(entry));
                continue;  // waited for below, as a lock taken by another
            }
            entry->users = 1;
            entry->since.store(std::chrono::steady_clock::now(), std::memory_order_relaxed);
            folder.lock = entry;
            shard.entries.emplace(key, std::move(entry));
            return 0;
        }
        const std::shared_ptr<LockEntry> entry = it->second;
        // Held by this process for work going on (not for work given up), and not yet long enough:
        // shared.
        const bool ours = entry->state != LockEntry::State::waiting && entry->silent.empty();
        if (ours && entry->users == 0) {
            // Just had from the kernel's queue, for the threads that waited for it: nobody else
            // holds it, so nobody would let it go. Its time counts from now, however late this
            // thread woke.
            entry->since.store(std::chrono::steady_clock::now(), std::memory_order_relaxed);
            entry->draining.store(false, std::memory_order_relaxed);
            ++entry->users;
            folder.lock = entry;
            return 0;
        }
        if (ours && !entry->draining.load(std::memory_order_relaxed)) {
            if (std::chrono::steady_clock::now() - entry->since.load(std::memory_order_relaxed) < kBatchTime) {
                ++entry->users;
                folder.lock = entry;
                return 0;
            }
            // Held long enough: its users let go at their next file, and then it is let go.
            entry->draining.store(true, std::memory_order_relaxed);
        }
        if (!may_wait) return kOutOfOrder;
        // The wait for another's hold (another program's, or work given up) counts against the
        // call's time once it outlasts kLockGrace; letting go of this process's own is over
        // within a file.
        auto until = std::chrono::steady_clock::time_point::max();
        if (!ours) {
            const auto now = std::chrono::steady_clock::now();
            auto limit = start + kLockWait;
            auto call = m_call.m_lock_deadline.load();
            if (now - start >= kLockGrace && call == DeletionCall::kNoDeadline) {
                if (m_call.m_lock_deadline.compare_exchange_strong(call, limit)) call = limit;
            }
            if (call != DeletionCall::kNoDeadline) limit = std::min(limit, call);
            if (now >= limit) {
                if (entry->silent.empty()) return EBUSY;
                m_silent = entry->silent;
                return kNoAnswer;
            }
            until = now - start < kLockGrace ? std::min(limit, start + kLockGrace) : limit;
        }
        ++entry->waiters;
        if (until == std::chrono::steady_clock::time_point::max()) {
            entry->changed.wait(lock);
        } else {
            entry->changed.wait_until(lock, until);
        }
        --entry->waiters;
        if (entry->error != 0) return entry->error;
        const auto now_at = shard.entries.find(key);
        if (now_at == shard.entries.end() || now_at->second != entry) let_go = ours;
    }
}

int Deleter::lock(std::span<Folder* const> folders) {
    ++m_run;  // the folders asked for from here on are the next file's
    std::vector<Folder*>& wanted = m_wanted;
    wanted.assign(folders.begin(), folders.end());
    std::sort(wanted.begin(), wanted.end(), lock_order);
    wanted.erase(std::unique(wanted.begin(), wanted.end(), same_folder), wanted.end());
    // The locks still wanted are kept, unless they have been held long enough.
    const auto now = std::chrono::steady_clock::now();
    const auto expired = [&](const Folder* f) {
        return f->lock->draining.load(std::memory_order_relaxed) ||
               now - f->lock->since.load(std::memory_order_relaxed) >= kBatchTime;
    };
    bool gap = false;
    std::size_t kept = 0;
    for (Folder* f : m_locked) {
        const bool still = std::binary_search(wanted.begin(), wanted.end(), f, lock_order);
        if (still && !expired(f)) {
            m_locked[kept++] = f;
        } else if (still) {
            // Held long enough and let go: a window waiting for it gets its turn.
            if (FolderLocks::get().release({f->device, f->inode}, f->lock)) gap = true;
        } else {
            // Done with: closed before its lock is let go, which the closing may do by itself.
            const LockKey key{f->device, f->inode};
            std::shared_ptr<LockEntry> lock = std::move(f->lock);
            std::erase_if(m_folders, [f](const std::unique_ptr<Folder>& open) { return open.get() == f; });
            FolderLocks::get().release(key, lock);
        }
    }
    m_locked.resize(kept);
    if (gap) std::this_thread::sleep_for(kLockGap);
    if (m_locked.size() == wanted.size()) return 0;
    // The others are taken in order. One that sorts before a lock held is taken only when that
    // costs no wait; otherwise everything is let go and taken again in order, so that no two
    // processes ever wait for each other.
    for (int pass = 0; pass < 2; ++pass) {
        int err = 0;
        for (Folder* f : wanted) {
            // Held already, maybe through another path to the same folder.
            if (f->lock || std::binary_search(m_locked.begin(), m_locked.end(), f, lock_order)) continue;
            const bool may_wait =
                pass == 1 || std::none_of(m_locked.begin(), m_locked.end(), [&](Folder* held) { return lock_order(f, held); });
            err = take(*f, may_wait);
            if (err != 0) break;
            m_locked.insert(std::upper_bound(m_locked.begin(), m_locked.end(), f, lock_order), f);
        }
        if (err == 0) return 0;
        unlock();
        if (err != kOutOfOrder) return err;
    }
    return EAGAIN;  // not reached: the second pass may always wait
}

void Deleter::unlock() {
    for (Folder* f : m_locked) FolderLocks::get().release({f->device, f->inode}, f->lock);
    m_locked.clear();
}

void Deleter::hand_over_locks(const std::string& mount_point) {
    for (Folder* f : m_locked) {
        const std::lock_guard lock(FolderLocks::get().shard({f->device, f->inode}).mutex);
        f->lock->silent = mount_point;
        f->lock->changed.notify_all();
    }
    unlock();
}

int Deleter::hold(Folder& folder, std::string_view name, Held& out) {
    int err = 0;
    if (!m_mounts.is_remote(folder.remote)) {
        const NameText text(name);
        if (text.c_str() == nullptr) return text.error();
        Held held;
        struct stat st {};
        if (!folder.pin) {
            // Its number cannot become another file's: what was checked is known by it.
            if (fstatat(folder.fd->get(), text.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
            held.m_stat = linux_fs::to_entry_stat(st);
        } else if (folder.born) {
            // Known by its number and birth time together.
            if (!stat_with_birth(folder.fd->get(), text.c_str(), st, held.m_birth)) return errno;
            held.m_stat = linux_fs::to_entry_stat(st);
            if (!held.m_birth) folder.born = false;  // no birth times here after all: held open
        }
        if (folder.pin && !held.m_birth) {
            held.m_fd = hold_at(folder.fd->get(), text.c_str(), held.m_stat, err);
            if (held.m_fd < 0) return err;
        }
        out = std::move(held);
        return 0;
    }
    const std::string n(name);
    auto got = errand(folder.remote, [fd = folder.fd->dup(), n](Errand&) {
        Held held;
        int error = 0;
        if (!fd) return std::pair(errno, std::move(held));
        held.m_fd = hold_at(fd.get(), n.c_str(), held.m_stat, error);
        return std::pair(error, std::move(held));
    });
    if (!got) return kNoAnswer;
    if (got->first == 0) out = std::move(got->second);
    return got->first;
}

int Deleter::check_kept(std::span<const Kept> kept) {
    for (const Kept& k : kept) {
        const NameText text(k.name);
        if (text.c_str() == nullptr) return kKeptChanged;
        int err = 0;
        if (!m_mounts.is_remote(k.folder->remote)) {
            err = check_kept_at(k.folder->fd->get(), text.c_str(), state_of(k));
        } else {
            err = errand(k.folder->remote,
                         [fd = k.folder->fd->dup(), n = std::string(k.name), state = state_of(k)](Errand& errand) {
                             return fd ? check_kept_at(fd.get(), n.c_str(), state, &errand) : kKeptChanged;
                         })
                      .value_or(kNoAnswer);
        }
        if (err != 0) return err;
    }
    return 0;
}

int Deleter::remove(Folder& folder, std::string_view name, Held& held, std::span<const Kept> kept) {
    const NameText text(name);
    if (text.c_str() == nullptr) return text.error();
    if (!m_mounts.is_remote(folder.remote)) {
        // Here, a kept file on a remote file system is checked as an errand of its own: given up,
        // the file goes back under its name at once.
        Removal removal(folder.fd->get(), text.c_str(), held.m_stat, nullptr, held.m_birth ? &*held.m_birth : nullptr,
                        held.m_content ? &*held.m_content : nullptr);
        const int err = removal.run([&] { return check_kept(kept); });
        held.m_links = removal.links();
        return err;
    }
    // On a remote file system the removal is one errand, with descriptors of its own and a share of
    // the folders' locks: given up, it still puts its file back when its file system answers, and
    // until it ends the folders stay locked.
    struct KeptAt {
        UniqueFd fd;
        std::string name;
        KeptState state;
        MountIndex remote = kNoMount;
    };
    std::vector<KeptAt> kept_at;
    kept_at.reserve(kept.size());
    for (const Kept& k : kept) kept_at.push_back({k.folder->fd->dup(), std::string(k.name), state_of(k), k.folder->remote});
    Lock shares;
    for (Folder* f : m_locked) shares.share(*f);
    GivenUp lost;
    const MountIndex own = folder.remote;
    // The errand holds the checked file open itself (`pin`), whatever becomes of this call's
    // descriptor.
    auto got = m_mounts.run(
        own,
        [fd = folder.fd->dup(), pin = UniqueFd::duplicate(held.m_fd), n = std::string(name), checked = held.m_stat,
         content = held.m_content, kept_at = std::move(kept_at), shares = std::move(shares), own](Errand& errand) {
            if (!fd) return std::pair<int, std::uint64_t>(EBADF, 1);
            Removal removal(fd.get(), n.c_str(), checked, &errand, nullptr, content ? &*content : nullptr);
            const int err = removal.run([&] {
                for (const KeptAt& k : kept_at) {
                    if (k.remote != own && k.remote != kNoMount) errand.waiting_on(k.remote);
                    const int kept_err = k.fd ? check_kept_at(k.fd.get(), k.name.c_str(), k.state, &errand) : kKeptChanged;
                    errand.waiting_on(kNoMount);
                    if (kept_err != 0) return kept_err;
                }
                return 0;
            });
            return std::pair(err, removal.links());
        },
        &lost);
    if (got) {
        held.m_links = got->second;
        return got->first;
    }
    m_silent = m_mounts.mount_point(lost.mount);
    if (lost.ran) hand_over_locks(m_silent);
    return lost.ran && lost.phase == kRemoving ? kUnderWay : kNoAnswer;
}

void Deleter::remove_together(Folder& folder, std::span<const std::string_view> names, std::span<Held> held,
                              std::span<const Kept> kept, std::span<int> results) {
    if (m_mounts.is_remote(folder.remote)) {
        for (std::size_t i = 0; i < names.size(); ++i) results[i] = remove(folder, names[i], held[i], kept);
        return;
    }
    std::vector<NameText> texts;
    texts.reserve(names.size());
    std::vector<std::optional<Removal>> removals(names.size());
    bool aside = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const NameText& text = texts.emplace_back(names[i]);
        if (text.c_str() == nullptr) {
            results[i] = text.error();
            continue;
        }
        removals[i].emplace(folder.fd->get(), text.c_str(), held[i].m_stat, nullptr,
                            held[i].m_birth ? &*held[i].m_birth : nullptr,
                            held[i].m_content ? &*held[i].m_content : nullptr);
        results[i] = removals[i]->move_aside();
        aside = aside || results[i] == 0;
    }
    if (!aside) return;
    // Every one of them has left its name: the kept files are checked once for all.
    const int verdict = check_kept(kept);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (removals[i] && results[i] == 0) {
            results[i] = removals[i]->finish(verdict);
            held[i].m_links = removals[i]->links();
        }
    }
}

bool Deleter::is_remote(const Folder& folder) const { return m_mounts.is_remote(folder.remote); }

std::string Deleter::failure_text(int err) const {
    switch (err) {
        case kNoAnswer: return "The file system mounted at " + m_silent + " does not answer";
        case kUnderWay:
            return "The file system mounted at " + m_silent + " stopped answering while the file was being removed";
        case EBUSY:
            return "The folder that holds the file is in use by another program (os error " + std::to_string(EBUSY) +
                   ")";
        default: return os_error_text(err);
    }
}

}  // namespace brisvane::platform
