#include "core/temp_folders.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "core/paths.hpp"

namespace brisvane::core {

namespace {

// The top-level folders of the file system hierarchy.
constexpr std::array<std::string_view, 21> kSystemTops = {
    "bin", "boot", "dev",  "etc",  "home", "lib", "lib32", "lib64", "libx32", "media", "mnt",
    "opt", "proc", "root", "run",  "sbin", "srv", "sys",   "tmp",   "usr",    "var"};

constexpr std::uint32_t kGroupWrite = 0020;
constexpr std::uint32_t kOtherWrite = 0002;
constexpr std::uint32_t kSticky = 01000;

// True when `parts` begins with the names `prefix`.
bool begins_with(const std::vector<PathComponent>& parts, std::initializer_list<std::string_view> prefix) {
    if (parts.size() < prefix.size() + 1) return false;
    std::size_t i = 1;  // after the root
    for (const auto name : prefix) {
        if (parts[i].kind != PathComponent::name || parts[i].text != name) return false;
        ++i;
    }
    return true;
}

bool is_system_top_name(std::string_view name) {
    return std::find(kSystemTops.begin(), kSystemTops.end(), name) != kSystemTops.end();
}

}  // namespace

bool is_in_system_folder(std::string_view real_path, std::uint32_t uid, std::span<const std::string> homes) {
    const auto parts = path_components(real_path);
    if (parts.size() < 2 || parts[0].kind != PathComponent::root) return true;
    if (std::any_of(parts.begin() + 1, parts.end(), [](const PathComponent& p) { return p.kind != PathComponent::name; })) {
        return true;  // not resolved: nothing can be said of where it lies
    }
    const std::string user_runtime = std::to_string(uid);
    if (begins_with(parts, {"tmp"}) || begins_with(parts, {"var", "tmp"}) || begins_with(parts, {"dev", "shm"}) ||
        begins_with(parts, {"run", "user", user_runtime})) {
        return false;
    }
    for (const auto& home : homes) {
        // A home that is "/" or a shared top-level folder (some system accounts live in /bin or
        // /dev) makes nothing below it the user's own; /root is root's own home.
        const auto home_parts = path_components(home);
        if (home_parts.size() < 2 || home_parts[0].kind != PathComponent::root ||
            (home_parts.size() == 2 && home_parts[1].text != "root" && is_system_top_name(home_parts[1].text))) {
            continue;
        }
        if (path_starts_with(real_path, home) && parts.size() > home_parts.size()) return false;
    }
    return is_system_top_name(parts[1].text);
}

bool only_user_or_root_may_change(const FolderAccess& folder, std::uint32_t uid) {
    if (folder.owner != uid && folder.owner != 0) return false;
    if ((folder.mode & kSticky) != 0 && folder.owner == 0) return true;
    if ((folder.mode & kOtherWrite) != 0) return false;
    if ((folder.mode & kGroupWrite) != 0) return folder.group_is_users_own && !folder.has_acl;
    // Without group write an ACL's mask grants no one write either.
    return true;
}

bool is_trusted_link_owner(std::uint32_t owner, std::uint32_t uid) { return owner == uid || owner == 0; }

bool is_display_lock_file(std::string_view real_folder, std::string_view name) {
    constexpr std::string_view kHead = ".X";
    constexpr std::string_view kTail = "-lock";
    if (name.size() <= kHead.size() + kTail.size() || !name.starts_with(kHead) || !name.ends_with(kTail)) return false;
    const auto number = name.substr(kHead.size(), name.size() - kHead.size() - kTail.size());
    if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    return compare_paths(real_folder, "/tmp") == 0;
}

}  // namespace brisvane::core
