// The duplicate finder.
//
// scan_duplicates works in stages; each one drops what can no longer be a duplicate:
//  1. Collect: the folders given are walked in turn, each with the parallel folder walk
//     (platform::walk_folders), which lists and measures the folders below it on threads of its
//     own. It crosses mounts, so it enters the very folders the plain walk enters (and passes
//     over a bind mount of a folder within itself, where the plain walk would never end); a
//     folder given that is a file, or a link to one, is that file. Each thread keeps, per folder,
//     the folder's place in the walk and its regular files as small records whose paths live in
//     an arena of the thread's own (a file costs about its path's length, not a string object
//     and an allocation; the result's records refer to the same texts). The folders are then
//     sorted by place and their files merged, so the records stand exactly in the plain walk's
//     order, which every later stage keeps.
//  2. Name and size modes group these records by key; they read no content. Keys are numbered
//     in a flat table and files counted per key before any group is built, so that the many
//     keys that only one file has cost no group.
//  3. Content mode groups them by size and drops every size that one file alone has: such a file
//     is never opened.
//  4. Head: the first kHeadBytes of every remaining file are read and fingerprinted (XXH3-128,
//     some 20 times faster than SHA-256: most files read here turn out to have no twin, and
//     hashing them with SHA-256 would be wasted). A file whose head no other file of its size
//     shares is dropped: it cannot equal any of them. 16 KiB covers most files whole (small files
//     are the many), where equal prints almost always mean equal content; more would mean reading
//     more of the files that are dropped here.
//  5. Whole: the files left are hashed with SHA-256 from start to end, largest first, so that no
//     big file starts last and finishes alone. A small file is read a second time here, which
//     costs less than hashing every small file at once.
//  6. Groups: files with equal digests, in walk order; groups of one are dropped; a stable sort
//     puts the largest total size first.
// The outcome equals hashing every file of a shared size whole: a file dropped in stage 4
// differs from each file of its size within the head (different prints mean different bytes), so
// no digest could match; equal prints only cost a whole read.
//
// Threads: the walk, stages 4 and 5 and the writing of a large result's JSON text (in pieces,
// appended in order) run on threads the scan starts for itself, never on the task pool the scan
// itself runs on: work that waits for other tasks of its own pool can wait forever once every
// worker does the same. Each digest is stored at its file's walk position, so the groups keep
// walk order whichever thread read what.
// Files: opened without following a final link (except a root given as a link, which the walk
// followed too) and without blocking on a FIFO or device; only regular files are read. A path
// too long for the system to take whole is opened through its folder (file_digest.hpp).
// File systems: the scan asks every one on the way to its folders and below them at once, before
// walking (platform::MountProbe), so that any number that do not answer cost one wait together.
// A file on a remote one (network, FUSE) is read as an errand on a helper thread: one whose
// server stops answering is given up after kMountAnswerWait without progress, logged, and its
// files give no digest, while the reading threads go on with the others.
// Names: a path that is not valid UTF-8 joins no group, since JSON can carry only its lossy
// spelling, which could name another file; it still counts in totalFiles.
//
// One file, one entry: paths that name one file (hard links, a folder reached twice, an overlay's
// merged view and the layer below it) are not duplicates of each other. A group keeps the first
// path of each file and is dropped when that leaves one; in content mode the later paths are never
// read. So wasted space counts each file once, and no path is ever offered as a copy of itself.
// The latest scan: each scan that finishes replaces, for the whole process, what deletion needs
// of it: every folder it walked (its real path and identity, and the text its files' paths begin
// with) and, for each file of its groups, a hash of its path, its group, the folder it was found
// through and which file it was (device, inode, size, modification and change time, as the walk
// listed it), some 60 bytes a file. No path is copied: that would cost a large scan a good part of
// its time, and the path sent names the place below the folder anyway. Nothing else of a scan is
// kept.
// delete_duplicates trusts nothing it is sent. A path must stand in the groups sent, not first in
// any of them, and in the latest scan. It is reached only from its scanned folder's descriptor
// (checked to be that folder), one folder at a time and never through a link, so a folder
// swapped for a link after the scan leads nowhere, and a path of any length can be reached. It
// goes only while the copy is still the file the scan listed, and while the first file of each of
// its groups is (in the same group of the scan, another file than the copy, and, checked afresh
// from its file system once the copy has left its name for a private one, still there and
// unchanged): the copy is removed in one step with its own check, so that a file saved under its
// name meanwhile is never the one removed, and goes back under its name when a kept file is gone
// or changed (platform::Deleter). The change time makes a file rewritten in place with its
// modification time put back count as changed; it also tells the kept file from the copy itself
// reached by another path (a view of the same folder), which the move changed. Each copy is
// checked and removed while the folders of its kept files and its own are locked, which every
// process of the program does, and the check after the move keeps one of the last two copies even
// where two windows' locks cannot meet. Copies on local file systems are deleted side by side on
// a few threads, those on remote ones one after another. A copy counts as already gone only when
// it (or a folder on its way) does not exist any more; any other failure to reach it is reported
// with the system's text. A removal is tried once: an immutable or append-only file is an
// administrator's lock and stays as it is.
#include "commands/duplicates.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "core/parallel.hpp"
#include "core/paths.hpp"
#include "core/size_text.hpp"
#include "core/text.hpp"
#include "platform/file_digest.hpp"
#include "platform/mounts.hpp"
#include "platform/os_error.hpp"
#include "platform/remove.hpp"
#include "platform/walk.hpp"

namespace brisvane::commands {

namespace {

constexpr std::size_t kHeadBytes = 16 * 1024;
// Files a reading thread takes at a time in the head stage: enough to keep the shared counter
// cold, few enough that the threads finish together.
constexpr std::size_t kHeadBatch = 16;

constexpr const char* kNotInScan = "File is not part of the latest duplicate scan results";
constexpr const char* kProtected = "Protected system path cannot be deleted";
constexpr const char* kSafeMode = "Safe Mode: at least one copy of each duplicate group must be kept";

// Texts stored one after another in large blocks; each stays in place, NUL-terminated.
class Arena {
public:
    std::string_view store(std::string_view text) {
        const std::size_t need = text.size() + 1;
        if (m_blocks.empty() || m_used + need > m_block_size) {
            m_block_size = std::max<std::size_t>(kBlock, need);
            m_blocks.push_back(std::make_unique<char[]>(m_block_size));
            m_used = 0;
        }
        char* at = m_blocks.back().get() + m_used;
        std::memcpy(at, text.data(), text.size());
        at[text.size()] = '\0';
        m_used += need;
        return {at, text.size()};
    }

    // Takes over the texts of `other`; they stay where they are.
    void adopt(Arena&& other) {
        m_blocks.insert(m_blocks.begin(), std::make_move_iterator(other.m_blocks.begin()),
                        std::make_move_iterator(other.m_blocks.end()));
        other.m_blocks.clear();
    }

private:
    static constexpr std::size_t kBlock = 1 << 20;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::size_t m_block_size = 0;
    std::size_t m_used = 0;
};


// One regular file the walk listed.
struct Listed {
    std::string_view path;  // NUL-terminated in the arena
    std::string_view name;
    std::uint64_t size = 0;
    // Which file it was when the walk listed it (known: the walk could read its metadata).
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t modified = 0;  // EntryStat::modified_ns()
    std::uint64_t changed = 0;   // EntryStat::changed_ns()
    std::uint32_t folder = 0;    // the entry of `folders` it was found through
    bool known = false;
    bool given = false;     // the folder entry itself, a link there followed by the walk
    bool nameable = false;  // valid UTF-8: it can be named exactly in JSON
    bool overlay = false;   // seen through an overlay file system (MountProbe::overlay_devices)

