#pragma once
// Path rules of the cleaning and analysis commands. Pure text: no file-system access.
#include <string_view>
#include <vector>

namespace brisvane::core {

// True when `path` must never be listed for cleaning or deleted:
//  - its lower-cased text contains "node_modules", ".git", "$recycle.bin" or
//    "system volume information" anywhere (a plain substring test);
//  - it lies under one of the Windows system roots, compared by Windows path components
//    (drive letter without regard to case, "/" and "\" both separate, "." dropped, ".." kept and
//    not resolved, names byte for byte; verbatim, UNC and device prefixes never match a drive);
//  - it lies under one of the Linux system roots (/usr, /etc, /var/lib, ...), compared by
//    POSIX path components, so /usr2/x is not under /usr.
// `path` is the native byte string; it need not be valid UTF-8.
bool is_protected_path(std::string_view path);

// True when an entry's own name, lower-cased, is one of the four skipped folder names
// ("node_modules", ".git", "$recycle.bin", "system volume information").
bool is_skipped_dir_name(std::string_view name);

// One component of a POSIX path.
struct PathComponent {
    // The order of kinds is the order in which paths sort: root first, plain names last.
    enum Kind { root, current, parent, name } kind;
    std::string_view text;  // the name for `name`; empty otherwise
};

// The components of a POSIX path: a leading "/" is the root; runs of "/" count as one; a
// trailing "/" is ignored; "." is dropped except at the start of a relative path; ".." is kept.
std::vector<PathComponent> path_components(std::string_view path);

// Orders two paths component by component (names by their bytes): <0, 0 or >0. Two paths that
// compare equal name the same components ("/tmp" and "/tmp/", "/a/./b" and "/a/b").
int compare_paths(std::string_view a, std::string_view b);

// True when the components of `root` are, one for one, the leading components of `path`.
bool path_starts_with(std::string_view path, std::string_view root);

}  // namespace brisvane::core
