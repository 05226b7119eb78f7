/*
 * Fills sizes[i] with the size of paths[i], read without following a last-name link, and 0 when it
 * cannot be read. Neighbouring paths with the same folder part form one run. Runs go to
 * run_in_parallel, and each run opens its folder once with O_PATH and calls fstatat once for each
 * name. Paths of one folder that are not next to each other make separate runs.
 */
#include "platform/file_sizes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/parallel.hpp"

namespace brisvane::platform {

namespace {

// The length of the folder part of `path` ("/" for a name right below the root).
std::size_t folder_size(std::string_view path) {
    // "a/b" gives 1, "/x" gives 1 (the root "/"), and "x" gives 0.
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return 0;
    return slash == 0 ? 1 : slash;
}

}  // namespace

void read_sizes(std::span<const std::string_view> paths, std::span<std::uint64_t> sizes, std::size_t max_threads) {
    // Runs of paths in one folder: [starts[r], starts[r + 1]).
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i == 0 || paths[i].substr(0, folder_size(paths[i])) != paths[i - 1].substr(0, folder_size(paths[i - 1]))) {
            starts.push_back(i);
        }
    }
    // This end marks the last run. With no paths, `starts` is {0} and no run is made.
    starts.push_back(paths.size());
    core::run_in_parallel(starts.size() - 1, 1, max_threads, [&] {
        return [&](std::size_t r) {
            const std::string_view first = paths[starts[r]];
            const std::size_t at = folder_size(first);
            const std::string folder = at == 0 ? std::string(".") : std::string(first.substr(0, at));
            // A folder with a NUL in it cannot be opened, so every path of its run gets 0.
            const int fd = folder.find('\0') == std::string::npos ? ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
            std::string name;
            for (std::size_t i = starts[r]; i < starts[r + 1]; ++i) {
                sizes[i] = 0;
                if (fd < 0) continue;
                const std::string_view path = paths[i];
                // This skips the slash after the folder part. With "a/b", `at` is 1 and path[1] is
                // "/", so the name is "b". With "/x", path[1] is "x", so the name starts there.
                name.assign(path.substr(path[at] == '/' ? at + 1 : at));
                struct stat st {};
                if (!name.empty() && name.find('\0') == std::string::npos &&
                    fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                    sizes[i] = static_cast<std::uint64_t>(st.st_size);
                }
            }
            if (fd >= 0) ::close(fd);
        };
    });
}

}  // namespace brisvane::platform
