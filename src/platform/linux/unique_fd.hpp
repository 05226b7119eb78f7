#pragma once
// An open descriptor, closed with its owner: what a walk or a removal keeps, and what an errand
// on a remote file system owns (it closes its descriptors wherever it is dropped, a helper thread
// included).
#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace brisvane::platform::linux_fs {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }
    // A descriptor of its own for the same open file, which its owner may keep whatever becomes
    // of this one (-1 when none can be had).
    UniqueFd dup() const { return duplicate(m_fd); }
    static UniqueFd duplicate(int fd) { return UniqueFd(fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1); }

private:
    int m_fd = -1;
};

}  // namespace brisvane::platform::linux_fs
