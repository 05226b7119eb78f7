#include "platform/mounts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>

#include "core/paths.hpp"
#include "platform/linux/dir_frame.hpp"
#include "platform/linux/proc_reader.hpp"

namespace brisvane::platform {

std::optional<MountId> mount_of_path(std::string_view path, bool follow_link) {
    if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
    struct statx stx {};
    const int flags = AT_NO_AUTOMOUNT | (follow_link ? 0 : AT_SYMLINK_NOFOLLOW);
    if (statx(AT_FDCWD, std::string(path).c_str(), flags, STATX_MNT_ID, &stx) != 0) return std::nullopt;
    const auto key = linux_fs::mount_key(stx);
    return MountId{key.by_id, key.value};
}

bool may_hold_mounts(std::string_view folder) {
    const auto text = linux_fs::read_text_file("/proc/self/mountinfo");
    if (!text) return true;
    for (const auto& mount : linux_fs::parse_mountinfo(*text)) {
        if (core::path_starts_with(mount.mount_point, folder) && core::compare_paths(mount.mount_point, folder) != 0) {
            return true;
        }
    }
    return false;
}

std::vector<std::uint64_t> overlay_devices() {
    std::vector<std::uint64_t> devices;
    const auto text = linux_fs::read_text_file("/proc/self/mountinfo");
    if (!text) return devices;
    for (const auto& mount : linux_fs::parse_mountinfo(*text)) {
        if (mount.fs_type == "overlay") devices.push_back(makedev(mount.major, mount.minor));
    }
    return devices;
}

}  // namespace brisvane::platform