    void take_stat(const platform::EntryStat* st) {
        if (st == nullptr) return;
        size = st->size;
        device = st->device;
        inode = st->inode;
        modified = st->modified_ns();
        changed = st->changed_ns();
        known = true;
    }
};

// A file whose change time is not older than a look at it, by a step of its file system's clock,
// proves nothing by its metadata: another file that took its place within that step (a freed
// inode number taken again, the size the same, the modification time put back) bears the same
// times. Stamps in whole seconds (ext4 with small inodes, ext2 and ext3, FAT's two seconds) are
// told by their lack of nanoseconds; finer ones may still come from the kernel's coarse clock,
// which moves in ticks and lags behind some milliseconds after the processor slept.
constexpr std::uint64_t kClockTick = 50'000'000;                     // ns
constexpr std::uint64_t kCoarseStep = 2'000'000'000 + kClockTick;    // ns

// Whether `file`, as the walk listed it, is racy to a look at `look` (ns since the epoch): its
// content must be checked before it is trusted to be the file that was listed.
bool is_racy(const Listed& file, std::uint64_t look) {
    if (!file.known) return false;
    const std::uint64_t step = file.changed % 1'000'000'000 == 0 ? kCoarseStep : kClockTick;
    return file.changed + step > look;
}

// The system's clock now, in ns since the epoch: the time the file systems stamp changes with.
std::uint64_t wall_clock_ns() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// Whether two records name one file: the same inode of the same device (hard links, a folder
// reached twice), or the same inode number where one of them is seen through an overlay, whose
// merged view shows the layer's file under the overlay's device. Such paths are one file, never a
// duplicate of each other: removing one as a copy would take the other's content too.
bool one_file(bool known_a, std::uint64_t device_a, std::uint64_t inode_a, bool overlay_a, bool known_b,
              std::uint64_t device_b, std::uint64_t inode_b, bool overlay_b) {
    return known_a && known_b && inode_a == inode_b && (device_a == device_b || overlay_a || overlay_b);
}
bool one_file(const Listed& a, const Listed& b) {
    return one_file(a.known, a.device, a.inode, a.overlay, b.known, b.device, b.inode, b.overlay);
}

// Leaves out of `members` (indices of `files` in walk order) every path of a file that an earlier
// member names already, so a group holds the first path of each file only.
void keep_first_paths(const std::vector<Listed>& files, std::vector<std::uint32_t>& members) {
    if (members.size() < 2) return;
    if (members.size() == 2) {
        if (one_file(files[members[0]], files[members[1]])) members.pop_back();
        return;
    }
    // Only paths of equal inode numbers can name one file: sorted by inode, each run of them is
    // compared within itself, in walk order.
    std::vector<std::uint32_t> by_inode(members);
    std::sort(by_inode.begin(), by_inode.end(), [&](std::uint32_t a, std::uint32_t b) {
        return files[a].inode != files[b].inode ? files[a].inode < files[b].inode : a < b;
    });
    std::vector<std::uint32_t> later;
    for (std::size_t b = 0; b < by_inode.size();) {
        std::size_t e = b + 1;
        while (e < by_inode.size() && files[by_inode[e]].inode == files[by_inode[b]].inode) ++e;
        for (std::size_t k = b + 1; k < e; ++k) {
            for (std::size_t j = b; j < k; ++j) {
                if (one_file(files[by_inode[j]], files[by_inode[k]]) &&
                    !std::binary_search(later.begin(), later.end(), by_inode[j])) {
                    later.push_back(by_inode[k]);
                    std::sort(later.begin(), later.end());
                    break;
                }
            }
        }
        b = e;
    }
    if (later.empty()) return;
    std::erase_if(members, [&](std::uint32_t i) { return std::binary_search(later.begin(), later.end(), i); });
}

// Marks the files seen through an overlay file system (`overlays`: their devices).
void mark_overlay_files(std::vector<Listed>& files, const std::vector<std::uint64_t>& overlays) {
    if (overlays.empty()) return;
    for (auto& file : files) {
        file.overlay = file.known && std::find(overlays.begin(), overlays.end(), file.device) != overlays.end();
    }
}

// An entry of `folders` that the scan walked (or, for a file, read), as deletion finds it again:
// the real folder and its identity. The paths of the files found through a folder begin with
// `prefix` (the entry less one trailing "/", then "/"), and the rest is where they lie below it;
// a file given itself has the entry as its path (`prefix`) and lies at `file_name`.
struct ScannedFolder {
    std::optional<platform::FolderAnchor> anchor;
    std::string prefix;
    std::string file_name;
    bool file = false;
    bool via_link = false;  // a file given as a link to it: the path names the link, never removed
};

// What one thread of the parallel walk collected: the files of each folder it visited, in
// listing order, folder after folder.
struct WalkedPart {
    struct Folder {
        std::size_t place_at = 0;  // the folder's place in the walk: places[place_at, place_at + place_size)
        std::size_t place_size = 0;
        std::size_t begin = 0;  // its files: files[begin, end)
        std::size_t end = 0;
    };
    Arena texts;
    std::vector<Listed> files;
    std::vector<std::uint32_t> entries;  // each file's index in its folder's listing
    std::vector<std::uint32_t> places;
    std::vector<Folder> folders;  // those with files
    std::string path;
    std::uint32_t given = 0;  // the entry of `folders` being walked
    // The files whose path leads through a remote file system, by their path's text, and the
    // deepest such file system on the way (of the latest folder's file system: `remote_of`).
    std::vector<std::pair<const char*, platform::MountIndex>> remote;
    platform::MountProbe* mounts = nullptr;
    platform::MountIndex file_system = platform::kNoMount;
    platform::MountIndex remote_of = platform::kNoMount;

    void add_folder(const platform::FolderVisit& visit) {
        Folder folder;
        folder.place_at = places.size();
        folder.place_size = visit.position().size();
        folder.begin = files.size();
        path.assign(visit.path());
        path.push_back('/');
        const std::size_t name_at = path.size();
        if (visit.file_system() != file_system) {
            // Files are read by their paths: every file system on the way to the folder's counts.
            file_system = visit.file_system();
            remote_of = file_system == platform::kNoMount ? platform::kNoMount
                                                          : mounts->remote_on_way(mounts->mount_point(file_system));
        }
        const auto listing = visit.entries();
        for (std::size_t i = 0; i < listing.size(); ++i) {
            const platform::FolderEntry& entry = listing[i];
            if (entry.kind != platform::EntryKind::file || core::is_skipped_dir_name(entry.name)) continue;
            std::string_view name = entry.name;
            const platform::EntryStat* stat = entry.stat;
            std::optional<platform::RestoredFile> restored;
            if (platform::is_removal_name(name)) {
                // A removal cut short left the file under a private name: it goes back under its
                // own, and is listed there. Never under the private name, which would sort first,
                // and be kept while every copy the user sees went.
                restored = platform::restore_removed(visit.path(), name, *mounts, remote_of);
                if (!restored || !restored->stat || restored->stat->kind != platform::EntryKind::file ||
                    core::is_skipped_dir_name(restored->name)) {
                    continue;
                }
                name = restored->name;
                stat = &*restored->stat;
            }
            path.resize(name_at);
            path.append(name);
            Listed& file = files.emplace_back();
            file.path = texts.store(path);
            file.name = file.path.substr(name_at);
            file.take_stat(stat);
            file.folder = given;
            file.nameable = core::is_valid_utf8(file.path);
            entries.push_back(static_cast<std::uint32_t>(i));
        }
        folder.end = files.size();
        if (folder.end == folder.begin) return;
        if (remote_of != platform::kNoMount) {
            for (std::size_t f = folder.begin; f < folder.end; ++f) remote.emplace_back(files[f].path.data(), remote_of);
        }
        places.insert(places.end(), visit.position().begin(), visit.position().end());
        folders.push_back(folder);
    }
};

// Appends the files of `parts` to `files` in the order of walk(): a file's place is its folder's
// place followed by its index in the listing, and places compare element by element.
void append_in_walk_order(const std::vector<WalkedPart>& parts, std::vector<Listed>& files) {
    struct Run {
        const WalkedPart* part;
        std::span<const std::uint32_t> place;
        std::size_t next;  // the first file not yet appended
        std::size_t end;
    };
    std::vector<Run> runs;
    std::size_t count = files.size();
    for (const auto& part : parts) count += part.files.size();
    files.reserve(count);
    for (const auto& part : parts) {
        for (const auto& f : part.folders) {
            runs.push_back({&part, std::span(part.places).subspan(f.place_at, f.place_size), f.begin, f.end});
        }
    }
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
        return std::lexicographical_compare(a.place.begin(), a.place.end(), b.place.begin(), b.place.end());
    });
    // Appends the files of `run` that stand before entry `limit` of its folder.
    const auto append = [&](Run& run, std::uint32_t limit) {
        for (; run.next < run.end && run.part->entries[run.next] < limit; ++run.next) {
            files.push_back(run.part->files[run.next]);
        }
    };
    // The runs of the folders above the current one; each has appended its files up to the
    // entry that leads to the one above it on this stack.
    std::vector<Run*> above;
    constexpr auto kAll = std::numeric_limits<std::uint32_t>::max();
    const auto holds = [](const Run& outer, const Run& inner) {
        return outer.place.size() < inner.place.size() &&
               std::equal(outer.place.begin(), outer.place.end(), inner.place.begin());
    };
    for (Run& run : runs) {
        while (!above.empty() && !holds(*above.back(), run)) {
            append(*above.back(), kAll);
            above.pop_back();
        }
        if (!above.empty()) append(*above.back(), run.place[above.back()->place.size()]);
        above.push_back(&run);
    }
    for (auto it = above.rbegin(); it != above.rend(); ++it) append(**it, kAll);
}

