#include "platform/files_in_use.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/linux/proc_reader.hpp"

namespace brisvane::platform {

FilesInUse FilesInUse::read() {
    FilesInUse files;
    const auto locks = linux_fs::read_locks(linux_fs::SystemRoot{});
    if (!locks) return files;
    files.m_locked.reserve(locks->size());
    for (const auto& lock : *locks) files.m_locked.push_back(lock.inode);
    std::sort(files.m_locked.begin(), files.m_locked.end());
    return files;
}

bool FilesInUse::is_locked(const EntryStat& file) const {
    return std::binary_search(m_locked.begin(), m_locked.end(), file.inode);
}

bool is_live_display_lock(std::string_view path, const EntryStat& file) {
    // A FIFO or device would block or act on open; only the regular file that was checked is read.
    const int fd = ::open(std::string(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    char text[32] = {};
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == file.device && st.st_ino == file.inode) {
        n = ::read(fd, text, sizeof text - 1);
    }
    ::close(fd);
    if (n <= 0) return false;
    // The server writes its number right-aligned in ten places and a line feed.
    const auto pid = linux_fs::parse_number<std::uint32_t>(std::string_view(text, static_cast<std::size_t>(n)));
    return pid && linux_fs::is_process_running(linux_fs::SystemRoot{}, *pid);
}

}  // namespace brisvane::platform
