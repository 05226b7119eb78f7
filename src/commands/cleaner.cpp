#include "commands/cleaner.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "core/parallel.hpp"
#include "core/paths.hpp"
#include "core/size_text.hpp"
#include "core/temp_folders.hpp"
#include "core/time_text.hpp"
#include "platform/files_in_use.hpp"
#include "platform/mounts.hpp"
#include "platform/os_error.hpp"
#include "platform/remove.hpp"
#include "platform/trusted_folder.hpp"
#include "platform/user_folders.hpp"
#include "platform/walk.hpp"

namespace brisvane::commands {

namespace {

constexpr const char* kCategory = "Temporary Files";
constexpr const char* kSharedTemp = "/tmp";

std::string now_rfc3339() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    std::int64_t seconds = ns / 1000000000;
    std::int64_t nanos = ns % 1000000000;
    if (nanos < 0) {
        nanos += 1000000000;
        --seconds;
    }
    return core::format_rfc3339_utc(seconds, static_cast<std::uint32_t>(nanos));
}

// True for a folder that is no temporary folder whatever the environment says: the root of the
// file system, the user's home folder or a folder that holds it, or a protected path, as written
// or as it resolves (`real`). Walking one would offer the user's own files (~/.bashrc), or any
// file at all, for deletion.
bool is_unfit_root(const std::string& path, const std::string& real, const std::vector<std::string>& homes) {
    for (const std::string* spelling : {&path, &real}) {
        if (core::is_protected_path(*spelling) || core::compare_paths(*spelling, "/") == 0 ||
            std::any_of(homes.begin(), homes.end(),
                        [&](const std::string& home) { return core::path_starts_with(home, *spelling); })) {
            return true;
        }
    }
    return false;
}

// The user's home folder as written and as the system resolves it (when its file system answers).
std::vector<std::string> home_spellings(platform::MountProbe& mounts) {
    std::vector<std::string> homes;
    std::string home = platform::profile_folder();
    if (home.empty()) return homes;
    std::string real;
    if (mounts.resolve(home, &real) == platform::Reach::reached) homes.push_back(std::move(real));
    homes.push_back(std::move(home));
    return homes;
}

bool is_shared_folder(const std::string& real, platform::MountProbe& mounts) {
    if (core::compare_paths(real, kSharedTemp) == 0) return true;
    // Read as an errand on a remote file system: one that does not answer shares nothing here.
    const auto mode = mounts.run(mounts.remote_on_way(real), [real](platform::Errand&) -> std::optional<mode_t> {
        struct stat st {};
        if (::stat(real.c_str(), &st) != 0) return std::nullopt;
        return st.st_mode;
    });
    if (!mode || !*mode || !S_ISDIR(**mode)) return false;
    return (**mode & S_ISVTX) != 0 && (**mode & S_IWOTH) != 0;
}

// The latest scan_system of this process, as far as clean_items needs it: the folders it walked
// and every file it listed, by its exact path text (the folder's spelling, then the names below
// it), with the metadata it had then. Replaced whole by each scan that finishes; a clean works on
// the one that was latest when it began. A scan may list a hundred thousand files, and in a
// process that has just started each page this takes costs a page fault: the records are kept
// compact, in blocks that are never moved, and the names in one buffer filled once at the end.
class ListedScan {
public:
    struct Root {
        platform::FolderAnchor anchor;
        std::string prefix;  // how its items' paths begin: the folder as the setting spells it, "/"
        std::size_t first_item = 0;  // its items follow those of the roots before it
    };
    // Which file an item was when it was listed.
    struct Item {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint64_t size = 0;
        std::uint64_t modified = 0;  // EntryStat::modified_ns()
        std::uint64_t changed = 0;   // EntryStat::changed_ns()
        std::uint32_t uid = 0;
        bool known = false;  // its metadata could be read; an unknown file is never removed
    };
    // An item found by its path: the file it was, its folder and its names below the folder.
    struct Found {
        const Item* item;
        const Root* root;
        std::string_view below;
    };

    // Starts the items of the next folder walked, `spelled` as the setting spells it.
    void add_root(const platform::FolderAnchor& anchor, std::string_view spelled) {
        if (spelled.ends_with('/')) spelled.remove_suffix(1);  // as the walk joins names to it
        m_roots.push_back({anchor, std::string(spelled) + "/", m_count});
    }