// The files whose paths lead through remote file systems (where their contents are read as
// errands), by the address of their path's text (each file's own), with the deepest such file
// system on the way; sorted by address.
using RemoteFiles = std::vector<std::pair<const char*, platform::MountIndex>>;

// The remote file system on the way to `file`; kNoMount when there is none.
platform::MountIndex remote_file_system(const RemoteFiles& remote, const Listed& file) {
    if (remote.empty()) return platform::kNoMount;
    const auto it = std::lower_bound(remote.begin(), remote.end(), file.path.data(),
                                     [](const auto& entry, const char* key) { return std::less<>()(entry.first, key); });
    return it != remote.end() && it->first == file.path.data() ? it->second : platform::kNoMount;
}

// The regular files below `folders`, in the order walk() would list them. The folders below each
// are listed and measured by the parallel walk (crossing mounts, as walk() does); its parts are
// put back in walk order. `texts` receives the texts the records refer to, `scanned` each entry of
// `folders` (files refer to it by index), `remote` the files reached through remote file systems.
// `mounts` asks each file system the walks meet once for all the folders: one that does not
// answer, a folder's own included, is passed over like a folder that cannot be read.
std::vector<Listed> collect_folder_files(const std::vector<std::string>& folders, platform::MountProbe& mounts,
                                         Arena& texts, std::vector<ScannedFolder>& scanned, RemoteFiles& remote) {
    std::vector<Listed> files;
    platform::FolderWalkOptions options;
    options.threads = platform::default_walk_threads();
    options.cross_mounts = true;
    options.mounts = &mounts;
    platform::WalkOptions root_only;
    root_only.max_depth = 0;
    root_only.mounts = &mounts;
    for (const auto& folder : folders) {
        // A text with a NUL byte names no folder: the system would read only the part before it.
        if (folder.find('\0') != std::string::npos) continue;
        bool is_folder = false;
        const auto index = static_cast<std::uint32_t>(scanned.size());
        ScannedFolder& where = scanned.emplace_back();
        platform::walk(folder, root_only, [&](const platform::WalkEntry& entry) {
            is_folder = entry.kind() == platform::EntryKind::directory;
            if (entry.kind() == platform::EntryKind::file && !core::is_skipped_dir_name(entry.name()) &&
                !platform::is_removal_name(entry.name())) {
                // The entry itself, a link there followed by the walk.
                Listed& file = files.emplace_back();
                file.path = texts.store(entry.path());
                file.name = file.path.ends_with(entry.name()) ? file.path.substr(file.path.size() - entry.name().size())
                                                              : texts.store(entry.name());
                file.given = true;
                file.folder = index;
                file.nameable = core::is_valid_utf8(file.path);
                const auto& st = entry.stat();
                file.take_stat(st ? &*st : nullptr);
                if (auto anchor = platform::anchor_file(folder, mounts)) {
                    const std::string real = anchor->folder.path + (anchor->folder.path == "/" ? "" : "/") + anchor->name;
                    if (const auto fs = mounts.remote_on_way(real); fs != platform::kNoMount) {
                        remote.emplace_back(file.path.data(), fs);
                    }
                    where.anchor = std::move(anchor->folder);
                    where.file_name = std::move(anchor->name);
                    where.via_link = anchor->via_link;
                }
                where.file = true;
                where.prefix = folder;
            }
            return platform::WalkStep::proceed;
        });
        if (!is_folder) continue;
        // The walk joins names to the folder text less one trailing "/".
        where.prefix.assign(folder, 0, folder.size() - (folder.ends_with('/') ? 1 : 0)).push_back('/');
        where.anchor = platform::anchor_folder(folder, mounts);
        std::vector<WalkedPart> parts(options.threads);
        for (auto& part : parts) {
            part.given = index;
            part.mounts = &mounts;
        }
        platform::walk_folders(folder, options, [&](unsigned worker, const platform::FolderVisit& visit) {
            parts[worker].add_folder(visit);
        });
        append_in_walk_order(parts, files);
        for (auto& part : parts) {
            texts.adopt(std::move(part.texts));
            remote.insert(remote.end(), part.remote.begin(), part.remote.end());
        }
    }
    std::sort(remote.begin(), remote.end(), [](const auto& a, const auto& b) { return std::less<>()(a.first, b.first); });
    mark_overlay_files(files, mounts.overlay_devices());
    return files;
}

// Reading threads per core: while one thread waits for the disk, another can hash.
constexpr std::size_t kReadersPerCore = 2;

// Runs `work(digester, i)` for every i below `count` on reading threads of the scan's own.
template <class Work>
void run_on_readers(std::size_t count, std::size_t batch, const Work& work) {
    core::run_in_parallel(count, batch, kReadersPerCore * core::core_count(), [&] {
        return [&work, digester = std::make_shared<platform::FileDigester>()](std::size_t i) { work(*digester, i); };
    });
}

// What content mode knows of one file.
struct Digest {
    enum State : std::uint8_t { unread, failed, content } state = unread;
    platform::Sha256 bytes{};
};

struct DigestHash {
    std::size_t operator()(const platform::Sha256& d) const {
        std::size_t h;
        std::memcpy(&h, d.data(), sizeof h);
        return h;
    }
};

// Groups of file indices (walk order inside each, groups in the order of their first file) with
// their key texts; groups of one file are left out.
struct Grouping {
    std::vector<std::vector<std::uint32_t>> groups;
    std::vector<std::string> keys;
};

std::string key_text(std::string_view lowered_name) { return std::string(lowered_name); }
std::string key_text(std::uint64_t size) { return std::to_string(size) + " bytes"; }
std::string key_text(const platform::Sha256& digest) { return platform::sha256_hex(digest).substr(0, 16) + "..."; }

// The name lower-cased: the name itself when that changes nothing (most names), else a text
// stored in `texts`.
std::string_view lowered_name(std::string_view name, Arena& texts) {
    const bool unchanged = std::all_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80 && !(c >= 'A' && c <= 'Z');
    });
    return unchanged ? name : texts.store(core::lower_text(name));
}

// Numbers distinct keys from 0 in the order they are first met. The table holds each key's hash
// and number side by side: a lookup mostly touches one slot (a node-based map touches a bucket,
// a node and its key), and keys are compared only when their hashes are equal.
template <class Key, class Hash>
class KeyNumbers {
public:
    explicit KeyNumbers(std::size_t most_keys) : m_slots(std::bit_ceil(std::max<std::size_t>(2 * most_keys, 16))) {}

    std::uint32_t number(Key key) {
        // Mixed, so that keys that are their own hash (sizes) spread over the table.
        const std::uint64_t hash = static_cast<std::uint64_t>(Hash{}(key)) * 0x9E3779B97F4A7C15ull;
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t at = static_cast<std::size_t>(hash >> 32) & mask;; at = (at + 1) & mask) {
            Slot& slot = m_slots[at];
            if (slot.number == kEmpty) {
                slot = {hash, static_cast<std::uint32_t>(m_keys.size())};
                m_keys.push_back(std::move(key));
                return slot.number;
            }
            if (slot.hash == hash && m_keys[slot.number] == key) return slot.number;
        }
    }

    std::vector<Key>& keys() { return m_keys; }

