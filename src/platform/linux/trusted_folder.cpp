#include "platform/trusted_folder.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/temp_folders.hpp"
#include "platform/mounts.hpp"

namespace brisvane::platform {

namespace {

constexpr int kMaxLinks = 40;  // as many as the system follows in one path

// True when `gid` is the private group of the user `uid`: the user's primary group, named as
// the user, with no other member listed. Another account could still name it as its own
// primary group, which no account database lookup short of listing every account would show;
// account tools that make private groups never do that.
bool is_private_group(gid_t gid, uid_t uid) {
    std::vector<char> buf(16384);
    passwd pw {};
    passwd* pw_found = nullptr;
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &pw_found) != 0 || pw_found == nullptr) return false;
    if (pw.pw_gid != gid) return false;
    const std::string user = pw.pw_name;
    std::vector<char> gbuf(65536);
    group gr {};
    group* gr_found = nullptr;
    if (getgrgid_r(gid, &gr, gbuf.data(), gbuf.size(), &gr_found) != 0 || gr_found == nullptr) return false;
    if (user != gr.gr_name) return false;
    for (char** member = gr.gr_mem; *member != nullptr; ++member) {
        if (user != *member) return false;
    }
    return true;
}

// What the file system tells of one name on the way: its metadata read without following it, a
// link's target, and whether a folder its group may write carries an access ACL (only a group
// that may write makes the group's members and an ACL's entries matter).
struct NameState {
    int error = 0;
    struct stat st {};
    std::optional<std::string> target;  // a link's; nullopt when it cannot be read
    bool has_acl = false;
};

NameState read_name(const std::string& path) {
    NameState out;
    if (::lstat(path.c_str(), &out.st) != 0) {
        out.error = errno;
    } else if (S_ISLNK(out.st.st_mode)) {
        std::string target(static_cast<std::size_t>(out.st.st_size > 0 ? out.st.st_size : PATH_MAX) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n > 0 && static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            out.target = std::move(target);
        }
    } else if (S_ISDIR(out.st.st_mode) && (out.st.st_mode & S_IWGRP) != 0) {
        const ssize_t acl = ::lgetxattr(path.c_str(), "system.posix_acl_access", nullptr, 0);
        out.has_acl = acl >= 0 || (errno != ENODATA && errno != ENOTSUP);
    }
    return out;
}

// Reads `path` as read_name does, asking `mounts` first where it is a mount point and reading on a
// remote file system as an errand; nullopt when a file system does not answer.
std::optional<NameState> read_name(const std::string& path, MountProbe& mounts) {
    if (path != "/" && mounts.is_mount_point(path) && !mounts.answers(path)) return std::nullopt;  // the root answers
    return mounts.run(mounts.remote_on_way(path), [path](Errand&) { return read_name(path); });
}

// True when the folder with metadata `state` can be changed by nobody but `uid` and root.
bool is_owned_folder(const NameState& state, uid_t uid) {
    core::FolderAccess access;
    access.owner = state.st.st_uid;
    access.group = state.st.st_gid;
    access.mode = state.st.st_mode & 07777;
    if ((state.st.st_mode & S_IWGRP) != 0) {
        access.has_acl = state.has_acl;
        access.group_is_users_own = is_private_group(state.st.st_gid, uid);
    }
    return core::only_user_or_root_may_change(access, uid);
}

// Pushes the names of `path` onto `pending` so that the first name is taken first.
void push_names(std::string_view path, std::vector<std::string>& pending) {
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at < path.size()) {
        while (at < path.size() && path[at] == '/') ++at;
        const std::size_t end = std::min(path.find('/', at), path.size());
        if (end > at) names.emplace_back(path.substr(at, end - at));
        at = end;
    }
    pending.insert(pending.end(), std::make_move_iterator(names.rbegin()), std::make_move_iterator(names.rend()));
}

}  // namespace

std::optional<FolderAnchor> anchor_owned_folder(std::string_view path, MountProbe& mounts) {
    if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
    const uid_t uid = ::geteuid();
    std::vector<std::string> pending;
    push_names(path, pending);
    if (path.front() != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) == nullptr || cwd[0] != '/') return std::nullopt;
        push_names(cwd, pending);  // taken before the names of `path`
    }
    // The folders checked so far, from "/" down: every folder it names passed the checks, so
    // going up with ".." needs no new check.
    std::string real = "/";
    auto state = read_name(real, mounts);
    if (!state || state->error != 0 || !is_owned_folder(*state, uid)) return std::nullopt;
    int links = 0;
    while (!pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        if (name == ".") continue;
        if (name == "..") {
            const auto slash = real.rfind('/');
            real.resize(slash == 0 ? 1 : slash);
            continue;
        }
        std::string next = real == "/" ? "/" + name : real + "/" + name;
        state = read_name(next, mounts);
        if (!state || state->error != 0) return std::nullopt;
        const struct stat& st = state->st;
        if (S_ISLNK(st.st_mode)) {
            if (!core::is_trusted_link_owner(st.st_uid, uid) || ++links > kMaxLinks) return std::nullopt;
            if (!state->target) return std::nullopt;
            const std::string& target = *state->target;
            if (target.front() == '/') real.resize(1);  // back to "/", where `real` begins
            push_names(target, pending);
            continue;
        }
        if (!S_ISDIR(st.st_mode) || !is_owned_folder(*state, uid)) return std::nullopt;
        real = std::move(next);
    }
    state = read_name(real, mounts);
    if (!state || state->error != 0 || !S_ISDIR(state->st.st_mode)) return std::nullopt;
    return FolderAnchor{real, static_cast<std::uint64_t>(state->st.st_dev), static_cast<std::uint64_t>(state->st.st_ino)};
}

}  // namespace brisvane::platform