    // Adds the next listed file of the latest root, with metadata `st`.
    void add(const std::optional<platform::EntryStat>& st) {
        if (m_count % kBlockItems == 0) m_blocks.push_back(std::make_unique<Item[]>(kBlockItems));
        Item& item = m_blocks.back()[m_count++ % kBlockItems];
        if (!st) return;
        item.known = true;
        item.device = st->device;
        item.inode = st->inode;
        item.size = st->size;
        item.modified = st->modified_ns();
        item.changed = st->changed_ns();
        item.uid = st->uid;
    }

    // Takes the items' paths, one per add() in the same order, once the walk is done.
    void set_paths(const std::vector<ScannedItem>& listed) {
        std::size_t total = 0;
        for (std::size_t i = 0; i < listed.size(); ++i) total += listed[i].path.size() - root_of(i).prefix.size();
        m_names.reserve(total);
        m_name_ends.reserve(listed.size());
        for (std::size_t i = 0; i < listed.size(); ++i) {
            m_names.append(listed[i].path, root_of(i).prefix.size());
            m_name_ends.push_back(m_names.size());
        }
    }

    // The item listed at exactly `path` (the first, should two folders give one path); nullopt
    // when there is none. Safe from several threads at once.
    std::optional<Found> find(std::string_view path) const {
        // Built by the first clean rather than by the scan, which it would only slow down.
        std::call_once(m_indexed, [this] {
            m_index.resize(m_roots.size());
            for (std::size_t i = 0; i < m_name_ends.size(); ++i) {
                m_index[root_index(i)].try_emplace(name(i), i);
            }
        });
        for (std::size_t r = 0; r < m_roots.size(); ++r) {
            const std::string& prefix = m_roots[r].prefix;
            if (path.size() <= prefix.size() || !path.starts_with(prefix)) continue;
            const auto it = m_index[r].find(path.substr(prefix.size()));
            if (it != m_index[r].end()) return Found{&item(it->second), &m_roots[r], name(it->second)};
        }
        return std::nullopt;
    }

    // Whether `now` is still the very file the item was when listed, unchanged since: the change
    // time, which no program can set back, shows a rewrite whose modification time was put back.
    static bool unchanged(const Item& then, const platform::EntryStat& now) {
        return then.known && now.kind == platform::EntryKind::file && now.device == then.device &&
               now.inode == then.inode && now.uid == then.uid && now.size == then.size &&
               now.modified_ns() == then.modified && now.changed_ns() == then.changed;
    }

private:
    // Items per block: blocks small enough to come from the heap, which keeps them for the next
    // scan, and large enough that few are needed.
    static constexpr std::size_t kBlockItems = 1024;

    const Item& item(std::size_t i) const { return m_blocks[i / kBlockItems][i % kBlockItems]; }

    std::size_t root_index(std::size_t item) const {
        std::size_t r = 0;
        while (r + 1 < m_roots.size() && m_roots[r + 1].first_item <= item) ++r;
        return r;
    }
    const Root& root_of(std::size_t item) const { return m_roots[root_index(item)]; }
    std::string_view name(std::size_t i) const {
        const std::size_t start = i == 0 ? 0 : m_name_ends[i - 1];
        return std::string_view(m_names).substr(start, m_name_ends[i] - start);
    }

    std::vector<Root> m_roots;
    std::vector<std::unique_ptr<Item[]>> m_blocks;
    std::size_t m_count = 0;
    std::string m_names;  // the names below its folder of each item, one after another
    std::vector<std::size_t> m_name_ends;
    mutable std::once_flag m_indexed;
    mutable std::vector<std::unordered_map<std::string_view, std::size_t>> m_index;  // per root
};

std::mutex g_latest_mutex;
std::shared_ptr<const ListedScan> g_latest;

void remember_scan(std::shared_ptr<const ListedScan> scan) {
    const std::lock_guard lock(g_latest_mutex);
    g_latest = std::move(scan);
}

std::shared_ptr<const ListedScan> latest_scan() {
    const std::lock_guard lock(g_latest_mutex);
    return g_latest;
}

// The failure text of a file that a running program is using: the program's own wording, in the
// form of the system's texts, with the code of "Device or resource busy".
std::string in_use_text() {
    return "The file is in use by another program (os error " + std::to_string(EBUSY) + ")";
}

}  // namespace

