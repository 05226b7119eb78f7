/*
 * Checks two rule sets: parse_semver splits a version text into major, minor, patch, pre-release
 * and build parts or gives nullopt, and is_granted allows a platform command only when the window
 * label, the app origin and the exact plugin and command pair are all listed in a PermissionSet.
 */
#include "core/semver.hpp"
#include "lib/permissions.hpp"

#include <gtest/gtest.h>

namespace core = brisvane::core;
namespace lib = brisvane::lib;

TEST(semver, parses_versions) {
    EXPECT_EQ(core::parse_semver("1.0.0"), (core::SemVer{1, 0, 0, "", ""}));
    EXPECT_EQ(core::parse_semver("12.3.45-rc.1+build-7"), (core::SemVer{12, 3, 45, "rc.1", "build-7"}));
    EXPECT_EQ(core::parse_semver("0.0.1+x"), (core::SemVer{0, 0, 1, "", "x"}));
    // Each text breaks a different rule: too few or too many parts, a leading zero, a sign, an
    // empty or malformed tag, letters, a non-ASCII tag character, and a part too large to hold.
    for (const auto bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.-1", "1.0.0-", "1.0.0+", "1.0.0-a..b", "a.b.c",
                           "1.0.0-é", "1.0.99999999999999999999"}) {
        EXPECT_EQ(core::parse_semver(bad), std::nullopt) << bad;
    }
}

TEST(permissions, grants_only_listed_platform_commands) {
    const std::string_view windows[] = {"main"};
    const lib::GrantedCommand granted[] = {{"window", "title"}, {"window", "toggle_maximize"}, {"app", "version"}};
    const lib::PermissionSet set{windows, granted};
    struct Case {
        std::string_view name, window;
        bool app_origin, allowed;
    } cases[] = {
        {"plugin:window|title", "main", true, true},
        {"plugin:window|toggle_maximize", "main", true, true},
        {"plugin:app|version", "main", true, true},
        {"plugin:window|set_size", "main", true, false},
        {"plugin:store|get", "main", true, false},
        {"plugin:window|title", "other", true, false},  // another window label
        {"plugin:window|title", "main", false, false},  // a page of another origin
        {"plugin:window|Title", "main", true, false},
        {"plugin:window", "main", true, false},
        {"plugin:|title", "main", true, false},
        {"get_settings", "main", true, false},  // own commands are not platform commands at all
    };
    // Names are matched exactly, so a different case, a missing part or a name without the plugin
    // prefix is refused like an unlisted command.
    for (const auto& c : cases) EXPECT_EQ(lib::is_granted(set, c.name, c.window, c.app_origin), c.allowed) << c.name;

    EXPECT_EQ(lib::parse_platform_command("get_settings"), std::nullopt);
    EXPECT_EQ(lib::acl_refusal("plugin:window|set_size"), "Command plugin:window|set_size not allowed by ACL");
}
