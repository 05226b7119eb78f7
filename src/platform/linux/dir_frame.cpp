/*
 * Implements the folder stack. load_frame turns an open folder descriptor into a frame holding the
 * folder's identity, its mount and every entry name. FrameStack keeps descriptors open only for
 * frames from m_first_open upward. push closes the shallowest open frames past the limit. pop
 * reopens a closed new top through the popped child's "..", or marks it gone. The move operations
 * hand the DIR over and null the source, so one frame closes it.
 */
#include "platform/linux/dir_frame.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brisvane::platform::linux_fs {

EntryKind kind_of_mode(mode_t mode) {
    if (S_ISREG(mode)) return EntryKind::file;
    if (S_ISDIR(mode)) return EntryKind::directory;
    if (S_ISLNK(mode)) return EntryKind::symlink;
    return EntryKind::other;
}

EntryStat to_entry_stat(const struct stat& st) {
    EntryStat s;
    s.kind = kind_of_mode(st.st_mode);
    s.size = static_cast<std::uint64_t>(st.st_size);
    s.uid = st.st_uid;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.modified_sec = st.st_mtim.tv_sec;
    s.modified_nsec = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
    s.changed_sec = st.st_ctim.tv_sec;
    s.changed_nsec = static_cast<std::uint32_t>(st.st_ctim.tv_nsec);
    return s;
}

DirFrame::DirFrame(DirFrame&& other) noexcept { *this = std::move(other); }

DirFrame& DirFrame::operator=(DirFrame&& other) noexcept {
    if (this != &other) {
        close();
        dir = other.dir;
        other.dir = nullptr;
        device = other.device;
        inode = other.inode;
        mount = other.mount;
        gone = other.gone;
        names = std::move(other.names);
        items = std::move(other.items);
        next = other.next;
        path_size = other.path_size;
        stats = std::move(other.stats);
        stat_ok = std::move(other.stat_ok);
        subdirs = std::move(other.subdirs);
        next_subdir = other.next_subdir;
        name_in_parent = std::move(other.name_in_parent);
        file_system = other.file_system;
        mounted = std::move(other.mounted);
    }
    return *this;
}

DirFrame::~DirFrame() { close(); }

void DirFrame::close() {
    if (dir != nullptr) {
        closedir(dir);
        dir = nullptr;
    }
}

MountKey mount_key(const struct statx& stx) {
    if ((stx.stx_mask & STATX_MNT_ID) != 0) return {true, stx.stx_mnt_id};
    // Without a mount ID, major and minor are packed into one value, major in the high 32 bits;
    // by_id keeps such a key from equalling a mount ID of the same number.
    return {false, (static_cast<std::uint64_t>(stx.stx_dev_major) << 32) | stx.stx_dev_minor};
}

bool mount_of(int dir_fd, const char* name, MountKey& key) {
    struct statx stx {};
    // An empty name needs AT_EMPTY_PATH so that statx reports on dir_fd itself.
    const int flags = (name[0] == '\0' ? AT_EMPTY_PATH : 0) | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;
    if (statx(dir_fd, name, flags, STATX_MNT_ID, &stx) != 0) return false;
    key = mount_key(stx);
    return true;
}

int load_frame(int fd, DirFrame& frame, Errand* errand) {
    struct statx stx {};
    // Until fdopendir succeeds the frame does not own fd, so each failure path closes it here.
    if (statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_MNT_ID, &stx) != 0) {
        const int err = errno;
        ::close(fd);
        return err;
    }
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        const int err = errno;
        ::close(fd);
        return err;
    }
    // The old descriptor and listing are dropped only once the new folder is open, so an earlier
    // failure leaves the frame as it was.
    frame.close();
    frame.dir = dir;
    frame.device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    frame.inode = stx.stx_ino;
    frame.mount = mount_key(stx);
    frame.gone = false;
    frame.names.clear();
    frame.items.clear();
    frame.next = 0;
    frame.subdirs.clear();
    frame.next_subdir = 0;
    frame.mounted.clear();
    // On ECANCELED the folder stays open in the frame, with the entries read so far.
    if (errand != nullptr && !errand->step()) return ECANCELED;
    errno = 0;
    while (const dirent* d = readdir(dir)) {
        if (errand != nullptr && !errand->step()) return ECANCELED;
        const char* n = d->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
        const std::size_t len = std::strlen(n);
        // Each item records its name's offset and length; names keeps each NUL so name(i) is a C
        // string. For example, "a" then "bc" give offsets 0 and 2 and names "a\0bc\0".
        frame.items.push_back({static_cast<std::uint32_t>(frame.names.size()),
                               static_cast<std::uint32_t>(len), d->d_type});
        frame.names.append(n, len + 1);
    }
    // A listing that breaks off partway keeps what was read: the rest is passed over.
    return 0;
}

void FrameStack::push(DirFrame&& frame) {
    m_frames.push_back(std::move(frame));
    // With a limit of 16, pushing a 17th open frame closes the frame at m_first_open and moves
    // that boundary up by one.
    while (m_frames.size() - m_first_open > m_max_open) {
        m_frames[m_first_open].close();
        ++m_first_open;
    }
}

void FrameStack::pop() {
    // The child is kept until the end of the call because its descriptor is the anchor for
    // reopening the parent.
    DirFrame child = std::move(m_frames.back());
    m_frames.pop_back();
    if (m_frames.empty()) {
        m_first_open = 0;
        return;
    }
    const std::size_t top = m_frames.size() - 1;
    // The new top was closed only if it lay below m_first_open; the boundary moves down to it
    // before the reopen is tried.
    if (m_first_open <= top) return;  // still open
    m_first_open = top;
    DirFrame& parent = m_frames[top];
    if (parent.gone) return;
    if (child.dir == nullptr) {
        parent.gone = true;
        return;
    }
    parent.dir = m_reopen ? m_reopen(child, parent) : reopen_parent(child.fd(), parent.device, parent.inode);
    if (parent.dir == nullptr) parent.gone = true;
}

DIR* reopen_parent(int child_fd, dev_t device, ino_t inode) {
    const int fd = openat(child_fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    // The device and inode check rejects a ".." that now leads elsewhere, as when the child folder
    // was moved.
    if (fstat(fd, &st) != 0 || st.st_dev != device || st.st_ino != inode) {
        ::close(fd);
        return nullptr;
    }
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) ::close(fd);
    return dir;
}

}  // namespace brisvane::platform::linux_fs
