#include "commands/browser.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "core/size_text.hpp"
#include "core/text.hpp"
#include "platform/os_error.hpp"
#include "platform/processes.hpp"
#include "platform/remove.hpp"
#include "platform/user_folders.hpp"
#include "platform/walk.hpp"

namespace brisvane::commands {

namespace {

constexpr const char* kRunningReason = "Browser is running. Please close it first.";

const std::vector<std::string>& default_browsers() {
    static const std::vector<std::string> keys = {"chrome", "edge", "firefox"};
    return keys;
}

// An XDG base folder; callers have checked that the profile folder is known.
std::string base_folder(const char* variable, std::string_view fallback_below_home) {
    return platform::xdg_base_folder(variable, fallback_below_home).value_or(std::string());
}

bool exists_following_links(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The three cache folders of a Chromium-based browser named `vendor` under the XDG folders.
std::vector<std::string> chromium_caches(const char* vendor) {
    const std::string cache = base_folder("XDG_CACHE_HOME", ".cache") + "/" + vendor + "/Default/";
    const std::string config = base_folder("XDG_CONFIG_HOME", ".config") + "/" + vendor + "/Default/";
    return {cache + "Cache", cache + "Code Cache", config + "GPUCache"};
}

std::vector<std::string> firefox_caches() {
    std::vector<std::string> out;
    const std::string profiles = base_folder("XDG_CACHE_HOME", ".cache") + "/mozilla/firefox";
    platform::WalkOptions options;
    options.max_depth = 1;
    platform::walk(profiles, options, [&](const platform::WalkEntry& entry) {
        if (entry.depth() == 0) return platform::WalkStep::proceed;
        const auto target = entry.target_stat();
        if (target && target->kind == platform::EntryKind::directory) {
            const std::string folder(entry.path());
            out.push_back(folder + "/cache2");
            out.push_back(folder + "/startupCache");
        }
        return platform::WalkStep::proceed;
    });
    return out;
}

}  // namespace

void write_json(core::JsonWriter& w, const BrowserInfo& v) {
    w.begin_object();
    w.field("name", v.name).field("key", v.key).field("isRunning", v.is_running);
    w.field("cacheSize", v.cache_size).field("cacheSizeFormatted", v.cache_size_formatted);
    w.field("canClean", v.can_clean);
    w.end_object();
}

void write_json(core::JsonWriter& w, const ScanBrowserResult& v) {
    w.begin_object();
    w.field("success", v.success).field("dryRun", v.dry_run).field("browsers", v.browsers);
    w.field("totalSize", v.total_size).field("totalSizeFormatted", v.total_size_formatted);
    w.field("message", v.message);
    w.end_object();
}

void write_json(core::JsonWriter& w, const CleanedBrowser& v) {
    w.begin_object();
    w.field("browser", v.browser).field("sizeFreed", v.size_freed);
    w.field("sizeFreedFormatted", v.size_freed_formatted);
    w.end_object();
}

void write_json(core::JsonWriter& w, const FailedBrowser& v) {
    w.begin_object();
    w.field("browser", v.browser).field("reason", v.reason);
    w.end_object();
}

void write_json(core::JsonWriter& w, const CleanBrowserResult& v) {
    w.begin_object();
    w.field("success", v.success).field("dryRun", v.dry_run).field("cleaned", v.cleaned);
    w.field("failed", v.failed).field("totalSizeFreed", v.total_size_freed);
    w.field("totalSizeFreedFormatted", v.total_size_freed_formatted).field("message", v.message);
    w.end_object();
}

std::string_view browser_process_name(std::string_view key) {
    if (key == "chrome") return "chrome";
    if (key == "edge") return "msedge";
    if (key == "firefox") return "firefox";
    return {};
}

std::string_view browser_display_name(std::string_view key) {
    if (key == "chrome") return "Google Chrome";
    if (key == "edge") return "Microsoft Edge";
    if (key == "firefox") return "Mozilla Firefox";
    return "Unknown Browser";
}

std::vector<std::string> browser_cache_paths(std::string_view key) {
    if (platform::profile_folder().empty()) return {};
    if (key == "chrome") return chromium_caches("google-chrome");
    if (key == "edge") return chromium_caches("microsoft-edge");
    if (key == "firefox") return firefox_caches();
    return {};
}

bool is_process_running(std::string_view needle) {
    if (needle.empty()) return false;
    const std::string wanted = core::lower_text(needle);
    for (const auto& name : platform::running_process_names()) {
        if (core::lower_text(name).find(wanted) != std::string::npos) return true;
    }
    return false;
}

std::uint64_t folder_size(const std::string& folder) {
    std::uint64_t total = 0;
    platform::WalkOptions options;
    options.read_ahead = true;
    platform::walk(folder, options, [&](const platform::WalkEntry& entry) {
        if (entry.depth() == 0) return platform::WalkStep::proceed;
        if (entry.kind() == platform::EntryKind::file) {
            if (const auto& st = entry.stat()) total += st->size;
        } else if (entry.kind() == platform::EntryKind::symlink) {
            const auto target = entry.target_stat();
            if (target && target->kind == platform::EntryKind::file) total += target->size;
        }
        return platform::WalkStep::proceed;
    });
    return total;
}

ScanBrowserResult scan_browser(const std::vector<std::string>& browsers) {
    ScanBrowserResult result;
    for (const auto& key : browsers.empty() ? default_browsers() : browsers) {
        BrowserInfo info;
        info.name = browser_display_name(key);
        info.key = key;
        info.is_running = is_process_running(browser_process_name(key));
        for (const auto& folder : browser_cache_paths(key)) {
            if (exists_following_links(folder)) info.cache_size += folder_size(folder);
        }
        info.cache_size_formatted = core::format_size(info.cache_size);
        info.can_clean = info.cache_size > 0 && !info.is_running;
        result.total_size += info.cache_size;
        result.browsers.push_back(std::move(info));
    }
    result.total_size_formatted = core::format_size(result.total_size);
    result.message = "Browser scan complete";
    return result;
}

CleanBrowserResult clean_browser(const std::vector<std::string>& browsers) {
    CleanBrowserResult result;
    for (const auto& key : browsers.empty() ? default_browsers() : browsers) {
        const std::string name(browser_display_name(key));
        if (is_process_running(browser_process_name(key))) {
            result.failed.push_back({name, kRunningReason});
            continue;
        }
        std::uint64_t freed = 0;
        std::string error;
        for (const auto& folder : browser_cache_paths(key)) {
            if (!exists_following_links(folder)) continue;
            freed += folder_size(folder);
            if (const int err = platform::remove_path(folder); err != 0) {
                error = platform::os_error_text(err);
                continue;
            }
            std::error_code ignored;
            std::filesystem::create_directories(folder, ignored);
        }
        if (!error.empty()) {
            result.failed.push_back({name, error});
        } else {
            result.cleaned.push_back({name, freed, core::format_size(freed)});
            result.total_size_freed += freed;
        }
    }
    result.total_size_freed_formatted = core::format_size(result.total_size_freed);
    result.message = "Cleaned " + std::to_string(result.cleaned.size()) + " browser(s), freed " +
                     result.total_size_freed_formatted;
    if (!result.failed.empty()) {
        result.message += " (" + std::to_string(result.failed.size()) + " failed)";
    }
    result.success = result.failed.empty() || !result.cleaned.empty();
    return result;
}

}  // namespace brisvane::commands
