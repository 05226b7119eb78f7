#pragma once
// The one recursive directory walker of the cleaning and analysis commands.
//
// Order: the root first, then each folder's entries right after the folder, in the order the
// directory listing gives them (depth first, pre-order). The root is depth 0.
// Links: a root that is a link is followed (a link to a folder is walked, a link to a file is
// delivered as that file); links below the root are delivered as entries of their own and never
// followed. Entry kinds come from the listing itself.
// Safety: every folder below the root is opened relative to its parent's descriptor with
// O_NOFOLLOW|O_DIRECTORY, so a folder swapped for a link mid-walk is passed over rather than
// followed, and nothing but folders is ever opened (no FIFO or device). At most a fixed number
// of folder descriptors are open at once, however deep the tree; a folder whose descriptor was
// closed is reopened through its child's "..", and its remaining entries are passed over when
// that is no longer the same folder.
// Mounts: a pseudo file system (proc, sysfs, devtmpfs, cgroup and their kin: the kernel's views
// of its own state, whose files can be endless) is never entered, the root's own included. It is
// told by the file system's type, looked at only where the device changes (a mount point). Every
// other file system mounted below the root is walked like any folder (by walk_folders only with
// cross_mounts), once it has answered: the walk knows the mount points below its root from the
// mount table and touches none of them, on any of its threads, before the file system there has
// answered a MountProbe (mounts.hpp). One that does not answer is delivered as a folder whose
// metadata cannot be read, and not entered. The root, and every mount on the way to it, is asked
// the same way first; a root that cannot be reached so delivers nothing. With pass_over_mounts
// (and in walk_folders without cross_mounts) mount points are neither touched nor delivered.
// Remote file systems (network and FUSE, whose calls wait on a server that may be gone): every
// call on one, and every call by path through one, runs as an errand of the MountProbe on a
// helper thread (mounts.hpp). A folder there is opened, listed and every entry's metadata read in
// one errand, so a WalkEntry's stat() never calls the file system from the visitor; such folders
// are not read ahead, and walk_folders walks each remote file system's folders on one thread
// (several remote file systems mounted in local folders may each go to another, so that their
// waits overlap).
// An errand that makes no progress for kMountAnswerWait gives its file system up for the rest of
// the walk (and of every walk sharing the probe): a folder on it is then delivered as a folder
// whose metadata cannot be read, and not entered. Folders on local file systems take the direct
// path, at no extra cost.
// Paths: a path that holds a NUL byte names no file (the system would read only the part before
// it), so every entry point below treats it as a path that does not exist.
// Failures: an entry or folder that cannot be read is passed over silently.
// Read ahead: helper threads list the next folders of the current folder and read their entries'
// metadata while the walk delivers earlier ones; they work only on descriptors the walk opened
// for them (never on paths), and at most 16 folders are open ahead.
//
// walk_folders is the parallel form for whole-tree work: it delivers one folder at a time, with
// all its entries and their metadata, from several threads at once and in no fixed order; each
// folder carries its place in the walk order above, so a caller can still tell which of two
// entries walk() would deliver first, or restore that order whole. It enters every folder below
// the root except those on another mount (mount IDs), opens each relative to its parent's
// descriptor as walk() does, and keeps the descriptors of all its threads within a fixed budget
// (see walk_folders). With cross_mounts it enters other mounts too (never a pseudo file system),
// and so the very folders walk() enters; a folder that is the same (device, inode) as one of its
// own ancestors is then passed over, so that a bind mount of a folder within itself cannot make
// the walk endless (walk() has no such rule: on such a tree it would not end).
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mounts.hpp"

namespace brisvane::platform {

enum class EntryKind { file, directory, symlink, other };

// Metadata of an entry, read without following links (walk's root's following links).
struct EntryStat {
    EntryKind kind = EntryKind::other;
    std::uint64_t size = 0;
    std::uint32_t uid = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t modified_sec = 0;  // last modification, seconds since the epoch
    std::uint32_t modified_nsec = 0;
    // Last change of the content or the entry's own state. Unlike the modification time, no
    // program can set it back: a file rewritten with its old modification time put back shows.
    std::int64_t changed_sec = 0;
    std::uint32_t changed_nsec = 0;