private:
    static constexpr auto kEmpty = std::numeric_limits<std::uint32_t>::max();
    struct Slot {
        std::uint64_t hash = 0;
        std::uint32_t number = kEmpty;
    };
    std::vector<Slot> m_slots;
    std::vector<Key> m_keys;
};

// Groups the files for which `include(i)` holds by `key_of(i)`. The files are counted per key
// first, so that only groups of two or more are ever built; a group then keeps the first path of
// each file, and is left out when that leaves it one file.
template <class Key, class Hash, class Include, class KeyOf>
Grouping group_by(const std::vector<Listed>& files, const Include& include, const KeyOf& key_of) {
    const std::size_t count = files.size();
    constexpr auto kNone = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> key_number(count, kNone);
    std::vector<std::uint32_t> files_per_key;
    KeyNumbers<Key, Hash> numbers(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!include(i)) continue;
        const std::uint32_t k = numbers.number(key_of(i));
        if (k == files_per_key.size()) files_per_key.push_back(0);
        ++files_per_key[k];
        key_number[i] = k;
    }
    Grouping out;
    std::vector<std::uint32_t> group_of_key(files_per_key.size(), kNone);
    for (std::size_t k = 0; k < files_per_key.size(); ++k) {
        if (files_per_key[k] < 2) continue;
        group_of_key[k] = static_cast<std::uint32_t>(out.groups.size());
        out.groups.emplace_back().reserve(files_per_key[k]);
        out.keys.push_back(key_text(std::move(numbers.keys()[k])));
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        if (key_number[i] == kNone || group_of_key[key_number[i]] == kNone) continue;
        out.groups[group_of_key[key_number[i]]].push_back(i);
    }
    std::size_t kept = 0;
    for (std::size_t g = 0; g < out.groups.size(); ++g) {
        keep_first_paths(files, out.groups[g]);
        if (out.groups[g].size() < 2) continue;
        if (kept != g) {
            out.groups[kept] = std::move(out.groups[g]);
            out.keys[kept] = std::move(out.keys[g]);
        }
        ++kept;
    }
    out.groups.resize(kept);
    out.keys.resize(kept);
    return out;
}

// Reads the head of `file` (see FileDigester::head); on a remote file system (`remote`) as an
// errand of `mounts`, on a digester of its own, so that a file system that stops answering holds
// the scan no longer than kMountAnswerWait: its files then give no print.
std::optional<platform::FileDigester::Head> read_head(platform::FileDigester& digester, const Listed& file,
                                                      platform::MountIndex remote, platform::MountProbe& mounts) {
    if (remote == platform::kNoMount) return digester.head(file.path.data(), file.given, kHeadBytes);
    auto head = mounts.run(remote, [path = std::string(file.path), given = file.given](platform::Errand& errand) {
        return platform::FileDigester().head(path.c_str(), given, kHeadBytes, &errand);
    });
    return head ? *head : std::nullopt;
}

// The digest of the whole of `file`, likewise.
std::optional<platform::Sha256> read_whole(platform::FileDigester& digester, const Listed& file,
                                           platform::MountIndex remote, platform::MountProbe& mounts) {
    if (remote == platform::kNoMount) return digester.whole(file.path.data(), file.given);
    auto digest = mounts.run(remote, [path = std::string(file.path), given = file.given](platform::Errand& errand) {
        return platform::FileDigester().whole(path.c_str(), given, &errand);
    });
    return digest ? *digest : std::nullopt;
}

// Content mode, stages 3 to 5: the content digest of every file that can still have a twin.
// `remote` names the files reached through remote file systems, read as errands of `mounts`.
std::vector<Digest> hash_candidates(const std::vector<Listed>& files, const RemoteFiles& remote,
                                    platform::MountProbe& mounts) {
    std::vector<Digest> digests(files.size());

    // Stage 3: files of a size no other file has are never opened.
    std::vector<std::uint32_t> by_size;
    by_size.reserve(files.size());
    for (std::uint32_t i = 0; i < files.size(); ++i) {
        if (files[i].nameable) by_size.push_back(i);
    }
    std::sort(by_size.begin(), by_size.end(), [&](std::uint32_t a, std::uint32_t b) {
        return files[a].size != files[b].size ? files[a].size < files[b].size : a < b;
    });
    // Of the paths of one file (hard links, a folder reached twice, an overlay and its layer) only
    // the first is read: the others are the same content, never a duplicate of it.
    std::vector<std::pair<std::size_t, std::size_t>> runs;  // [begin, end) of sized: 2+ files of a size
    std::vector<std::uint32_t> sized;
    std::vector<std::uint32_t> members;
    for (std::size_t b = 0; b < by_size.size();) {
        std::size_t e = b + 1;
        while (e < by_size.size() && files[by_size[e]].size == files[by_size[b]].size) ++e;
        if (e - b >= 2) {
            members.assign(by_size.begin() + static_cast<std::ptrdiff_t>(b), by_size.begin() + static_cast<std::ptrdiff_t>(e));
            keep_first_paths(files, members);
            if (members.size() >= 2) {
                runs.emplace_back(sized.size(), sized.size() + members.size());
                sized.insert(sized.end(), members.begin(), members.end());
            }
        }
        b = e;
    }
    std::vector<std::uint32_t> heads(sized);

    // Stage 4, in walk order: files of one folder lie near each other on disk.
    std::sort(heads.begin(), heads.end());
    std::vector<std::optional<platform::FileDigester::Head>> prints(files.size());
    run_on_readers(heads.size(), kHeadBatch, [&](platform::FileDigester& digester, std::size_t k) {
        const std::uint32_t i = heads[k];
        prints[i] = read_head(digester, files[i], remote_file_system(remote, files[i]), mounts);
        if (!prints[i]) digests[i].state = Digest::failed;
    });

    // Files whose head (or whole content, when it ended within the head) another file of their
    // size shares are hashed whole.
    std::vector<std::uint32_t> wholes;
    std::vector<std::uint32_t> read;
    const auto print_less = [&](std::uint32_t x, std::uint32_t y) {
        return std::tie(prints[x]->complete, prints[x]->print) < std::tie(prints[y]->complete, prints[y]->print);
    };
    const auto same_print = [&](std::uint32_t x, std::uint32_t y) { return !print_less(x, y) && !print_less(y, x); };
    for (const auto& [b, e] : runs) {
        read.clear();
        for (std::size_t k = b; k < e; ++k) {
            if (prints[sized[k]]) read.push_back(sized[k]);
        }
        std::sort(read.begin(), read.end(), print_less);
        for (std::size_t k = 0; k < read.size(); ++k) {
            if ((k > 0 && same_print(read[k - 1], read[k])) || (k + 1 < read.size() && same_print(read[k + 1], read[k]))) {
                wholes.push_back(read[k]);
            }
        }
    }
    prints = {};

    // Stage 5, largest first.
    std::stable_sort(wholes.begin(), wholes.end(), [&](std::uint32_t a, std::uint32_t b) {
        return files[a].size > files[b].size;
    });
    run_on_readers(wholes.size(), 1, [&](platform::FileDigester& digester, std::size_t k) {
        const std::uint32_t i = wholes[k];
        Digest& d = digests[i];
        if (auto digest = read_whole(digester, files[i], remote_file_system(remote, files[i]), mounts)) {
            d.bytes = *digest;
            d.state = Digest::content;
        } else {
            d.state = Digest::failed;
        }
    });
    return digests;
}

