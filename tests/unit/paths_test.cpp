/*
 * Checks the path rules. is_protected_path decides by the text alone and never resolves "..".
 * is_skipped_dir_name matches whole directory names. lower_text and compare_paths supply Unicode
 * case folding and component-wise ordering.
 */
#include "core/paths.hpp"

#include <gtest/gtest.h>

#include "core/text.hpp"

namespace brisvane::core {
namespace {

TEST(is_protected_path, windows_roots_and_skipped_names) {
    const struct {
        const char* path;
        bool protected_;
    } cases[] = {
        {R"(C:\Windows\Temp\a.tmp)", true},
        {R"(c:\Windows\Temp\a.tmp)", true},
        {"C:/Windows/Temp/a.tmp", true},
        {R"(C:\Windows)", true},
        {R"(C:\Windows\)", true},
        {R"(C:\\Windows\\Temp\\a.tmp)", true},
        {R"(C:\.\Windows\Temp\a.tmp)", true},
        {R"(C:\/.\/Windows)", true},
        {R"(C:\WINDOWS\Temp\a.tmp)", false},
        {R"(C:\Windows.old\a)", false},
        {R"(D:\Windows\a)", false},
        {R"(C:Windows\a)", false},
        {R"(C:)", false},
        {R"(\\?\C:\Windows\a)", false},
        {R"(\\server\share\Windows\a)", false},
        {R"(\\.\C:\Windows\a)", false},
        {R"(\C:\Windows\a)", false},
        {R"(C:\Program Files (x86)\a)", true},
        {R"(C:\Program Files\a)", true},
        {R"(C:\Program Files2\a)", false},
        {R"(C:\ProgramData\a)", false},
        {R"(C:\ProgramData\Microsoft\a)", true},
        {R"(C:\ProgramData\Microsoft)", true},
        {R"(C:\System Volume Information)", true},
        {R"(C:\Program Files\..\Users\me\a.txt)", true},
        {R"(C:\Users\me\..\..\Windows\a)", false},
        {R"(C:\Users\me\AppData\Local\Temp\proj\.git\index)", true},
        {R"(D:\$RECYCLE.BIN\S-1-5-21\x)", true},
        {R"(E:\System Volume Information\y)", true},
        {R"(E:\SYSTEM VOLUME INFORMATION\y)", true},
        {R"(C:\Users\me\site\.github\ci.yml)", true},
        {"/home/me/old_node_modules_copy/a", true},
        {"/home/me/backup.git2", true},
        {"/home/me/.GITIGNORE", true},
        {"/home/me/NODE_MODULES/x", true},
        {"", false},
        {R"(C:\Users\me\AppData\Local\Temp\a.tmp)", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_protected_path(c.path), c.protected_) << c.path;
}

// Linux roots match whole leading components in exact case: /usr covers /usr/lib but not /usr2 or
// /USR. /var itself is open, while /var/lib and /var/log are protected, and relative paths match
// no root. Since ".." stays a plain name, /usr/../home counts as under /usr and /./var/../lib as
// under /var.
TEST(is_protected_path, linux_roots_by_component) {
    const struct {
        const char* path;
        bool protected_;
    } cases[] = {
        {"/usr", true},
        {"/usr/", true},
        {"/usr/lib/x.so", true},
        {"//usr//lib", true},
        {"/./usr/x", true},
        {"/usr2/x", false},
        {"/usrx", false},
        {"/USR/x", false},
        {"usr/x", false},
        {"/etc/passwd", true},
        {"/bin/sh", true},
        {"/boot/vmlinuz", true},
        {"/dev/null", true},
        {"/lib/a", true},
        {"/lib32/a", true},
        {"/lib64/a", true},
        {"/proc/1/comm", true},
        {"/run/lock", true},
        {"/sbin/init", true},
        {"/sys/class", true},
        {"/var/lib/dpkg/status", true},
        {"/var/log/syslog", true},
        {"/var/lib", true},
        {"/var/tmp/a", false},
        {"/var/library/a", false},
        {"/var", false},
        {"/tmp/a.tmp", false},
        {"/home/me/.cache/x", false},
        {"/usr/../home/me/a", true},  // textual: ".." is not resolved
        {"/tmp/\xff\xfe/a", false},  // invalid UTF-8 is fine
        {"/tmp/\xff/.Git/a", true},
        {"/tmp/ÄÖ/NODE_MODULES/x", true},  // ASCII names inside non-ASCII text
        {"/var//lib/x", true},
        {"/var/./log", true},
        {"/var/lib2", false},
        {"/./var/../lib", false},  // ".." is a name: "/var" then "..", not "/lib"
    };
    for (const auto& c : cases) EXPECT_EQ(is_protected_path(c.path), c.protected_) << c.path;
}

// Unlike the substring match in is_protected_path, this needs the whole name, in any case, so
// .github and my.git are not skipped.
TEST(is_skipped_dir_name, whole_names_any_case) {
    const struct {
        const char* name;
        bool skipped;
    } cases[] = {
        {"node_modules", true}, {"NODE_MODULES", true}, {".git", true},
        {".GIT", true},         {"$RECYCLE.BIN", true}, {"System Volume Information", true},
        {".github", false},     {"node_modules2", false}, {"my.git", false},
        {"", false},            {"\xff.git", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_skipped_dir_name(c.name), c.skipped) << c.name;
}

// Lowering is full Unicode, not byte-wise: a final sigma takes its final form, one capital can
// lower to two code points, and an invalid byte becomes a replacement sequence.
TEST(lower_text, full_unicode_and_invalid_bytes) {
    EXPECT_EQ(lower_text("ABC def"), "abc def");
    EXPECT_EQ(lower_text("ÄÖÜ ΣΑΣ"), "äöü σας");  // final sigma needs context
    EXPECT_EQ(lower_text("İ"), "i\xcc\x87");       // one character lowers to two
    EXPECT_EQ(lower_text("A\xffZ"), "a\xef\xbf\xbdz");
}

// Paths compare component by component, ignoring trailing, repeated and "." separators. Absolute
// paths sort before relative ones. Within a component bytes order, so upper case comes first, and
// "/a/b" sorts before "/a-b" because the component "a" is shorter than "a-b". path_starts_with
// also matches whole components, so /tmpx is not under /tmp.
TEST(compare_paths, component_order_and_equality) {
    EXPECT_EQ(compare_paths("/tmp", "/tmp/"), 0);
    EXPECT_EQ(compare_paths("/a/./b", "/a//b"), 0);
    EXPECT_LT(compare_paths("/A", "/a"), 0);       // upper case sorts first
    EXPECT_LT(compare_paths("/a", "/a/b"), 0);
    EXPECT_LT(compare_paths("/a/b", "/a-b"), 0);   // by component, not by raw bytes
    EXPECT_LT(compare_paths("/z", "a"), 0);        // absolute before relative
    EXPECT_NE(compare_paths("/Tmp", "/tmp"), 0);
    EXPECT_TRUE(path_starts_with("/tmp/x/y", "/tmp/"));
    EXPECT_FALSE(path_starts_with("/tmpx/y", "/tmp"));
}

}  // namespace
}  // namespace brisvane::core
