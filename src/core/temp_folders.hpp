#pragma once
// Rules for the folder that a temporary folder setting (TEMP, TMP, TMPDIR) may name. Pure: the
// caller reads the file system and hands in what it found.
//
// A setting is the user's own, but not everything it may name is: a system folder holds other
// programs' files (settings, mail, caches with secrets), and a folder on the way that another
// user may change lets that user point the setting anywhere (a link planted where the folder
// was to be made). So a setting is used only for a folder outside the system folders, reached
// through folders and links that nobody but the user and root can change.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace brisvane::core {

// True when the absolute, resolved `real_path` lies in a system folder: one of the top-level
// folders of the file system hierarchy (/bin, /boot, /dev, /etc, /home, /lib and its kin,
// /media, /mnt, /opt, /proc, /root, /run, /sbin, /srv, /sys, /tmp, /usr, /var) or below one,
// except /tmp, /var/tmp, /dev/shm and /run/user/<uid> (of `uid`) with what lies below them, and
// what lies below one of `homes` (the user's home folder in its spellings). "/" itself and a
// path that is not absolute count as system folders too.
bool is_in_system_folder(std::string_view real_path, std::uint32_t uid, std::span<const std::string> homes);

// Who may change the entries of a folder: its owner, group and permission bits.
struct FolderAccess {
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint32_t mode = 0;      // permission bits with the sticky bit (07777)
    bool has_acl = false;        // an access ACL may grant write to users the bits do not show
    bool group_is_users_own = false;  // the user's private group, with nobody else in it
};

// True when nobody but `uid` and root can add, rename or remove an entry of the folder: it
// belongs to `uid` or to root, no other user may write it (the group only when it is the
// user's own private group and no ACL adds others), or it is a sticky folder owned by root,
// where nobody can move or remove another's entries.
bool only_user_or_root_may_change(const FolderAccess& folder, std::uint32_t uid);

// True when a link owned by `owner` may be followed on the way to a temporary folder of `uid`.
bool is_trusted_link_owner(std::uint32_t owner, std::uint32_t uid);

// True when `name` in the folder `real_folder` is the lock file that a display server keeps
// while it runs: /tmp/.X<n>-lock, holding its process number.
bool is_display_lock_file(std::string_view real_folder, std::string_view name);

}  // namespace brisvane::core
