#pragma once
// Static data that tools/embed_assets writes at build time: the front-end files, the window icon
// and the configuration from config/.
#include <string_view>

#include "lib/app_context.hpp"

namespace brisvane::lib::generated {

// The front-end build's files, compressed, with their perfect hash and script digests.
AssetTableData asset_data();

// The window icon drawn from the logo.
extern const IconRgba window_icon;

// config/app.json and config/permissions.json.
extern const AppConfig app_config;
extern const PermissionSet permission_set;

struct PackageText {
    std::string_view name;
    std::string_view version;  // parsed into a semantic version when the context is built
    std::string_view authors;
    std::string_view description;
    std::string_view package_name;
};
extern const PackageText package;

}  // namespace brisvane::lib::generated
