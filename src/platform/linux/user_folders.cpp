#include "platform/user_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/linux/proc_reader.hpp"
#include "platform/linux/user_dirs.hpp"

namespace brisvane::platform {

std::string profile_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return {};
}

std::optional<std::string> user_folder(std::string_view name) {
    const std::string home = profile_folder();
    std::string config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
        config = xdg;
    } else if (!home.empty()) {
        config = home + "/.config";
    } else {
        return std::nullopt;
    }
    const auto text = linux_fs::read_text_file(config + "/user-dirs.dirs");
    if (!text) return std::nullopt;
    return linux_fs::find_user_dir(*text, name, home);
}

}  // namespace brisvane::platform
