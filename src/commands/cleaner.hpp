#pragma once
// Temporary-file scan and cleaning of chosen items.
#include <cstdint>
#include <string>
#include <vector>

#include "core/json_write.hpp"
#include "core/records.hpp"

namespace brisvane::commands {

struct ScannedItem {
    std::string path;
    std::uint64_t size_bytes = 0;
    std::string size;
    std::string category;
};

struct ScanCategory {
    std::string category;
    std::uint64_t files_found = 0;
    std::uint64_t total_size_bytes = 0;
    std::string total_size;
    std::vector<ScannedItem> items;
};

struct ScanSystemResult {
    bool success = true;
    bool dry_run = false;
    std::string timestamp;
    std::vector<ScanCategory> categories;
    std::uint64_t total_size = 0;
    std::string total_size_formatted;
    std::uint64_t total_files = 0;
    std::string message;
};

struct FailedItem {
    std::string path;
    std::string error;
};

struct CleanResult {
    bool success = true;
    bool dry_run = false;
    std::uint64_t cleaned = 0;
    std::uint64_t skipped = 0;
    std::vector<FailedItem> failed;
    std::uint64_t total_size_freed = 0;
    std::string total_size_freed_formatted;
    std::string message;
};

void write_json(core::JsonWriter& w, const ScannedItem& v);
void write_json(core::JsonWriter& w, const ScanCategory& v);
void write_json(core::JsonWriter& w, const ScanSystemResult& v);
void write_json(core::JsonWriter& w, const FailedItem& v);
void write_json(core::JsonWriter& w, const CleanResult& v);

// A folder whose files may become items.
struct TempRoot {
    std::string path;
    // Shared by all users (/tmp, or a folder with the sticky bit that anyone may write): only
    // the current user's own files become items.
    bool shared = false;
};

// The temporary folders in walk order: the first of TEMP, TMP, TMPDIR that is set and valid
// UTF-8, and /tmp; sorted by path components, equal ones dropped (the first found is kept).
// A folder that is "/", the user's home folder or one that holds it, or a protected path (as
// written or as the system resolves it) is left out: it is no temporary folder.
std::vector<TempRoot> temporary_roots();

// Lists the regular files of the temporary folders, two levels deep, as "Temporary Files".
// A file whose path is not valid UTF-8 is left out: its text in the result could not name it.
// A mount point below a folder is passed over with everything in it.
ScanSystemResult scan_system();

// Permanently removes the chosen files and folders. Only an item below one of the folders
// scan_system walks now (spelled as the scan spells that folder, or by the folder's real path,
// then plain names; the innermost such folder) is removed, going down from the folder without
// following links or crossing a mount point; protected, missing (ENOENT, ENOTDIR), on another
// mount and all other items count as skipped. An item whose state cannot be read for another
// reason fails with the system's text. The freed total stops at the largest count.
CleanResult clean_items(const std::vector<core::ItemToClean>& items);

}  // namespace brisvane::commands