    // Each time as one number of nanoseconds, so that records of many files stay small. It wraps
    // around (unsigned, well defined) only for times some 584 years apart, which no change of one
    // file could match.
    std::uint64_t modified_ns() const { return as_ns(modified_sec, modified_nsec); }
    std::uint64_t changed_ns() const { return as_ns(changed_sec, changed_nsec); }

private:
    static std::uint64_t as_ns(std::int64_t sec, std::uint32_t nsec) {
        return static_cast<std::uint64_t>(sec) * 1000000000u + nsec;
    }
};

// One delivered entry. Valid only during the visit that receives it.
class WalkEntry {
public:
    // The root as given, then the names below it joined by "/".
    std::string_view path() const { return m_path; }
    // The entry's own name (for the root, its last path component).
    std::string_view name() const { return m_name; }
    int depth() const { return m_depth; }
    EntryKind kind() const { return m_kind; }
    // The entry's metadata, read on the first call; nullopt when it cannot be read.
    const std::optional<EntryStat>& stat() const;
    // The metadata of what the entry names, following a link; nullopt when it cannot be read.
    std::optional<EntryStat> target_stat() const;

private:
    friend class Walker;
    std::string_view m_path;
    std::string_view m_name;
    int m_depth = 0;
    EntryKind m_kind = EntryKind::other;
    int m_dir_fd = -1;  // the folder holding the entry; -1 for the root
    mutable bool m_stat_read = false;
    mutable std::optional<EntryStat> m_stat;
};

// What the visitor asks of the walk after an entry.
enum class WalkStep {
    proceed,        // go on, entering the entry if it is a folder
    skip_children,  // go on, but do not enter this folder
};

struct WalkOptions {
    // Entries deeper than this are not delivered (folders at this depth are not entered).
    std::optional<int> max_depth;
    // Lists folders and reads every entry's metadata ahead of the walk on helper threads, a
    // bounded number of folders ahead; the order of delivery stays the same and stat() then
    // costs nothing. Pays for trees of many folders whose entries are all measured.
    bool read_ahead = false;
    // Passes over the mount points below the root without touching them: they are neither
    // delivered nor entered. For walks that stay on their root's own file system.
    bool pass_over_mounts = false;
    // Asks the file systems the walk meets; shared by the walks of one scan, so that each is asked
    // once per scan. Null: the walk asks through a MountProbe of its own.
    MountProbe* mounts = nullptr;
};

using WalkVisitor = std::function<WalkStep(const WalkEntry&)>;

// Walks `root`; delivers nothing when the root's metadata cannot be read, or a file system on the
// way to it does not answer. A root on a pseudo file system is delivered but not entered.
void walk(std::string_view root, const WalkOptions& options, const WalkVisitor& visit);

// Walks `anchor`/`relative` (names joined by "/"), following links in `anchor` only. Every
// folder of `relative` is opened relative to its parent's descriptor without following a link,
// and when one is not a real folder (a link, a file, missing, or ".."), nothing is delivered. The
// root, its last name, is delivered with its own metadata: a link as a link, never entered.
void walk_below(std::string_view anchor, std::string_view relative, const WalkOptions& options,
                const WalkVisitor& visit);

// One entry of a folder delivered by walk_folders.
struct FolderEntry {
    std::string_view name;
    EntryKind kind = EntryKind::other;  // from the listing (from the metadata where it has none)
    const EntryStat* stat = nullptr;    // read without following a link; null when unreadable
};

// One folder delivered by walk_folders, valid only during the visit that receives it.
class FolderVisit {
public:
    // The folder's path, to which its entries' names are joined with "/": the root as given
    // (less one trailing "/"), then the names below it.
    std::string_view path() const { return m_path; }
    int depth() const { return m_depth; }
    // The folder's place in the walk: the index, among its parent's entries, of each folder on
    // the way down from the root (empty for the root itself). Entry i of this folder has the
    // place position() + [i]; comparing places element by element (a shorter prefix first)
    // gives the order in which walk() delivers them.
    std::span<const std::uint32_t> position() const { return m_position; }
    // The entries in listing order; an entry whose kind is unknown and whose metadata cannot be
    // read is left out.
    std::span<const FolderEntry> entries() const { return m_entries; }
    // The file system the folder lies on, in the walk's MountProbe (kNoMount when it knows none).
    MountIndex file_system() const { return m_file_system; }

private:
    friend class FolderWalker;
    std::string_view m_path;
    int m_depth = 0;
    MountIndex m_file_system = kNoMount;
    std::span<const std::uint32_t> m_position;
    std::span<const FolderEntry> m_entries;
};

struct FolderWalkOptions {
    // Threads that list and measure folders, the calling thread included (at least 1; fewer
    // under a low descriptor limit).
    unsigned threads = 1;
    // Enter folders on other mounts than the root's too, passing over only a folder that is one
    // of its own ancestors (a bind mount loop), and a file system that does not answer.
    bool cross_mounts = false;
    // As WalkOptions::mounts.
    MountProbe* mounts = nullptr;
};

// Called once per folder, from any of the walk's threads; `worker` (below options.threads)
// names the calling thread, so each can keep state of its own without locks.
using FolderVisitor = std::function<void(unsigned worker, const FolderVisit& folder)>;

// Walks the folder `root` (a link is followed) and everything below it with options.threads
// threads, the calling one among them; returns once every folder has been visited. The root
// folder is visited first; a folder that cannot be opened or listed is not visited, nor is one
// on another mount than the root (unless options.cross_mounts) or on a pseudo file system. The
// helper threads are the walk's own (never a pool's).
// Descriptors: at most 10 per thread however deep or wide the tree, and never more than a quarter
// of the process's limit (fewer threads are used when that leaves too few per thread). False when
// the root cannot be opened as a folder, lies on a pseudo file system, or cannot be reached for a
// file system that does not answer (nothing visited).
bool walk_folders(std::string_view root, const FolderWalkOptions& options, const FolderVisitor& visit);

// The metadata of `path`, following a final link when `follow_link`; nullopt when it cannot be
// read or the path holds a NUL byte.
std::optional<EntryStat> stat_entry(std::string_view path, bool follow_link);
// The same, asking `mounts` before touching a file system mounted on the way, and reading on a
// remote one as an errand: nullopt also when a file system on the way does not answer.
std::optional<EntryStat> stat_entry(std::string_view path, bool follow_link, MountProbe& mounts);

// The thread count that suits walk_folders on this machine.
unsigned default_walk_threads();

}  // namespace brisvane::platform
