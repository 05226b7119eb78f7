#pragma once
// The duplicate finder and the safe deletion of duplicate copies.
#include <cstdint>
#include <string>
#include <vector>

#include "core/json_write.hpp"
#include "core/records.hpp"

namespace brisvane::commands {

struct ScanDuplicatesResult {
    bool success = true;
    std::string scan_type;
    bool dry_run = false;
    bool safe_mode = true;
    std::vector<core::DuplicateGroup> duplicate_groups;
    std::uint64_t total_files = 0;
    std::uint64_t total_duplicates = 0;
    std::uint64_t wasted_space = 0;
    std::string wasted_space_formatted;
    std::string message;
};

struct DeleteFailure {
    std::string file;
    std::string reason;
};

struct DeleteDuplicatesResult {
    bool success = true;
    bool dry_run = false;
    bool safe_mode = true;
    std::uint64_t deleted = 0;
    std::uint64_t kept = 0;
    std::vector<DeleteFailure> failed;
    std::uint64_t space_freed = 0;
    std::string space_freed_formatted;
    std::string message;
};

void write_json(core::JsonWriter& w, const ScanDuplicatesResult& v);
void write_json(core::JsonWriter& w, const DeleteFailure& v);
void write_json(core::JsonWriter& w, const DeleteDuplicatesResult& v);

// Groups the regular files below `folders` (walked in this order) by lower-cased name
// (`scan_type` "name"), by size ("size") or by SHA-256 of their content (any other text). Groups
// hold at least two files in walk order and come largest total size first. Reads no file in name
// and size modes; changes nothing.
ScanDuplicatesResult scan_duplicates(const std::vector<std::string>& folders, const std::string& scan_type);

// Permanently removes the `files` that stand in `groups` at a position other than the first and
// are still the files that were scanned. A path that is first in any group is never removed.
DeleteDuplicatesResult delete_duplicates(const std::vector<core::DuplicateGroup>& groups,
                                         const std::vector<core::FileToDelete>& files);

}  // namespace brisvane::commands