// The content of every racy file (is_racy) of the groups, by its index in `files` in that order:
// what a deletion checks such a file against, as its metadata cannot tell. Content mode has read
// each already (`digests`); the other modes read these few now. A file that cannot be read has
// none, and is not deleted, nor deleted for.
std::vector<std::pair<std::uint32_t, platform::Sha256>> racy_contents(const std::vector<Listed>& files,
                                                                      const std::vector<std::vector<std::uint32_t>>& groups,
                                                                      std::uint64_t look, const std::vector<Digest>* digests,
                                                                      const RemoteFiles& remote,
                                                                      platform::MountProbe& mounts) {
    std::vector<std::uint32_t> racy;
    for (const auto& group : groups) {
        for (const std::uint32_t i : group) {
            if (is_racy(files[i], look)) racy.push_back(i);
        }
    }
    std::sort(racy.begin(), racy.end());
    racy.erase(std::unique(racy.begin(), racy.end()), racy.end());
    std::vector<std::optional<platform::Sha256>> read(racy.size());
    if (digests != nullptr) {
        for (std::size_t k = 0; k < racy.size(); ++k) {
            if ((*digests)[racy[k]].state == Digest::content) read[k] = (*digests)[racy[k]].bytes;
        }
    } else {
        run_on_readers(racy.size(), 1, [&](platform::FileDigester& digester, std::size_t k) {
            const Listed& file = files[racy[k]];
            read[k] = read_whole(digester, file, remote_file_system(remote, file), mounts);
        });
    }
    std::vector<std::pair<std::uint32_t, platform::Sha256>> contents;
    for (std::size_t k = 0; k < racy.size(); ++k) {
        if (read[k]) contents.emplace_back(racy[k], *read[k]);
    }
    return contents;
}

// The groups, largest total size first. `grouping.groups` is put in the same order, so that it
// names the files of each group of the result.
std::vector<FoundGroup> build_duplicate_groups(const std::vector<Listed>& files, Grouping& grouping,
                                               const std::vector<Digest>* digests, Arena& texts) {
    std::vector<FoundGroup> groups;
    groups.reserve(grouping.groups.size());
    // Size texts are made once for a run of equal sizes (every file of a size or content group).
    std::uint64_t last_size = 0;
    std::string_view last_text;
    for (std::size_t g = 0; g < grouping.groups.size(); ++g) {
        FoundGroup group;
        group.key = std::move(grouping.keys[g]);
        group.files.reserve(grouping.groups[g].size());
        for (const std::uint32_t i : grouping.groups[g]) {
            FoundFile& entry = group.files.emplace_back();
            entry.path = files[i].path;
            entry.name = files[i].name;
            entry.size = files[i].size;
            if (last_text.empty() || entry.size != last_size) {
                last_size = entry.size;
                last_text = texts.store(core::format_size(entry.size));
            }
            entry.size_formatted = last_text;
            if (digests != nullptr) entry.hash = (*digests)[i].bytes;
            group.total_size += entry.size;
        }
        group.total_size_formatted = core::format_size(group.total_size);
        groups.push_back(std::move(group));
    }
    std::vector<std::uint32_t> order(groups.size());
    for (std::uint32_t g = 0; g < order.size(); ++g) order[g] = g;
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return groups[a].total_size > groups[b].total_size;
    });
    std::vector<FoundGroup> sorted;
    std::vector<std::vector<std::uint32_t>> members;
    sorted.reserve(groups.size());
    members.reserve(groups.size());
    for (const std::uint32_t g : order) {
        sorted.push_back(std::move(groups[g]));
        members.push_back(std::move(grouping.groups[g]));
    }
    grouping.groups = std::move(members);
    return sorted;
}

}  // namespace

void write_json(core::JsonWriter& w, const FoundFile& v) {
    w.begin_object();
    w.field("path", v.path).field("name", v.name).field("size", v.size).field("sizeFormatted", v.size_formatted);
    w.key("hash");
    if (v.hash) {
        w.value(platform::sha256_hex(*v.hash));
    } else {
        w.null();
    }
    w.end_object();
}

void write_json(core::JsonWriter& w, const FoundGroup& v) {
    w.begin_object();
    w.field("key", v.key).field("count", static_cast<std::uint64_t>(v.files.size())).field("files", v.files);
    w.field("totalSize", v.total_size).field("totalSizeFormatted", v.total_size_formatted);
    w.end_object();
}

namespace {

// Files of the groups that one thread writes as one piece of the JSON text.
constexpr std::size_t kFilesPerPiece = 2048;

// About the length of the JSON text of `group`, a little more rather than less: keys, quotes and
// numbers take under 100 bytes a file and 150 a group.
std::size_t json_size(const FoundGroup& group) {
    std::size_t size = 150 + group.key.size();
    for (const auto& file : group.files) {
        size += 100 + file.path.size() + file.name.size() + file.size_formatted.size() + (file.hash ? 64 : 0);
    }
    return size;
}

// Writes the groups as one array. A scan can find hundreds of thousands of files in groups, tens
// of megabytes of text that would take one thread a good part of the scan's time: beyond a
// piece's worth, they are written in pieces on threads of the scan's own, one piece a thread,
// each into a text of its own. Each round's pieces are appended in order and dropped before the
// next round, so that they add little to the memory the whole text takes.
void write_groups(core::JsonWriter& w, const std::vector<FoundGroup>& groups) {
    std::vector<std::size_t> starts{0};  // piece p: groups [starts[p], starts[p + 1])
    std::size_t files = 0;
    for (std::size_t g = 0; g + 1 < groups.size(); ++g) {
        files += groups[g].files.size();
        if (files >= kFilesPerPiece) {
            starts.push_back(g + 1);
            files = 0;
        }
    }
    starts.push_back(groups.size());
    const std::size_t piece_count = starts.size() - 1;
    if (piece_count == 1) {
        w.value(groups);
        return;
    }
    const std::size_t threads = core::core_count();
    std::vector<std::string> pieces(std::min(threads, piece_count));
    w.begin_array();
    for (std::size_t first = 0; first < piece_count; first += pieces.size()) {
        const std::size_t round = std::min(pieces.size(), piece_count - first);
        core::run_in_parallel(round, 1, threads, [&] {
            return [&](std::size_t k) {
                const std::size_t p = first + k;
                std::size_t size = 2;
                for (std::size_t g = starts[p]; g < starts[p + 1]; ++g) size += json_size(groups[g]);
                pieces[k].reserve(size);
                core::JsonWriter piece(pieces[k]);
                piece.begin_array();
                for (std::size_t g = starts[p]; g < starts[p + 1]; ++g) piece.value(groups[g]);
                piece.end_array();
            };
        });
        for (std::size_t k = 0; k < round; ++k) {
            w.raw(std::string_view(pieces[k]).substr(1, pieces[k].size() - 2));  // a run of the array's elements
            pieces[k] = std::string();
        }
    }
    w.end_array();
}

}  // namespace

void write_json(core::JsonWriter& w, const ScanDuplicatesResult& v) {
    w.begin_object();
    w.field("success", v.success).field("scanType", v.scan_type).field("dryRun", v.dry_run);
    w.field("safeMode", v.safe_mode);
    w.key("duplicateGroups");
    write_groups(w, v.duplicate_groups);
    w.field("totalFiles", v.total_files).field("totalDuplicates", v.total_duplicates);
    w.field("wastedSpace", v.wasted_space).field("wastedSpaceFormatted", v.wasted_space_formatted);
    w.field("message", v.message);
    w.end_object();
}

std::size_t json_size(const ScanDuplicatesResult& v) {
    std::size_t size = 512 + v.message.size();
    for (const auto& group : v.duplicate_groups) size += json_size(group);
    return size;
}

void write_json(core::JsonWriter& w, const DeleteFailure& v) {
    w.begin_object();
    w.field("file", v.file).field("reason", v.reason);
    w.end_object();
}

void write_json(core::JsonWriter& w, const DeleteDuplicatesResult& v) {
    w.begin_object();
    w.field("success", v.success).field("dryRun", v.dry_run).field("safeMode", v.safe_mode);
    w.field("deleted", v.deleted).field("kept", v.kept).field("failed", v.failed);
    w.field("spaceFreed", v.space_freed).field("spaceFreedFormatted", v.space_freed_formatted);
    w.field("message", v.message);
    w.end_object();
}

