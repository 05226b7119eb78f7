/*
 * Reduces a page-suggested name to one file name, and builds numbered variants of a name that is
 * already taken.
 */
#include "core/download_name.hpp"

namespace brisvane::core {

std::string download_file_name(std::string_view suggested) {
    const auto cut = suggested.find_last_of("/\\");
    if (cut != std::string_view::npos) suggested.remove_prefix(cut + 1);
    if (suggested.empty() || suggested == "." || suggested == "..") return "download";
    return std::string(suggested);
}

std::string numbered_file_name(std::string_view name, int n) {
    const auto dot = name.rfind('.');
    // A dot at position 0 starts a hidden name, not an extension: ".env" with 3 gives ".env (3)".
    const auto stem_end = (dot == std::string_view::npos || dot == 0) ? name.size() : dot;
    return std::string(name.substr(0, stem_end)) + " (" + std::to_string(n) + ")" + std::string(name.substr(stem_end));
}

}  // namespace brisvane::core
