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
// Failures: an entry or folder that cannot be read is passed over silently.
// Read ahead: helper threads list the next folders of the current folder and read their entries'
// metadata while the walk delivers earlier ones; they work only on descriptors the walk opened
// for them (never on paths), and at most 16 folders are open ahead.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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
};

using WalkVisitor = std::function<WalkStep(const WalkEntry&)>;

// Walks `root`; delivers nothing when the root's metadata cannot be read.
void walk(std::string_view root, const WalkOptions& options, const WalkVisitor& visit);

// Walks `anchor`/`relative` (names joined by "/"), following links in `anchor` only. Every
// folder of `relative` is opened relative to its parent's descriptor without following a link,
// and when one is not a real folder (a link, a file, missing, or ".."), nothing is delivered. The
// root, its last name, is delivered with its own metadata: a link as a link, never entered.
void walk_below(std::string_view anchor, std::string_view relative, const WalkOptions& options,
                const WalkVisitor& visit);

}  // namespace brisvane::platform
