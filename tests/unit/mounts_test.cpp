#include "platform/mounts.hpp"

#include <gtest/gtest.h>

namespace brisvane::platform {
namespace {

TEST(mount_points, below_a_folder_by_whole_components) {
    const MountProbe probe({"/", "/tmp", "/tmp/a/b c", "/tmpx", "/tmp/a", "/var/tmp/r/x", "/tmp/a"});
    const struct {
        const char* folder;
        std::vector<std::string> below;
    } cases[] = {
        {"/", {"tmp", "tmp/a", "tmp/a/b c", "tmpx", "var/tmp/r/x"}},
        {"/tmp", {"a", "a/b c"}},
        {"/tmp/", {"a", "a/b c"}},
        {"/tmp/a/b c", {}},
        {"/var/tmp", {"r/x"}},
        {"/var/tmp/r/x/y", {}},
        {"/usr", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(probe.mount_points_below(c.folder), c.below) << c.folder;
    for (const char* point : {"/tmp", "/tmp/a", "/tmp/a/b c", "/var/tmp/r/x"}) EXPECT_TRUE(probe.is_mount_point(point));
    for (const char* other : {"/tmp/", "/tmp/a/b", "/var/tmp", "/tmp/ax", ""}) EXPECT_FALSE(probe.is_mount_point(other));
}

}  // namespace
}  // namespace brisvane::platform
