// Files that a removal cut short left under their private names, put back under their own.
#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <string>
#include <thread>

#include "platform/linux/dir_frame.hpp"
#include "platform/linux/folder_locks.hpp"
#include "platform/linux/private_name.hpp"
#include "platform/linux/unique_fd.hpp"
#include "platform/os_error.hpp"
#include "platform/remove.hpp"

namespace brisvane::platform {

namespace {

using linux_fs::PrivateNameParts;
using linux_fs::UniqueFd;

constexpr const char* kLogDomain = "tavrinholm::deletion";

// How long the folder's lock is waited for. A removal under way holds it for some milliseconds
// at a time; a program that keeps it longer keeps the file aside until a later scan.
constexpr std::chrono::seconds kLockWait{1};
constexpr std::chrono::milliseconds kLockPoll{5};

void warn(const std::string& folder, std::string_view name, std::string_view why) {
    const std::string text = folder + "/" + std::string(name) +
                             " was left under this private name by a deletion that was cut short, and stays there: " +
                             std::string(why);
    g_log(kLogDomain, G_LOG_LEVEL_WARNING, "%s", text.c_str());
}

// The own name a record in folder `fd` holds; empty when it cannot be read or names no file here.
std::string read_record(int fd, const char* record) {
    const UniqueFd in(openat(fd, record, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!in || fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 1 || st.st_size > NAME_MAX) return {};
    std::string own(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < own.size()) {
        const ssize_t n = ::read(in.get(), own.data() + done, own.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        done += static_cast<std::size_t>(n);
    }
    if (own == "." || own == ".." || own.find_first_of(std::string_view("/\0", 2)) != std::string::npos) return {};
    return own;
}

// Takes the lock of the folder open at `fd` as a removal would meet it: false when another
// program keeps it. A folder that cannot be locked at all (not readable, or a file system without
// locks) sees no removal that locks it, and one where only other users' programs hold the lock in
// a sticky folder sees none that waits for it (see guards_nothing): both need no lock here.
bool lock_folder(int fd, Errand& errand) {
    const auto until = std::chrono::steady_clock::now() + kLockWait;
    bool asked = false;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return true;
        if (!asked) {
            asked = true;
            struct stat st {};
            if (fstat(fd, &st) == 0 && linux_fs::guards_nothing(st.st_dev, st.st_ino, st.st_mode)) return true;
        }
        if (std::chrono::steady_clock::now() >= until || !errand.step()) return false;
        std::this_thread::sleep_for(kLockPoll);
    }
    return true;
}

std::optional<RestoredFile> restore_in(const std::string& folder, const std::string& name, Errand& errand) {
    const PrivateNameParts parts = linux_fs::parse_private_name(name);
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd && errno == EACCES) fd.reset(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    if (!lock_folder(fd.get(), errand)) {
        warn(folder, name, "another program keeps its folder locked");
        return std::nullopt;
    }
    struct stat st {};
    if (fstatat(fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;  // seen to already
    if (parts.kind == PrivateNameParts::record) {
        // The record of a file whose removal was cut short after the file went or came back.
        const std::string file = name.substr(0, name.size() - linux_fs::kRecordSuffix.size());
        if (fstatat(fd.get(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
            unlinkat(fd.get(), name.c_str(), 0);
        }
        return std::nullopt;
    }
    const std::string record = name + std::string(linux_fs::kRecordSuffix);
    const std::string own = parts.own.empty() ? read_record(fd.get(), record.c_str()) : std::string(parts.own);
    if (own.empty()) {
        warn(folder, name, "its own name cannot be read back");
        return std::nullopt;
    }
    if (!errand.step()) return std::nullopt;
    // Under the folder's lock, nothing of this program's takes the name meanwhile.
    int err = linux_fs::move_without_replacing(fd.get(), name.c_str(), own.c_str());
    struct stat there {};
    if (err == EEXIST && fstatat(fd.get(), own.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_dev == st.st_dev &&
        there.st_ino == st.st_ino) {
        // Back under its name already, by a link whose private name could not go then.
        err = unlinkat(fd.get(), name.c_str(), 0) == 0 ? 0 : errno;
    }
    if (err == EPERM || err == EACCES) return std::nullopt;  // another user's, which this one may not move
    if (err != 0) {
        warn(folder, name, err == EEXIST ? "its name " + own + " is taken" : os_error_text(err));
        return std::nullopt;
    }
    if (parts.own.empty()) unlinkat(fd.get(), record.c_str(), 0);
    RestoredFile restored;
    restored.name = own;
    if (fstatat(fd.get(), own.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) restored.stat = linux_fs::to_entry_stat(there);
    return restored;
}

}  // namespace

std::optional<RestoredFile> restore_removed(std::string_view folder, std::string_view name, MountProbe& mounts,
                                            MountIndex remote) {
    if (!is_removal_name(name) || folder.find('\0') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    auto got = mounts.run(remote, [folder = std::string(folder), name = std::string(name)](Errand& errand) {
        return restore_in(folder, name, errand);
    });
    return got ? std::move(*got) : std::nullopt;
}

}  // namespace brisvane::platform
