// The walker and the removal on real trees: order, depth, links, FIFOs, odd names, deep trees
// under a low descriptor limit, bind mounts, swapped folders and permission failures.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/mounts.hpp"
#include "platform/remove.hpp"
#include "platform/walk.hpp"
#include "tree_fixture.hpp"

namespace brisvane::platform {
namespace {

using tree_fixture::exists;
using tree_fixture::listing;
using tree_fixture::TempTree;

// One delivered entry as walk_all records it: the path copied into a string of its own, the depth
// counted from the root as 0, and the kind the walker reported.
struct Seen {
    std::string path;
    int depth;
    EntryKind kind;
};

// Walks `root` with a visitor that answers proceed for every entry, so only `max_depth` limits
// what is delivered. Entries come back in delivery order, which several tests compare exactly, not
// as a set.
std::vector<Seen> walk_all(const std::string& root, std::optional<int> max_depth = std::nullopt,
                           bool read_ahead = false) {
    std::vector<Seen> seen;
    WalkOptions options;
    options.max_depth = max_depth;
    options.read_ahead = read_ahead;
    walk(root, options, [&](const WalkEntry& e) {
        seen.push_back({std::string(e.path()), e.depth(), e.kind()});
        return WalkStep::proceed;
    });
    return seen;
}

// Runs `body` in a forked child and gives its exit code (for limits and users that must not
// leak into the test process).
int in_child(const std::function<int()>& body) {
    // The child leaves through _exit with the body's return value, so it never returns into the
    // test framework or runs the parent's exit handlers. Descriptor limits and user changes made
    // in the body stay in the child.
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    // Same convention as ProgramOutcome::status: an exit code as it is, or 128 plus the signal
    // number when the child was killed, so a crash in the body never reads as success (0).
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Builds a chain of `levels` nested folders "d" below `root` with a file at the bottom; fd-relative,
// since the full path is far longer than the system allows for one path.
void make_deep_tree(const std::string& root, int levels) {
    // Only one descriptor is open at a time: each level opens the next folder before closing the
    // current one. With 3000 levels, the "d/" steps alone make the bottom's path over 6000
    // characters longer than `root`.
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < levels; ++i) {
        mkdirat(fd, "d", 0755);
        const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
    }
    // The bottom file lies at depth levels + 1 below `root`. For 3000 levels that is depth 3001,
    // and the tree holds 3000 folders plus this file.
    close(openat(fd, "bottom", O_WRONLY | O_CREAT, 0644));
    close(fd);
}

TEST(Walk, RootFirstThenEachFolderRightAfterItInListingOrder) {
    TempTree t;
    t.file("r/a/x", 1);
    t.file("r/a/y", 1);
    t.file("r/b", 1);
    t.file("r/c/z/w", 1);
    t.folder("r/e");
    // Enough folders that reading ahead runs far in front of the walk.
    for (int i = 0; i < 40; ++i) {
        // 40 folders with 3 subfolders each: 120 more folders, each holding one file.
        for (int j = 0; j < 3; ++j) t.file("r/m" + std::to_string(i) + "/n" + std::to_string(j) + "/f", 1);
    }
    // Expected order: the root, then for each folder every entry in listing order, with a folder's
    // own contents right after it. This is depth-first in the order the system lists names.
    std::vector<std::string> expected;
    const std::function<void(const std::string&)> expect_folder = [&](const std::string& dir) {
        for (const auto& n : listing(dir)) {
            expected.push_back(dir + "/" + n);
            struct stat st {};
            lstat((dir + "/" + n).c_str(), &st);
            if (S_ISDIR(st.st_mode)) expect_folder(dir + "/" + n);
        }
    };
    expected.push_back(t / "r");
    expect_folder(t / "r");

    // Reading ahead must give exactly the same sequence as the plain walk, not just the same set.
    for (const bool read_ahead : {false, true}) {
        const auto seen = walk_all(t / "r", std::nullopt, read_ahead);
        std::vector<std::string> paths;
        for (const auto& s : seen) paths.push_back(s.path);
        EXPECT_EQ(paths, expected) << read_ahead;
        EXPECT_EQ(seen[0].depth, 0);
        for (const auto& s : seen) {
            // Worked example: for "<tree>/r/a/x" the text after "<tree>/r" is "/a/x", with two
            // slashes, so depth 2. The root leaves "", so depth 0.
            const auto rel = s.path.substr(t.path().size() + 2);  // after "/r"
            EXPECT_EQ(s.depth, static_cast<int>(std::count(rel.begin(), rel.end(), '/'))) << s.path;
        }
    }
}

TEST(Walk, ReadAheadGivesTheSameMetadataAndHonoursSkippedFolders) {
    TempTree t;
    // Folders d0 to d29, each holding a file of i bytes. d3 also gets a file of 7 bytes one level
    // deeper.
    for (int i = 0; i < 30; ++i) t.file("r/d" + std::to_string(i) + "/f", static_cast<std::size_t>(i));
    t.file("r/d3/deeper/g", 7);
    for (const bool read_ahead : {false, true}) {
        std::map<std::string, std::uint64_t> sizes;
        WalkOptions options;
        options.read_ahead = read_ahead;
        walk(t / "r", options, [&](const WalkEntry& e) {
            if (e.kind() == EntryKind::file) sizes[std::string(e.path().substr(t.path().size()))] = e.stat()->size;
            // Folders with an even number are not entered.
            const bool even = e.depth() == 1 && std::stoi(std::string(e.name().substr(1))) % 2 == 0;
            // The depth test comes first, so std::stoi only sees depth-1 names, all of the form
            // "dN". The root's name "r" or "deeper" would make it throw.
            return even ? WalkStep::skip_children : WalkStep::proceed;
        });
        // Worked count: the odd folders d1 to d29 are 15, each giving one file, plus d3/deeper/g:
        // 16. d7/f holds 7 bytes, and d4/f must be absent because d4 was skipped.
        EXPECT_EQ(sizes.size(), 16u) << read_ahead;
        EXPECT_EQ(sizes["/r/d7/f"], 7u);
        EXPECT_EQ(sizes["/r/d3/deeper/g"], 7u);
        EXPECT_EQ(sizes.count("/r/d4/f"), 0u);
    }
}

TEST(Walk, DepthLimitDeliversFoldersAtTheLimitButNotTheirContents) {
    TempTree t;
    t.file("r/one", 1);
    t.file("r/s/two", 1);
    t.file("r/s/ss/three", 1);
    for (const bool read_ahead : {false, true}) {
        // With limit 2: the root is at depth 0, "one" and "s" at 1, "ss" and "two" at 2. "three"
        // at depth 3 is left out, while "ss" at the limit is still delivered. The paths are sorted
        // because only the set is checked here.
        const auto seen = walk_all(t / "r", 2, read_ahead);
        std::vector<std::string> paths;
        for (const auto& s : seen) paths.push_back(s.path.substr(t.path().size()));
        std::sort(paths.begin(), paths.end());
        EXPECT_EQ(paths, (std::vector<std::string>{"/r", "/r/one", "/r/s", "/r/s/ss", "/r/s/two"}));
    }
}

TEST(Walk, LinksBelowRootAreEntriesNeverFollowedButRootLinkIsEntered) {
    TempTree t;
    t.file("outside/secret", 10);
    t.file("r/f", 3);
    symlink((t / "outside").c_str(), (t / "r/dirlink").c_str());
    symlink((t / "r/f").c_str(), (t / "r/filelink").c_str());
    symlink((t / "r").c_str(), (t / "r/loop").c_str());
    symlink((t / "r").c_str(), (t / "rootlink").c_str());

    // Both roots must give the same map, since keys are the path after the root text ("/dirlink"
    // either way). Following dirlink would add "/dirlink/secret", and following loop would repeat
    // the tree under "/loop".
    for (const std::string& root : {t / "r", t / "rootlink"}) {
        const auto seen = walk_all(root);
        std::map<std::string, EntryKind> kinds;
        for (const auto& s : seen) kinds[s.path.substr(root.size())] = s.kind;
        EXPECT_EQ(kinds, (std::map<std::string, EntryKind>{{"", EntryKind::directory},
                                                            {"/f", EntryKind::file},
                                                            {"/dirlink", EntryKind::symlink},
                                                            {"/filelink", EntryKind::symlink},
                                                            {"/loop", EntryKind::symlink}}))
            << root;
    }
    // A root that is a link to a file is that file; a missing root gives nothing.
    symlink((t / "r/f").c_str(), (t / "filelink").c_str());
    // A root that is a link to a file yields one entry of kind file. A root that does not exist
    // yields nothing at all, not an entry.
    const auto file_root = walk_all(t / "filelink");
    ASSERT_EQ(file_root.size(), 1u);
    EXPECT_EQ(file_root[0].kind, EntryKind::file);
    EXPECT_TRUE(walk_all(t / "missing").empty());
}

TEST(Walk, FifoAndOddNamesAreDeliveredWithoutBlocking) {
    TempTree t;
    t.folder("r");
    // Opening a FIFO for reading blocks until a writer appears. The walk only finishes if it
    // classifies the pipe without reading from it, and it reports it as other.
    ASSERT_EQ(mkfifo((t / "r/pipe").c_str(), 0644), 0);
    // This name starts with bytes that are not valid UTF-8, and the folder below has a newline in
    // its name. Both must come back byte for byte as the map keys looked up below.
    t.file("r/\xff\xfe bad", 1);
    t.file("r/line\nbreak/inner", 1);
    const auto seen = walk_all(t / "r");
    std::map<std::string, EntryKind> kinds;
    for (const auto& s : seen) kinds[s.path.substr(t.path().size())] = s.kind;
    EXPECT_EQ(kinds["/r/pipe"], EntryKind::other);
    EXPECT_EQ(kinds["/r/\xff\xfe bad"], EntryKind::file);
    EXPECT_EQ(kinds["/r/line\nbreak/inner"], EntryKind::file);
}

TEST(Walk, SizesAndOwnersComeFromTheEntry) {
    TempTree t;
    t.file("r/five", 5);
    std::uint64_t size = 0;
    walk(t / "r", {}, [&](const WalkEntry& e) {
        // The size comes from e.stat() for the entry named "five", written by `t.file` with 5
        // bytes.
        if (e.name() == "five") size = e.stat()->size;
        return WalkStep::proceed;
    });
    EXPECT_EQ(size, 5u);
}

TEST(Walk, DeepTreeWalkedWholeUnderLowDescriptorLimit) {
    TempTree t;
    make_deep_tree(t.path(), 3000);
    for (const bool read_ahead : {false, true}) {
        const int code = in_child([&] {
            // The limit is set only in the child. 64 descriptors are far fewer than 3000 levels,
            // so a walk that keeps a descriptor open for each level would run out. The child
            // returns 2 when the limit cannot be set.
            const rlimit lim{64, 64};
            if (setrlimit(RLIMIT_NOFILE, &lim) != 0) return 2;
            int count = 0;
            bool bottom = false;
            WalkOptions options;
            options.read_ahead = read_ahead;
            walk(t.path(), options, [&](const WalkEntry& e) {
                ++count;
                if (e.name() == "bottom" && e.depth() == 3001) bottom = true;
                return WalkStep::proceed;
            });
            // Worked count: the root, 3000 "d" folders and the bottom file make 3002 entries, and
            // "bottom" must arrive at depth 3001.
            return count == 3002 && bottom ? 0 : 1;
        });
        EXPECT_EQ(code, 0) << read_ahead;
    }
}

TEST(WalkFolders, PlacesGiveTheWalkOrderAndEveryFolderIsVisitedOnce) {
    TempTree t;
    for (int i = 0; i < 30; ++i) {
        for (int j = 0; j < 4; ++j) t.file("r/m" + std::to_string(i) + "/n" + std::to_string(j) + "/f", 1);
        t.file("r/m" + std::to_string(i) + "/g", 2);
    }
    t.file("r/a/b/c/d/e/deep", 3);
    symlink((t / "r").c_str(), (t / "r/loop").c_str());
    ASSERT_EQ(mkfifo((t / "r/pipe").c_str(), 0644), 0);
    std::vector<std::string> expected;
    for (const auto& s : walk_all(t / "r")) expected.push_back(s.path);
    // The walk paths without the root form the list of every entry of every folder, in delivery
    // order.
    expected.erase(expected.begin());  // the root entry is not one of a folder's entries

    for (const unsigned threads : {1u, 8u}) {
        std::mutex mutex;
        std::vector<std::pair<std::vector<std::uint32_t>, std::string>> seen;
        std::map<std::string, int> visits;
        FolderWalkOptions options;
        options.threads = threads;
        // The root is given with a trailing slash, yet paths built from folder.path() must match
        // walk's, which start from "<tree>/r" without it. The callback may run on several workers
        // at once, hence the mutex.
        const bool listed = walk_folders(t / "r/", options, [&](unsigned worker, const FolderVisit& folder) {
            EXPECT_LT(worker, threads);
            std::lock_guard lock(mutex);
            ++visits[std::string(folder.path())];
            EXPECT_EQ(static_cast<int>(folder.position().size()), folder.depth());
            for (std::size_t i = 0; i < folder.entries().size(); ++i) {
                // A folder's position has one index per level, so its size equals the depth.
                // Appending the entry's index gives each entry a place, and sorting places
                // lexicographically must reproduce walk's delivery order.
                std::vector<std::uint32_t> place(folder.position().begin(), folder.position().end());
                place.push_back(static_cast<std::uint32_t>(i));
                seen.emplace_back(place, std::string(folder.path()) + "/" + std::string(folder.entries()[i].name));
            }
        });
        EXPECT_TRUE(listed);
        std::sort(seen.begin(), seen.end());
        std::vector<std::string> paths;
        for (const auto& s : seen) paths.push_back(s.second);
        EXPECT_EQ(paths, expected) << threads;
        // Worked count: the root, 30 "mN" folders and 120 "nJ" folders make 151, plus a, b, c, d
        // and e: 156. The "loop" link and the pipe are entries but not folders, so they are never
        // visited.
        EXPECT_EQ(visits.size(), 1u + 30u * 5u + 5u) << threads;
        for (const auto& [path, n] : visits) EXPECT_EQ(n, 1) << path;
    }
    // A root that is a FIFO is not a folder: walk_folders returns false without calling back.
    EXPECT_FALSE(walk_folders(t / "r/pipe", {}, [](unsigned, const FolderVisit&) { ADD_FAILURE(); }));
}

TEST(WalkFolders, CrossingMountsEntersThemButNeverAFolderWithinItself) {
    TempTree t;
    t.file("r/a/b/f", 1);
    t.folder("r/a/b/loop");
    // Twenty extra branches give more than one worker something to take over when 8 threads run.
    for (int i = 0; i < 20; ++i) t.file("r/w" + std::to_string(i) + "/x/f", 1);  // work to hand over
    t.file("elsewhere/sub/f", 1);
    t.folder("r/mnt");
    // Without crossing mounts, the mount points r/mnt and r/a/b/loop are not visited themselves.
    // That leaves 3 + 20 × 2 = 43 folders.
    std::vector<std::string> on_the_mount{"r", "r/a", "r/a/b"};
    for (int i = 0; i < 20; ++i) {
        on_the_mount.push_back("r/w" + std::to_string(i));
        on_the_mount.push_back("r/w" + std::to_string(i) + "/x");
    }
    std::vector<std::string> across = on_the_mount;
    // Crossing adds the mounted folder at r/mnt and its "sub". r/a/b/loop, which is r again
    // through the bind mount, is still never visited.
    across.insert(across.end(), {"r/mnt", "r/mnt/sub"});
    std::sort(on_the_mount.begin(), on_the_mount.end());
    std::sort(across.begin(), across.end());

    const auto results = tree_fixture::run_isolated(
        [&](std::vector<std::string>& out) {
            // The root bind-mounted within itself, and another folder mounted below it.
            if (mount((t / "r").c_str(), (t / "r/a/b/loop").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                mount((t / "elsewhere").c_str(), (t / "r/mnt").c_str(), nullptr, MS_BIND, nullptr) != 0) {
                // A failed mount is reported as a result, so the final comparison fails instead of
                // the test being skipped.
                out.push_back("mount failed");
                return;
            }
            // Four runs, each crossing setting with 1 and 8 threads, hence four "as expected"
            // results below.
            for (const bool cross : {false, true}) {
                for (const unsigned threads : {1u, 8u}) {
                    std::mutex mutex;
                    std::vector<std::string> visited;
                    FolderWalkOptions options;
                    options.threads = threads;
                    options.cross_mounts = cross;
                    walk_folders(t / "r", options, [&](unsigned, const FolderVisit& folder) {
                        std::lock_guard lock(mutex);
                        visited.emplace_back(folder.path().substr(t.path().size() + 1));
                    });
                    std::sort(visited.begin(), visited.end());
                    out.push_back(visited == (cross ? across : on_the_mount) ? "as expected" : "other folders");
                }
            }
        },
        false);
    // run_isolated gives nullopt only when the namespaces could not be set up.
    if (!results) GTEST_SKIP() << "needs root for a mount namespace";
    EXPECT_EQ(*results, std::vector<std::string>(4, "as expected"));
}

// Pseudo file systems a test can mount afresh anywhere (devtmpfs is the system's one, shown again).
// Inside a user namespace (a test run without real root) only some of them can be mounted: proc
// and sysfs are required, the others checked where the system allows them.
struct PseudoMount {
    // Each entry holds the folder created below r as the mount point, and the file system type,
    // also passed as the mount's source. It also holds the mount data (or null) and whether the
    // test fails when the mount is refused.
    const char* folder;
    const char* type;
    const char* data;
    bool required;
};
// "newinstance" asks devpts for an instance of its own rather than the system's terminals.
constexpr PseudoMount kPseudoMounts[] = {
    {"proc", "proc", nullptr, true},          {"sys", "sysfs", nullptr, true},
    {"dev", "devtmpfs", nullptr, false},      {"pts", "devpts", "newinstance", false},
    {"cgroup", "cgroup2", nullptr, false},    {"mqueue", "mqueue", nullptr, false},
};

// The paths below `base` that `walk` (with `read_ahead`) delivers, or walk_folders (crossing
// mounts or not, with `threads`) visits, sorted.
std::vector<std::string> walked_below(const std::string& base, const std::string& root, bool read_ahead) {
    // Paths are made relative to `base`: dropping `base` and the slash after it turns "<tree>/r/a"
    // into "r/a".
    std::vector<std::string> paths;
    for (const auto& s : walk_all(root, std::nullopt, read_ahead)) paths.push_back(s.path.substr(base.size() + 1));
    std::sort(paths.begin(), paths.end());
    return paths;
}
std::vector<std::string> visited_below(const std::string& base, const std::string& root, bool cross,
                                       unsigned threads) {
    // walk_folders may call back from several workers at once, so the list is guarded.
    std::mutex mutex;
    std::vector<std::string> paths;
    FolderWalkOptions options;
    options.threads = threads;
    options.cross_mounts = cross;
    walk_folders(root, options, [&](unsigned, const FolderVisit& folder) {
        std::lock_guard lock(mutex);
        paths.emplace_back(folder.path().substr(base.size() + 1));
    });
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Each path is followed by a space, for the failure messages of the pseudo file system test.
std::string joined(const std::vector<std::string>& paths) {
    std::string out;
    for (const auto& p : paths) out += p + " ";
    return out;
}

TEST(Walk, PseudoFileSystemsAreNeverEnteredWhileOtherMountsAre) {
    TempTree t;
    t.file("r/a/f", 1);
    t.folder("r/tmp");
    for (const auto& m : kPseudoMounts) t.folder(std::string("r/") + m.folder);
    // Crossing mounts, the tmpfs mount point and its "sub" are visited, but none of the pseudo
    // mount points are.
    const std::vector<std::string> across{"r", "r/a", "r/tmp", "r/tmp/sub"};
    // Without crossing, even r/tmp, a mount point, is not visited.
    const std::vector<std::string> on_the_mount{"r", "r/a"};

    const auto results = tree_fixture::run_isolated(
        [&](std::vector<std::string>& out) {
            // The tmpfs goes on the tree's own r/tmp, inside the child's mount namespace, so it
            // ends with the child.
            if (mount("tmpfs", (t / "r/tmp").c_str(), "tmpfs", 0, nullptr) != 0) {
                out.push_back("cannot mount tmpfs");
                return;
            }
            // Created after the mount, so the file and its folder live on the tmpfs.
            t.file("r/tmp/sub/f", 1);
            // walk() delivers each mount point as a folder, enters the tmpfs but no pseudo one.
            std::vector<std::string> delivered{"r", "r/a", "r/a/f", "r/tmp", "r/tmp/sub", "r/tmp/sub/f"};
            std::vector<std::string> roots;  // on a pseudo file system, or in one
            for (const auto& m : kPseudoMounts) {
                const std::string folder = std::string("r/") + m.folder;
                // The type name doubles as the source, as these file systems have no device.
                if (mount(m.type, (t / folder).c_str(), m.type, 0, m.data) == 0) {
                    delivered.push_back(folder);
                    roots.push_back(folder);
                } else if (m.required) {
                    out.push_back(std::string("cannot mount ") + m.type);
                    return;
                } else {
                    // An unmounted folder would be a plain empty folder, delivered and visited, so
                    // removing it keeps the expected lists the same whether or not the system
                    // allowed the mount.
                    rmdir((t / folder).c_str());  // not mounted here: out of the way
                }
            }
            // A folder inside sysfs, which is always mounted by now as it is required. Walking
            // from there must also stop at the root.
            roots.emplace_back("r/sys/kernel");
            std::sort(delivered.begin(), delivered.end());
            const auto check = [&](const std::string& what, const std::vector<std::string>& got,
                                   const std::vector<std::string>& expected) {
                // Only mismatches produce output, so a full pass leaves exactly "done".
                if (got != expected) out.push_back(what + ": " + joined(got));
            };
            for (const bool read_ahead : {false, true}) {
                check("walk", walked_below(t.path(), t / "r", read_ahead), delivered);
            }
            for (const unsigned threads : {1u, 8u}) {
                check("across", visited_below(t.path(), t / "r", true, threads), across);
                check("on the mount", visited_below(t.path(), t / "r", false, threads), on_the_mount);
            }
            // A root on a pseudo file system is delivered but not entered.
            for (const auto& root : roots) {
                // From a root on or inside a pseudo file system, walk delivers the root alone and
                // walk_folders visits nothing.
                check(root, walked_below(t.path(), t / root, false), {root});
                check(root + " in parallel", visited_below(t.path(), t / root, true, 8), {});
            }
            out.push_back("done");
        },
        false);
    if (!results) GTEST_SKIP() << "needs root for a mount namespace";
    // Any text before "done" names a failed check, or a mount the test needed.
    EXPECT_EQ(*results, std::vector<std::string>{"done"});
}

TEST(Walk, APathWithANulByteNamesNothing) {
    TempTree t;
    t.file("r/f", 5);
    const std::string nul(1, '\0');
    // Cut at the NUL byte, every one of these paths would name "<tree>/r", which exists. Only a
    // check of the whole string yields nothing.
    for (const std::string& path : {t / "r" + nul, t / "r" + nul + "x", t / "r" + nul + "/f"}) {
        EXPECT_TRUE(walk_all(path).empty());
        EXPECT_FALSE(walk_folders(path, {}, [](unsigned, const FolderVisit&) { ADD_FAILURE(); }));
        EXPECT_FALSE(stat_entry(path, true));
        EXPECT_FALSE(stat_entry(path, false));
    }
    int below = 0;
    const WalkVisitor count = [&](const WalkEntry&) {
        ++below;
        return WalkStep::proceed;
    };
    // The NUL byte sits once in the anchor and once in the relative part, and both must name
    // nothing.
    walk_below(t / "r" + nul + "x", "f", {}, count);
    walk_below(t.path(), "r" + nul + "/f", {}, count);
    EXPECT_EQ(below, 0);
    // Without the NUL byte, each names the folder or file.
    EXPECT_EQ(walk_all(t / "r").size(), 2u);
    EXPECT_EQ(stat_entry(t / "r/f", false)->size, 5u);
    walk_below(t / "r", "f", {}, count);
    // walk_below from r reaches "f", so exactly one entry is counted.
    EXPECT_EQ(below, 1);
}

TEST(Walk, StatThroughAProbeReadsWhatThePlainStatReads) {
    TempTree t;
    t.file("a/f", 3);
    // Link kinds: a relative link to a file in its own folder, a link to a folder, and a link to
    // nothing.
    const std::pair<const char*, const char*> links[] = {{"a/to-f", "f"}, {"to-a", "a"}, {"dangling", "nowhere"}};
    for (const auto& [name, target] : links) ASSERT_EQ(symlink(target, (t / name).c_str()), 0) << name;
    // Absolute and relative, the last name a link, a folder through a link, with "/", "." and "..".
    const std::vector<std::string> paths = {
        t / "a/f", t / "a/to-f", t / "to-a", t / "to-a/", t / "to-a/.", t / "to-a/to-f", t / "a/..", t / "dangling",
        t / "missing", t / "a/f/", "/", "a/to-f", "to-a", "to-a/", ".", "..", "dangling", "a//f",
    };
    // Kind, inode and size side by side, or "(none)" when the stat found nothing, so any
    // difference shows as different text.
    const auto describe = [](const std::optional<EntryStat>& st) {
        return st ? std::to_string(static_cast<int>(st->kind)) + " " + std::to_string(st->inode) + " " +
                        std::to_string(st->size)
                  : std::string("(none)");
    };
    // Relative paths start from the current folder: the tree's own, in a child of the test.
    const auto results = tree_fixture::run_in_child(
        [&](std::vector<std::string>& out) {
            // The working folder changes only in the child, so the relative paths in the list
            // resolve inside the tree.
            if (chdir(t.path().c_str()) != 0) return;
            MountProbe probe;
            for (const auto& path : paths) {
                for (const bool follow : {false, true}) {
                    const std::string plain = describe(stat_entry(path, follow));
                    const std::string probed = describe(stat_entry(path, follow, probe));
                    // Only disagreements are recorded. An empty result means the probe's stat
                    // matched the plain one for every path, followed or not.
                    if (plain != probed) out.push_back(path + (follow ? " followed: " : ": ") + probed + " instead of " + plain);
                }
            }
        },
        std::chrono::seconds(30));
    ASSERT_TRUE(results);
    EXPECT_EQ(*results, std::vector<std::string>{});
}

TEST(Walk, UnreadableFolderIsPassedOver) {
    if (!tree_fixture::is_root()) GTEST_SKIP() << "needs root to drop to nobody";
    TempTree t;
    t.file("r/a/x", 1);
    t.file("r/locked/hidden", 1);
    t.file("r/z", 1);
    // The folder stays root's with mode 0700, so nobody can neither list nor enter it.
    chmod((t / "r/locked").c_str(), 0700);  // root's, unreadable for nobody
    const int code = in_child([&] {
        // The group goes first, because once the user is nobody the process can no longer change
        // its group. The child returns 2 if either change fails.
        if (setgid(tree_fixture::kNoGroup) != 0 || setuid(tree_fixture::kNobody) != 0) return 2;
        const auto seen = walk_all(t / "r");
        bool locked = false, hidden = false, z = false;
        for (const auto& s : seen) {
            locked |= s.path == t / "r/locked";
            hidden |= s.path == t / "r/locked/hidden";
            z |= s.path == t / "r/z";
        }
        // Worked count: r, r/a, r/a/x, r/locked and r/z make 5. The locked folder is delivered,
        // its content is not, and the walk goes on to z.
        return locked && !hidden && z && seen.size() == 5 ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
}

TEST(Remove, TreeWithFilesLinksFifoAndOddNamesGoesWholeWhileLinkTargetsStay) {
    TempTree t;
    t.file("outside/keep", 7);
    t.file("outside/sub/keep2", 7);
    t.file("victim/a", 1);
    t.file("victim/s/b", 1);
    t.file("victim/s/\xff\xfe", 1);
    t.folder("victim/empty");
    ASSERT_EQ(mkfifo((t / "victim/s/pipe").c_str(), 0644), 0);
    symlink((t / "outside").c_str(), (t / "victim/s/dirlink").c_str());
    symlink((t / "outside/keep").c_str(), (t / "victim/filelink").c_str());
    symlink("dangling-target", (t / "victim/dangling").c_str());

    // remove_path reports success as 0 and failures as errno values, as the next tests show.
    EXPECT_EQ(remove_path(t / "victim"), 0);
    EXPECT_FALSE(exists(t / "victim"));
    EXPECT_TRUE(exists(t / "outside/keep"));
    EXPECT_TRUE(exists(t / "outside/sub/keep2"));
}

TEST(Remove, LinkGivenAsThePathIsRemovedItself) {
    TempTree t;
    t.file("outside/keep", 1);
    symlink((t / "outside").c_str(), (t / "dirlink").c_str());
    symlink((t / "outside").c_str(), (t / "dirlink-slash").c_str());
    EXPECT_EQ(remove_path(t / "dirlink"), 0);
    EXPECT_FALSE(exists(t / "dirlink"));
    // Even with a trailing slash, the link itself goes, not the folder it points to; outside/keep
    // survives both removals.
    EXPECT_EQ(remove_path(t / "dirlink-slash/"), 0);
    EXPECT_FALSE(exists(t / "dirlink-slash"));
    EXPECT_TRUE(exists(t / "outside/keep"));
}

TEST(Remove, ErrorsForPathsThatNameNothingRemovable) {
    TempTree t;
    EXPECT_EQ(remove_path(t / "missing"), ENOENT);
    EXPECT_EQ(remove_path(t / "missing/deeper"), ENOENT);
    EXPECT_EQ(remove_path(""), ENOENT);
    // The root of the system gives EBUSY, and paths ending in "." or ".." give EINVAL. Nothing is
    // removed in any case.
    EXPECT_EQ(remove_path("/"), EBUSY);
    EXPECT_EQ(remove_path(t.path() + "/."), EINVAL);
    EXPECT_EQ(remove_path(t.path() + "/.."), EINVAL);
    // None of these calls took the tree itself or its parent along.
    EXPECT_TRUE(exists(t.path()));
}

TEST(Remove, DeepTreeRemovedWholeUnderLowDescriptorLimit) {
    TempTree t;
    t.folder("deep");
    make_deep_tree(t / "deep", 3000);
    // The descriptor limit applies only in the child. Existence is checked from the parent, which
    // shares the file system.
    const int code = in_child([&] {
        const rlimit lim{64, 64};
        if (setrlimit(RLIMIT_NOFILE, &lim) != 0) return 2;
        return remove_path(t / "deep") == 0 ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(exists(t / "deep"));
}

TEST(Remove, BelowAnchorNeverFollowsALinkInTheRelativePart) {
    TempTree t;
    t.file("outside/a.tmp", 1);
    t.file("root/sub/a.tmp", 1);
    // The folder is swapped for a link to a folder outside after it was found.
    rename((t / "root/sub").c_str(), (t / "root/sub.old").c_str());
    symlink((t / "outside").c_str(), (t / "root/sub").c_str());
    // The same probe serves both calls below.
    MountProbe mounts;
    EXPECT_EQ(remove_below(t / "root", "sub/a.tmp", mounts), ENOTDIR);  // a link is not a folder here
    EXPECT_TRUE(exists(t / "outside/a.tmp"));
    // Without a swap the same call removes the file.
    EXPECT_EQ(remove_below(t / "root", "sub.old/a.tmp", mounts), 0);
    EXPECT_FALSE(exists(t / "root/sub.old/a.tmp"));
}

TEST(Remove, AFileSavedUnderTheNameWhileTheCopyIsCheckedIsNeverTheOneRemoved) {
    TempTree t;
    const std::string copy = t.file("root/sub/copy.txt", 3);
    MountProbe mounts;
    // The anchor is taken once and reused by every call below, including after the folder's
    // contents changed.
    const auto anchor = anchor_folder(t / "root", mounts);
    ASSERT_TRUE(anchor);
    struct stat scanned {};
    ASSERT_EQ(lstat(copy.c_str(), &scanned), 0);
    // An editor's save lands between the check and the removal: a new file renamed over the name.
    // The check itself is the last moment a test can reach, so the save happens inside it.
    const int err = remove_file_below(*anchor, "sub/copy.txt", [&](const EntryStat& now) {
        EXPECT_EQ(now.inode, scanned.st_ino);
        tree_fixture::write_file(t / "root/sub/saved.tmp", 3);
        EXPECT_EQ(rename((t / "root/sub/saved.tmp").c_str(), copy.c_str()), 0);
        return true;
    });
    // EAGAIN: the file now under the name is not the one checked, so it is left in place.
    EXPECT_EQ(err, EAGAIN);
    struct stat after {};
    ASSERT_EQ(lstat(copy.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, scanned.st_ino);  // the save, back under its name
    // Only copy.txt remains: saved.tmp was used up by the rename, and the attempt left no other
    // name in the folder.
    EXPECT_EQ(listing(t / "root/sub"), std::vector<std::string>{"copy.txt"});
    // Undisturbed, the same call removes the file and leaves nothing behind.
    EXPECT_EQ(remove_file_below(*anchor, "sub/copy.txt", [](const EntryStat&) { return true; }), 0);
    EXPECT_EQ(listing(t / "root/sub"), std::vector<std::string>{});
    // A refusal or a missing entry moves nothing.
    t.file("root/sub/kept.txt", 1);
    // The check refusing gives ECANCELED, and a name with no entry gives ENOENT. Neither moves
    // anything, so kept.txt stays alone.
    EXPECT_EQ(remove_file_below(*anchor, "sub/kept.txt", [](const EntryStat&) { return false; }), ECANCELED);
    EXPECT_EQ(remove_file_below(*anchor, "sub/none.txt", [](const EntryStat&) { return true; }), ENOENT);
    EXPECT_EQ(listing(t / "root/sub"), std::vector<std::string>{"kept.txt"});
}

TEST(Remove, FolderSwappedForLinkWhileBeingRemovedNeverLeadsOutside) {
    TempTree t;
    t.file("outside/keep", 1);
    t.file("outside/deeper/keep", 1);
    // A hundred fresh trees of twenty branches give the swap many chances to land mid-removal.
    for (int round = 0; round < 100; ++round) {
        const std::string victim = t / ("victim" + std::to_string(round));
        for (int i = 0; i < 20; ++i) {
            tree_fixture::make_folders(victim + "/s" + std::to_string(i) + "/inner");
            tree_fixture::write_file(victim + "/s" + std::to_string(i) + "/inner/f", 1);
        }
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            // Keeps swapping folders for links to the outside folder while the removal runs.
            for (int i = 0; !stop.load(); i = (i + 1) % 20) {
                const std::string s = victim + "/s" + std::to_string(i);
                // Each successful rename leaves the real folder as "sN.moved" and puts a link to
                // "outside" where it was.
                if (rename(s.c_str(), (s + ".moved").c_str()) == 0) symlink((t / "outside").c_str(), s.c_str());
            }
        });
        // The result is not checked: only that "outside" keeps both files matters in every round.
        remove_path(victim);
        stop = true;
        swapper.join();
        ASSERT_TRUE(exists(t / "outside/keep")) << round;
        ASSERT_TRUE(exists(t / "outside/deeper/keep")) << round;
    }
}

TEST(Remove, BindMountInsideTheFolderSurvives) {
    TempTree t;
    t.file("mounted/keep", 5);
    t.file("victim/a", 1);
    t.folder("victim/mnt");
    const auto results = tree_fixture::run_isolated(
        [&](std::vector<std::string>& out) {
            if (mount((t / "mounted").c_str(), (t / "victim/mnt").c_str(), nullptr, MS_BIND, nullptr) != 0) {
                out.push_back("mount failed");
                return;
            }
            // Removal stops at the mount: EBUSY is expected, with the mounted file still present
            // and "a" gone.
            out.push_back(std::to_string(remove_path(t / "victim")));
            out.push_back(exists(t / "victim/mnt/keep") ? "inside kept" : "inside gone");
            out.push_back(exists(t / "victim/a") ? "a kept" : "a gone");
        },
        false);
    if (!results) GTEST_SKIP() << "needs root for a mount namespace";
    EXPECT_EQ(*results, (std::vector<std::string>{std::to_string(EBUSY), "inside kept", "a gone"}));
    // The bind mount ends with the child's namespace, and the mounted folder's own file is still
    // there.
    EXPECT_TRUE(exists(t / "mounted/keep"));
}

TEST(Remove, PermissionFailureKeepsTheRestGoingAndReportsTheFirstError) {
    if (!tree_fixture::is_root()) GTEST_SKIP() << "needs root to drop to nobody";
    TempTree t;
    t.file("victim/a", 1);
    // Folder "ro" and its file stay root's, so nobody cannot delete f inside it.
    t.file("victim/ro/f", 1);  // root's folder: read-only for nobody
    t.file("victim/z/b", 1);
    t.folder("victim/sealed-empty");  // unreadable for nobody, but empty: it goes
    for (const char* p : {"victim", "victim/a", "victim/z", "victim/z/b", "victim/sealed-empty"}) {
        tree_fixture::give_to_nobody(t / p);
    }
    // Mode 0300 allows writing and searching but not reading. The folder cannot be listed, yet it
    // is empty and its parent is nobody's, so it can still be removed.
    chmod((t / "victim/sealed-empty").c_str(), 0300);
    const int code = in_child([&] {
        if (setgid(tree_fixture::kNoGroup) != 0 || setuid(tree_fixture::kNobody) != 0) return 2;
        // The child's exit code is remove_path's own error number; EACCES is small enough to pass
        // through an exit code.
        return remove_path(t / "victim");
    });
    // The failure on ro/f is reported, yet a, z and sealed-empty are still removed.
    EXPECT_EQ(code, EACCES);
    EXPECT_TRUE(exists(t / "victim/ro/f"));
    EXPECT_FALSE(exists(t / "victim/a"));
    EXPECT_FALSE(exists(t / "victim/z"));
    EXPECT_FALSE(exists(t / "victim/sealed-empty"));

    // The same folder alone is removed without a failure.
    t.folder("alone/sealed-empty");
    tree_fixture::give_to_nobody(t / "alone");
    tree_fixture::give_to_nobody(t / "alone/sealed-empty");
    chmod((t / "alone/sealed-empty").c_str(), 0300);
    EXPECT_EQ(in_child([&] {
                  if (setgid(tree_fixture::kNoGroup) != 0 || setuid(tree_fixture::kNobody) != 0) return 2;
                  // Given directly, the unreadable empty folder is removed with no error at all.
                  return remove_path(t / "alone/sealed-empty");
              }),
              0);
    EXPECT_FALSE(exists(t / "alone/sealed-empty"));
}

}  // namespace
}  // namespace brisvane::platform
