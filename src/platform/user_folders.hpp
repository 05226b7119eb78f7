#pragma once
// The user's profile folder and the standard folders inside it.
#include <optional>
#include <string>
#include <string_view>

namespace brisvane::platform {

// $HOME, else the home folder of the user's account entry; empty when neither is known.
std::string profile_folder();

// An XDG base folder: $`variable` when it holds an absolute path (a relative one is ignored, as
// the XDG rules ask), else the profile folder joined with `fallback_below_home` (".config",
// ".cache", ".local/share"); nullopt when neither is known.
std::optional<std::string> xdg_base_folder(const char* variable, std::string_view fallback_below_home);

// The folder the user's desktop settings name for one of "Desktop", "Documents", "Downloads",
// "Pictures", "Videos", "Music"; nullopt when none is set (the caller then uses the profile
// folder joined with the name).
std::optional<std::string> user_folder(std::string_view name);

}  // namespace brisvane::platform
