/*
 * Finds one desktop folder in the text of user-dirs.dirs. The folder's name is mapped to its XDG
 * key, and each line setting that key is unquoted. A "$HOME" prefix is replaced by the home
 * folder, and each later valid setting replaces the one before.
 */
#include "platform/linux/user_dirs.hpp"

namespace brisvane::platform::linux_fs {

namespace {

std::string_view key_for(std::string_view name) {
    if (name == "Desktop") return "XDG_DESKTOP_DIR";
    if (name == "Documents") return "XDG_DOCUMENTS_DIR";
    if (name == "Downloads") return "XDG_DOWNLOAD_DIR";
    if (name == "Pictures") return "XDG_PICTURES_DIR";
    if (name == "Videos") return "XDG_VIDEOS_DIR";
    if (name == "Music") return "XDG_MUSIC_DIR";
    // Any other name gives an empty key, which find_user_dir turns into nullopt.
    return {};
}

// The quoted value with its backslash escapes undone; nullopt when it is not a quoted string.
std::optional<std::string> unquote(std::string_view v) {
    if (v.size() < 2 || v.front() != '"') return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) {
            out.push_back(v[++i]);
        } else if (v[i] == '"') {
            // Text after the closing quote is ignored; without a closing quote the loop ends and
            // the value is rejected.
            return out;
        } else {
            out.push_back(v[i]);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> find_user_dir(std::string_view text, std::string_view name, std::string_view home) {
    const auto key = key_for(name);
    if (key.empty()) return std::nullopt;
    std::optional<std::string> found;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        // The key must be followed directly by '=': "XDG_DOWNLOAD_DIR =" and longer keys that
        // start with this one are both skipped.
        if (!line.starts_with(key) || line.substr(key.size()).find('=') != 0) continue;
        const auto value = unquote(line.substr(key.size() + 1));
        if (!value) continue;
        // "$HOME" counts only alone or before '/'. With home "/home/u", "$HOME/Downloads" gives
        // "/home/u/Downloads", while "$HOMEx" is neither expanded nor absolute, so it is ignored.
        if (value->starts_with("$HOME") && (value->size() == 5 || (*value)[5] == '/')) {
            found = std::string(home) + value->substr(5);
        } else if (value->starts_with("/")) {
            // A relative value is ignored and leaves any earlier setting in place.
            found = *value;
        }
    }
    return found;
}

}  // namespace brisvane::platform::linux_fs
