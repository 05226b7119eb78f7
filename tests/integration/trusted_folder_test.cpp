// The resolver of temporary folder settings on a real tree: links read one by one, "..", relative
// paths, and the owners and write bits that make it refuse.
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/mounts.hpp"
#include "platform/trusted_folder.hpp"
#include "tree_fixture.hpp"

namespace brisvane::platform {
namespace {

using tree_fixture::TempTree;

TEST(TrustedFolder, ResolvesLinkByLinkAndRefusesWhatAnotherUserCouldHaveChosen) {
    if (!tree_fixture::is_root()) GTEST_SKIP() << "needs root to hand entries to another user";
    TempTree tree;
    const std::string t = tree.folder("t");
    tree.folder("t/sub");
    tree.file("f", 1);
    symlink("l2", (tree / "l1").c_str());              // relative links, one leading to the next
    symlink("t/../t/sub", (tree / "l2").c_str());
    symlink(t.c_str(), (tree / "abs").c_str());
    symlink("t/sub", (tree / "deep").c_str());
    symlink("loop", (tree / "loop").c_str());
    symlink("f", (tree / "to-file").c_str());
    symlink("missing", (tree / "dangling").c_str());
    symlink(t.c_str(), (tree / "theirs").c_str());     // a link of another user's
    lchown((tree / "theirs").c_str(), tree_fixture::kNobody, tree_fixture::kNoGroup);
    tree_fixture::give_to_nobody(tree.folder("nobodys"));
    tree.folder("nobodys/roots");                      // root's folder in another user's

    const struct {
        std::string path;
        std::optional<std::string> real;
    } cases[] = {
        {t, t},
        {t + "/", t},
        {tree / "l1", t + "/sub"},
        {tree / "abs/sub", t + "/sub"},
        {tree / "deep/..", t},                         // ".." of where the link leads
        {t + "/sub/../sub/.", t + "/sub"},
        {"t/sub", t + "/sub"},                         // relative, from the working folder
        {"/", "/"},
        {tree / "loop", std::nullopt},
        {tree / "f", std::nullopt},
        {tree / "to-file", std::nullopt},
        {tree / "dangling", std::nullopt},
        {tree / "missing", std::nullopt},
        {tree / "theirs", std::nullopt},
        {tree / "nobodys/roots", std::nullopt},
        {"", std::nullopt},
        {t + std::string("\0/sub", 5), std::nullopt},
    };
    // The working folder is changed in a child only, so no other test sees it.
    const auto results = tree_fixture::run_isolated(
        [&](std::vector<std::string>& out) {
            if (chdir(tree.path().c_str()) != 0) return;
            MountProbe mounts;
            for (const auto& c : cases) {
                const auto anchor = anchor_owned_folder(c.path, mounts);
                struct stat st {};
                const bool same = anchor && ::stat(anchor->path.c_str(), &st) == 0 && st.st_dev == anchor->device &&
                                  st.st_ino == anchor->inode;
                out.push_back(!anchor ? "none" : same ? anchor->path : "other identity");
            }
        },
        false);
    ASSERT_TRUE(results && results->size() == std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ((*results)[i], cases[i].real.value_or("none")) << cases[i].path;
    }
}

}  // namespace
}  // namespace brisvane::platform
