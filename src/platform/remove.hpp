#pragma once
// Permanent removal of a file, a link or a folder with everything in it.
//
// A link is removed itself and its target is left alone, whether it is the path given or met
// inside a folder. The removal never leaves the folder being removed: every step works relative
// to an open folder descriptor (openat with O_NOFOLLOW|O_DIRECTORY, unlinkat), so a folder
// swapped for a link mid-removal is unlinked as a link, not followed. It never descends into
// another mount point (mount IDs from statx, since a bind mount shares the device number); the
// mount point's own removal then fails with the system's error. It opens nothing but folders,
// keeps a fixed number of descriptors open however deep the tree, and goes on past a failure,
// so as much as possible is removed; what could not be removed stays.
// A single file below a scanned folder (remove_file_below, Deleter) is reached from that folder's
// descriptor, one folder at a time and never through a link, across any mount on the way (the
// scan that listed it crossed them too).
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mounts.hpp"
#include "platform/walk.hpp"

namespace brisvane::platform {

// Removes `path`. The folders leading to it are resolved as usual (following links); its own
// last component never is. Returns 0 when everything was removed, otherwise the errno of the
// first failure (ENOENT when the path does not exist, EINVAL for a last component "." or "..",
// EBUSY for "/").
int remove_path(std::string_view path);

// The failure of work on a file system that does not answer.
inline constexpr int kNoAnswer = ETIMEDOUT;

// Removes `anchor`/`relative`: the anchor folder is resolved as usual, but no link is followed
// in `relative`. For paths that were found below a walked root, so that a folder swapped for a
// link between the walk and the removal is not followed. Errors as remove_path. The file systems
// are those `mounts` knows: one mounted on the way is asked before it is gone into (kNoAnswer
// when it does not answer), and nothing mounted below the folder is ever opened, so a mount that
// does not answer cannot hold the removal (its mount point fails with EBUSY, as a live one does).
// On a remote file system the removal runs as an errand of `mounts`, and stops where it is when
// given up (kNoAnswer).
int remove_below(std::string_view anchor, std::string_view relative, MountProbe& mounts);

// Whether `name` is one of the private names a removal gives a file between its last check and
// its removal (remove_file_below, Deleter): what a removal that was cut short (a killed process)
// leaves behind, never a name of the user's.
bool is_removal_name(std::string_view name);

// A folder that a scan walked: its real path (no link in it) and its identity, so that a later
// removal below it can make sure it starts from that very folder.
struct FolderAnchor {
    std::string path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// The anchor of the folder `path` names (links followed); nullopt when it names no folder, its
// real path cannot be read, or a file system on the way does not answer (`mounts` asks each, and
// reads on a remote one as an errand).
std::optional<FolderAnchor> anchor_folder(std::string_view path, MountProbe& mounts);

// A file given to a scan by its own path: the folder that really holds it (links in `path`
// followed, the last one too) and its real name there.
struct FileAnchor {
    FolderAnchor folder;
    std::string name;
    bool via_link = false;  // `path` itself is a link
};

// The anchor of the file `path` names; nullopt when it names no file or cannot be resolved, as
// anchor_folder.
std::optional<FileAnchor> anchor_file(std::string_view path, MountProbe& mounts);

// Removes the one file or link `relative` (names joined by "/") below `anchor`, when `accept`
// approves its metadata (read without following it, through its open parent folder). The anchor
// is opened by its path and must still be the same folder; every folder of `relative` is then
// opened from its parent's descriptor without following a link, so nothing outside the anchor is
// ever reached, however long `relative` is: ENOENT or ENOTDIR when the file (or a folder on the
// way, or the anchor) does not exist any more, ELOOP when a folder on the way is a link now,
// ESTALE when the anchor's path names another folder now, EACCES for a folder that may not be
// searched.
// Never a folder. The check and the removal are one step that nothing can slip into: the entry is
// held open (O_PATH), checked, then moved to a private name in the same folder (renameat2 with
// RENAME_NOREPLACE), and only when what was moved is the very file that was checked, unchanged, is
// that private name removed; anything else is put back under its name. So a file saved under the
// name at any moment (an editor's save renames a new file over the old one) is never the one
// removed. Returns 0 when removed, ECANCELED when `accept` refused, EAGAIN when the entry was
// replaced or changed between the check and the move (nothing removed), EISDIR for a folder,
// otherwise an errno as above or the move's or removal's own.
// There is one attempt only: on Linux a read-only mode never blocks a removal, and the immutable
// and append-only attributes, which do, are an administrator's lock that is never cleared.
// Should the file have to go back under its name (it was not the file checked, or its removal
// failed), it goes back on every file system, those that cannot refuse to replace a name included
// (NFS, FUSE): never over a file that took the name meanwhile.
int remove_file_below(const FolderAnchor& anchor, std::string_view relative,
                      const std::function<bool(const EntryStat&)>& accept);

// The files of one deletion call (delete_duplicates, clean_items), each in a folder below a
// scanned folder.
//
// Folders: each is reached as remove_file_below reaches a file's folder and kept open for the files of it that follow
// (a few at a time, the least recently used closed first), so that a thousand files of one folder
// cost one walk down to it.
// Locks: every process of the program locks the folder that holds a file before it checks or
// removes the file, and holds the lock until the removal is done: an flock on the folder itself,
// which every process meets whatever its environment, whoever runs it, and which never reaches a
// remote file system's server. A deletion that checks file A before it removes file B locks both
// folders, always in one order (device, inode), so two windows deleting each other's copies at
// once take turns and never each remove one of the last two. The locks are kept for the files
// that follow in the same folders, for at most kBatchTime; then they are let go for a moment, so
// that another window waiting for them gets its turn.
// Remote file systems: every call on a folder that lies on or below a network or FUSE mount runs
// as an errand (MountProbe::run), on descriptors of its own; a file system that makes no progress
// for 2 s is given up for the rest of the call and its files fail with kNoAnswer. Folders on local
// file systems are worked on directly. A lock is never held while a folder is being reached.
class Deleter {
public:
    class Folder;

