#pragma once
// Browser cache scan and clean for Google Chrome, Microsoft Edge and Mozilla Firefox.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_write.hpp"
#include "platform/mounts.hpp"

namespace brisvane::commands {

struct BrowserInfo {
    std::string name;
    std::string key;
    bool is_running = false;
    std::uint64_t cache_size = 0;
    std::string cache_size_formatted;
    bool can_clean = false;
};

struct ScanBrowserResult {
    bool success = true;
    bool dry_run = false;
    std::vector<BrowserInfo> browsers;
    std::uint64_t total_size = 0;
    std::string total_size_formatted;
    std::string message;
};

struct CleanedBrowser {
    std::string browser;
    std::uint64_t size_freed = 0;
    std::string size_freed_formatted;
};

struct FailedBrowser {
    std::string browser;
    std::string reason;
};

struct CleanBrowserResult {
    bool success = true;
    bool dry_run = false;
    std::vector<CleanedBrowser> cleaned;
    std::vector<FailedBrowser> failed;
    std::uint64_t total_size_freed = 0;
    std::string total_size_freed_formatted;
    std::string message;
};

void write_json(core::JsonWriter& w, const BrowserInfo& v);
void write_json(core::JsonWriter& w, const ScanBrowserResult& v);
void write_json(core::JsonWriter& w, const CleanedBrowser& v);
void write_json(core::JsonWriter& w, const FailedBrowser& v);
void write_json(core::JsonWriter& w, const CleanBrowserResult& v);

// The text a browser's running processes contain in their names; empty for an unknown key.
std::string_view browser_process_name(std::string_view key);
// "Google Chrome", "Microsoft Edge", "Mozilla Firefox" or "Unknown Browser".
std::string_view browser_display_name(std::string_view key);
// A cache folder: the browser's own folder in an XDG base folder (links in it are followed, like
// a walk's root) and the names of the cache folder below it, in which no link is followed.
struct CacheFolder {
    std::string root;
    std::string below;
    std::string path() const;
};

// The key's cache folders, existing or not; none for an unknown key or an unknown home folder.
// `mounts` asks the file systems met on the way (the scan's, shared by all its folders).
std::vector<CacheFolder> browser_cache_paths(std::string_view key, platform::MountProbe& mounts);
// True when a running process's lower-cased name contains the lower-cased needle; false for an
// empty needle.
bool is_process_running(std::string_view needle);
// Bytes of the regular files in the cache folder and below it, reached without following a link;
// nullopt when the folder is missing, is reached only through a link, or lies on a file system
// that does not answer (it is then passed over: neither measured nor cleaned). Links inside it
// count nothing: cleaning removes the link, not what it leads to. A cache folder reached through
// a mounted profile or cache folder is measured there; nothing mounted below it is entered.
std::optional<std::uint64_t> folder_size(const CacheFolder& folder, platform::MountProbe& mounts);

// An empty `browsers` list means all three.
ScanBrowserResult scan_browser(const std::vector<std::string>& browsers);
CleanBrowserResult clean_browser(const std::vector<std::string>& browsers);

}  // namespace brisvane::commands
