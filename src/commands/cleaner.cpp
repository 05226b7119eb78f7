#include "commands/cleaner.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>

#include "core/paths.hpp"
#include "core/size_text.hpp"
#include "core/time_text.hpp"
#include "platform/mounts.hpp"
#include "platform/os_error.hpp"
#include "platform/remove.hpp"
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
// or as the system resolves it. Walking one would offer the user's own files (~/.bashrc), or any
// file at all, for deletion.
bool is_unfit_root(const std::string& path, const std::vector<std::string>& homes) {
    std::vector<std::string> spellings = {path};
    if (auto real = platform::real_path(path)) spellings.push_back(std::move(*real));
    return std::any_of(spellings.begin(), spellings.end(), [&](const std::string& spelling) {
        return core::is_protected_path(spelling) || core::compare_paths(spelling, "/") == 0 ||
               std::any_of(homes.begin(), homes.end(),
                           [&](const std::string& home) { return core::path_starts_with(home, spelling); });
    });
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

bool is_shared_folder(const std::string& path) {
    if (core::compare_paths(path, kSharedTemp) == 0) return true;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return (st.st_mode & S_ISVTX) != 0 && (st.st_mode & S_IWOTH) != 0;
}

// A temporary folder as this call found it: its spelling in the scan's items and its real path.
struct ResolvedRoot {
    std::string written;
    std::string real;
};

std::vector<ResolvedRoot> resolve_roots(const std::vector<TempRoot>& roots) {
    std::vector<ResolvedRoot> out;
    for (const auto& root : roots) {
        // A root that does not exist holds nothing to remove.
        if (auto real = platform::real_path(root.path)) out.push_back({root.path, std::move(*real)});
    }
    return out;
}

// The names of `path` below `root`, joined by "/", when `path` begins with the components of
// `root` and goes on with plain names only (no "..": the removal goes down, never up).
std::optional<std::string> names_below(std::string_view path, std::string_view root) {
    if (!core::path_starts_with(path, root)) return std::nullopt;
    const auto path_parts = core::path_components(path);
    const auto root_parts = core::path_components(root);
    if (path_parts.size() <= root_parts.size()) return std::nullopt;
    std::string rel;
    for (std::size_t i = root_parts.size(); i < path_parts.size(); ++i) {
        if (path_parts[i].kind != core::PathComponent::name) return std::nullopt;
        if (!rel.empty()) rel += '/';
        rel += path_parts[i].text;
    }
    return rel;
}

// Where an item lies below one of the temporary folders, spelled as the scan spelled that folder
// or by its real path: the folder (its real path) and the names below it. Of folders inside one
// another the innermost is taken, since the scan listed the item below it: the outer one may reach
// the inner only through a link or a mount point, which the removal never passes.
struct PlaceBelowRoot {
    const std::string* root;
    std::string rel;
};

std::optional<PlaceBelowRoot> place_below_root(std::string_view path, const std::vector<ResolvedRoot>& roots) {
    std::optional<PlaceBelowRoot> best;
    std::size_t best_depth = 0;
    for (const auto& root : roots) {
        for (const std::string* spelling : {&root.written, &root.real}) {
            auto rel = names_below(path, *spelling);
            if (!rel) continue;
            const std::size_t depth = core::path_components(*spelling).size();
            if (!best || depth > best_depth) {
                best = PlaceBelowRoot{&root.real, std::move(*rel)};
                best_depth = depth;
            }
        }
    }
    return best;
}

// True when the item is protected as written, or as the system resolves the folder holding it:
// a relative path, a ".." or a link among its folders must not lead into a protected place.
bool is_protected_item(const std::string& path) {
    if (core::is_protected_path(path)) return true;
    const auto end = path.find_last_not_of('/');
    if (end == std::string::npos) return false;
    const auto slash = path.rfind('/', end);
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1,
                                         end - (slash == std::string::npos ? 0 : slash + 1) + 1);
    const bool name_is_dots = name == "." || name == "..";
    const std::string folder = name_is_dots ? path
                               : slash == std::string::npos ? std::string(".")
                               : slash == 0 ? std::string("/")
                                            : path.substr(0, slash);
    auto real = platform::real_path(folder);
    if (!real) return false;
    std::string resolved = std::move(*real);
    if (!name_is_dots) {
        if (resolved.back() != '/') resolved += '/';
        resolved += name;
    }
    return core::is_protected_path(resolved);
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

std::vector<TempRoot> temporary_roots() {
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
        roots.push_back({std::move(path), false});
    }
    // A folder on a file system that does not answer is no use, and would hold every call below.
    platform::MountProbe mounts;
    std::erase_if(roots, [&](const TempRoot& root) { return mounts.resolve(root.path) == platform::Reach::no_answer; });
    const auto homes = home_spellings(mounts);
    std::erase_if(roots, [&](const TempRoot& root) { return is_unfit_root(root.path, homes); });
    for (auto& root : roots) root.shared = is_shared_folder(root.path);
    return roots;
}

