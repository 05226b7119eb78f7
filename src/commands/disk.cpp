// The disk analyzer.
//
// One parallel walk of the target (platform::walk_folders) gives everything: the totals, the
// categories, the 50 largest files and, per direct child folder, its bytes and files, summed
// from the same walk (a child's own analysis would count exactly the files below it that the
// whole walk counts). Only a direct child that is a link to a folder gets a walk of its own,
// since the whole walk counts such a link as one file and does not enter it.
//
// The walk's threads meet files in no fixed order, yet ties among the largest files go to the
// file the depth-first walk order meets first. So every candidate carries its place in that
// order (the listing indices on the way down), each thread keeps the 50 first files by size,
// then place, and the lists are merged by the same rule: the 50 first of the union are the 50
// first of the whole walk.
//
// The walk enters other file systems mounted below the target, as it enters any folder: a home
// folder with its data mounted apart is measured whole. Each is asked first, once per analysis
// (platform::MountProbe); one that does not answer, the target's own included, is counted as a
// folder that cannot be read, so that a stale network share cannot hold the analysis. It never
// enters a pseudo file system (/proc and its kin, whose sizes mean nothing; a target on one is
// counted as a folder and not entered), nor a folder that is one of its own ancestors (a bind
// mount of the target within itself), which it counts as a folder all the same. Every file system
// on the way to the target and below it is asked at once, before the walk, so that those that do
// not answer cost one wait together; one that answers and then stalls (a network share whose
// server is gone) is given up when the walk's errand on it makes no progress for
// kMountAnswerWait, and what lies beside it is counted all the same.
#include "commands/disk.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <span>

#include "core/categories.hpp"
#include "core/paths.hpp"
#include "core/rounding.hpp"
#include "core/size_text.hpp"
#include "platform/mounts.hpp"
#include "platform/walk.hpp"

namespace brisvane::commands {

namespace {

constexpr std::size_t kLargestFiles = 50;
constexpr std::size_t kLargestFolders = 50;
constexpr const char* kMissingPath = "Path does not exist";

// A file in the running for the largest files.
struct Candidate {
    std::uint64_t size = 0;
    std::vector<std::uint32_t> place;  // the file's place in the walk order
    std::string path;
    std::string name;
    std::size_t category = 0;
};

// Largest first; among equal sizes, the one the walk meets first.
bool comes_before(std::uint64_t size_a, std::span<const std::uint32_t> place_a, std::uint64_t size_b,
                  std::span<const std::uint32_t> place_b) {
    if (size_a != size_b) return size_a > size_b;
    return std::lexicographical_compare(place_a.begin(), place_a.end(), place_b.begin(), place_b.end());
}

bool comes_before(const Candidate& a, const Candidate& b) { return comes_before(a.size, a.place, b.size, b.place); }

// The first kLargestFiles files by comes_before, kept in that order.
class LargestFiles {
public:
    // True when a file of `size` at place `folder` + [index] would enter the list.
    bool would_enter(std::uint64_t size, std::span<const std::uint32_t> folder, std::uint32_t index) const {
        if (m_list.size() < kLargestFiles) return true;
        const Candidate& last = m_list.back();
        if (size != last.size) return size > last.size;
        // Equal sizes: the one met first, comparing folder + [index] with the last one's place.
        const std::span<const std::uint32_t> other = last.place;
        const std::size_t common = std::min(folder.size(), other.size());
        for (std::size_t i = 0; i < common; ++i) {
            if (folder[i] != other[i]) return folder[i] < other[i];
        }
        if (other.size() <= folder.size()) return false;  // the last one lies in this folder or above it
        return index < other[folder.size()];
    }

    void add(Candidate&& c) {
        const auto at = std::upper_bound(m_list.begin(), m_list.end(), c,
                                         [](const Candidate& a, const Candidate& b) { return comes_before(a, b); });
        m_list.insert(at, std::move(c));
        if (m_list.size() > kLargestFiles) m_list.pop_back();
    }

