#pragma once
// The user-dirs.dirs file of the desktop's user folders: lines such as
//   XDG_DOWNLOAD_DIR="$HOME/Downloads"
// where a value is "$HOME" optionally followed by "/..." or an absolute path.
#include <optional>
#include <string>
#include <string_view>

namespace brisvane::platform::linux_fs {

// The folder set for `name` ("Desktop", "Documents", "Downloads", "Pictures", "Videos",
// "Music") with $HOME replaced by `home`; nullopt when the file does not set it (the last
// setting of a key wins).
std::optional<std::string> find_user_dir(std::string_view text, std::string_view name, std::string_view home);

}  // namespace brisvane::platform::linux_fs
