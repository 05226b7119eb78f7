#include "platform/app_dirs.hpp"

#include <cstdlib>

#include "platform/user_folders.hpp"

namespace brisvane::platform {

namespace {

std::optional<std::string> base_dir(const char* variable, std::string_view fallback_below_home) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') return std::string(value);
    std::string home = profile_folder();
    if (home.empty()) return std::nullopt;
    if (home.back() != '/') home.push_back('/');
    home += fallback_below_home;
    return home;
}

std::optional<std::string> app_dir(const char* variable, std::string_view fallback_below_home) {
    auto base = base_dir(variable, fallback_below_home);
    if (!base) return std::nullopt;
    if (base->back() != '/') base->push_back('/');
    *base += kAppIdentifier;
    return base;
}

}  // namespace

std::optional<std::string> app_config_dir() { return app_dir("XDG_CONFIG_HOME", ".config"); }

std::optional<std::string> app_data_dir() { return app_dir("XDG_DATA_HOME", ".local/share"); }

}  // namespace brisvane::platform
