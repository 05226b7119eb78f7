#pragma once
// The folder stack shared by the walker and the remover: each level holds a folder's entries,
// read at once, and the folder's descriptor. Only the deepest kMaxOpenFrames levels keep their
// descriptor open; a shallower level is reopened through its child's ".." when the work returns
// to it, and checked to be the same folder by device and inode.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/mounts.hpp"
#include "platform/walk.hpp"

namespace brisvane::platform::linux_fs {

// Folder descriptors open at once per stack. Small enough for a descriptor limit of 64 with
// room to spare, large enough that ordinary trees never need a reopen.
inline constexpr std::size_t kMaxOpenFrames = 16;

// Flags for opening a folder below another: never a link, never anything but a folder.
inline constexpr int kOpenDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// The mount a file belongs to. The mount ID tells bind mounts apart, which share the device
// number; kernels without it fall back to the device number.
struct MountKey {
    bool by_id = false;
    std::uint64_t value = 0;
    bool operator==(const MountKey&) const = default;
};

// The kind of entry a file mode names.
EntryKind kind_of_mode(mode_t mode);
// The metadata of an entry as stat reported it.
EntryStat to_entry_stat(const struct stat& st);

// The mount that statx reported (asked with STATX_MNT_ID).
MountKey mount_key(const struct statx& stx);

// The mount of `name` in folder `dir_fd` (of `dir_fd` itself when `name` is empty), read
// without following a final link or triggering an automount. False with errno set on failure.
bool mount_of(int dir_fd, const char* name, MountKey& key);

struct DirItem {
    std::uint32_t offset;  // into DirFrame::names
    std::uint32_t size;
    unsigned char type;  // d_type of the listing
};

struct DirFrame {
    DIR* dir = nullptr;  // null while closed
    dev_t device = 0;
    ino_t inode = 0;
    MountKey mount;
    bool gone = false;  // closed and could not be reopened: remaining entries are passed over
    std::string names;  // the entries' names, each followed by '\0'
    std::vector<DirItem> items;
    std::size_t next = 0;
    std::size_t path_size = 0;   // walker: length of the folder's path
    // walker, when read ahead: each entry's metadata (kind `other` and size 0 when unreadable)
    std::vector<EntryStat> stats;
    std::vector<bool> stat_ok;
    // parallel walk: the listing indices of the subfolders still to enter, taken from the front
    // (at `next_subdir`) by the walk and from the back when handed to another thread
    std::vector<std::uint32_t> subdirs;
    std::size_t next_subdir = 0;
    std::string name_in_parent;  // remover: the folder's name in its parent
    // walker: the file system the folder lies on (in the walk's MountProbe), and, in walk_folders,
    // the subfolders that are mount points (listing index) with the file system mounted there
    MountIndex file_system = kNoMount;
    std::vector<std::pair<std::uint32_t, MountIndex>> mounted;

    DirFrame() = default;
    DirFrame(DirFrame&& other) noexcept;
    DirFrame& operator=(DirFrame&& other) noexcept;
    DirFrame(const DirFrame&) = delete;
    DirFrame& operator=(const DirFrame&) = delete;
    ~DirFrame();

    int fd() const { return dirfd(dir); }
    const char* name(std::size_t i) const { return names.data() + items[i].offset; }
    std::string_view name_view(std::size_t i) const {
        return {names.data() + items[i].offset, items[i].size};
    }
    void close();
};

// Takes ownership of the folder descriptor `fd`, reads its identity and mount and all its
// entries ("." and ".." left out) into `frame`. Returns 0 or the errno of the failure (fd is then
// closed). Run as an errand (`errand` given), it steps after each entry and stops with ECANCELED
// once it is no longer waited for.
int load_frame(int fd, DirFrame& frame, Errand* errand = nullptr);

// The folder above the open folder `child_fd`, opened through its "..", when it is still the
// folder (device, inode); null otherwise.
DIR* reopen_parent(int child_fd, dev_t device, ino_t inode);

// Opens a closed folder again from the folder below it (`child`, open), as reopen_parent does;
// null when it cannot.
using ReopenParent = std::function<DIR*(const DirFrame& child, const DirFrame& parent)>;

// A stack of folder frames that keeps at most `max_open` (kMaxOpenFrames) descriptors open.
class FrameStack {
public:
    // `reopen` opens a closed folder again (reopen_parent when empty).
    explicit FrameStack(std::size_t max_open = kMaxOpenFrames, ReopenParent reopen = {})
        : m_max_open(max_open < 1 ? 1 : max_open), m_reopen(std::move(reopen)) {}
    bool empty() const { return m_frames.empty(); }
    std::size_t size() const { return m_frames.size(); }
    DirFrame& top() { return m_frames.back(); }
    DirFrame& at(std::size_t i) { return m_frames[i]; }
    const DirFrame& at(std::size_t i) const { return m_frames[i]; }

    // Pushes a loaded frame, closing the shallowest open one when too many are open.
    void push(DirFrame&& frame);
    // Pops the top frame; the new top is reopened through the popped folder's ".." when its
    // descriptor was closed (marked `gone` when that fails or is another folder).
    void pop();

private:
    std::vector<DirFrame> m_frames;
    std::size_t m_max_open;
    ReopenParent m_reopen;
    std::size_t m_first_open = 0;  // frames [m_first_open, size) hold open descriptors
};

}  // namespace brisvane::platform::linux_fs