    std::vector<Candidate>& list() { return m_list; }

private:
    std::vector<Candidate> m_list;
};

// What one thread counted, on cache lines of its own.
struct alignas(64) Totals {
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    std::uint64_t folders = 0;
    std::array<std::uint64_t, core::kCategoryCount> category_bytes{};
    std::array<std::uint64_t, core::kCategoryCount> category_files{};
    LargestFiles largest;
};

// An entry of the root folder's listing.
struct RootEntry {
    std::string name;
    platform::EntryKind kind;
};

// A path's last component as the system names it ("b" for "/a/b/" and "/a/b/."), or nothing
// for "/", "." and a path ending in "..".
std::optional<std::string> file_name(std::string_view path) {
    const auto parts = core::path_components(path);
    if (parts.empty() || parts.back().kind != core::PathComponent::name) return std::nullopt;
    return std::string(parts.back().text);
}

// One whole-tree analysis: the root entry, then every folder below it.
class TreeAnalysis {
public:
    TreeAnalysis(unsigned threads, bool keep_largest, bool count_children, platform::MountProbe& mounts)
        : m_threads(threads), m_keep_largest(keep_largest), m_count_children(count_children), m_totals(threads),
          m_mounts(mounts) {}

    void run(const std::string& root) {
        if (m_mounts.resolve(root) == platform::Reach::no_answer) {
            // On a file system that does not answer: a folder that cannot be read.
            const auto name = file_name(root);
            if (!core::is_skipped_dir_name(name ? *name : root)) ++m_totals[0].folders;
            return;
        }
        count_root(root);
        const auto st = platform::stat_entry(root, true, m_mounts);
        if (!st || st->kind != platform::EntryKind::directory) return;
        platform::FolderWalkOptions options;
        options.threads = m_threads;
        options.cross_mounts = true;
        options.mounts = &m_mounts;
        platform::walk_folders(root, options, [this](unsigned worker, const platform::FolderVisit& folder) {
            visit(m_totals[worker], folder);
        });
    }

    // Sums of all threads; the largest files merged, first kLargestFiles in order.
    Totals merged() {
        Totals all;
        std::vector<Candidate> largest = std::move(m_root_file);
        for (auto& t : m_totals) {
            all.bytes += t.bytes;
            all.files += t.files;
            all.folders += t.folders;
            for (std::size_t c = 0; c < core::kCategoryCount; ++c) {
                all.category_bytes[c] += t.category_bytes[c];
                all.category_files[c] += t.category_files[c];
            }
            for (auto& c : t.largest.list()) largest.push_back(std::move(c));
        }
        std::sort(largest.begin(), largest.end(), [](const Candidate& a, const Candidate& b) { return comes_before(a, b); });
        if (largest.size() > kLargestFiles) largest.resize(kLargestFiles);
        all.largest.list() = std::move(largest);
        return all;
    }

    // The root folder's entries in listing order, with the bytes and files counted below each.
    const std::vector<RootEntry>& root_entries() const { return m_root_entries; }
    std::uint64_t child_bytes(std::size_t i) const { return m_child_bytes[i].load(std::memory_order_relaxed); }
    std::uint64_t child_files(std::size_t i) const { return m_child_files[i].load(std::memory_order_relaxed); }

private:
    // The root is the walk's first entry: a folder, or a file of its own recorded size (also
    // when it is a link that leads to a folder), unless its name is a skipped one.
    void count_root(const std::string& root) {
        const auto name = file_name(root);
        if (core::is_skipped_dir_name(name ? *name : root)) return;
        const auto st = platform::stat_entry(root, false, m_mounts);
        Totals& t = m_totals[0];
        if (st && st->kind == platform::EntryKind::directory) {
            ++t.folders;
            return;
        }
        const std::uint64_t size = st ? st->size : 0;
        const std::size_t category = core::category_of(name ? *name : std::string_view());
        add_file(t, size, category);
        if (m_keep_largest) m_root_file.push_back({size, {}, root, name.value_or(""), category});
    }

    static void add_file(Totals& t, std::uint64_t size, std::size_t category) {
        t.bytes += size;
        ++t.files;
        t.category_bytes[category] += size;
        ++t.category_files[category];
    }

