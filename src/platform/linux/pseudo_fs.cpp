#include "platform/linux/pseudo_fs.hpp"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <iterator>
#include <cstdint>

#include "platform/linux/proc_reader.hpp"

namespace brisvane::platform::linux_fs {

namespace {

// Types that <linux/magic.h> leaves out, as their file systems define them.
constexpr std::uint32_t kConfigfsMagic = 0x62656570;
constexpr std::uint32_t kMqueueMagic = 0x19800202;
constexpr std::uint32_t kFuseControlMagic = 0x65735543;

// The pseudo file systems that can be mounted on a folder, by statfs type.
constexpr std::uint32_t kPseudoTypes[] = {
    PROC_SUPER_MAGIC,     SYSFS_MAGIC,          DEVPTS_SUPER_MAGIC,    CGROUP_SUPER_MAGIC,
    CGROUP2_SUPER_MAGIC,  DEBUGFS_MAGIC,        TRACEFS_MAGIC,         SECURITYFS_MAGIC,
    PSTOREFS_MAGIC,       BPF_FS_MAGIC,         kConfigfsMagic,        kMqueueMagic,
    kFuseControlMagic,    BINFMTFS_MAGIC,       EFIVARFS_MAGIC,        SELINUX_MAGIC,
    SMACK_MAGIC,          AAFS_MAGIC,           RDTGROUP_SUPER_MAGIC,  USBDEVICE_SUPER_MAGIC,
    OPENPROM_SUPER_MAGIC, XENFS_SUPER_MAGIC,    BINDERFS_SUPER_MAGIC,  NSFS_MAGIC,
};

// Whether the tmpfs-typed file system of `device` is mounted as devtmpfs.
bool is_devtmpfs(dev_t device) {
    const auto text = read_text_file("/proc/self/mountinfo");
    if (!text) return false;
    for (const auto& m : parse_mountinfo(*text)) {
        if (m.major == major(device) && m.minor == minor(device)) return m.fs_type == "devtmpfs";
    }
    return false;
}

}  // namespace

bool on_pseudo_fs(int fd) {
    struct statfs sfs {};
    if (fstatfs(fd, &sfs) != 0) return false;
    const auto type = static_cast<std::uint32_t>(sfs.f_type);
    if (std::ranges::find(kPseudoTypes, type) != std::end(kPseudoTypes)) return true;
    if (type != TMPFS_MAGIC && type != RAMFS_MAGIC) return false;
    struct stat st {};
    return fstat(fd, &st) == 0 && is_devtmpfs(st.st_dev);
}

}  // namespace brisvane::platform::linux_fs
