#include "lib/ui/window_theme.hpp"

#include <optional>
#include <string>

#include "platform/app_dirs.hpp"
#include "platform/file_replace.hpp"

namespace brisvane::lib::ui {

namespace {

// The page's --bg-primary in each theme (frontend/src/styles/theme.css), used until the page has
// named its own.
constexpr const char* kLightBackground = "#f8f8f8";
constexpr const char* kDarkBackground = "#121214";
constexpr const char* kThemeFile = "/window-theme";

GdkRGBA rgba_of(const char* text) {
    GdkRGBA rgba{};
    gdk_rgba_parse(&rgba, text);
    return rgba;
}

// What WebKit reads for the page's (prefers-color-scheme: dark): the GTK settings' dark
// preference, a dark theme variant by name, or GTK_THEME asking for one.
bool system_prefers_dark() {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings != nullptr) {
        gboolean prefer_dark = FALSE;
        gchar* name = nullptr;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
        const bool dark_name = name != nullptr && g_str_has_suffix(name, "-dark");
        g_free(name);
        if (prefer_dark || dark_name) return true;
    }
    const char* env = g_getenv("GTK_THEME");
    return env != nullptr && g_str_has_suffix(env, ":dark");
}

}  // namespace

WindowTheme window_theme_of(const GdkRGBA& background) {
    const double luminance = 0.2126 * background.red + 0.7152 * background.green + 0.0722 * background.blue;
    return WindowTheme{background, luminance < 0.5};
}

std::optional<WindowTheme> remembered_window_theme() {
    const auto dir = platform::app_data_dir();
    gchar* text = nullptr;
    if (!dir || !g_file_get_contents((*dir + kThemeFile).c_str(), &text, nullptr, nullptr)) return std::nullopt;
    GdkRGBA rgba{};
    const bool ok = gdk_rgba_parse(&rgba, g_strstrip(text));
    g_free(text);
    // Only an opaque colour can stand in for the page.
    if (!ok || rgba.alpha < 1.0) return std::nullopt;
    return window_theme_of(rgba);
}

WindowTheme system_window_theme() {
    const bool dark = system_prefers_dark();
    return WindowTheme{rgba_of(dark ? kDarkBackground : kLightBackground), dark};
}

void remember_window_theme(const WindowTheme& theme) {
    const auto dir = platform::app_data_dir();
    if (!dir || platform::make_folders(*dir) != 0) return;
    gchar* text = gdk_rgba_to_string(&theme.background);
    const std::string content = std::string(text) + "\n";
    g_free(text);
    platform::replace_file(*dir + kThemeFile, content);
}

}  // namespace brisvane::lib::ui