void write_json(core::JsonWriter& w, const ScannedItem& v) {
    w.begin_object();
    w.field("path", v.path).field("sizeBytes", v.size_bytes).field("size", v.size);
    w.field("category", v.category);
    w.end_object();
}

void write_json(core::JsonWriter& w, const ScanCategory& v) {
    w.begin_object();
    w.field("category", v.category).field("filesFound", v.files_found);
    w.field("totalSizeBytes", v.total_size_bytes).field("totalSize", v.total_size);
    w.field("items", v.items);
    w.end_object();
}

void write_json(core::JsonWriter& w, const ScanSystemResult& v) {
    w.begin_object();
    w.field("success", v.success).field("dryRun", v.dry_run).field("timestamp", v.timestamp);
    w.field("categories", v.categories).field("totalSize", v.total_size);
    w.field("totalSizeFormatted", v.total_size_formatted).field("totalFiles", v.total_files);
    w.field("message", v.message);
    w.end_object();
}

void write_json(core::JsonWriter& w, const FailedItem& v) {
    w.begin_object();
    w.field("path", v.path).field("error", v.error);
    w.end_object();
}

void write_json(core::JsonWriter& w, const CleanResult& v) {
    w.begin_object();
    w.field("success", v.success).field("dryRun", v.dry_run).field("cleaned", v.cleaned);
    w.field("skipped", v.skipped).field("failed", v.failed);
    w.field("totalSizeFreed", v.total_size_freed);
    w.field("totalSizeFreedFormatted", v.total_size_freed_formatted).field("message", v.message);
    w.end_object();
}

std::vector<TempRoot> temporary_roots(platform::MountProbe& mounts) {
    std::vector<std::string> found;
    for (const char* name : {"TEMP", "TMP", "TMPDIR"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && core::is_valid_utf8(value)) {
            found.emplace_back(value);
            break;
        }
    }
    found.emplace_back(kSharedTemp);
    std::stable_sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
        return core::compare_paths(a, b) < 0;
    });
    std::vector<TempRoot> roots;
    for (auto& path : found) {
        if (!roots.empty() && core::compare_paths(roots.back().path, path) == 0) continue;
        roots.push_back({std::move(path), {}, false});
    }
    // The file systems on the way to every folder are asked at once, so that waits for those that
    // do not answer overlap. The scan passes over the mounts below its folders: those are not asked.
    for (const auto& root : roots) mounts.ask_around(root.path, false);
    if (const std::string home = platform::profile_folder(); !home.empty()) mounts.ask_around(home, false);
    // A folder on a file system that does not answer is no use, and would hold every call below.
    std::erase_if(roots, [&](const TempRoot& root) { return mounts.resolve(root.path) == platform::Reach::no_answer; });
    const auto homes = home_spellings(mounts);
    const auto uid = static_cast<std::uint32_t>(geteuid());
    std::erase_if(roots, [&](TempRoot& root) {
        // Resolved link by link here, never by the system: a folder that another user could
        // have pointed elsewhere, or that lies in a system folder, is no temporary folder.
        auto anchor = platform::anchor_owned_folder(root.path, mounts);
        if (!anchor || is_unfit_root(root.path, anchor->path, homes) ||
            core::is_in_system_folder(anchor->path, uid, homes)) {
            return true;
        }
        root.anchor = std::move(*anchor);
        return false;
    });
    for (auto& root : roots) root.shared = is_shared_folder(root.anchor.path, mounts);
    return roots;
}

