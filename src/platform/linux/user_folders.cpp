/*
 * Locates the user's folders. Home comes from HOME, else from the account database. An XDG base
 * folder comes from its variable when that is absolute, else from below home. Named desktop
 * folders are read from user-dirs.dirs in the config folder.
 */
#include "platform/user_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/linux/proc_reader.hpp"
#include "platform/linux/user_dirs.hpp"

namespace brisvane::platform {

std::string profile_folder() {
    // An empty HOME is treated as unset.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    // Empty when the account lookup fails or has no home entry.
    return {};
}

std::optional<std::string> xdg_base_folder(const char* variable, std::string_view fallback_below_home) {
    const char* value = std::getenv(variable);
    // A relative or empty value is ignored, and the fallback below home is used instead.
    if (value != nullptr && value[0] == '/') return std::string(value);
    std::string home = profile_folder();
    if (home.empty()) return std::nullopt;
    // Home "/home/u" with ".config" gives "/home/u/.config"; a home of "/" gives "/.config"
    // without a doubled slash.
    if (home.back() != '/') home.push_back('/');
    home += fallback_below_home;
    return home;
}

std::optional<std::string> user_folder(std::string_view name) {
    const auto config = xdg_base_folder("XDG_CONFIG_HOME", ".config");
    if (!config) return std::nullopt;
    const auto text = linux_fs::read_text_file(*config + "/user-dirs.dirs");
    // A missing or unreadable user-dirs.dirs means no folder is set.
    if (!text) return std::nullopt;
    return linux_fs::find_user_dir(*text, name, profile_folder());
}

}  // namespace brisvane::platform
