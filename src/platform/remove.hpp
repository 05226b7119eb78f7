#pragma once
// Permanent removal of a file, a link or a folder with everything in it.
//
// A link is removed itself and its target is left alone, whether it is the path given or met
// inside a folder. The removal never leaves the folder being removed: every step works relative
// to an open folder descriptor (openat with O_NOFOLLOW|O_DIRECTORY, unlinkat), so a folder
// swapped for a link mid-removal is unlinked as a link, not followed. It never descends into
// another mount point (mount IDs from statx, since a bind mount shares the device number); the
// mount point's own removal then fails with the system's error. It opens nothing but folders,
// keeps a fixed number of descriptors open however deep the tree, and goes on past a failure,
// so as much as possible is removed; what could not be removed stays.
#include <functional>
#include <optional>
#include <string_view>

#include "platform/walk.hpp"

namespace brisvane::platform {

// Removes `path`. The folders leading to it are resolved as usual (following links); its own
// last component never is. Returns 0 when everything was removed, otherwise the errno of the
// first failure (ENOENT when the path does not exist, EINVAL for a last component "." or "..",
// EBUSY for "/").
int remove_path(std::string_view path);

// Removes `anchor`/`relative`: the anchor folder is resolved as usual, but no link is followed
// in `relative`. For paths that were found below a walked root, so that a folder swapped for a
// link between the walk and the removal is not followed. Errors as remove_path. With
// `same_mount`, nothing is removed and EXDEV is returned when a folder of `relative`, or its last
// name, lies on another mount than the anchor (a mount point on the way or the entry itself).
int remove_below(std::string_view anchor, std::string_view relative, bool same_mount = false);

// Removes the one file or link `path`, never a folder, when `accept` approves the entry's
// metadata (read without following it, through the same open parent folder, just before the
// removal). The folders leading to it are resolved as usual. Returns 0 when removed, ECANCELED
// when `accept` refused, EISDIR for a folder, otherwise the errno of the failure (ENOENT when it
// does not exist).
// When the removal is refused for lack of access (EACCES, EPERM) and the file carries the
// immutable or append-only attribute (the attributes that make a file read-only whatever the
// folder allows), the removal is tried once more with them cleared; when that fails too they
// are set again and the first error is returned.
int remove_file(std::string_view path, const std::function<bool(const EntryStat&)>& accept);

// Metadata of what `path` names, following links; nullopt when it cannot be read.
std::optional<EntryStat> stat_path(std::string_view path);

}  // namespace brisvane::platform
