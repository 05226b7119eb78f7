#include "core/paths.hpp"

#include <algorithm>
#include <array>

#include "core/text.hpp"

namespace brisvane::core {

namespace {

constexpr std::array<std::string_view, 4> kSkippedNames = {
    "node_modules", ".git", "$recycle.bin", "system volume information"};

// Windows roots: all on drive C, given by their names below the root separator.
struct WindowsRoot {
    std::array<std::string_view, 2> names;
    std::size_t count;
};
constexpr std::array<WindowsRoot, 5> kWindowsRoots = {{
    {{"Windows", ""}, 1},
    {{"Program Files", ""}, 1},
    {{"Program Files (x86)", ""}, 1},
    {{"ProgramData", "Microsoft"}, 2},
    {{"System Volume Information", ""}, 1},
}};

// Linux system roots by their names below "/": one name, or "var" and a second name.
constexpr std::array<std::string_view, 12> kLinuxTopRoots = {
    "bin", "boot", "dev", "etc", "lib", "lib32", "lib64", "proc", "run", "sbin", "sys", "usr"};
constexpr std::array<std::string_view, 2> kLinuxVarRoots = {"lib", "log"};

// The next name of a POSIX path from `pos` on, "/" runs and "." names skipped; empty at the end.
std::string_view next_posix_name(std::string_view path, std::size_t& pos) {
    while (pos < path.size()) {
        while (pos < path.size() && path[pos] == '/') ++pos;
        const std::size_t start = pos;
        while (pos < path.size() && path[pos] != '/') ++pos;
        const std::string_view name = path.substr(start, pos - start);
        if (!name.empty() && name != ".") return name;
    }
    return {};
}

bool under_linux_root(std::string_view path) {
    if (path.empty() || path[0] != '/') return false;
    std::size_t pos = 0;
    const std::string_view first = next_posix_name(path, pos);
    for (const auto root : kLinuxTopRoots) {
        if (first == root) return true;
    }
    if (first != "var") return false;
    const std::string_view second = next_posix_name(path, pos);
    for (const auto root : kLinuxVarRoots) {
        if (second == root) return true;
    }
    return false;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// True when the lower-cased `text` contains one of the skipped names. ASCII text is searched in
// place; other text is lower-cased in full first (a few characters outside ASCII lower-case to
// ASCII letters, such as the Kelvin sign).
bool contains_skipped_name(std::string_view text) {
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) {
        const std::string lowered = lower_text(text);
        return std::any_of(kSkippedNames.begin(), kSkippedNames.end(),
                           [&](std::string_view name) { return lowered.find(name) != std::string::npos; });
    }
    for (const auto name : kSkippedNames) {
        if (text.size() < name.size()) continue;
        for (std::size_t i = 0; i + name.size() <= text.size(); ++i) {
            std::size_t j = 0;
            while (j < name.size() && ascii_lower(text[i + j]) == name[j]) ++j;
            if (j == name.size()) return true;
        }
    }
    return false;
}

bool is_windows_separator(char c) { return c == '\\' || c == '/'; }

// The names of a Windows path that begins with a drive prefix and a root separator, with "."
// dropped; false when the path has any other prefix form or no root separator.
bool windows_drive_names(std::string_view path, char& drive, std::vector<std::string_view>& names) {
    if (path.size() < 3) return false;
    const char letter = path[0];
    const bool is_letter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
    // Two leading separators start a verbatim, device or network-share prefix, never a drive.
    if (!is_letter || path[1] != ':' || !is_windows_separator(path[2])) return false;
    drive = letter;
    std::size_t i = 3;
    while (i < path.size()) {
        while (i < path.size() && is_windows_separator(path[i])) ++i;
        const std::size_t start = i;
        while (i < path.size() && !is_windows_separator(path[i])) ++i;
        const std::string_view name = path.substr(start, i - start);
        if (!name.empty() && name != ".") names.push_back(name);
    }
    return true;
}

bool under_windows_root(std::string_view path) {
    char drive = 0;
    std::vector<std::string_view> names;
    if (!windows_drive_names(path, drive, names)) return false;
    if (drive != 'C' && drive != 'c') return false;
    for (const auto& root : kWindowsRoots) {
        if (names.size() < root.count) continue;
        bool match = true;
        for (std::size_t i = 0; i < root.count; ++i) {
            if (names[i] != root.names[i]) {
                match = false;
                break;
            }
        }
        if (match) return true;
    }
    return false;
}

}  // namespace

std::vector<PathComponent> path_components(std::string_view path) {
    std::vector<PathComponent> out;
    std::size_t i = 0;
    const bool absolute = !path.empty() && path[0] == '/';
    if (absolute) out.push_back({PathComponent::root, {}});
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        const std::size_t start = i;
        while (i < path.size() && path[i] != '/') ++i;
        const std::string_view name = path.substr(start, i - start);
        if (name.empty()) continue;
        if (name == ".") {
            if (!absolute && start == 0) out.push_back({PathComponent::current, {}});
        } else if (name == "..") {
            out.push_back({PathComponent::parent, {}});
        } else {
            out.push_back({PathComponent::name, name});
        }
    }
    return out;
}

int compare_paths(std::string_view a, std::string_view b) {
    const auto ca = path_components(a);
    const auto cb = path_components(b);
    const std::size_t n = std::min(ca.size(), cb.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (ca[i].kind != cb[i].kind) return ca[i].kind < cb[i].kind ? -1 : 1;
        const int c = ca[i].text.compare(cb[i].text);  // unsigned byte order
        if (c != 0) return c < 0 ? -1 : 1;
    }
    if (ca.size() == cb.size()) return 0;
    return ca.size() < cb.size() ? -1 : 1;
}

bool path_starts_with(std::string_view path, std::string_view root) {
    const auto cp = path_components(path);
    const auto cr = path_components(root);
    if (cr.size() > cp.size()) return false;
    for (std::size_t i = 0; i < cr.size(); ++i) {
        if (cp[i].kind != cr[i].kind || cp[i].text != cr[i].text) return false;
    }
    return true;
}

bool is_protected_path(std::string_view path) {
    return contains_skipped_name(path) || under_windows_root(path) || under_linux_root(path);
}

bool is_skipped_dir_name(std::string_view name) {
    // Most names are ASCII of another length than all four: decided without lower-casing.
    const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii && std::none_of(kSkippedNames.begin(), kSkippedNames.end(),
                              [&](std::string_view skipped) { return skipped.size() == name.size(); })) {
        return false;
    }
    const std::string lowered = lower_text(name);
    for (const auto skipped : kSkippedNames) {
        if (lowered == skipped) return true;
    }
    return false;
}

}  // namespace brisvane::core
