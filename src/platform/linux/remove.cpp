#include "platform/remove.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/linux/dir_frame.hpp"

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

// The metadata the removal checks need.
EntryStat checked_stat(const struct stat& st) {
    EntryStat s;
    s.kind = S_ISREG(st.st_mode) ? EntryKind::file
             : S_ISDIR(st.st_mode) ? EntryKind::directory
             : S_ISLNK(st.st_mode) ? EntryKind::symlink
                                   : EntryKind::other;
    s.size = static_cast<std::uint64_t>(st.st_size);
    s.uid = st.st_uid;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    return s;
}

// The second attempt at removing regular file `name` of `dir_fd` (device and inode as checked):
// with its immutable and append-only attributes cleared. True when it is gone; otherwise the
// attributes are as they were.
bool unlink_ignoring_attributes(int dir_fd, const char* name, const struct stat& checked) {
    const int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    bool removed = false;
    struct stat st {};
    int flags = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == checked.st_dev && st.st_ino == checked.st_ino &&
        ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0) {
        int cleared = flags & ~(FS_IMMUTABLE_FL | FS_APPEND_FL);
        if (ioctl(fd, FS_IOC_SETFLAGS, &cleared) == 0) {
            removed = unlinkat(dir_fd, name, 0) == 0;
            if (!removed) ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
    }
    close(fd);
    return removed;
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

int remove_file(std::string_view path, const std::function<bool(const EntryStat&)>& accept) {
    std::string dir, name;
    if (const int err = split_last(path, dir, name); err != 0) return err;
    // A path with a NUL byte names no file: the system would read only the part before it.
    if (path.find('\0') != std::string_view::npos) return ENOENT;
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int err = 0;
    struct stat st {};
    if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        err = errno;
    } else if (!accept(checked_stat(st))) {
        err = ECANCELED;
    } else if (S_ISDIR(st.st_mode)) {
        err = EISDIR;
    } else if (unlinkat(fd, name.c_str(), 0) != 0) {
        err = errno;
        if ((err == EACCES || err == EPERM) && S_ISREG(st.st_mode) && unlink_ignoring_attributes(fd, name.c_str(), st)) {
            err = 0;
        }
    }
    close(fd);
    return err;
}

std::optional<EntryStat> stat_path(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return std::nullopt;
    struct stat st {};
    if (::stat(std::string(path).c_str(), &st) != 0) return std::nullopt;
    return checked_stat(st);
}

}  // namespace brisvane::platform
