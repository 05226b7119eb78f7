#pragma once
// Disk analysis: where the space under one folder goes, by file category, largest files and
// largest direct subfolders.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_write.hpp"

namespace brisvane::commands {

struct CategoryInfo {
    std::string name;
    std::uint64_t size = 0;
    std::string size_formatted;
    std::uint64_t count = 0;
    std::string color;
    double percentage = 0.0;
};

struct FileInfo {
    std::string path;
    std::string name;
    std::uint64_t size = 0;
    std::string size_formatted;
    std::string category;
};

struct FolderInfo {
    std::string path;
    std::string name;
    std::uint64_t size = 0;
    std::string size_formatted;
    std::uint64_t files = 0;
};

struct DiskAnalysisResult {
    bool success = false;
    std::string path;
    std::uint64_t total_size = 0;
    std::string total_size_formatted;
    std::uint64_t total_files = 0;
    std::uint64_t total_folders = 0;
    std::vector<CategoryInfo> categories_array;
    std::vector<FileInfo> largest_files;
    std::vector<FolderInfo> folders;
    unsigned __int128 scan_duration_ms = 0;
    std::optional<std::string> error;  // left out of the JSON when absent
};

void write_json(core::JsonWriter& w, const CategoryInfo& v);
void write_json(core::JsonWriter& w, const FileInfo& v);
void write_json(core::JsonWriter& w, const FolderInfo& v);
void write_json(core::JsonWriter& w, const DiskAnalysisResult& v);

// Analyses the folder, drive root or file `target_path` (used as given). A path that does not
// exist gives success false and the error "Path does not exist". `threads` walk the tree (0: as
// many as suit the machine); the result does not depend on their number.
DiskAnalysisResult analyze_disk(const std::string& target_path, unsigned threads = 0);

}  // namespace brisvane::commands
