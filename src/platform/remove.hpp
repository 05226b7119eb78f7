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
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_digest.hpp"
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
// its removal (remove_file_below, Deleter), or the record that holds a file's own name beside it:
// what a removal that was cut short (a killed process) leaves behind, never a name of the user's.
bool is_removal_name(std::string_view name);

// A file that a removal cut short (its process killed while the file stood under its private
// name) had left aside, back under its own name.
struct RestoredFile {
    std::string name;
    std::optional<EntryStat> stat;  // as it stands there now (not following a link)
};

// Puts the file that stands under the private name `name` (see is_removal_name) in the folder
// `folder` back under its own name, which the private name or a record beside it holds; a record
// whose file is no longer aside is removed. It works under the folder's lock, as every removal
// does, so that no removal under way in any process of the program is half-way through the file;
// on the remote file system `remote` (kNoMount: a local one) as an errand of `mounts`. A file
// whose own name is taken by now, or cannot be read back, stays where it is, and a warning names
// it; so does one whose folder another program keeps locked. The file put back; nullopt when none
// was (a record, a name that is no private one, another user's file that may not be moved).
std::optional<RestoredFile> restore_removed(std::string_view folder, std::string_view name, MountProbe& mounts,
                                            MountIndex remote);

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
// Should the file have to go back under its name (it was not the file checked, its removal
// failed, or the work was given up), it goes back on every file system, those that cannot refuse
// to replace a name included (NFS, FUSE): never over a file that took the name meanwhile.
int remove_file_below(const FolderAnchor& anchor, std::string_view relative,
                      const std::function<bool(const EntryStat&)>& accept);

// The failure of a removal whose file another file kept in its stead was checked for, after the
// file had left its name, and found gone or changed: the file is back under its name.
inline constexpr int kKeptChanged = ESRCH;
// The failure of a removal whose file system stopped answering while its last call, the removal
// of the file's private name, was under way: the file may be gone.
inline constexpr int kUnderWay = EINPROGRESS;

// Lets no removal begin any more and waits until every one under way in the process has ended,
// so that a file moved aside is back under its name (or removed) before the process ends. The
// wait lasts as long as a file system holding such a file does not answer.
void finish_removals();

// What the deleters of one call (delete_duplicates, clean_items) share, on however many threads:
// one probe of the file systems (whose warnings name the deletion), and the time the call may
// still wait for locks held by others.
class DeletionCall {
public:
    DeletionCall();
    MountProbe& mounts() { return m_mounts; }

private:
    friend class Deleter;
    MountProbe m_mounts;
    // When no lock that another holds is waited for any more; kNoDeadline until a wait has first
    // lasted longer than kLockGrace.
    static constexpr std::chrono::steady_clock::time_point kNoDeadline{};
    std::atomic<std::chrono::steady_clock::time_point> m_lock_deadline{kNoDeadline};
};

// The files of one deletion call (delete_duplicates, clean_items), each in a folder below a
// scanned folder, on one thread; the deleters of a call may work on several threads at once.
//
// Folders: each is reached as remove_file_below reaches a file's folder (the anchor's descriptor
// opened once) and kept open for the files of it that follow (a few at a time, the least recently
// used closed first), so that a thousand files of one folder cost one walk down to it.
// Locks: every process of the program locks the folder that holds a file before it checks or
// removes the file, and holds the lock until the removal is done: an flock on the folder itself,
// which every process meets whatever its environment, whoever runs it, and which never reaches a
// remote file system's server. A deletion that checks file A before it removes file B locks both
// folders, always in one order (device, inode), so two windows deleting each other's copies at
// once take turns. The threads of one process share a folder's lock (it is taken once for all of
// them), and it is let go at least every kBatchTime for a moment, so that a window waiting for it
// gets its turn, whatever the file systems' speed. A lock held by another program is waited for
// in the kernel's queue, at most once per folder in the process; one call waits for such locks at
// most kLockWait in all (a wait over in kLockGrace, as another window's turn is, does not count),
// and then its files in folders still locked fail at once as in use. In a folder that everyone
// may write and that has the sticky bit (/tmp), where only a file's owner and root may remove it,
// a lock that only processes of other users hold (neither this user nor root) guards nothing of
// this user's and is not waited for.
// Kept files: a copy leaves its name (to a private one) before the files kept in its stead are
// checked again, afresh from their file systems (past the kernel's caches), and is removed only
// when every one of them is still there, the file the scan listed; so two windows that each
// remove one of the last two copies, by whatever paths, always leave one, locks or none. A file
// whose metadata cannot tell it from another (Held::must_hold, Kept::content) is read whole, the
// copy once it has left its name, and must hold the content given.
// Remote file systems: every call on a folder that lies on or below a network or FUSE mount runs
// as an errand (MountProbe::run), on descriptors of its own; a file system that makes no progress
// for 2 s is given up for the rest of the call and its files fail with kNoAnswer. A removal given
// up never removes anything afterwards: one that had moved its file aside puts it back as soon
// as its file system answers, and until its errand has ended the folders it works in stay locked
// (for the other threads of the process too, which fail with kNoAnswer once they have waited).
// Folders on local file systems are worked on directly. A lock is never held while a folder is
// being reached.
class Deleter {
public:
    class Folder;