namespace {

// What the latest scan found, as far as deletion needs it: every folder it walked and, for each
// file of its groups, its group, the folder it was found through and which file it was then. A
// file is known by a hash of its path rather than the path itself: copying the paths of a large
// scan would cost it a good part of its time. A path sent that shares the hash of another is
// reached where it names, and refused there as not the file that was scanned.
class LatestScan {
public:
    struct File {
        std::uint64_t path_hash = 0;
        std::uint32_t folder = 0;
        std::uint32_t group = 0;  // its group in the scan's result
        std::uint64_t size = 0;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint64_t modified = 0;  // EntryStat::modified_ns()
        std::uint64_t changed = 0;   // EntryStat::changed_ns()
        bool known = false;    // the walk could read its metadata
        bool overlay = false;  // seen through an overlay file system
        // Changed within a step of its file system's clock of the scan's look: its metadata
        // cannot tell it from a file that took its place in that step (see is_racy).
        bool racy = false;
    };

    LatestScan() = default;
    // `contents`: the content of each racy file of the groups that could be read, by its index in
    // `files`, in that order.
    LatestScan(const std::vector<Listed>& files, const std::vector<std::vector<std::uint32_t>>& groups,
               std::vector<ScannedFolder> folders, std::uint64_t look,
               const std::vector<std::pair<std::uint32_t, platform::Sha256>>& contents)
        : m_folders(std::move(folders)) {
        // The files are taken in walk order, the order they lie in memory: in group order, most
        // would be a cache miss or two away.
        constexpr auto kNone = std::numeric_limits<std::uint32_t>::max();
        std::vector<std::uint32_t> group_of(files.size(), kNone);
        std::size_t count = 0;
        std::vector<std::uint32_t> order;  // each record's index in `files`
        for (std::uint32_t g = 0; g < groups.size(); ++g) {
            for (const std::uint32_t i : groups[g]) {
                if (group_of[i] == kNone) ++count;
                group_of[i] = g;
            }
        }
        m_files.reserve(count);
        order.reserve(count);
        for (std::uint32_t i = 0; i < files.size(); ++i) {
            if (group_of[i] == kNone) continue;
            const Listed& listed = files[i];
            order.push_back(i);
            File& file = m_files.emplace_back();
            file.path_hash = hash_path(listed.path);
            file.folder = listed.folder;
            file.group = group_of[i];
            file.size = listed.size;
            file.device = listed.device;
            file.inode = listed.inode;
            file.modified = listed.modified;
            file.changed = listed.changed;
            file.known = listed.known;
            file.overlay = listed.overlay;
            file.racy = is_racy(listed, look);
        }
        // The contents, by their file's place here: the files were taken in the order of `files`.
        std::size_t k = 0;
        for (const auto& [i, content] : contents) {
            while (k < order.size() && order[k] < i) ++k;
            if (k < order.size() && order[k] == i) m_contents.emplace_back(static_cast<std::uint32_t>(k), content);
        }
    }

    // The file the scan listed at `path` (the first, when it listed it twice), and where it lies
    // then: below `anchor` at `below` (a part of `path` or of this record). Null when there is no
    // such file, or its folder could not be resolved. Not to be called by two threads at once
    // (deletions run one at a time).
    const File* find(std::string_view path, const platform::FolderAnchor*& anchor, std::string_view& below) {
        if (m_by_hash.empty() && !m_files.empty()) {
            // Built by the first deletion rather than by the scan, which it would only slow down.
            m_by_hash.reserve(m_files.size());
            for (std::uint32_t k = 0; k < m_files.size(); ++k) m_by_hash.try_emplace(m_files[k].path_hash, k);
        }
        const auto it = m_by_hash.find(hash_path(path));
        if (it == m_by_hash.end()) return nullptr;
        const File& file = m_files[it->second];
        const ScannedFolder& folder = m_folders[file.folder];
        if (!folder.anchor) return nullptr;
        if (folder.file) {
            if (path != folder.prefix) return nullptr;
            below = folder.file_name;
        } else {
            if (path.size() <= folder.prefix.size() || !path.starts_with(folder.prefix)) return nullptr;
            below = path.substr(folder.prefix.size());
        }
        anchor = &*folder.anchor;
        return &file;
    }

    // A file given itself as a link: its path names the link, not the file that was scanned.
    bool named_by_link(const File& file) const { return m_folders[file.folder].via_link; }

    // Whether `now` is still the very file the scan listed, unchanged since: neither written nor
    // replaced, nor rewritten with its old modification time put back (the change time tells).
    static bool unchanged(const File& file, const platform::EntryStat& now) {
        return file.known && now.kind == platform::EntryKind::file && now.device == file.device &&
               now.inode == file.inode && now.size == file.size && now.modified_ns() == file.modified &&
               now.changed_ns() == file.changed;
    }

    // Whether two files the scan listed, each still as it was then, are one file.
    static bool same_file(const File& a, const File& b) {
        return one_file(a.known, a.device, a.inode, a.overlay, b.known, b.device, b.inode, b.overlay);
    }

    // The content the scan read of a racy file; null when it could not be read.
    const platform::Sha256* content_of(const File& file) const {
        const auto k = static_cast<std::uint32_t>(&file - m_files.data());
        const auto it = std::lower_bound(m_contents.begin(), m_contents.end(), k,
                                         [](const auto& entry, std::uint32_t key) { return entry.first < key; });
        return it != m_contents.end() && it->first == k ? &it->second : nullptr;
    }

private:
    static std::uint64_t hash_path(std::string_view path) { return std::hash<std::string_view>{}(path); }

    std::vector<ScannedFolder> m_folders;
    std::vector<File> m_files;
    std::vector<std::pair<std::uint32_t, platform::Sha256>> m_contents;  // by place in m_files
    std::unordered_map<std::uint64_t, std::uint32_t> m_by_hash;
};

std::mutex g_latest_mutex;
std::shared_ptr<LatestScan> g_latest;  // replaced whole by every scan that finishes

void remember_scan(std::shared_ptr<LatestScan> scan) {
    const std::lock_guard lock(g_latest_mutex);
    g_latest = std::move(scan);
}

std::shared_ptr<LatestScan> latest_scan() {
    const std::lock_guard lock(g_latest_mutex);
    return g_latest;
}

// Held by each deletion of this process from start to end, for the latest scan's lookup; the
// folder locks shared with the program's other processes are taken around each copy.
std::mutex g_deletion_mutex;

// Threads that check and remove copies side by side at most, on local file systems: a removal
// spends most of its time in the system's calls, which several threads make at once; in one
// folder they still wait for each other to change it, so more would bring little.
constexpr std::size_t kDeletingThreads = 4;
// The fewest copies worth sharing out, and how many consecutive ones a thread takes at a time
// (copies of one folder lie together: they share its lock and its descriptor).
constexpr std::size_t kSideBySideCopies = 64;
constexpr std::size_t kCopiesTaken = 16;

// What became of one copy sent to delete_duplicates.
struct CopyOutcome {
    enum Kind : std::uint8_t { deleted, gone, refused, failed } kind = gone;
    const char* refusal = nullptr;
    std::string failure;
    std::uint64_t size = 0;  // of a deleted copy, as the scan listed it

    void refuse(const char* reason) {
        kind = refused;
        refusal = reason;
    }
    void fail(std::string text) {
        kind = failed;
        failure = std::move(text);
    }
};

// A copy to delete, where the scan found it; its kept files are kept[kept_begin, kept_end).
struct PlannedCopy {
    const LatestScan::File* copy = nullptr;
    const platform::FolderAnchor* anchor = nullptr;
    std::string_view dir;  // the folders on its way below the anchor
    std::string_view name;
    std::size_t kept_begin = 0;
    std::size_t kept_end = 0;
};

// A file kept in a copy's stead, where the scan found it.
struct PlannedKept {
    const LatestScan::File* file = nullptr;
    const platform::FolderAnchor* anchor = nullptr;
    std::string_view dir;
    std::string_view name;
};

// What deleting copies needs, kept from copy to copy by each thread: the folders and kept files
// of the copy at hand, and the copies checked and waiting to be removed together.
struct DeleteScratch {
    std::vector<platform::Deleter::Folder*> folders;
    std::vector<platform::Deleter::Kept> kept;
    std::vector<std::size_t> batch;
    std::vector<std::string_view> names;
    std::vector<platform::Deleter::Held> held;
    std::vector<platform::Deleter::Kept> batch_kept;
    std::vector<int> results;
};

// A path below a scanned folder as the folders on its way ("a/b", or "" for none) and its name.
std::pair<std::string_view, std::string_view> split_below(std::string_view below) {
    const auto slash = below.rfind('/');
    if (slash == std::string_view::npos) return {std::string_view(), below};
    return {below.substr(0, slash), below.substr(slash + 1)};
}

}  // namespace