ScanSystemResult scan_system() {
    ScanSystemResult result;
    result.timestamp = now_rfc3339();
    ScanCategory category;
    category.category = kCategory;
    const uid_t me = geteuid();
    auto listed = std::make_shared<ListedScan>();

    platform::MountProbe mounts;  // one reading of the mount table for the whole scan
    for (const auto& root : temporary_roots(mounts)) {
        // Only the temporary folder's own file system: a mount point below it (another file
        // system, or a bind mount of a file or folder from elsewhere) is passed over with all it
        // holds, untouched, so that one whose file system does not answer cannot hold the scan.
        listed->add_root(root.anchor, root.path);
        platform::WalkOptions options;
        options.max_depth = 2;
        options.read_ahead = true;
        options.pass_over_mounts = true;
        options.mounts = &mounts;
        const platform::MountIndex remote = mounts.remote_on_way(root.anchor.path);
        platform::walk(root.path, options, [&](const platform::WalkEntry& entry) {
            if (entry.depth() == 0) {
                // Still the folder whose way was checked, or nothing in it is listed.
                const auto& st = entry.stat();
                if (!st || st->device != root.anchor.device || st->inode != root.anchor.inode) {
                    return platform::WalkStep::skip_children;
                }
            }
            if (entry.kind() != platform::EntryKind::file) return platform::WalkStep::proceed;
            const std::optional<platform::EntryStat>* st = &entry.stat();
            if (root.shared && (!*st || (*st)->uid != me)) return platform::WalkStep::proceed;
            std::string_view path = entry.path();
            std::string restored_path;
            std::optional<platform::EntryStat> restored_stat;
            if (entry.depth() > 0 && platform::is_removal_name(entry.name())) {
                // A removal cut short left the file under a private name: it goes back under its
                // own, and is listed there.
                const std::string_view folder = path.substr(0, path.size() - entry.name().size() - 1);
                auto restored = platform::restore_removed(folder, entry.name(), mounts, remote);
                if (!restored || !restored->stat || restored->stat->kind != platform::EntryKind::file) {
                    return platform::WalkStep::proceed;
                }
                restored_path.assign(folder).append("/").append(restored->name);
                restored_stat = restored->stat;
                path = restored_path;
                st = &restored_stat;
            }
            if (core::is_protected_path(path)) return platform::WalkStep::proceed;
            // A path that is not valid UTF-8 could only be written with U+FFFD in its place, a
            // spelling that may name another file: it is never offered for deletion.
            if (!core::is_valid_utf8(path)) return platform::WalkStep::proceed;
            ScannedItem item;
            item.path = path;
            item.size_bytes = *st ? (*st)->size : 0;
            item.size = core::format_size(item.size_bytes);
            item.category = kCategory;
            category.total_size_bytes = core::add_sizes(category.total_size_bytes, item.size_bytes);
            listed->add(*st);
            category.items.push_back(std::move(item));
            return platform::WalkStep::proceed;
        });
    }
    listed->set_paths(category.items);
    remember_scan(std::move(listed));

    category.files_found = category.items.size();
    category.total_size = core::format_size(category.total_size_bytes);
    result.total_size = category.total_size_bytes;
    result.total_size_formatted = category.total_size;
    result.total_files = category.files_found;
    result.categories.push_back(std::move(category));
    result.message = "System scan complete";
    return result;
}

namespace {

// Threads that clean at most: each works on folders of its own, and the removals of different
// folders go on side by side, while one thread spends most of its time on the system's calls.
constexpr std::size_t kCleanThreads = 4;

// What became of one item sent to clean_items.
// `cleaned_linked`: removed, but the file lives on under another name, so nothing was freed.
enum class Outcome : std::uint8_t { skipped, cleaned, cleaned_linked, failed };

// The items of one folder, in the order they were sent: cleaned by one thread, in that order.
struct FolderItems {
    const ListedScan::Root* root = nullptr;
    std::string_view dir;  // below the root's folder
    std::vector<std::size_t> items;
};

// Cleans the items of one folder with `deleter`: outcome[i], and error[i] for a failure.
void clean_folder(const FolderItems& folder, const std::vector<std::optional<ListedScan::Found>>& found,
                  const platform::FilesInUse& in_use, platform::Deleter& deleter, std::vector<Outcome>& outcome,
                  std::vector<std::string>& error) {
    const ListedScan::Root& root = *folder.root;
    // Down from the folder's descriptor, never through a link, and each file checked and removed
    // in one step: a folder swapped for a link, a file saved under the name or another user's file
    // in its place since the scan is never what goes. The folder is reached once for all its items.
    int reach_err = 0;
    platform::Deleter::Folder* at = deleter.folder(root.anchor, folder.dir, reach_err);
    platform::Deleter::Folder* const locked[] = {at};
    for (const std::size_t i : folder.items) {
        const ListedScan::Found& listed = *found[i];
        const std::string_view below = listed.below;
        const std::string_view name = below.substr(folder.dir.empty() ? 0 : folder.dir.size() + 1);
        int err = reach_err;
        const int lock_err = at != nullptr ? deleter.lock(locked) : 0;
        platform::Deleter::Held held;
        if (at != nullptr && lock_err == 0) err = deleter.hold(*at, name, held);
        bool busy = false;
        if (at != nullptr && lock_err == 0 && err == 0) {
            const platform::EntryStat& now = held.stat();
            if (!ListedScan::unchanged(*listed.item, now)) {
                err = ECANCELED;
            } else {
                busy = in_use.is_locked(now) ||
                       (core::is_display_lock_file(root.anchor.path, below) &&
                        platform::is_live_display_lock(root.anchor.path + "/" + std::string(below), now));
                if (!busy) err = deleter.remove(*at, name, held);
            }
        }
        if (lock_err != 0) err = lock_err;
        if (busy) {
            outcome[i] = Outcome::failed;
            error[i] = in_use_text();
        } else if (err == 0) {
            outcome[i] = held.links() > 1 ? Outcome::cleaned_linked : Outcome::cleaned;
        } else if (lock_err == 0 && (err == ENOENT || err == ENOTDIR || err == ECANCELED || err == EAGAIN ||
                                     err == ELOOP || err == ESTALE)) {
            // Gone (only when it does not exist), or no longer the file that was listed: changed,
            // replaced, or reached now through a link or another folder.
            outcome[i] = Outcome::skipped;
        } else {
            outcome[i] = Outcome::failed;
            error[i] = deleter.failure_text(err);
        }
    }
}

}  // namespace

