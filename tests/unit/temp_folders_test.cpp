/*
 * Table tests of three checks. is_in_system_folder takes a path, a user id and that user's home
 * folders. only_user_or_root_may_change takes a folder's owner, group, mode and flags.
 * is_display_lock_file takes a folder and a file name. Each row pairs an input with the expected
 * answer, and a failure prints the row's path or text.
 */
#include "core/temp_folders.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brisvane::core {
namespace {

// For user 1000 with two home folders, the table treats /tmp, /var/tmp, /dev/shm, the user's own
// /run/user/1000, paths below a listed home, and paths outside the standard top-level folders as
// not system. Matching goes by whole path parts, so /home/alice2 and /usr2 match neither
// /home/alice nor /usr. Repeated or trailing slashes are ignored, while a path with .. counts as
// system.
TEST(is_in_system_folder, top_level_folders_and_their_exceptions) {
    const std::vector<std::string> homes = {"/home/alice", "/srv/users/alice"};
    const struct {
        const char* path;
        bool system;
    } cases[] = {
        {"/var", true},
        {"/var/cache", true},
        {"/var/cache/debconf", true},
        {"/opt", true},
        {"/opt/prog/tmp", true},
        {"/srv/www", true},
        {"/usr/local/tmp", true},
        {"/etc", true},
        {"/boot", true},
        {"/root/tmp", true},
        {"/home", true},
        {"/home/bob/tmp", true},
        {"/media/usb/tmp", true},
        {"/mnt/scratch", true},
        {"/run/user/1001", true},      // another user's runtime folder
        {"/run/user", true},
        {"/run/lock", true},
        {"/dev", true},
        {"/", true},
        {"", true},
        {"tmp", true},                 // not absolute: not resolved
        {"/var/tmp/../cache", true},   // not resolved
        {"/tmp", false},
        {"/tmp/alice", false},
        {"/var/tmp", false},
        {"/var/tmp/build", false},
        {"/dev/shm", false},
        {"/dev/shm/x", false},
        {"/run/user/1000", false},
        {"/run/user/1000/app", false},
        {"/home/alice/tmp", false},
        {"/home/alice", true},         // the home folder itself holds the user's files
        {"/home/alice2/tmp", true},
        {"/srv/users/alice/tmp", false},
        {"/scratch/alice", false},     // outside the hierarchy's folders
        {"/data/tmp", false},
        {"//var//tmp/", false},
        {"/usr2/tmp", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_in_system_folder(c.path, 1000, homes), c.system) << c.path;
}

// A home of /, /var or /dev frees nothing below it. /root and /var/backups do free their contents
// for user 0, and with no homes /root/tmp stays system.
TEST(is_in_system_folder, a_home_that_is_a_shared_top_level_folder_grants_nothing) {
    // Some system accounts have / or /bin as their home; root's is /root.
    const struct {
        std::vector<std::string> homes;
        const char* path;
        bool system;
    } cases[] = {
        {{"/"}, "/var/cache", true},
        {{"/var"}, "/var/cache", true},
        {{"/dev"}, "/dev/mqueue", true},
        {{"/root"}, "/root/tmp", false},
        {{"/var/backups"}, "/var/backups/tmp", false},
        {{}, "/root/tmp", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_in_system_folder(c.path, 0, c.homes), c.system) << c.path;
}

// The fields are owner, group, mode and two flags, an ACL and a private group, as the case texts
// show. In these cases, a folder others may write passes only when root owns it with the sticky
// bit set. Group write passes only for a private group with no ACL, and set-group-ID is ignored.
TEST(only_user_or_root_may_change, owners_and_write_bits) {
    constexpr std::uint32_t me = 1000;
    const struct {
        FolderAccess folder;
        bool safe;
        const char* what;
    } cases[] = {
        {{me, me, 0700, false, false}, true, "the user's private folder"},
        {{me, me, 0755, false, false}, true, "the user's folder others may read"},
        {{0, 0, 0755, false, false}, true, "root's folder"},
        {{0, 0, 01777, false, false}, true, "a sticky folder of root's anyone may write (/tmp)"},
        {{me, me, 01777, false, false}, false, "a sticky folder of the user's that anyone may write"},
        {{2000, 2000, 0755, false, false}, false, "another user's folder"},
        {{2000, 2000, 01777, false, false}, false, "another user's sticky folder"},
        {{0, 0, 0777, false, false}, false, "anyone may write, no sticky bit"},
        {{me, me, 0757, false, false}, false, "others may write"},
        {{0, 50, 0775, false, false}, false, "a shared group may write"},
        {{me, me, 0775, false, true}, true, "the user's private group may write"},
        {{me, me, 0775, true, true}, false, "the private group, but an ACL may grant others"},
        {{me, me, 0755, true, false}, true, "an ACL without group write grants no one write"},
        {{0, 50, 02775, false, false}, false, "set-group-ID changes nothing"},
    };
    for (const auto& c : cases) EXPECT_EQ(only_user_or_root_may_change(c.folder, me), c.safe) << c.what;
}

// A lock file here is a direct child of /tmp, where a trailing slash is allowed, named exactly
// ".X", then one or more digits, then "-lock".
TEST(is_display_lock_file, only_in_tmp_and_only_numbered) {
    const struct {
        const char* folder;
        const char* name;
        bool lock;
    } cases[] = {
        {"/tmp", ".X0-lock", true},
        {"/tmp", ".X1024-lock", true},
        {"/tmp/", ".X7-lock", true},
        {"/tmp", ".X-lock", false},
        {"/tmp", ".Xa-lock", false},
        {"/tmp", ".X0-lock~", false},
        {"/tmp", "X0-lock", false},
        {"/tmp", ".X11-unix", false},
        {"/tmp", "sub/.X0-lock", false},
        {"/var/tmp", ".X0-lock", false},
        {"/tmp/x", ".X0-lock", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_display_lock_file(c.folder, c.name), c.lock) << c.folder << " " << c.name;
}

}  // namespace
}  // namespace brisvane::core