    void visit(Totals& t, const platform::FolderVisit& folder) {
        const auto entries = folder.entries();
        if (m_count_children && folder.depth() == 0) note_root_listing(entries);
        std::uint64_t folder_bytes = 0;
        std::uint64_t folder_files = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const platform::FolderEntry& e = entries[i];
            if (core::is_skipped_dir_name(e.name)) continue;  // neither folder nor file; still walked
            if (e.kind == platform::EntryKind::directory) {
                ++t.folders;
                continue;
            }
            // Everything else is a file of its own recorded size, links included.
            const std::uint64_t size = e.stat != nullptr ? e.stat->size : 0;
            const std::size_t category = core::category_of(e.name);
            add_file(t, size, category);
            folder_bytes += size;
            ++folder_files;
            if (m_keep_largest && t.largest.would_enter(size, folder.position(), static_cast<std::uint32_t>(i))) {
                Candidate c;
                c.size = size;
                c.place.assign(folder.position().begin(), folder.position().end());
                c.place.push_back(static_cast<std::uint32_t>(i));
                c.path.reserve(folder.path().size() + 1 + e.name.size());
                c.path.append(folder.path()).append("/").append(e.name);
                c.name = e.name;
                c.category = category;
                t.largest.add(std::move(c));
            }
        }
        if (m_count_children && folder.depth() >= 1 && folder_files > 0) {
            const std::uint32_t child = folder.position()[0];
            m_child_bytes[child].fetch_add(folder_bytes, std::memory_order_relaxed);
            m_child_files[child].fetch_add(folder_files, std::memory_order_relaxed);
        }
    }

    // Runs before any other folder is visited: the walk hands out nothing until the root's
    // visit has returned.
    void note_root_listing(std::span<const platform::FolderEntry> entries) {
        m_root_entries.reserve(entries.size());
        for (const auto& e : entries) m_root_entries.push_back({std::string(e.name), e.kind});
        m_child_bytes = std::make_unique<std::atomic<std::uint64_t>[]>(entries.size());
        m_child_files = std::make_unique<std::atomic<std::uint64_t>[]>(entries.size());
    }

    unsigned m_threads;
    bool m_keep_largest;
    bool m_count_children;
    std::vector<Totals> m_totals;  // one per walk thread
    platform::MountProbe& m_mounts;
    std::vector<Candidate> m_root_file;
    std::vector<RootEntry> m_root_entries;
    std::unique_ptr<std::atomic<std::uint64_t>[]> m_child_bytes;
    std::unique_ptr<std::atomic<std::uint64_t>[]> m_child_files;
};

// The target path joined with a name, as the walk joins them.
std::string join(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (!path.empty() && path.back() == '/') path.pop_back();
    path.push_back('/');
    path.append(name);
    return path;
}

// The direct child folders with something in them, largest first, at most kLargestFolders.
std::vector<FolderInfo> child_folders(const std::string& target, const TreeAnalysis& tree, unsigned threads,
                                      platform::MountProbe& mounts) {
    std::vector<FolderInfo> folders;
    const auto& entries = tree.root_entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const RootEntry& e = entries[i];
        if (e.kind != platform::EntryKind::directory && e.kind != platform::EntryKind::symlink) continue;
        if (core::is_skipped_dir_name(e.name)) continue;
        const std::string path = join(target, e.name);
        std::uint64_t bytes = 0;
        std::uint64_t files = 0;
        if (e.kind == platform::EntryKind::directory) {
            bytes = tree.child_bytes(i);
            files = tree.child_files(i);
        } else {
            // A link counts as a folder here when it leads to one, and gets an analysis of its own.
            if (mounts.resolve(path) != platform::Reach::reached) continue;
            const auto st = platform::stat_entry(path, true, mounts);
            if (!st || st->kind != platform::EntryKind::directory) continue;
            TreeAnalysis linked(threads, false, false, mounts);
            linked.run(path);
            const Totals totals = linked.merged();
            bytes = totals.bytes;
            files = totals.files;
        }
        if (bytes == 0) continue;
        folders.push_back({path, e.name, bytes, core::format_size(bytes), files});
    }
    std::stable_sort(folders.begin(), folders.end(), [](const FolderInfo& a, const FolderInfo& b) { return a.size > b.size; });
    if (folders.size() > kLargestFolders) folders.resize(kLargestFolders);
    return folders;
}

