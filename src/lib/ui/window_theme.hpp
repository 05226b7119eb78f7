#pragma once
// The window's colours outside the page: what the window and the web view show before the page
// paints, and the look of the app's own dialogs. The page names its background as its theme
// colour (<meta name="theme-color">); the host keeps the last one in a small file in the app's
// data folder, so the next start opens in the theme the page used last instead of flashing light.
// On a first start the system's dark preference decides.
#include <optional>

#include <gtk/gtk.h>

namespace brisvane::lib::ui {

struct WindowTheme {
    GdkRGBA background;
    bool dark;
};

// The theme the page used last, when one was kept and can be read.
std::optional<WindowTheme> remembered_window_theme();

// The light or dark background by the system's preference, as the page's "auto" theme reads it.
WindowTheme system_window_theme();

// The theme of a background colour: dark when its luminance is below one half.
WindowTheme window_theme_of(const GdkRGBA& background);

// Keeps `theme` for the next start; failures are ignored (the next start then guesses).
void remember_window_theme(const WindowTheme& theme);

}  // namespace brisvane::lib::ui
