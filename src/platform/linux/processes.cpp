#include "platform/processes.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <unordered_map>

#include "platform/linux/proc_reader.hpp"

namespace brisvane::platform {

namespace {

// How long force_end waits for a killed process to be gone. SIGKILL acts at once unless the
// process is stuck in the kernel (or is an init process, which the kernel shields).
constexpr int kEndWaitMs = 1000;

std::uint64_t page_size() {
    static const std::uint64_t size = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

std::int64_t monotonic_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int sys_pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }

int sys_pidfd_send_signal(int fd, int sig) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0u));
}

}  // namespace

ProcessSnapshot snapshot_processes() {
    ProcessSnapshot out;
    out.processes = linux_fs::read_processes({}, page_size());
    out.taken_ns = monotonic_ns();
    return out;
}

std::vector<ProcessUsage> process_usage(const ProcessSnapshot& before, const ProcessSnapshot& after) {
    static const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    std::unordered_map<std::uint32_t, std::uint64_t> earlier;
    earlier.reserve(before.processes.size());
    for (const auto& p : before.processes) earlier.emplace(p.pid, p.cpu_ticks);
    const double seconds = static_cast<double>(after.taken_ns - before.taken_ns) / 1e9;
    std::vector<ProcessUsage> out;
    out.reserve(after.processes.size());
    for (const auto& p : after.processes) {
        float cpu = 0.0f;
        const auto it = earlier.find(p.pid);
        if (it != earlier.end() && p.cpu_ticks > it->second && seconds > 0 && ticks_per_second > 0) {
            const double used = static_cast<double>(p.cpu_ticks - it->second) / static_cast<double>(ticks_per_second);
            cpu = static_cast<float>(used / seconds * 100.0);
        }
        out.push_back(ProcessUsage{p.pid, p.name, p.memory_bytes, cpu});
    }
    return out;
}

std::vector<std::string> running_process_names() {
    std::vector<std::string> out;
    for (auto& p : linux_fs::read_processes({}, page_size())) out.push_back(std::move(p.name));
    return out;
}

std::uint32_t own_pid() { return static_cast<std::uint32_t>(::getpid()); }

ProcessHandle::ProcessHandle(int fd, std::uint32_t pid, std::string name)
    : m_fd(fd), m_pid(pid), m_name(std::move(name)) {}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : m_fd(other.m_fd), m_pid(other.m_pid), m_name(std::move(other.m_name)) {
    other.m_fd = -1;
}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = other.m_fd;
        m_pid = other.m_pid;
        m_name = std::move(other.m_name);
        other.m_fd = -1;
    }
    return *this;
}

ProcessHandle::~ProcessHandle() {
    if (m_fd >= 0) ::close(m_fd);
}

std::optional<ProcessHandle> open_process(std::uint32_t pid) {
    const linux_fs::SystemRoot root;
    // Checked before any conversion to pid_t: 4294967295 would become -1, and signalling -1
    // reaches every process the caller may signal.
    if (pid == 0 || pid >= linux_fs::read_pid_max(root)) return std::nullopt;
    // The descriptor pins the process: from here on the PID cannot be handed to another one.
    // A thread that does not lead its process is refused (EINVAL), like a PID that is gone.
    const int fd = sys_pidfd_open(static_cast<pid_t>(pid));
    if (fd < 0) return std::nullopt;
    auto entry = linux_fs::read_process(root, pid, page_size());
    // The name was read by PID; the process is still the one the descriptor holds only if it
    // is still alive now (a PID is not reused before its process is gone). EPERM says it is
    // alive but not ours to signal, which force_end reports.
    if (!entry || (sys_pidfd_send_signal(fd, 0) != 0 && errno == ESRCH)) {
        ::close(fd);
        return std::nullopt;
    }
    return ProcessHandle(fd, pid, std::move(entry->name));
}

int ProcessHandle::force_end() {
    if (sys_pidfd_send_signal(m_fd, SIGKILL) != 0) return errno;
    // The descriptor becomes readable once the process has ended.
    pollfd p{m_fd, POLLIN, 0};
    const std::int64_t deadline = monotonic_ns() + std::int64_t{kEndWaitMs} * 1000000;
    for (;;) {
        const std::int64_t left_ms = (deadline - monotonic_ns()) / 1000000;
        if (left_ms <= 0) return ETIME;
        const int n = ::poll(&p, 1, static_cast<int>(left_ms));
        if (n > 0) return 0;
        if (n < 0 && errno != EINTR) return errno;
    }
}

}  // namespace brisvane::platform
