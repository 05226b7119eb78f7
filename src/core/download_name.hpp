#pragma once
// File names for what the page downloads into the user's Downloads folder.
#include <string>
#include <string_view>

namespace brisvane::core {

// The page's suggested name reduced to one plain file name: only the part after the last "/" or
// "\" is kept; an empty name, "." or ".." becomes "download".
std::string download_file_name(std::string_view suggested);

// The n-th alternative of a name that is taken, the number before the extension:
// ("logs.json", 2) gives "logs (2).json"; a name without extension, or one that starts with its
// only dot, gets the number at the end.
std::string numbered_file_name(std::string_view name, int n);

}  // namespace brisvane::core
