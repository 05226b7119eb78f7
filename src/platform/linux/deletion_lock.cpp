#include "platform/deletion_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/app_dirs.hpp"
#include "platform/file_replace.hpp"
#include "platform/user_folders.hpp"

namespace brisvane::platform {

namespace {

constexpr const char* kLockName = "/deletion.lock";

// The runtime folder when it is set, absolute and a folder of this user's that no one else may
// enter, as the login manager makes it; never made here.
std::optional<std::string> runtime_folder() {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    if (value == nullptr || value[0] != '/') return std::nullopt;
    struct stat st {};
    if (::stat(value, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        return std::nullopt;
    }
    return std::string(value);
}

// Opens the lock file in `folder` (made when missing); -1 with errno set on failure.
int open_lock_in(const std::string& folder) {
    if (const int err = make_folders(folder)) {
        errno = err;
        return -1;
    }
    // Read access is all that flock needs, and the only access a file made by another run of the
    // program under another identity (root with this user's environment) may allow.
    return ::open((folder + kLockName).c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace

DeletionLock::DeletionLock() {
    if (const auto runtime = runtime_folder()) {
        m_fd = open_lock_in(*runtime + "/" + std::string(kAppIdentifier));
        if (m_fd >= 0) return;
    }
    const auto cache = xdg_base_folder("XDG_CACHE_HOME", ".cache");
    if (!cache) {
        m_open_error = ENOENT;
        return;
    }
    m_fd = open_lock_in(*cache + "/" + std::string(kAppIdentifier));
    if (m_fd < 0) m_open_error = errno;
}

DeletionLock::~DeletionLock() {
    if (m_fd >= 0) ::close(m_fd);
}

int DeletionLock::acquire() {
    if (m_fd < 0) return m_open_error;
    while (::flock(m_fd, LOCK_EX) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

void DeletionLock::release() {
    if (m_fd >= 0) ::flock(m_fd, LOCK_UN);
}

}  // namespace brisvane::platform
