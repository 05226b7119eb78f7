#include "platform/remove.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "platform/linux/dir_frame.hpp"
#include "platform/linux/unique_fd.hpp"
#include "platform/random.hpp"

namespace brisvane::platform {

namespace {

using linux_fs::MountKey;

// How the private names of files being removed begin (see PrivateName).
constexpr std::string_view kPrivatePrefix = ".tavrinholm-removing-";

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
    if (name.size() != kPrivatePrefix.size() + 16 || !name.starts_with(kPrivatePrefix)) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(kPrivatePrefix.size()), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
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

// Opens the folder `dir` (names joined by "/"; empty for the anchor itself) below `anchor`, one
// folder at a time from the anchor's descriptor and never through a link (see remove_file_below).
// O_PATH: searching, reading metadata and removing need no right to read a folder. Returns the
// descriptor, or -1 with the errno in `err`.
int open_folder_below(const FolderAnchor& anchor, std::string_view dir, int& err) {
    if (dir.find('\0') != std::string_view::npos || anchor.path.find('\0') != std::string::npos) {
        err = ENOENT;  // a text with a NUL byte names no file
        return -1;
    }
    int fd = ::open(anchor.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_dev != anchor.device || st.st_ino != anchor.inode) {
        close(fd);
        err = ESTALE;
        return -1;
    }
    for (std::size_t at = 0; at < dir.size();) {
        while (at < dir.size() && dir[at] == '/') ++at;
        if (at >= dir.size()) break;
        const std::size_t end = std::min(dir.find('/', at), dir.size());
        const std::string name(dir.substr(at, end - at));
        at = end;
        if (name == "." || name == "..") {
            close(fd);
            err = ENOENT;  // never names a folder below the anchor
            return -1;
        }
        const int child = openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
            err = errno;
            // A link where a folder was gives ENOTDIR like a file would: tell them apart.
            if (err == ENOTDIR || err == ELOOP) {
                err = fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ? errno
                      : S_ISLNK(st.st_mode)                               ? ELOOP
                                                                          : ENOTDIR;
            }
            close(fd);
            return -1;
        }
        close(fd);
        fd = child;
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

// Opens the folder that holds the last name of `relative` below `anchor` and puts that name into
// `name`. Returns the descriptor, or -1 with the errno in `err`.
int open_parent_below(const FolderAnchor& anchor, std::string_view relative, std::string& name, int& err) {
    std::string_view dir, last;
    if (relative.find('\0') != std::string_view::npos || !split_relative(relative, dir, last)) {
        err = ENOENT;
        return -1;
    }
    name.assign(last);
    return open_folder_below(anchor, dir, err);
}

// A name in the folder that no one else uses: the entry being removed stands there from its last
// check to its removal. 64 bits from a generator of this thread's, seeded from the system's random
// source once (a removal may take a hundred thousand names): a name that is taken only makes
// that one removal fail, so they need not be unpredictable, only distinct.
class PrivateName {
public:
    PrivateName() {
        static thread_local std::uint64_t state = random_u64();
        // splitmix64: every state gives another output.
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        static constexpr char kHex[] = "0123456789abcdef";
        kPrivatePrefix.copy(m_text, kPrivatePrefix.size());
        for (std::size_t i = 0; i < 16; ++i, z >>= 4) m_text[kPrivatePrefix.size() + i] = kHex[z & 0xf];
        m_text[kPrivatePrefix.size() + 16] = '\0';
    }
    const char* c_str() const { return m_text; }

private:
    char m_text[kPrivatePrefix.size() + 17];
};

// Whether renameat2 failed because the file system cannot refuse to replace (NFS, FUSE, old
// kernels).
bool no_replace_unsupported(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

// Moves `from` to the unused name `to` in folder `fd`, never over an entry of that name.
int move_aside(int fd, const char* from, const char* to) {
    if (renameat2(fd, from, fd, to, RENAME_NOREPLACE) == 0) return 0;
    if (!no_replace_unsupported(errno)) return errno;
    // A file system that cannot refuse to replace: the name is unknown to anyone else, so it is
    // enough that nothing stands there now.
    struct stat st {};
    if (fstatat(fd, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return renameat(fd, from, fd, to) == 0 ? 0 : errno;
}

// Puts what stands at `aside` back under `name` in folder `fd`, never over a file that took the
// name meanwhile: that one keeps it, and this one stays where it is. `removal_failed`: the private
// name could not be removed, so it must not be left as a second name of the file.
void put_back(int fd, const char* aside, const char* name, bool removal_failed) {
    if (renameat2(fd, aside, fd, name, RENAME_NOREPLACE) == 0) return;
    if (!no_replace_unsupported(errno)) return;
    // This file system cannot refuse to replace. A link never replaces a name: made under the
    // name, it puts the file back at once, and then the private name goes.
    if (!removal_failed) {
        if (linkat(fd, aside, fd, name, 0) == 0) {
            unlinkat(fd, aside, 0);
            return;
        }
        if (errno == EEXIST) return;
    }
    // No links here (or no removals, which would leave the private name beside the link): a move,
    // when nothing stands under the name.
    struct stat st {};
    if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return;
    renameat(fd, aside, fd, name);
}

bool same_state(const EntryStat& a, const struct stat& b) {
    return a.device == b.st_dev && a.inode == b.st_ino && a.size == static_cast<std::uint64_t>(b.st_size) &&
           a.modified_sec == b.st_mtim.tv_sec && a.modified_nsec == static_cast<std::uint32_t>(b.st_mtim.tv_nsec) &&
           a.kind == linux_fs::kind_of_mode(b.st_mode);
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

// Removes `name` of folder `fd` when it is still the file `checked` (held open by the caller, so
// that its inode number cannot be another file's meanwhile): moved to a private name first, so
// that a file saved under the name at any moment is never the one removed.
int remove_held_at(int fd, const char* name, const EntryStat& checked) {
    if (checked.kind == EntryKind::directory) return EISDIR;
    const PrivateName aside;
    if (const int err = move_aside(fd, name, aside.c_str()); err != 0) return err;
    // The move changes the change time, so the state compared here leaves it out; it was part
    // of what was checked an instant before.
    struct stat moved {};
    if (fstatat(fd, aside.c_str(), &moved, AT_SYMLINK_NOFOLLOW) != 0) return errno;  // moved on by someone else
    if (!same_state(checked, moved)) {
        // Another file took the name between the check and the move: it goes back.
        put_back(fd, aside.c_str(), name, false);
        return EAGAIN;
    }
    if (unlinkat(fd, aside.c_str(), 0) != 0) {
        const int err = errno;
        put_back(fd, aside.c_str(), name, true);
        return err;
    }
    return 0;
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

}  // namespace

int remove_file_below(const FolderAnchor& anchor, std::string_view relative,
                      const std::function<bool(const EntryStat&)>& accept) {
    std::string name;
    int err = 0;
    const UniqueFd folder(open_parent_below(anchor, relative, name, err));
    if (!folder) return err;
    EntryStat checked;
    const UniqueFd held(hold_at(folder.get(), name.c_str(), checked, err));
    if (!held) return err;
    if (!accept(checked)) return ECANCELED;
    return remove_held_at(folder.get(), name.c_str(), checked);
}

// --- Deleter ---

class Deleter::Folder {
public:
    const FolderAnchor* anchor = nullptr;
    std::string dir;
    UniqueFd path;  // O_PATH: every call in the folder
    UniqueFd lock;  // read-only: the folder's lock
    int lock_error = 0;  // why `lock` could not be opened
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    MountIndex remote = kNoMount;  // the remote file system on its way, if any
    // Its file system may give a freed inode number to a new file: a file checked here is held
    // open until it is removed, so that its number stays its own (see counts_up_inodes).
    bool pin = true;
    bool locked = false;
    std::uint64_t used = 0;  // the run of files it was last asked for in
};

Deleter::Held::Held(Held&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)), m_stat(other.m_stat) {}

Deleter::Held& Deleter::Held::operator=(Held&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_stat = other.m_stat;
    }
    return *this;
}

Deleter::Held::~Held() {
    if (m_fd >= 0) ::close(m_fd);
}

namespace {

// Folders a deletion keeps open: the folders of a run of files, with room to spare.
constexpr std::size_t kOpenFolders = 16;
// How long the locks are let go of between two runs of files in the same folders: long enough for
// a window waiting for one of them to wake up and take it.
constexpr std::chrono::microseconds kLockGap{200};

// What reaching a folder gives.
struct Reached {
    UniqueFd path;
    UniqueFd lock;
    int error = 0;
    int lock_error = 0;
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

Reached reach_folder(const FolderAnchor& anchor, std::string_view dir) {
    Reached out;
    out.path.reset(open_folder_below(anchor, dir, out.error));
    if (!out.path) return out;
    if (fstat(out.path.get(), &out.st) != 0) {
        out.error = errno;
        out.path.reset();
        return out;
    }
    // The same folder, opened to be locked ("." of a folder open is that very folder).
    out.lock.reset(openat(out.path.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!out.lock) out.lock_error = errno;
    out.counts_up = counts_up_inodes(out.path.get());
    return out;
}

std::unique_ptr<MountProbe> own_probe(MountProbe* shared) {
    if (shared != nullptr) return nullptr;
    auto own = std::make_unique<MountProbe>();
    own->set_work_name("deletion");
    return own;
}

}  // namespace

template <class Work>
auto Deleter::errand(MountIndex remote, Work work) {
    auto got = m_mounts.run(remote, std::move(work));
    if (!got) m_silent = m_mounts.mount_point(remote);
    return got;
}

Deleter::Deleter(MountProbe* mounts)
    : m_own_mounts(own_probe(mounts)), m_mounts(mounts != nullptr ? *mounts : *m_own_mounts) {}

Deleter::~Deleter() { unlock(); }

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
    // A folder is reached with no lock held: on a file system that does not answer, that wait
    // holds up no other window.
    auto reached = errand(remote, [anchor, dir = std::string(dir)](Errand&) { return reach_folder(anchor, dir); });
    if (!reached) {
        err = kNoAnswer;
        return nullptr;
    }
    if (!reached->path) {
        err = reached->error;
        return nullptr;
    }
    if (m_folders.size() >= kOpenFolders) {
        // The least recently used one that is neither locked nor asked for by the file at hand is
        // closed.
        const auto it = std::find_if(m_folders.begin(), m_folders.end(),
                                     [&](const auto& f) { return !f->locked && f->used != m_run; });
        if (it != m_folders.end()) m_folders.erase(it);
    }
    auto f = std::make_unique<Folder>();
    f->anchor = &anchor;
    f->dir.assign(dir);
    f->path = std::move(reached->path);
    f->lock = std::move(reached->lock);
    f->lock_error = reached->lock_error;
    f->device = reached->st.st_dev;
    f->inode = reached->st.st_ino;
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

// A lock that another process holds, waited for in the kernel's queue (so that it is handed on
// as soon as it is let go) from a helper thread, since the wait takes no time limit. The helper
// opens a descriptor of its own: should the wait be given up, the lock it may still get belongs
// to that descriptor alone, which the helper closes.
struct LockWait {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    bool abandoned = false;
    int fd = -1;
    int error = 0;
};

}  // namespace

int Deleter::take(Folder& folder) {
    if (!folder.lock) return folder.lock_error != 0 ? folder.lock_error : EBADF;
    while (::flock(folder.lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return errno;
        auto wait = std::make_shared<LockWait>();
        UniqueFd path = folder.path.dup();
        if (!path) return errno;
        try {
            std::thread([wait, path = std::move(path)] {
                UniqueFd fd(openat(path.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                int err = fd ? 0 : errno;
                while (fd && ::flock(fd.get(), LOCK_EX) != 0) {
                    if (errno != EINTR) {
                        err = errno;
                        break;
                    }
                }
                const std::lock_guard lock(wait->mutex);
                if (!wait->abandoned) {
                    // Handed over; otherwise closed here, which lets the lock go again.
                    wait->error = err;
                    if (err == 0) wait->fd = fd.release();
                }
                wait->done = true;
                wait->done_cv.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            return EAGAIN;
        }
        std::unique_lock lock(wait->mutex);
        if (!wait->done_cv.wait_for(lock, kLockWait, [&] { return wait->done; })) {
            wait->abandoned = true;
            return EBUSY;
        }
        if (wait->error != 0) return wait->error;
        // The helper's descriptor holds the lock now: it becomes the folder's.
        folder.lock.reset(wait->fd);
        return 0;
    }
    return 0;
}

int Deleter::lock(std::span<Folder* const> folders) {
    ++m_run;  // the folders asked for from here on are the next file's
    std::vector<Folder*>& wanted = m_wanted;
    wanted.assign(folders.begin(), folders.end());
    std::sort(wanted.begin(), wanted.end(), lock_order);
    wanted.erase(std::unique(wanted.begin(), wanted.end(), same_folder), wanted.end());
    const auto now = std::chrono::steady_clock::now();
    const bool same_set = wanted.size() == m_locked.size() &&
                          std::equal(wanted.begin(), wanted.end(), m_locked.begin(), same_folder);
    if (same_set) {
        if (now - m_locked_since < kBatchTime) return 0;
        // Held long enough: let go for a moment, so that a window waiting for them gets its turn.
        unlock();
        std::this_thread::sleep_for(kLockGap);
    } else {
        unlock();
    }
    for (Folder* f : wanted) {
        if (const int err = take(*f); err != 0) {
            unlock();
            return err;
        }
        f->locked = true;
        m_locked.push_back(f);
    }
    m_locked_since = std::chrono::steady_clock::now();
    return 0;
}

void Deleter::unlock() {
    for (Folder* f : m_locked) {
        if (f->lock) ::flock(f->lock.get(), LOCK_UN);
        f->locked = false;
    }
    m_locked.clear();
}

int Deleter::stat(Folder& folder, std::string_view name, EntryStat& out) {
    if (!m_mounts.is_remote(folder.remote)) {
        const NameText text(name);
        if (text.c_str() == nullptr) return text.error();
        struct stat st {};
        if (fstatat(folder.path.get(), text.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
        out = linux_fs::to_entry_stat(st);
        return 0;
    }
    const std::string n(name);
    const auto got = errand(folder.remote, [fd = folder.path.dup(), n](Errand&) {
        struct stat st {};
        if (!fd) return std::pair(errno, st);
        const int err = fstatat(fd.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
        return std::pair(err, st);
    });
    if (!got) return kNoAnswer;
    if (got->first == 0) out = linux_fs::to_entry_stat(got->second);
    return got->first;
}

int Deleter::hold(Folder& folder, std::string_view name, Held& out) {
    int err = 0;
    if (!m_mounts.is_remote(folder.remote)) {
        const NameText text(name);
        if (text.c_str() == nullptr) return text.error();
        Held held;
        if (!folder.pin) {
            // Its number cannot become another file's: what was checked is known by it.
            struct stat st {};
            if (fstatat(folder.path.get(), text.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
            held.m_stat = linux_fs::to_entry_stat(st);
        } else {
            held.m_fd = hold_at(folder.path.get(), text.c_str(), held.m_stat, err);
            if (held.m_fd < 0) return err;
        }
        out = std::move(held);
        return 0;
    }
    const std::string n(name);
    auto got = errand(folder.remote, [fd = folder.path.dup(), n](Errand&) {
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

int Deleter::remove(Folder& folder, std::string_view name, Held& held) {
    if (!m_mounts.is_remote(folder.remote)) {
        const NameText text(name);
        if (text.c_str() == nullptr) return text.error();
        return remove_held_at(folder.path.get(), text.c_str(), held.m_stat);
    }
    const std::string n(name);
    // The errand keeps the file held itself, whatever becomes of this call's descriptor.
    return errand(folder.remote, [fd = folder.path.dup(), pin = UniqueFd::duplicate(held.m_fd), n,
                                  checked = held.m_stat](Errand&) {
               if (!fd || !pin) return EBADF;
               return remove_held_at(fd.get(), n.c_str(), checked);
           })
        .value_or(kNoAnswer);
}

bool Deleter::is_remote(const Folder& folder) const { return m_mounts.is_remote(folder.remote); }

std::string Deleter::no_answer_text() const {
    return "The file system mounted at " + m_silent + " does not answer";
}

}  // namespace brisvane::platform