ScanDuplicatesResult scan_duplicates(const std::vector<std::string>& folders, const std::string& scan_type) {
    ScanDuplicatesResult result;
    result.scan_type = scan_type;
    auto arena = std::make_shared<Arena>();
    result.texts = arena;
    std::vector<ScannedFolder> scanned;
    // Before the walk looks at any file: the files changed since, or within a step of the clock
    // before, are racy to it.
    const std::uint64_t look = wall_clock_ns();
    // One probe for the whole scan. The file systems on the way to every folder and below it are
    // asked at once, so that waits for those that do not answer overlap rather than add up.
    platform::MountProbe mounts;
    for (const auto& folder : folders) {
        if (folder.find('\0') == std::string::npos) mounts.ask_around(folder, true);
    }
    RemoteFiles remote;
    const std::vector<Listed> files = collect_folder_files(folders, mounts, *arena, scanned, remote);
    result.total_files = files.size();
    if (files.empty()) {
        remember_scan(std::make_shared<LatestScan>());
        result.wasted_space_formatted = core::format_size(0);
        result.message = "No files found in selected folders";
        return result;
    }

    const auto nameable = [&](std::uint32_t i) { return files[i].nameable; };
    Grouping grouping;
    std::vector<Digest> digests;
    if (scan_type == "name") {
        grouping = group_by<std::string_view, std::hash<std::string_view>>(
            files, nameable, [&](std::uint32_t i) { return lowered_name(files[i].name, *arena); });
        result.duplicate_groups = build_duplicate_groups(files, grouping, nullptr, *arena);
    } else if (scan_type == "size") {
        grouping = group_by<std::uint64_t, std::hash<std::uint64_t>>(
            files, nameable, [&](std::uint32_t i) { return files[i].size; });
        result.duplicate_groups = build_duplicate_groups(files, grouping, nullptr, *arena);
    } else {
        digests = hash_candidates(files, remote, mounts);
        grouping = group_by<platform::Sha256, DigestHash>(
            files, [&](std::uint32_t i) { return digests[i].state == Digest::content; },
            [&](std::uint32_t i) { return digests[i].bytes; });
        result.duplicate_groups = build_duplicate_groups(files, grouping, &digests, *arena);
    }
    const auto contents =
        racy_contents(files, grouping.groups, look, digests.empty() ? nullptr : &digests, remote, mounts);
    remember_scan(std::make_shared<LatestScan>(files, grouping.groups, std::move(scanned), look, contents));

    for (const auto& group : result.duplicate_groups) {
        result.total_duplicates += group.files.size();
        result.wasted_space += group.files.front().size * (group.files.size() - 1);
    }
    result.wasted_space_formatted = core::format_size(result.wasted_space);
    result.message = "Found " + std::to_string(result.total_duplicates) + " duplicate files";
    return result;
}