CleanResult clean_items(const std::vector<core::ItemToClean>& items) {
    CleanResult result;
    const std::shared_ptr<const ListedScan> latest = latest_scan();
    // Only what the latest scan listed, by its exact path: a path with a NUL byte names no file
    // (the system would read only the part before it), and a protected path never. The items
    // found are gathered by folder.
    std::vector<std::optional<ListedScan::Found>> found(items.size());
    std::vector<FolderItems> folders;
    {
        struct FolderKey {
            const ListedScan::Root* root;
            std::string_view dir;
            bool operator==(const FolderKey&) const = default;
        };
        struct FolderKeyHash {
            std::size_t operator()(const FolderKey& k) const {
                return std::hash<std::string_view>{}(k.dir) ^ std::hash<const void*>{}(k.root);
            }
        };
        std::unordered_map<FolderKey, std::size_t, FolderKeyHash> folder_of;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const std::string& path = items[i].path;
            if (!latest || path.find('\0') != std::string::npos || core::is_protected_path(path)) continue;
            found[i] = latest->find(path);
            if (!found[i] || !found[i]->item->known) {
                found[i].reset();
                continue;
            }
            const std::string_view below = found[i]->below;
            const auto slash = below.rfind('/');
            const std::string_view dir = slash == std::string_view::npos ? std::string_view() : below.substr(0, slash);
            const auto [it, added] = folder_of.try_emplace(FolderKey{found[i]->root, dir}, folders.size());
            if (added) folders.push_back({found[i]->root, dir, {}});
            folders[it->second].items.push_back(i);
        }
    }
    std::vector<Outcome> outcome(items.size(), Outcome::skipped);
    std::vector<std::string> error(items.size());
    if (!folders.empty()) {
        // The system's table of locked files, read once per call (a lock taken later is not seen),
        // and one probe of the file systems for every thread.
        const platform::FilesInUse in_use = platform::FilesInUse::read();
        platform::DeletionCall call;
        core::run_in_parallel(folders.size(), 1, std::min(kCleanThreads, core::core_count()), [&] {
            return [&, deleter = std::make_shared<platform::Deleter>(call)](std::size_t f) {
                clean_folder(folders[f], found, in_use, *deleter, outcome, error);
            };
        });
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        switch (outcome[i]) {
            case Outcome::skipped: ++result.skipped; break;
            case Outcome::cleaned:
                // What the scan listed, which the removal found unchanged: not what the caller says.
                ++result.cleaned;
                result.total_size_freed = core::add_sizes(result.total_size_freed, found[i]->item->size);
                break;
            case Outcome::cleaned_linked: ++result.cleaned; break;
            case Outcome::failed: result.failed.push_back({items[i].path, std::move(error[i])}); break;
        }
    }
    result.success = result.failed.empty() || result.cleaned > 0;
    result.total_size_freed_formatted = core::format_size(result.total_size_freed);
    result.message = "Deleted " + std::to_string(result.cleaned) + " items, freed " +
                     result.total_size_freed_formatted;
    if (!result.failed.empty()) {
        result.message += " (" + std::to_string(result.failed.size()) + " failed)";
    }
    return result;
}

}  // namespace brisvane::commands
