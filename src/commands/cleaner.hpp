#pragma once
// Temporary-file scan and cleaning of chosen items.
#include <cstdint>
#include <string>
#include <vector>

#include "core/json_write.hpp"
#include "core/records.hpp"
#include "platform/mounts.hpp"
#include "platform/remove.hpp"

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
    std::string path;  // as the setting spells it
    platform::FolderAnchor anchor;  // where it was found to lead
    // Shared by all users (/tmp, or a folder with the sticky bit that anyone may write): only
    // the current user's own files become items.
    bool shared = false;
};

// The temporary folders in walk order: the first of TEMP, TMP, TMPDIR that is set and valid
// UTF-8, and /tmp; sorted by path components, equal ones dropped (the first found is kept).
// A folder is left out, as no temporary folder, when it is "/", the user's home folder or one
// that holds it, or a protected path (as written or resolved); when it lies in a system folder
// (core::is_in_system_folder); or when another user could have chosen where it leads
// (platform::anchor_owned_folder); or when a file system on the way to it does not answer
// `mounts`.
std::vector<TempRoot> temporary_roots(platform::MountProbe& mounts);

// Lists the regular files of the temporary folders, two levels deep, as "Temporary Files".
// A file whose path is not valid UTF-8 is left out: its text in the result could not name it.
// A mount point below a folder is passed over with everything in it. The list is kept, with
// each file's identity, as the process's latest scan for clean_items.
ScanSystemResult scan_system();

// Permanently removes the chosen files. An item is removed only when the process's latest
// scan_system listed its exact path and it is still the file listed then (a regular file of the
// same device, inode, owner, size, modification and change time), reached down from its
// folder without following links; the check and the removal are one step, while its folder is
// locked as every process of the program locks it (platform::Deleter). Everything else counts as
// skipped: protected, not listed, gone (ENOENT, ENOTDIR) or changed since the scan. A file that a
// running program holds locked, or a live display lock file, fails as in use, and so does one
// whose folder another program keeps locked past the call's wait; one on a file system that does
// not answer fails with a reason that names it; any other failure carries the system's text. The
// freed total stops at the largest count.
CleanResult clean_items(const std::vector<core::ItemToClean>& items);

}  // namespace brisvane::commands