    // A file checked for its removal, by its metadata then. On a file system that may give a
    // freed inode number to a new file it is held open, so that no other file can come to bear its
    // number until it is removed or let go.
    class Held {
    public:
        Held() = default;
        Held(Held&& other) noexcept;
        Held& operator=(Held&& other) noexcept;
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held();
        // Its metadata as it was opened.
        const EntryStat& stat() const { return m_stat; }

    private:
        friend class Deleter;
        int m_fd = -1;
        EntryStat m_stat;
    };

    // How long the locks of a run of files are kept before they are let go for a moment.
    static constexpr std::chrono::milliseconds kBatchTime{10};
    // How long a lock that another program holds is waited for: then its files fail as in use.
    static constexpr std::chrono::seconds kLockWait{5};

    // Asks the file systems through `mounts` (shared by the deleters of one call, which may work
    // on several threads at once), or through a probe of its own.
    explicit Deleter(MountProbe* mounts = nullptr);
    ~Deleter();
    Deleter(const Deleter&) = delete;
    Deleter& operator=(const Deleter&) = delete;

    // The folder `dir` (names joined by "/"; empty for the anchor itself) below `anchor`, which
    // must outlive the call; it stays open at least until the lock() that follows. Null with
    // `err` when it cannot be reached: ENOENT or ENOTDIR when it does not exist, ELOOP when a
    // folder on the way is a link now, ESTALE when the anchor's path names another folder now,
    // kNoAnswer when its file system does not answer, or the errno.
    Folder* folder(const FolderAnchor& anchor, std::string_view dir, int& err);

    // Whether calls in `folder` run as errands of a remote file system. The calls below on local
    // folders may be made from several threads at once.
    bool is_remote(const Folder& folder) const;

    // Locks `folders` (any order, repeats allowed) and lets go of any other folder locked before.
    // 0, EBUSY when another program holds one for longer than kLockWait, or the errno (EACCES for
    // a folder that may not be read).
    int lock(std::span<Folder* const> folders);
    // Lets go of every lock.
    void unlock();

    // Metadata of `name` in `folder`, read without following it. 0 or the errno (kNoAnswer).
    int stat(Folder& folder, std::string_view name, EntryStat& out);
    // Opens `name` in `folder` for its removal, without following it. 0 or the errno.
    int hold(Folder& folder, std::string_view name, Held& out);
    // Removes `name` from `folder` when it is still the very file `held`, unchanged (see
    // remove_file_below): 0, EAGAIN when another file took the name (it keeps it), EISDIR for a
    // folder, or the errno of the move or the removal (the file is then back under its name).
    int remove(Folder& folder, std::string_view name, Held& held);

    // The failure text for kNoAnswer: the file system that did not answer, by its mount point.
    std::string no_answer_text() const;

private:
    int take(Folder& folder);
    // Runs `work` as an errand on the remote file system `remote`; nullopt, with the file system
    // noted for no_answer_text(), when it does not answer.
    template <class Work>
    auto errand(MountIndex remote, Work work);
    Folder* cached(const FolderAnchor& anchor, std::string_view dir);

    std::unique_ptr<MountProbe> m_own_mounts;
    MountProbe& m_mounts;
    std::vector<std::unique_ptr<Folder>> m_folders;  // open, the most recently used last
    std::vector<Folder*> m_locked;                   // by (device, inode)
    std::vector<Folder*> m_wanted;                   // lock()'s, kept for its memory
    std::chrono::steady_clock::time_point m_locked_since;
    std::uint64_t m_run = 1;  // counts lock() calls: the folders asked for since the last one stay open
    std::string m_silent;  // the mount point of the latest file system given up
};

}  // namespace brisvane::platform
