#pragma once
// The user's profile folder and the standard folders inside it.
#include <optional>
#include <string>
#include <string_view>

namespace brisvane::platform {

// $HOME, else the home folder of the user's account entry; empty when neither is known.
std::string profile_folder();

// The folder the user's desktop settings name for one of "Desktop", "Documents", "Downloads",
// "Pictures", "Videos", "Music"; nullopt when none is set (the caller then uses the profile
// folder joined with the name).
std::optional<std::string> user_folder(std::string_view name);

}  // namespace brisvane::platform
