#pragma once
// Which mounted file system a path lies on. Mounts are told apart by mount ID, since a bind mount
// shares the device number of its source; kernels without mount IDs fall back to the device.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace brisvane::platform {

struct MountId {
    bool by_id = false;
    std::uint64_t value = 0;
    bool operator==(const MountId&) const = default;
};

// The mount that holds `path`: what a final link names when `follow_link`, else the link itself
// (a mount point is the mount mounted there). Never triggers an automount. nullopt when the path
// cannot be read (a path holding a NUL byte names nothing).
std::optional<MountId> mount_of_path(std::string_view path, bool follow_link);

// False when this process's mount table lists no mount point below `folder` (a path as the system
// resolves it, without links, "." or ".."); true when it does, or when the table cannot be read.
// Lets a walk leave out the mount check of every entry where no entry can be a mount point; the
// check itself goes by mount_of_path.
bool may_hold_mounts(std::string_view folder);

// The device numbers of the overlay file systems mounted now, from the mount table (the file system
// type of each mount, with no file touched). A file seen through an overlay bears the inode number
// of the layer's file it shows but the overlay's device number, so the merged view and the layer
// folder below it show one file under two devices. Empty when the table cannot be read.
std::vector<std::uint64_t> overlay_devices();

}  // namespace brisvane::platform
