#include "platform/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace brisvane::platform {

std::optional<std::string> read_regular_file(const std::string& path, std::size_t max_bytes) {
    // Looked at before it is opened too: opening some devices already does something.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> content;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= max_bytes) {
        // Read to the end, which may lie past the size fstat gave (the file grew, or a file of the
        // kernel's that reports no size), but never past one byte more than allowed.
        std::string data;
        data.reserve(static_cast<std::size_t>(st.st_size));
        char buffer[65536];
        bool ok = true;
        while (data.size() <= max_bytes) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok = false;
            if (n <= 0) break;
            data.append(buffer, static_cast<std::size_t>(n));
        }
        if (ok && data.size() <= max_bytes) content = std::move(data);
    }
    ::close(fd);
    return content;
}

}  // namespace brisvane::platform
