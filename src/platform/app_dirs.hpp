#pragma once
// Where this application keeps its files: the folder named by its identifier under the user's
// configuration folder (settings) and under the user's data folder (the log).
#include <optional>
#include <string>
#include <string_view>

namespace brisvane::platform {

inline constexpr std::string_view kAppIdentifier = "com.tavrinholm.app";

// $XDG_CONFIG_HOME/com.tavrinholm.app, else ~/.config/com.tavrinholm.app. A relative
// $XDG_CONFIG_HOME is ignored, as the XDG rules ask. nullopt when no home folder is known.
std::optional<std::string> app_config_dir();
// $XDG_DATA_HOME/com.tavrinholm.app, else ~/.local/share/com.tavrinholm.app.
std::optional<std::string> app_data_dir();

}  // namespace brisvane::platform