DeleteDuplicatesResult delete_duplicates(const std::vector<core::DuplicateGroup>& groups,
                                         const std::vector<core::FileToDelete>& files) {
    // Where each path stands: first in some group, or only later, and in which groups then (most
    // paths stand in one group: the others of a path are kept apart, so that one costs nothing).
    struct Standing {
        bool first = false;
        std::size_t group = 0;  // the first group it stands in later than first, when in_groups
        bool in_groups = false;
        std::vector<std::size_t> more;  // the groups after that one
        bool sent = false;  // among the files to delete already
    };
    std::size_t entry_count = 0;
    for (const auto& group : groups) entry_count += group.files.size();
    std::unordered_map<std::string_view, Standing> standing;
    standing.reserve(entry_count);
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const auto& entries = groups[g].files;
        for (std::size_t k = 0; k < entries.size(); ++k) {
            Standing& where = standing[entries[k].path];
            if (k == 0) {
                where.first = true;
            } else if (!where.in_groups) {
                where.in_groups = true;
                where.group = g;
            } else {
                where.more.push_back(g);
            }
        }
    }

    DeleteDuplicatesResult result;
    std::vector<DeleteFailure> refusals;
    std::vector<DeleteFailure> failures;
    struct Accepted {
        const core::FileToDelete* file;
        const Standing* where;
    };
    std::vector<Accepted> accepted;
    accepted.reserve(files.size());
    // Paths sent but standing in no group, each refused once.
    std::unordered_set<std::string_view> strangers;
    for (const auto& file : files) {
        const auto it = standing.find(file.path);
        if (it == standing.end()) {
            if (strangers.insert(file.path).second) refusals.push_back({file.path, kNotInScan});
            continue;
        }
        if (std::exchange(it->second.sent, true)) continue;
        if (core::is_protected_path(file.path)) {
            refusals.push_back({file.path, kProtected});
        } else if (it->second.first) {
            refusals.push_back({file.path, kSafeMode});
        } else {
            accepted.push_back({&file, &it->second});
        }
    }

    const std::lock_guard deleting(g_deletion_mutex);
    const std::shared_ptr<LatestScan> latest = latest_scan();
    std::vector<CopyOutcome> outcomes(accepted.size());
    // First, from the scan alone: where each copy lies, and the first file of each of its groups,
    // which must be in the scan, in the same group of it as the copy, and another file than the
    // copy. The copies that pass are planned; the others' outcomes are decided.
    struct FirstFile {
        bool looked_up = false;
        const LatestScan::File* file = nullptr;
        const platform::FolderAnchor* anchor = nullptr;
        std::string_view below;
    };
    std::vector<FirstFile> first_files(groups.size());
    std::vector<PlannedCopy> plans(accepted.size());
    std::vector<PlannedKept> kept;
    platform::DeletionCall call;
    platform::MountProbe& mounts = call.mounts();
    std::string real;  // a folder's real path, to tell its file system
    const auto remote_at = [&](const platform::FolderAnchor& anchor, std::string_view dir) {
        real.assign(anchor.path);
        if (!dir.empty()) real.append(real == "/" ? "" : "/").append(dir);
        return mounts.remote_on_way(real) != platform::kNoMount;
    };
    std::vector<std::size_t> here, remote;  // the planned copies, on local file systems and not
    for (std::size_t i = 0; i < accepted.size(); ++i) {
        const auto& [file, where] = accepted[i];
        PlannedCopy& plan = plans[i];
        const platform::FolderAnchor* anchor = nullptr;
        std::string_view below;
        plan.copy = latest ? latest->find(file->path, anchor, below) : nullptr;
        // A racy copy whose content the scan could not read cannot be told from a file that took
        // its place since.
        if (plan.copy == nullptr || latest->named_by_link(*plan.copy) ||
            (plan.copy->racy && latest->content_of(*plan.copy) == nullptr)) {
            outcomes[i].refuse(kNotInScan);
            continue;
        }
        plan.anchor = anchor;
        std::tie(plan.dir, plan.name) = split_below(below);
        plan.kept_begin = kept.size();
        bool safe = true;
        for (std::size_t n = 0; n <= where->more.size() && safe; ++n) {
            const std::size_t g = n == 0 ? where->group : where->more[n - 1];
            // The first file of a group is looked up once, for all the copies of the group.
            FirstFile& first_file = first_files[g];
            if (!first_file.looked_up) {
                first_file.looked_up = true;
                first_file.file = latest->find(groups[g].files.front().path, first_file.anchor, first_file.below);
            }
            const LatestScan::File* first = first_file.file;
            safe = first != nullptr && first->known && first->group == plan.copy->group &&
                   !LatestScan::same_file(*first, *plan.copy) && (!first->racy || latest->content_of(*first) != nullptr);
            if (!safe) break;
            const auto [kept_dir, kept_name] = split_below(first_file.below);
            kept.push_back({first, first_file.anchor, kept_dir, kept_name});
        }
        plan.kept_end = kept.size();
        if (!safe) {
            outcomes[i].refuse(kSafeMode);
            continue;
        }
        bool far = remote_at(*anchor, plan.dir);
        for (std::size_t k = plan.kept_begin; k < plan.kept_end && !far; ++k) far = remote_at(*kept[k].anchor, kept[k].dir);
        (far ? remote : here).push_back(i);
    }

    // Then each copy: its folder and those of its kept files reached and locked, the copy checked
    // to be the file the scan listed, and removed (see the comment at the top). Two windows of the
    // program are two processes: each copy is checked and removed while the folders of its kept
    // files and its own are locked, which every process of the program does, and its kept files
    // are checked again once it has left its name, so that two of them deleting each other's
    // copies at once can never each take one of the last two.
    // Reaches the folders of copy i and of its kept files into `scratch` (with the kept files as
    // they must still be): the copy's folder, or null with the copy's outcome decided.
    const auto reach = [&](platform::Deleter& deleter, std::size_t i, DeleteScratch& scratch) -> platform::Deleter::Folder* {
        const PlannedCopy& plan = plans[i];
        CopyOutcome& outcome = outcomes[i];
        int err = 0;
        platform::Deleter::Folder* folder = deleter.folder(*plan.anchor, plan.dir, err);
        if (folder == nullptr) {
            if (err == ENOENT || err == ENOTDIR) {
                outcome.kind = CopyOutcome::gone;  // removed since the scan, by hand or by another call
            } else if (err == ELOOP || err == ESTALE) {
                // A folder on the way is a link now, or the scanned folder was replaced: what the
                // path names now is not the file that was scanned.
                outcome.refuse(kNotInScan);
            } else {
                outcome.fail(deleter.failure_text(err));
            }
            return nullptr;
        }
        scratch.folders.assign(1, folder);
        scratch.kept.clear();
        for (std::size_t k = plan.kept_begin; k < plan.kept_end; ++k) {
            const PlannedKept& planned = kept[k];
            platform::Deleter::Folder* kept_folder = deleter.folder(*planned.anchor, planned.dir, err);
            if (kept_folder == nullptr) {
                // A kept file that cannot be reached is not there to be kept.
                if (err == platform::kNoAnswer) {
                    outcome.fail(deleter.failure_text(err));
                } else {
                    outcome.refuse(kSafeMode);
                }
                return nullptr;
            }
            const LatestScan::File& f = *planned.file;
            std::optional<platform::Sha256> content;
            if (f.racy) content = *latest->content_of(f);  // known: the plan asked for it
            scratch.kept.push_back({kept_folder, planned.name, f.device, f.inode, f.size, f.modified, f.changed, content});
            scratch.folders.push_back(kept_folder);
        }
        return folder;
    };
    // The outcome of copy i from what its removal gave.
    const auto decide = [&](const platform::Deleter& deleter, std::size_t i, int err, std::uint64_t links) {
        CopyOutcome& outcome = outcomes[i];
        if (err == 0) {
            // What the scan listed, which the removal found unchanged: not what the caller says. A
            // file that keeps another name (a hard link outside the scanned folders) frees nothing.
            outcome.kind = CopyOutcome::deleted;
            outcome.size = links > 1 ? 0 : plans[i].copy->size;
        } else if (err == ENOENT || err == ENOTDIR) {
            outcome.kind = CopyOutcome::gone;
        } else if (err == EAGAIN) {
            // Another file took the copy's name while it was being removed: that one stays.
            outcome.refuse(kNotInScan);
        } else if (err == platform::kKeptChanged) {
            outcome.refuse(kSafeMode);  // a kept file went or changed meanwhile: the copy is back
        } else {
            outcome.fail(deleter.failure_text(err));
        }
    };
    // Deletes the copies `indices` in order. Copies in a row in one folder on a local file system
    // with the same kept files go together: their folders are locked once, each is checked, and
    // once they have all left their names the kept files are checked again for all of them.
    const auto delete_copies = [&](platform::Deleter& deleter, std::span<const std::size_t> indices,
                                   DeleteScratch& scratch) {
        platform::Deleter::Folder* batch_folder = nullptr;
        const auto flush = [&] {
            if (!scratch.batch.empty()) {
                scratch.results.assign(scratch.batch.size(), 0);
                deleter.remove_together(*batch_folder, scratch.names, scratch.held, scratch.batch_kept, scratch.results);
                for (std::size_t j = 0; j < scratch.batch.size(); ++j) {
                    decide(deleter, scratch.batch[j], scratch.results[j], scratch.held[j].links());
                }
            }
            scratch.batch.clear();
            scratch.names.clear();
            scratch.held.clear();
        };
        for (const std::size_t i : indices) {
            platform::Deleter::Folder* folder = reach(deleter, i, scratch);
            if (folder == nullptr) continue;
            const bool joins = !scratch.batch.empty() && folder == batch_folder && scratch.batch.size() < kCopiesTaken &&
                               !deleter.is_remote(*folder) && scratch.kept == scratch.batch_kept;
            if (!joins) {
                flush();
                if (const int lock_err = deleter.lock(scratch.folders); lock_err != 0) {
                    outcomes[i].fail(deleter.failure_text(lock_err));
                    continue;
                }
                batch_folder = folder;
                scratch.batch_kept = scratch.kept;
            }
            platform::Deleter::Held held;
            if (const int err = deleter.hold(*folder, plans[i].name, held); err != 0) {
                decide(deleter, i, err, 1);
                continue;
            }
            if (!LatestScan::unchanged(*plans[i].copy, held.stat())) {
                outcomes[i].refuse(kNotInScan);  // no longer the file that was scanned
                continue;
            }
            if (plans[i].copy->racy) held.must_hold(*latest->content_of(*plans[i].copy));
            scratch.batch.push_back(i);
            scratch.names.push_back(plans[i].name);
            scratch.held.push_back(std::move(held));
        }
        flush();
    };
    // Copies on local file systems side by side, each thread with a deleter of its own (the
    // threads share the folders' locks); those on remote file systems one after another.
    const std::size_t threads = std::min(kDeletingThreads, core::core_count());
    const std::span<const std::size_t> all_here(here);
    if (here.size() >= kSideBySideCopies && threads > 1) {
        const std::size_t runs = (here.size() + kCopiesTaken - 1) / kCopiesTaken;
        core::run_in_parallel(runs, 1, threads, [&] {
            return [&, deleter = std::make_shared<platform::Deleter>(call),
                    scratch = std::make_shared<DeleteScratch>()](std::size_t r) {
                const std::size_t begin = r * kCopiesTaken;
                delete_copies(*deleter, all_here.subspan(begin, std::min(kCopiesTaken, here.size() - begin)), *scratch);
            };
        });
    } else {
        platform::Deleter deleter(call);
        DeleteScratch scratch;
        delete_copies(deleter, here, scratch);
    }
    if (!remote.empty()) {
        platform::Deleter deleter(call);
        DeleteScratch scratch;
        delete_copies(deleter, remote, scratch);
    }
    std::uint64_t gone = 0;
    for (std::size_t i = 0; i < accepted.size(); ++i) {
        CopyOutcome& outcome = outcomes[i];
        switch (outcome.kind) {
            case CopyOutcome::deleted:
                ++result.deleted;
                result.space_freed = core::add_sizes(result.space_freed, outcome.size);
                break;
            case CopyOutcome::gone: ++gone; break;
            case CopyOutcome::refused: refusals.push_back({accepted[i].file->path, outcome.refusal}); break;
            case CopyOutcome::failed:
                failures.push_back({accepted[i].file->path, std::move(outcome.failure)});
                break;
        }
    }

    result.success = failures.empty();
    result.kept = refusals.size() + gone + failures.size();
    result.failed = std::move(refusals);
    result.failed.insert(result.failed.end(), std::make_move_iterator(failures.begin()),
                         std::make_move_iterator(failures.end()));
    result.space_freed_formatted = core::format_size(result.space_freed);
    result.message = "Deleted " + std::to_string(result.deleted) + " files, freed " + result.space_freed_formatted;
    if (!result.failed.empty()) result.message += " (" + std::to_string(result.failed.size()) + " failed)";
    return result;
}

}  // namespace brisvane::commands
