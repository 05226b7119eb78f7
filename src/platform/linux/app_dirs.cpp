/*
 * Builds the application's configuration and data folder paths by appending kAppIdentifier to the
 * base folder xdg_base_folder resolves, adding a '/' only when that base lacks a trailing one.
 */
#include "platform/app_dirs.hpp"

#include "platform/user_folders.hpp"

namespace brisvane::platform {

namespace {

std::optional<std::string> app_dir(const char* variable, std::string_view fallback_below_home) {
    auto base = xdg_base_folder(variable, fallback_below_home);
    if (!base) return std::nullopt;
    if (base->back() != '/') base->push_back('/');
    *base += kAppIdentifier;
    return base;
}

}  // namespace

std::optional<std::string> app_config_dir() { return app_dir("XDG_CONFIG_HOME", ".config"); }

std::optional<std::string> app_data_dir() { return app_dir("XDG_DATA_HOME", ".local/share"); }

}  // namespace brisvane::platform
