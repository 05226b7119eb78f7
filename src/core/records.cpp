/*
 * Serialises the settings, file entry and duplicate group records as JSON objects through the
 * shared writer. Each overload opens an object, writes every member under its camelCase name in
 * declaration order, and closes the object.
 */
#include "core/records.hpp"

namespace brisvane::core {

void write_json(JsonWriter& w, const AppSettings& s) {
    w.begin_object();
    // The field calls are chained, so this one statement writes all five keys in the order shown.
    w.field("dryRun", s.dry_run)
        .field("safeMode", s.safe_mode)
        .field("browserCleaning", s.browser_cleaning)
        .field("testMode", s.test_mode)
        .field("customFolders", s.custom_folders);
    w.end_object();
}

void write_json(JsonWriter& w, const FileEntry& f) {
    w.begin_object();
    w.field("path", f.path)
        .field("name", f.name)
        .field("size", f.size)
        .field("sizeFormatted", f.size_formatted)
        .field("hash", f.hash);
    w.end_object();
}

void write_json(JsonWriter& w, const DuplicateGroup& g) {
    w.begin_object();
    w.field("key", g.key)
        .field("count", g.count)
        .field("files", g.files)
        .field("totalSize", g.total_size)
        .field("totalSizeFormatted", g.total_size_formatted);
    w.end_object();
}

}  // namespace brisvane::core
