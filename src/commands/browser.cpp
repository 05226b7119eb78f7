#include "commands/browser.hpp"

#include <filesystem>
#include <system_error>

#include "core/size_text.hpp"
#include "core/text.hpp"
#include "platform/mounts.hpp"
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

// The cache folders of a Chromium-based browser named `vendor`: two under its folder in the
// cache base folder, one under its folder in the configuration base folder.
std::vector<CacheFolder> chromium_caches(const char* vendor) {
    const std::string cache = base_folder("XDG_CACHE_HOME", ".cache") + "/" + vendor;
    const std::string config = base_folder("XDG_CONFIG_HOME", ".config") + "/" + vendor;
    return {{cache, "Default/Cache"}, {cache, "Default/Code Cache"}, {config, "Default/GPUCache"}};
}

// The folder that holds Firefox's profile folders.
std::string firefox_profiles() { return base_folder("XDG_CACHE_HOME", ".cache") + "/mozilla/firefox"; }

// Two cache folders in each profile folder: only real folders count as profiles, so a link to
// a folder elsewhere is passed over. A profile folder that is a mount point is one too.
std::vector<CacheFolder> firefox_caches(platform::MountProbe& mounts) {
    std::vector<CacheFolder> out;
    const std::string profiles = firefox_profiles();
    platform::WalkOptions options;
    options.max_depth = 1;
    options.mounts = &mounts;
    platform::walk(profiles, options, [&](const platform::WalkEntry& entry) {
        if (entry.depth() == 0) return platform::WalkStep::proceed;
        if (entry.kind() == platform::EntryKind::directory) {
            const std::string name(entry.name());
            out.push_back({profiles, name + "/cache2"});
            out.push_back({profiles, name + "/startupCache"});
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

std::string CacheFolder::path() const { return root + "/" + below; }

std::vector<CacheFolder> browser_cache_paths(std::string_view key, platform::MountProbe& mounts) {
    if (platform::profile_folder().empty()) return {};
    if (key == "chrome") return chromium_caches("google-chrome");
    if (key == "edge") return chromium_caches("microsoft-edge");
    if (key == "firefox") return firefox_caches(mounts);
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

std::optional<std::uint64_t> folder_size(const CacheFolder& folder, platform::MountProbe& mounts) {
    std::optional<std::uint64_t> total;
    platform::WalkOptions options;
    options.read_ahead = true;
    options.pass_over_mounts = true;
    options.mounts = &mounts;
    platform::walk_below(folder.root, folder.below, options, [&](const platform::WalkEntry& entry) {
        if (entry.depth() == 0) {
            if (entry.kind() == platform::EntryKind::symlink) return platform::WalkStep::skip_children;
            total = 0;
        } else if (entry.kind() == platform::EntryKind::file) {
            if (const auto& st = entry.stat()) total = core::add_sizes(*total, st->size);
        }
        return platform::WalkStep::proceed;
    });
    return total;
}

ScanBrowserResult scan_browser(const std::vector<std::string>& browsers) {
    ScanBrowserResult result;
    platform::MountProbe mounts;  // each file system asked once for all browsers
    const auto& keys = browsers.empty() ? default_browsers() : browsers;
    // The file systems on the way to every cache folder and below it are asked at once before any
    // is walked, so that waits for those that do not answer overlap rather than add up. Firefox's
    // cache folders are known once its profiles are listed: the folder holding them stands in.
    if (!platform::profile_folder().empty()) {
        for (const auto& key : keys) {
            if (key == "firefox") {
                mounts.ask_around(firefox_profiles(), true);
            } else {
                for (const auto& folder : browser_cache_paths(key, mounts)) mounts.ask_around(folder.path(), true);
            }
        }
    }
    for (const auto& key : keys) {
        BrowserInfo info;
        info.name = browser_display_name(key);
        info.key = key;
        info.is_running = is_process_running(browser_process_name(key));
        for (const auto& folder : browser_cache_paths(key, mounts)) {
            info.cache_size = core::add_sizes(info.cache_size, folder_size(folder, mounts).value_or(0));
        }
        info.cache_size_formatted = core::format_size(info.cache_size);
        info.can_clean = info.cache_size > 0 && !info.is_running;
        result.total_size = core::add_sizes(result.total_size, info.cache_size);
        result.browsers.push_back(std::move(info));
    }
    result.total_size_formatted = core::format_size(result.total_size);
    result.message = "Browser scan complete";
    return result;
}

CleanBrowserResult clean_browser(const std::vector<std::string>& browsers) {
    CleanBrowserResult result;
    platform::MountProbe mounts;  // each file system asked once for all browsers
    for (const auto& key : browsers.empty() ? default_browsers() : browsers) {
        const std::string name(browser_display_name(key));
        if (is_process_running(browser_process_name(key))) {
            result.failed.push_back({name, kRunningReason});
            continue;
        }
        std::uint64_t freed = 0;
        std::string error;
        for (const auto& folder : browser_cache_paths(key, mounts)) {
            const auto size = folder_size(folder, mounts);
            if (!size) continue;  // missing, or passed over
            freed = core::add_sizes(freed, *size);
            // Down from the root's descriptor: a folder swapped for a link since it was measured
            // is not followed, and nothing mounted below the cache folder is opened.
            if (const int err = platform::remove_below(folder.root, folder.below, mounts); err != 0) {
                error = platform::os_error_text(err);
                continue;
            }
            std::error_code ignored;
            std::filesystem::create_directories(folder.path(), ignored);
        }
        if (!error.empty()) {
            result.failed.push_back({name, error});
        } else {
            result.cleaned.push_back({name, freed, core::format_size(freed)});
            result.total_size_freed = core::add_sizes(result.total_size_freed, freed);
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
