#pragma once
// The duplicate finder and the safe deletion of duplicate copies.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_write.hpp"
#include "core/records.hpp"

namespace brisvane::commands {

// A file of a group the scan found: the FileEntry record as the scan writes it. Its texts live in
// the result's text store (a scan lists hundreds of thousands of files: a string each would cost
// an allocation and a copy apiece).
struct FoundFile {
    std::string_view path;
    std::string_view name;
    std::uint64_t size = 0;
    std::string_view size_formatted;
    std::optional<std::array<std::uint8_t, 32>> hash;  // SHA-256 of the content (content mode)
};

// A group the scan found: the DuplicateGroup record as the scan writes it.
struct FoundGroup {
    std::string key;
    std::vector<FoundFile> files;  // at least 2; `count` is their number
    std::uint64_t total_size = 0;
    std::string total_size_formatted;
};

struct ScanDuplicatesResult {
    bool success = true;
    std::string scan_type;
    bool dry_run = false;
    bool safe_mode = true;
    std::vector<FoundGroup> duplicate_groups;
    std::uint64_t total_files = 0;
    std::uint64_t total_duplicates = 0;
    std::uint64_t wasted_space = 0;
    std::string wasted_space_formatted;
    std::string message;
    std::shared_ptr<const void> texts;  // owns the texts the groups' files refer to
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

void write_json(core::JsonWriter& w, const FoundFile& v);
void write_json(core::JsonWriter& w, const FoundGroup& v);
void write_json(core::JsonWriter& w, const ScanDuplicatesResult& v);
// About the length of the JSON text of `v` (a little more, rather than less).
std::size_t json_size(const ScanDuplicatesResult& v);
void write_json(core::JsonWriter& w, const DeleteFailure& v);
void write_json(core::JsonWriter& w, const DeleteDuplicatesResult& v);

// Groups the regular files below `folders` (walked in this order) by lower-cased name
// (`scan_type` "name"), by size ("size") or by SHA-256 of their content (any other text). Groups
// hold at least two files in walk order and come largest total size first. Reads no file in name
// and size modes; changes nothing. Becomes the latest scan of the process, the one that
// delete_duplicates removes copies from.
ScanDuplicatesResult scan_duplicates(const std::vector<std::string>& folders, const std::string& scan_type);

// Permanently removes the `files` that stand in `groups` at a position other than the first and
// in the latest scan, while they and the first file of their groups are still the files that were
// scanned. A path that is first in any group is never removed. Runs one call at a time.
DeleteDuplicatesResult delete_duplicates(const std::vector<core::DuplicateGroup>& groups,
                                         const std::vector<core::FileToDelete>& files);

}  // namespace brisvane::commands
