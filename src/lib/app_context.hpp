#pragma once
// The application context: identity, the one window, the content policy, the permission set,
// the embedded front end, the window icon and the package details. Everything in it is fixed
// when the program is built (config/ becomes static data); it is built once at start and never
// changed, so any thread may read it.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/semver.hpp"
#include "lib/asset_table.hpp"
#include "lib/permissions.hpp"

namespace brisvane::lib {

struct Identity {
    std::string_view product_name;  // "Brisvane"
    std::string_view version;       // "1.0.0"
    std::string_view identifier;    // "com.tavrinholm.app": names the per-user folders
};

// One window. Sizes are logical pixels of the inner area.
struct WindowSettings {
    std::string_view label;
    std::string_view title;
    std::string_view url;  // the page loaded at start, relative to the app origin
    int width = 800;
    int height = 600;
    int min_width = 0;  // 0: no minimum
    int min_height = 0;
    bool maximized = false;
    bool resizable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool zoom_hotkeys_enabled = true;
    bool incognito = false;  // false: the web view keeps its data (local storage) across runs
};

struct AppConfig {
    Identity identity;
    std::string_view origin;  // "tavrinholm://localhost": where the embedded front end is served
    std::span<const WindowSettings> windows;
    std::string_view content_policy;  // the configured policy text, sent with HTML pages
    std::string_view dev_url;         // development server (build time only)
    std::string_view frontend_dist;   // front-end build folder (build time only)
};

struct PackageDetails {
    std::string_view name;
    core::SemVer version;
    std::string_view authors;
    std::string_view description;
    std::string_view package_name;
};

inline constexpr int kIconSide = 32;
using IconRgba = std::array<std::uint8_t, kIconSide * kIconSide * 4>;

struct AppContext {
    AppConfig config;
    AssetTable assets;
    // 32x32, 8-bit straight RGBA, rows top to bottom.
    const IconRgba* default_icon = nullptr;
    PackageDetails package;
    PermissionSet permissions;

    const WindowSettings& main_window() const { return config.windows.front(); }
};

// Builds the context from the generated configuration and the given asset table. Called once, on
// the start-up thread that the shell creates for it. Does no input or output.
AppContext build_app_context(AssetTable assets);

}  // namespace brisvane::lib
