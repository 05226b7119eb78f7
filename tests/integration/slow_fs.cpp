#include "slow_fs.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <string_view>
#include <thread>

#include "platform/linux/proc_reader.hpp"

extern char** environ;

namespace brisvane::tree_fixture {

namespace {

using Clock = std::chrono::steady_clock;

// Opened once, at start, as the tool in tree_fixture.cpp: a test's private /tmp may hide the path later.
const int g_slowfs_fd = std::string_view(BRISVANE_SLOWFS).empty() ? -1 : open(BRISVANE_SLOWFS, O_PATH | O_CLOEXEC);

// How many mounts this namespace has on `point`. The mount table is read rather than the point itself: a
// stat of it would be a call to the file system, which a test may have asked to hold.
std::size_t mounts_on(const std::string& point) {
    const auto table = platform::linux_fs::read_text_file("/proc/self/mountinfo");
    if (!table) return 0;
    std::size_t count = 0;
    for (const auto& mount : platform::linux_fs::parse_mountinfo(*table)) count += mount.mount_point == point;
    return count;
}

// Whether the child has ended, reaping it when it has.
bool reaped(pid_t pid) {
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return true;
        if (r == 0) return false;
        if (errno != EINTR) return true;  // not ours to wait for (any more)
    }
}

}  // namespace

SlowFs::SlowFs(const std::string& source, const std::string& mount_point, const std::vector<std::string>& options) {
    char resolved[PATH_MAX];
    m_point = realpath(mount_point.c_str(), resolved) != nullptr ? resolved : mount_point;
    m_mounts_before = mounts_on(m_point);
    if (g_slowfs_fd < 0) return;

    std::vector<std::string> argv = {BRISVANE_SLOWFS};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(source);
    argv.push_back(mount_point);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);

    m_pid = fork();
    if (m_pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 1);
        fexecve(g_slowfs_fd, args.data(), environ);
        _exit(127);
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (m_pid > 0 && !mounted() && Clock::now() < deadline) {
        if (reaped(m_pid)) {
            m_pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

SlowFs::~SlowFs() {
    if (m_pid > 0) {
        // On SIGTERM the server answers what it holds, unmounts and exits.
        kill(m_pid, SIGTERM);
        const auto deadline = Clock::now() + std::chrono::seconds(1);
        bool ended = reaped(m_pid);
        while (!ended && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ended = reaped(m_pid);
        }
        if (!ended) {
            kill(m_pid, SIGKILL);
            while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    // Only a server that was killed leaves its mount behind (answering ENOTCONN).
    if (mounted()) umount2(m_point.c_str(), MNT_DETACH);
}

bool SlowFs::serving() const {
    if (m_pid <= 0) return false;
    siginfo_t info{};
    // Looks without reaping: the destructor does that.
    if (waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0) {
        return false;
    }
    return mounted();
}

bool SlowFs::available() {
    struct stat st {};
    if (g_slowfs_fd < 0 || fstat(g_slowfs_fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) {
        return false;
    }
    const int fuse = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) return false;
    close(fuse);
    return true;
}

bool SlowFs::mounted() const { return mounts_on(m_point) > m_mounts_before; }

}  // namespace brisvane::tree_fixture
