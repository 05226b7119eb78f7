#pragma once
// Files that a running program is using in a way that forbids removing them under it. On Linux a
// removal always succeeds, so the program's own data would simply vanish: a database or lock file
// that a program holds locked (flock, POSIX or open-file-description locks), or the lock file of a
// running display server, which holds no lock but names the server's process.
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/walk.hpp"

namespace brisvane::platform {

class FilesInUse {
public:
    // Reads the system's table of file locks once; a lock taken later is not seen. Empty when the
    // table cannot be read.
    static FilesInUse read();

    // True when a running program holds the file with this metadata locked. Matched by inode
    // number alone: the lock table names a file system by its superblock's device, which is not
    // the one stat reports on btrfs subvolumes or overlay mounts. A file that merely shares its
    // number with a file locked elsewhere is kept, which is the safe way to be wrong.
    bool is_locked(const EntryStat& file) const;

private:
    std::vector<std::uint64_t> m_locked;  // inode numbers, sorted
};

// True when the display server lock file at `path`, still the file `file` (read without
// following a link), holds the number of a running process.
bool is_live_display_lock(std::string_view path, const EntryStat& file);

}  // namespace brisvane::platform
