#include "platform/remove.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/linux/dir_frame.hpp"
#include "platform/random.hpp"

namespace brisvane::platform {

namespace {

using linux_fs::MountKey;

class Remover {
public:
    // Removes `name` inside the open folder `parent_fd`; returns the first errno, or 0.
    int remove_at(int parent_fd, const std::string& name) {
        struct stat st {};
        if (fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
        if (!S_ISDIR(st.st_mode)) {
            if (unlinkat(parent_fd, name.c_str(), 0) != 0) return errno;
            return 0;
        }
        if (!linux_fs::mount_of(parent_fd, "", m_mount)) return errno;
        if (!enter(parent_fd, name)) return m_first_error;
        run(parent_fd);
        return m_first_error;
    }

private:
    void fail(int err) {
        // An entry that vanished meanwhile needs no removal.
        if (err != ENOENT && m_first_error == 0) m_first_error = err;
    }

    // Removes a non-folder entry, or the folder entry itself once it is empty.
    void unlink_entry(int dir_fd, const char* name, int flags) {
        if (unlinkat(dir_fd, name, flags) != 0) fail(errno);
    }

    // Opens folder `name` of `parent_fd` and pushes it. False when it was handled otherwise: no
    // longer a folder (removed as what it is now), another mount (its removal fails), or
    // unreadable (the failure is kept).
    bool enter(int parent_fd, const std::string& name) {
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
        m_stack.push(std::move(frame));
        return true;
    }

    void run(int top_parent_fd) {
        while (!m_stack.empty()) {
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

}  // namespace

int remove_path(std::string_view path) {
    std::string dir, name;
    if (const int err = split_last(path, dir, name); err != 0) return err;
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    return remove_in(fd, name);
}

int remove_below(std::string_view anchor, std::string_view relative, bool same_mount) {
    std::string dir_part, name;
    if (const int err = split_last(relative, dir_part, name); err != 0) return err;
    int fd = open(std::string(anchor).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    MountKey anchor_mount;
    // 0 when `name` in `fd` (the folder itself when empty) lies on the anchor's mount.
    const auto check_mount = [&](const char* entry) {
        MountKey key;
        if (!linux_fs::mount_of(fd, entry, key)) return errno;
        return key == anchor_mount ? 0 : EXDEV;
    };
    if (same_mount && !linux_fs::mount_of(fd, "", anchor_mount)) {
        const int err = errno;
        close(fd);
        return err;
    }
    // Walk down the folders of `relative` one by one, never through a link.
    std::size_t i = 0;
    const std::string_view dirs = (dir_part == ".") ? std::string_view() : std::string_view(dir_part);
    while (i < dirs.size()) {
        while (i < dirs.size() && dirs[i] == '/') ++i;
        const std::size_t start = i;
        while (i < dirs.size() && dirs[i] != '/') ++i;
        const std::string component(dirs.substr(start, i - start));
        if (component.empty() || component == ".") continue;
        const int next = openat(fd, component.c_str(), linux_fs::kOpenDirFlags);
        const int err = errno;
        close(fd);
        if (next < 0) return err;
        fd = next;
        if (const int mount_err = same_mount ? check_mount("") : 0; mount_err != 0) {
            close(fd);
            return mount_err;
        }
    }
    if (const int mount_err = same_mount ? check_mount(name.c_str()) : 0; mount_err != 0) {
        close(fd);
        return mount_err;
    }
    return remove_in(fd, name);
}

std::optional<FolderAnchor> anchor_folder(std::string_view path) {
    auto real = real_path(path);
    if (!real) return std::nullopt;
    FolderAnchor anchor;
    anchor.path = std::move(*real);
    struct stat st {};
    if (::stat(anchor.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    anchor.device = st.st_dev;
    anchor.inode = st.st_ino;
    return anchor;
}

std::optional<FileAnchor> anchor_file(std::string_view path) {
    const auto real = real_path(path);
    if (!real) return std::nullopt;
    const auto slash = real->rfind('/');
    if (slash == std::string::npos || slash + 1 == real->size()) return std::nullopt;  // "/" holds no file
    auto folder = anchor_folder(slash == 0 ? std::string_view("/") : std::string_view(*real).substr(0, slash));
    if (!folder) return std::nullopt;
    FileAnchor anchor;
    anchor.folder = std::move(*folder);
    anchor.name = real->substr(slash + 1);
    struct stat st {};
    anchor.via_link = ::lstat(std::string(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    return anchor;
}

namespace {

// Opens the folder that holds the last name of `relative` below `anchor` (see stat_below) and
// puts that name into `name`. Returns the descriptor (O_PATH: searching and removing need no
// right to read a folder), or -1 with the errno in `err`.
int open_parent_below(const FolderAnchor& anchor, std::string_view relative, std::string& name, int& err) {
    if (relative.find('\0') != std::string_view::npos || anchor.path.find('\0') != std::string::npos) {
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
    std::size_t at = 0;
    for (;;) {
        while (at < relative.size() && relative[at] == '/') ++at;
        const std::size_t end = std::min(relative.find('/', at), relative.size());
        name.assign(relative.substr(at, end - at));
        std::size_t next = end;
        while (next < relative.size() && relative[next] == '/') ++next;
        if (next >= relative.size()) break;  // `name` is the last one
        at = next;
        if (name.empty() || name == "." || name == "..") {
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
    if (name.empty() || name == "." || name == "..") {
        close(fd);
        err = ENOENT;
        return -1;
    }
    return fd;
}

}  // namespace

int stat_below(const FolderAnchor& anchor, std::string_view relative, EntryStat& out) {
    std::string name;
    int err = 0;
    const int fd = open_parent_below(anchor, relative, name, err);
    if (fd < 0) return err;
    struct stat st {};
    if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        err = errno;
    } else {
        out = linux_fs::to_entry_stat(st);
    }
    close(fd);
    return err;
}

namespace {

// A name in the folder that no one else uses: the entry being removed stands there from its last
// check to its removal.
std::string private_name() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name = ".tavrinholm-removing-";
    std::uint64_t bits = random_u64();
    for (int i = 0; i < 16; ++i, bits >>= 4) name.push_back(kHex[bits & 0xf]);
    return name;
}

// Moves `from` to the unused name `to` in folder `fd`, never over an entry of that name.
int move_aside(int fd, const std::string& from, const std::string& to) {
    if (renameat2(fd, from.c_str(), fd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return errno;
    // A file system that cannot refuse to replace: the name is unknown to anyone else, so it is
    // enough that nothing stands there now.
    struct stat st {};
    if (fstatat(fd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return renameat(fd, from.c_str(), fd, to.c_str()) == 0 ? 0 : errno;
}

bool same_state(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           ((a.st_mode ^ b.st_mode) & S_IFMT) == 0;
}

int remove_checked(int fd, const std::string& name, const std::function<bool(const EntryStat&)>& accept) {
    // Held open, the checked file keeps its inode number: no other file can come to bear it while
    // the removal goes on, so equal numbers below mean the very same file.
    const int held = openat(fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (held < 0) return errno;
    struct stat checked {};
    int err = 0;
    if (fstat(held, &checked) != 0) {
        err = errno;
    } else if (!accept(linux_fs::to_entry_stat(checked))) {
        err = ECANCELED;
    } else if (S_ISDIR(checked.st_mode)) {
        err = EISDIR;
    } else {
        const std::string aside = private_name();
        err = move_aside(fd, name, aside);
        if (err == 0) {
            // The move changes the change time, so the state compared here leaves it out; it was
            // part of what `accept` saw an instant before.
            struct stat moved {};
            if (fstatat(fd, aside.c_str(), &moved, AT_SYMLINK_NOFOLLOW) != 0) {
                err = errno;  // moved on by someone else: not removed here
            } else if (!same_state(moved, checked)) {
                // Another file took the name between the check and the move: it goes back. Should
                // yet another have taken the name meanwhile, the newer one keeps it and this one
                // stays under the private name: either way nothing is removed.
                renameat2(fd, aside.c_str(), fd, name.c_str(), RENAME_NOREPLACE);
                err = EAGAIN;
            } else if (unlinkat(fd, aside.c_str(), 0) != 0) {
                err = errno;
                renameat2(fd, aside.c_str(), fd, name.c_str(), RENAME_NOREPLACE);
            }
        }
    }
    close(held);
    return err;
}

}  // namespace

int remove_file_below(const FolderAnchor& anchor, std::string_view relative,
                      const std::function<bool(const EntryStat&)>& accept) {
    std::string name;
    int err = 0;
    const int fd = open_parent_below(anchor, relative, name, err);
    if (fd < 0) return err;
    err = remove_checked(fd, name, accept);
    close(fd);
    return err;
}

}  // namespace brisvane::platform