ScanSystemResult scan_system() {
    ScanSystemResult result;
    result.timestamp = now_rfc3339();
    ScanCategory category;
    category.category = kCategory;
    const uid_t me = geteuid();

    for (const auto& root : temporary_roots()) {
        // Only the temporary folder's own file system: a mount point below it (another file
        // system, or a bind mount of a file or folder from elsewhere) is passed over with all it
        // holds, untouched, so that one whose file system does not answer cannot hold the scan.
        platform::WalkOptions options;
        options.max_depth = 2;
        options.read_ahead = true;
        options.pass_over_mounts = true;
        platform::walk(root.path, options, [&](const platform::WalkEntry& entry) {
            if (entry.kind() != platform::EntryKind::file) return platform::WalkStep::proceed;
            const auto& st = entry.stat();
            if (root.shared && (!st || st->uid != me)) return platform::WalkStep::proceed;
            if (core::is_protected_path(entry.path())) return platform::WalkStep::proceed;
            // A path that is not valid UTF-8 could only be written with U+FFFD in its place, a
            // spelling that may name another file: it is never offered for deletion.
            if (!core::is_valid_utf8(entry.path())) return platform::WalkStep::proceed;
            ScannedItem item;
            item.path = entry.path();
            item.size_bytes = st ? st->size : 0;
            item.size = core::format_size(item.size_bytes);
            item.category = kCategory;
            category.total_size_bytes = core::add_sizes(category.total_size_bytes, item.size_bytes);
            category.items.push_back(std::move(item));
            return platform::WalkStep::proceed;
        });
    }

    category.files_found = category.items.size();
    category.total_size = core::format_size(category.total_size_bytes);
    result.total_size = category.total_size_bytes;
    result.total_size_formatted = category.total_size;
    result.total_files = category.files_found;
    result.categories.push_back(std::move(category));
    result.message = "System scan complete";
    return result;
}

CleanResult clean_items(const std::vector<core::ItemToClean>& items) {
    CleanResult result;
    const auto roots = resolve_roots(temporary_roots());
    for (const auto& item : items) {
        // A path with a NUL byte names no file: the system would read only the part before it.
        if (item.path.find('\0') != std::string::npos || is_protected_item(item.path)) {
            ++result.skipped;
            continue;
        }
        // Only what lies below a folder the scan walks: nothing else can have come from it.
        const auto place = place_below_root(item.path, roots);
        if (!place) {
            ++result.skipped;
            continue;
        }
        // Already gone only when it does not exist; a state that cannot be read for another
        // reason (a folder without search permission, a name too long) is a failure.
        struct stat st {};
        if (::stat(item.path.c_str(), &st) != 0) {
            const int err = errno;
            if (err == ENOENT || err == ENOTDIR) {
                ++result.skipped;
            } else {
                result.failed.push_back({item.path, platform::os_error_text(err)});
            }
            continue;
        }
        // Down from the folder's descriptor, never through a link: a folder swapped for a link
        // since the scan cannot lead the removal out of the temporary folder. Nor past a mount
        // point: the scan never lists what lies on another mount, so such an item is skipped
        // like one the scan could not have offered.
        const int err = platform::remove_below(*place->root, place->rel, true);
        if (err == EXDEV) {
            ++result.skipped;
            continue;
        }
        if (err != 0) {
            result.failed.push_back({item.path, platform::os_error_text(err)});
            continue;
        }
        ++result.cleaned;
        result.total_size_freed = core::add_sizes(result.total_size_freed, item.size_bytes.value_or(0));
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