std::vector<CategoryInfo> categories(const Totals& totals) {
    std::vector<CategoryInfo> list;
    for (std::size_t c = 0; c < core::kCategoryCount; ++c) {
        if (totals.category_files[c] == 0) continue;
        const auto& category = core::kFileCategories[c];
        const std::uint64_t size = totals.category_bytes[c];
        list.push_back({std::string(category.name), size, core::format_size(size), totals.category_files[c],
                        std::string(category.color), core::percent_of(size, totals.bytes)});
    }
    std::stable_sort(list.begin(), list.end(), [](const CategoryInfo& a, const CategoryInfo& b) { return a.size > b.size; });
    return list;
}

}  // namespace

void write_json(core::JsonWriter& w, const CategoryInfo& v) {
    w.begin_object();
    w.field("name", v.name).field("size", v.size).field("sizeFormatted", v.size_formatted);
    w.field("count", v.count).field("color", v.color).field("percentage", v.percentage);
    w.end_object();
}

void write_json(core::JsonWriter& w, const FileInfo& v) {
    w.begin_object();
    w.field("path", v.path).field("name", v.name).field("size", v.size);
    w.field("sizeFormatted", v.size_formatted).field("category", v.category);
    w.end_object();
}

void write_json(core::JsonWriter& w, const FolderInfo& v) {
    w.begin_object();
    w.field("path", v.path).field("name", v.name).field("size", v.size);
    w.field("sizeFormatted", v.size_formatted).field("files", v.files);
    w.end_object();
}

void write_json(core::JsonWriter& w, const DiskAnalysisResult& v) {
    w.begin_object();
    w.field("success", v.success).field("path", v.path).field("totalSize", v.total_size);
    w.field("totalSizeFormatted", v.total_size_formatted).field("totalFiles", v.total_files);
    w.field("totalFolders", v.total_folders).field("categoriesArray", v.categories_array);
    w.field("largestFiles", v.largest_files).field("folders", v.folders);
    w.field("scanDurationMs", v.scan_duration_ms);
    if (v.error) w.field("error", *v.error);
    w.end_object();
}

DiskAnalysisResult analyze_disk(const std::string& target_path, unsigned threads) {
    const auto started = std::chrono::steady_clock::now();
    DiskAnalysisResult result;
    result.path = target_path;
    // Each file system is asked once for the whole analysis; a target on one that does not answer
    // is a folder that cannot be read.
    platform::MountProbe mounts;
    if (target_path.find('\0') == std::string::npos) mounts.ask_around(target_path, true);
    platform::Reach reach = mounts.resolve(target_path);
    if (reach == platform::Reach::reached && !platform::stat_entry(target_path, true, mounts)) {
        // Missing, unless its file system stopped answering meanwhile.
        reach = mounts.resolve(target_path) == platform::Reach::no_answer ? platform::Reach::no_answer
                                                                          : platform::Reach::missing;
    }
    if (reach == platform::Reach::missing) {
        result.total_size_formatted = core::format_size(0);
        result.error = kMissingPath;
        return result;
    }
    if (threads == 0) threads = platform::default_walk_threads();

    TreeAnalysis tree(threads, true, true, mounts);
    tree.run(target_path);
    result.folders = child_folders(target_path, tree, threads, mounts);
    Totals totals = tree.merged();

    result.success = true;
    result.total_size = totals.bytes;
    result.total_size_formatted = core::format_size(totals.bytes);
    result.total_files = totals.files;
    result.total_folders = totals.folders;
    result.categories_array = categories(totals);
    for (auto& c : totals.largest.list()) {
        result.largest_files.push_back({std::move(c.path), std::move(c.name), c.size, core::format_size(c.size),
                                        std::string(core::kFileCategories[c.category].name)});
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;
    result.scan_duration_ms = static_cast<unsigned __int128>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    return result;
}

}  // namespace brisvane::commands
