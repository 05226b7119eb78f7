#pragma once
// The folder a temporary folder setting names, resolved by the program itself so that no other
// user can have chosen where it leads.
//
// The system follows a link wherever it points, whoever made it (the kernel's own guard against
// links planted in shared folders covers only links it follows itself, and is off on some
// machines). A setting such as TMPDIR=/tmp/alice, made before the folder is, lets any local user
// make /tmp/alice a link to alice's documents. So each link on the way is read here, one by one,
// and the folders it passes through are checked as the system's guard and tmpfiles cleaners
// check them.
#include <optional>
#include <string_view>

#include "platform/remove.hpp"

namespace brisvane::platform {

class MountProbe;

// The anchor of the folder `path` names (links followed, the last one too) when every link on
// the way belongs to this user or to root and every folder on the way, the one named included,
// is one that only this user and root can change (core::only_user_or_root_may_change; the
// group counts as the user's own only for a private group of the user's name with no other
// member). A relative path starts at the working folder, whose own path is checked the same
// way. Each file system mounted on the way is asked (`mounts`) before it is gone into, and read on
// as an errand where it is remote. nullopt when a check fails, a part is missing or is no folder,
// more than 40 links are met, or a file system on the way does not answer.
std::optional<FolderAnchor> anchor_owned_folder(std::string_view path, MountProbe& mounts);

}  // namespace brisvane::platform