    // A file checked for its removal, by its metadata then. On a file system that may give a
    // freed inode number to a new file, it is known by its birth time too where the file system
    // keeps one (no two files of one number share it: the new one is born later), and otherwise
    // held open, so that no other file can come to bear its number until it is removed or let go.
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
        // Asks that it be removed only while it holds `content`: for a file its metadata cannot
        // tell from another (one changed within a step of the file system's clock of the look
        // that listed it).
        void must_hold(const Sha256& content) { m_content = content; }
        // The names the file had when it left its own (its private one among them), once it is
        // removed: more than one, and removing it freed nothing.
        std::uint64_t links() const { return m_links; }

    private:
        friend class Deleter;
        int m_fd = -1;
        EntryStat m_stat;
        std::optional<std::pair<std::int64_t, std::uint32_t>> m_birth;  // seconds, nanoseconds
        std::optional<Sha256> m_content;
        std::uint64_t m_links = 1;
    };

    // A file kept in the stead of one being removed: where it lies, and the file it must still be
    // (identity, size, modification and change time in nanoseconds, and, where these cannot tell it
    // from another file, its content).
    struct Kept {
        Folder* folder = nullptr;
        std::string_view name;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint64_t size = 0;
        std::uint64_t modified_ns = 0;
        std::uint64_t changed_ns = 0;
        std::optional<Sha256> content;
        bool operator==(const Kept&) const = default;
    };

    // How long a lock is kept for the files that follow before it is let go for a moment.
    static constexpr std::chrono::milliseconds kBatchTime{10};
    // How long one call waits for locks that others hold, in all.
    static constexpr std::chrono::seconds kLockWait{5};
    // A wait for a lock over within this time is another window's turn, and counts for nothing.
    static constexpr std::chrono::seconds kLockGrace{1};

    explicit Deleter(DeletionCall& call);
    ~Deleter();
    Deleter(const Deleter&) = delete;
    Deleter& operator=(const Deleter&) = delete;

    // The folder `dir` (names joined by "/"; empty for the anchor itself) below `anchor`, which
    // must outlive the deleter; it stays open at least until the lock() that follows (one that was
    // locked, and is not among the folders of the next lock(), is closed then). Null with
    // `err` when it cannot be reached: ENOENT or ENOTDIR when it does not exist, ELOOP when a
    // folder on the way is a link now, ESTALE when the anchor's path names another folder now,
    // kNoAnswer when its file system does not answer, or the errno.
    Folder* folder(const FolderAnchor& anchor, std::string_view dir, int& err);

    // Whether calls in `folder` run as errands of a remote file system.
    bool is_remote(const Folder& folder) const;

    // Locks `folders` (any order, repeats allowed) and lets go of any other folder locked before.
    // 0; EBUSY when another program holds one past the call's wait; kNoAnswer when work given up
    // on a file system holds one (failure_text names it); or the errno (EACCES for a folder that
    // may not be read).
    int lock(std::span<Folder* const> folders);
    // Lets go of every lock.
    void unlock();

    // Opens `name` in `folder` for its removal, without following it. 0 or the errno.
    int hold(Folder& folder, std::string_view name, Held& out);
    // Removes `name` from `folder` when it is still the very file `held`, unchanged (see
    // remove_file_below), and every file of `kept` is still there, unchanged, once it has left its
    // name: 0; EAGAIN when another file took the name (it keeps it); kKeptChanged when a kept file
    // is gone or changed; EISDIR for a folder; kNoAnswer when a file system does not answer (the
    // file is, or goes back, under its name); kUnderWay when its file system stopped answering
    // while the file's removal was under way; or the errno of the move or the removal (the file is
    // then back under its name). The folders of the file and of `kept` must be locked.
    int remove(Folder& folder, std::string_view name, Held& held, std::span<const Kept> kept = {});
    // Removes the files `names` of `folder` as remove() removes each with the same `kept`, with the
    // kept files checked once for all of them, after every one has left its name: results[i] is
    // what remove() would give for names[i]. For a folder on a local file system (else each is
    // removed by itself).
    void remove_together(Folder& folder, std::span<const std::string_view> names, std::span<Held> held,
                         std::span<const Kept> kept, std::span<int> results);

    // The failure text of an error of the calls above: the file system that did not answer, by its
    // mount point, for kNoAnswer and kUnderWay; the folder's lock for EBUSY; else the system's.
    std::string failure_text(int err) const;

private:
    class Lock;
    template <class Work>
    auto errand(MountIndex remote, Work work);
    Folder* cached(const FolderAnchor& anchor, std::string_view dir);
    // Takes the lock of `folder`; `may_wait` when no lock held sorts after it.
    int take(Folder& folder, bool may_wait);
    // Notes that the work given up on the file system at `mount_point` keeps the locks held now.
    void hand_over_locks(const std::string& mount_point);
    // 0 when every file of `kept` is still there, unchanged; else kKeptChanged or kNoAnswer.
    int check_kept(std::span<const Kept> kept);

    DeletionCall& m_call;
    MountProbe& m_mounts;
    std::vector<std::unique_ptr<Folder>> m_folders;  // open, the most recently used last
    std::vector<std::pair<const FolderAnchor*, int>> m_anchors;  // descriptors opened once, checked
    std::vector<Folder*> m_locked;                   // by (device, inode)
    std::vector<Folder*> m_wanted;                   // lock()'s, kept for its memory
    std::vector<std::pair<MountIndex, bool>> m_counts_up;  // by mount: counts_up_inodes
    std::uint64_t m_run = 1;  // counts lock() calls: the folders asked for since the last one stay open
    std::string m_silent;  // the mount point of the latest file system given up
};

}  // namespace brisvane::platform
