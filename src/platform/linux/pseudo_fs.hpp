#pragma once
// Pseudo file systems: the kernel's views of its own state (processes, devices, control groups,
// tracing, security modules and the like), which hold no one's files. Their sizes mean nothing
// and some of their files never end (a process's pagemap reads as some 256 GiB), so whole-tree
// work never enters them. They are told by the file system's type (statfs), never by path:
// /proc can be mounted anywhere, and a folder named "proc" can be an ordinary one.
namespace brisvane::platform::linux_fs {

// Whether the folder open at `fd` (an O_PATH descriptor will do) lies on a pseudo file system.
// devtmpfs reports the type of tmpfs, so a folder of that type is looked up by its device in
// /proc/self/mountinfo; when that cannot be read it counts as tmpfs. False when fstatfs fails.
bool on_pseudo_fs(int fd);

}  // namespace brisvane::platform::linux_fs
