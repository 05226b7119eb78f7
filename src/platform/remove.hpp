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
// A single file below a scanned folder (remove_file_below) is reached from that folder's
// descriptor, one folder at a time and never through a link, across any mount on the way (the
// scan that listed it crossed them too).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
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

// A folder that a scan walked: its real path (no link in it) and its identity, so that a later
// removal below it can make sure it starts from that very folder.
struct FolderAnchor {
    std::string path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// The anchor of the folder `path` names (links followed); nullopt when it names no folder or its
// real path cannot be read.
std::optional<FolderAnchor> anchor_folder(std::string_view path);

// A file given to a scan by its own path: the folder that really holds it (links in `path`
// followed, the last one too) and its real name there.
struct FileAnchor {
    FolderAnchor folder;
    std::string name;
    bool via_link = false;  // `path` itself is a link
};

// The anchor of the file `path` names; nullopt when it names no file or cannot be resolved.
std::optional<FileAnchor> anchor_file(std::string_view path);

// Metadata of `relative` (names joined by "/") below `anchor` into `out`, read without following
// it. The anchor is opened by its path and must still be the same folder; every folder of
// `relative` is then opened from its parent's descriptor without following a link, so nothing
// outside the anchor is ever reached, however long `relative` is. Returns 0, or the errno: ENOENT
// or ENOTDIR when it (or a folder on the way, or the anchor) does not exist any more, ELOOP when a
// folder on the way is a link now, ESTALE when the anchor's path names another folder now,
// otherwise the failure (EACCES for a folder that may not be searched).
int stat_below(const FolderAnchor& anchor, std::string_view relative, EntryStat& out);

// Removes the one file or link `relative` below `anchor`, reached as stat_below reaches it, when
// `accept` approves its metadata (read without following it, through the same open parent folder).
// Never a folder. The check and the removal are one step that nothing can slip into: the entry is
// held open (O_PATH), checked, then moved to a private name in the same folder (renameat2 with
// RENAME_NOREPLACE), and only when what was moved is the very file that was checked, unchanged, is
// that private name removed; anything else is put back under its name. So a file saved under the
// name at any moment (an editor's save renames a new file over the old one) is never the one
// removed. Returns 0 when removed, ECANCELED when `accept` refused, EAGAIN when the entry was
// replaced or changed between the check and the move (nothing removed), EISDIR for a folder,
// otherwise an errno as stat_below or the move's or removal's own.
// There is one attempt only: on Linux a read-only mode never blocks a removal, and the immutable
// and append-only attributes, which do, are an administrator's lock that is never cleared.
int remove_file_below(const FolderAnchor& anchor, std::string_view relative,
                      const std::function<bool(const EntryStat&)>& accept);

}  // namespace brisvane::platform
