#pragma once
// Records that commands read from their arguments. Members carry the JSON field names in
// snake_case, in declaration order; optional fields are std::optional. Records that also appear
// in results have a write_json here.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_write.hpp"

namespace brisvane::core {

// The user's feature settings. Every field has a default when decoding; dry_run and safe_mode
// are accepted but never stored.
struct AppSettings {
    bool dry_run = false;
    bool safe_mode = true;
    bool browser_cleaning = true;
    bool test_mode = false;
    std::vector<std::string> custom_folders;
};

// One file or folder that the cleaner is asked to delete.
struct ItemToClean {
    std::string path;
    std::optional<std::uint64_t> size_bytes;
};

// One file of a duplicate group.
struct FileEntry {
    std::string path;
    std::string name;
    std::uint64_t size = 0;
    std::string size_formatted;
    std::optional<std::string> hash;
};

// Files that share a key (same name, size or content).
struct DuplicateGroup {
    std::string key;
    std::uint64_t count = 0;
    std::vector<FileEntry> files;
    std::uint64_t total_size = 0;
    std::string total_size_formatted;
};

// One duplicate that the user picked for deletion.
struct FileToDelete {
    std::string path;
    std::optional<std::uint64_t> size;
};

void write_json(JsonWriter& w, const AppSettings& s);
void write_json(JsonWriter& w, const FileEntry& f);
void write_json(JsonWriter& w, const DuplicateGroup& g);

}  // namespace brisvane::core
