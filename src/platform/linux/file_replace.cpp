/*
 * Replaces a file's content by writing it to a temporary file beside it and renaming that over it,
 * and removes such temporary files whose writer process is gone. A temporary file of "dir/name" is
 * named "dir/.name.PID.N.tmp", where PID is the writer's process ID and N a per-process counter;
 * remove_stale_replacements parses that name back to find the writer. The functions that can fail
 * return 0 or an errno value.
 */
#include "platform/file_replace.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <optional>
#include <utility>
#include <vector>

#include "platform/processes.hpp"

namespace brisvane::platform {

// Short writes go on from the first unwritten byte and EINTR is retried; any other failure returns
// that write's errno.
int write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// Creates each leading part of `path` in turn: "a/b/c" tries "a", then "a/b", then "a/b/c". A part
// that already exists passes only when stat, which follows links, shows a folder.
int make_folders(const std::string& path) {
    if (path.empty()) return ENOENT;
    std::string partial;
    partial.reserve(path.size());
    std::size_t pos = 0;
    // The `<=` lets the last part, which has no slash after it, be made too; after it `pos` is
    // size + 1 and the loop ends.
    while (pos <= path.size()) {
        std::size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        partial.assign(path, 0, next);
        pos = next + 1;
        // A leading "/" gives an empty part, and a doubled or trailing slash gives one ending in
        // "/": neither is made.
        if (partial.empty() || partial.back() == '/') continue;
        if (::mkdir(partial.c_str(), 0777) != 0) {
            const int err = errno;
            if (err != EEXIST) return err;
            struct stat st {};
            if (::stat(partial.c_str(), &st) != 0) return errno;
            if (!S_ISDIR(st.st_mode)) return ENOTDIR;
        }
    }
    return 0;
}

namespace {

constexpr std::string_view kTempSuffix = ".tmp";

// The folder holding `path` and its last name.
std::pair<std::string, std::string> split_path(const std::string& path) {
    // "x" gives (".", "x"), "/x" gives ("/", "x") and "a/b" gives ("a", "b").
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {path.substr(0, slash == 0 ? 1 : slash), path.substr(slash + 1)};
}

// The prefix of every temporary file of `name`; the writer's PID, a counter and ".tmp" follow.
std::string temp_prefix(const std::string& name) { return "." + name + "."; }

// True only when all of `text` is one decimal number that fits: from_chars takes no sign, and a
// value out of range fails.
bool parse_digits(std::string_view text, std::uint32_t& value) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// The writer's PID when `entry` is one of the temporary files named by `prefix`.
std::optional<std::uint32_t> writer_of(std::string_view entry, std::string_view prefix) {
    // The part between prefix and suffix must be "digits.digits". With prefix ".data.", the entry
    // ".data.123.4.tmp" gives 123, while ".data.1.2.3.tmp" fails because "2.3" is no number.
    if (entry.size() <= prefix.size() + kTempSuffix.size() || !entry.starts_with(prefix) ||
        !entry.ends_with(kTempSuffix)) {
        return std::nullopt;
    }
    const std::string_view middle = entry.substr(prefix.size(), entry.size() - prefix.size() - kTempSuffix.size());
    const std::size_t dot = middle.find('.');
    std::uint32_t pid = 0, counter = 0;
    if (dot == std::string_view::npos || !parse_digits(middle.substr(0, dot), pid) ||
        !parse_digits(middle.substr(dot + 1), counter)) {
        return std::nullopt;
    }
    return pid;
}

}  // namespace

int replace_file(const std::string& path, std::string_view content) {
    // Atomic, so threads of one process never pick the same name; the PID keeps other processes'
    // names apart, and O_EXCL fails on any name already there.
    static std::atomic<unsigned> counter{0};
    const auto [folder, name] = split_path(path);
    const std::size_t slash = path.rfind('/');
    // The temporary file goes into the folder part of `path` as written, so a bare name puts it in
    // the working directory.
    const std::string temp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
                             temp_prefix(name) + std::to_string(::getpid()) + "." + std::to_string(counter++) +
                             std::string(kTempSuffix);

    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return errno;
    int err = write_all(fd, content);
    // The content is synced before the rename, so the name never points at a file whose data is
    // not yet on disk. An error from close counts too.
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    // When any step fails the temporary file is unlinked and `path` keeps its old content.
    if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        return err;
    }
    // Make the rename itself durable; a failure here leaves a complete file either way.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return 0;
}

void remove_stale_replacements(const std::string& path) {
    const auto [folder, name] = split_path(path);
    const std::string prefix = temp_prefix(name);
    // fdopendir takes over `fd`, and closedir closes it at the end. `fd` stays usable for fstatat
    // and unlinkat until then.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    // Names are gathered while the folder is listed and removed only after the listing ends.
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        const auto pid = writer_of(entry->d_name, prefix);
        // A temporary file counts as stale when open_process gives nothing for the PID in its
        // name.
        if (pid && !open_process(*pid)) stale.emplace_back(entry->d_name);
    }
    for (const auto& entry : stale) {
        struct stat st {};
        // Only files: never a folder, and a link is removed itself.
        if (::fstatat(fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
            ::unlinkat(fd, entry.c_str(), 0);
        }
    }
    ::closedir(dir);
}

}  // namespace brisvane::platform
