// Walks and scans beside a file system that does not answer: a FUSE mount whose server never reads
// its /dev/fuse descriptor, so every call that reaches it (stat, statfs, open) blocks until the
// caller is killed, while the folder holding its mount point still lists. Each test runs in mount
// and PID namespaces of its own (with a private /tmp); the walks and scans run under a generous
// time limit, so that a hang fails the test instead of holding the suite, and are killed by PID,
// inside the test's namespace, when they overrun.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/mounts.hpp"
#include "platform/walk.hpp"
#include "tree_fixture.hpp"

namespace brisvane::tree_fixture {
namespace {

using Json = nlohmann::ordered_json;
using namespace platform;

// Far beyond the few seconds a scan takes beside such a mount, even on a busy machine.
constexpr std::chrono::seconds kLimit{30};

// FUSE file systems that never answer, mounted at the given folders for the object's lifetime.
// Closing the descriptor aborts each connection, which ends whatever still waits on it.
class SilentMounts {
public:
    explicit SilentMounts(const std::vector<std::string>& folders) {
        for (const auto& folder : folders) {
            const int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
            if (fd < 0) return;
            m_fds.push_back(fd);
            const std::string data = "fd=" + std::to_string(fd) + ",rootmode=40000,user_id=0,group_id=0";
            if (mount("silent", folder.c_str(), "fuse", MS_NOSUID | MS_NODEV, data.c_str()) != 0) return;
            m_mounted.push_back(folder);
        }
        m_all = true;
    }
    ~SilentMounts() {
        for (const int fd : m_fds) close(fd);
        for (const auto& folder : m_mounted) umount2(folder.c_str(), MNT_DETACH);
    }
    SilentMounts(const SilentMounts&) = delete;
    SilentMounts& operator=(const SilentMounts&) = delete;

    bool all_mounted() const { return m_all; }

private:
    std::vector<int> m_fds;
    std::vector<std::string> m_mounted;
    bool m_all = false;
};

// Runs `body` isolated, with silent mounts at `folders` (paths below `base`, or absolute), and
// returns what it appended; "mount failed" alone when the mounts could not be made.
std::optional<std::vector<std::string>> beside_silent_mounts(const TempTree& base, const std::vector<std::string>& folders,
                                                             const std::function<void(std::vector<std::string>&)>& body) {
    return run_isolated([&](std::vector<std::string>& out) {
        std::vector<std::string> paths;
        for (const auto& f : folders) paths.push_back(f.starts_with('/') ? f : base / f);
        for (const auto& p : paths) make_folders(p);
        const SilentMounts mounts(paths);
        if (!mounts.all_mounted()) {
            out = {"mount failed"};
            return;
        }
        body(out);
    });
}

class SilentMount : public ::testing::Test {
protected:
    void SetUp() override {
        if (!is_root()) GTEST_SKIP() << "needs root for a mount namespace";
        if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "needs /dev/fuse";
        home = tree.folder("home");
    }

    // Runs one command with the tool under the time limit: its JSON answer, and whether its
    // warnings name `mount_point`; "overran" when it had to be killed.
    static std::vector<std::string> scan(const std::string& command, const Json& args,
                                         std::vector<std::string> env, const std::string& mount_point = {}) {
        // A sanitizer build's leak check stops every thread at exit, which a probe thread still
        // blocked on the mount never does: the check would wait for good.
        env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
        const auto o = invoke(command, args.dump(), env, false, kLimit);
        if (o.overran) return {"overran"};
        const bool named = !mount_point.empty() && o.err.find("WARNING") != std::string::npos &&
                           o.err.find(mount_point) != std::string::npos;
        return {o.out, named ? "warned" : "silent"};
    }

    TempTree tree;
    std::string home;
};

// What a walk delivers below `base`: each path, marked when its metadata cannot be read.
std::string seen(const std::string& base, std::string_view path, bool unreadable) {
    return std::string(path.substr(std::min(path.size(), base.size() + 1))) + (unreadable ? " (unread)" : "");
}

TEST_F(SilentMount, WalksDeliverEverythingBesideItAndNeverEnterIt) {
    tree.file("r/a/f", 1);
    tree.file("r/b/c/g", 2);
    tree.file("r/z", 3);
    const std::string base = tree.path();
    const std::vector<std::string> whole{"r",   "r/a", "r/a/dead (unread)", "r/a/f", "r/b",
                                         "r/b/c", "r/b/c/g", "r/dead (unread)", "r/z"};
    const std::vector<std::string> passed_over{"r", "r/a", "r/a/f", "r/b", "r/b/c", "r/b/c/g", "r/z"};
    const std::vector<std::string> folders_across{"r", "r/a", "r/a/dead (unread)", "r/b", "r/b/c", "r/dead (unread)"};
    const std::vector<std::string> folders_on_the_mount{"r", "r/a", "r/b", "r/b/c"};

    const auto results = beside_silent_mounts(tree, {"r/dead", "r/a/dead", "q"}, [&](std::vector<std::string>& out) {
        const auto walked = run_in_child(
            [&](std::vector<std::string>& got) {
                MountProbe probe;  // one for all the walks, as a scan shares it
                const auto check = [&](const std::string& what, std::vector<std::string> paths,
                                       const std::vector<std::string>& expected) {
                    paths = sorted(std::move(paths));
                    if (paths != expected) got.push_back(what + ": " + joined(paths));
                };
                for (const bool read_ahead : {false, true}) {
                    for (const bool pass_over : {false, true}) {
                        std::vector<std::string> paths;
                        WalkOptions options;
                        options.read_ahead = read_ahead;
                        options.pass_over_mounts = pass_over;
                        options.mounts = &probe;
                        walk(base + "/r", options, [&](const WalkEntry& e) {
                            paths.push_back(seen(base, e.path(), !e.stat()));
                            return WalkStep::proceed;
                        });
                        check("walk " + std::to_string(read_ahead) + std::to_string(pass_over), paths,
                              pass_over ? passed_over : whole);
                    }
                }
                for (const bool cross : {false, true}) {
                    for (const unsigned threads : {1u, 8u}) {
                        std::mutex mutex;
                        std::vector<std::string> paths;
                        FolderWalkOptions options;
                        options.threads = threads;
                        options.cross_mounts = cross;
                        options.mounts = &probe;
                        walk_folders(base + "/r", options, [&](unsigned, const FolderVisit& folder) {
                            std::lock_guard lock(mutex);
                            paths.push_back(seen(base, folder.path(), false));
                            for (const auto& e : folder.entries()) {
                                if (e.kind != EntryKind::directory) continue;
                                if (e.stat != nullptr) continue;
                                paths.push_back(seen(base, std::string(folder.path()) + "/" + std::string(e.name), true));
                            }
                        });
                        check("walk_folders " + std::to_string(cross) + std::to_string(threads), paths,
                              cross ? folders_across : folders_on_the_mount);
                    }
                }
                // A root on such a file system, or below one, cannot be reached.
                for (const std::string root : {"/q", "/q/sub", "/r/dead"}) {
                    std::vector<std::string> paths;
                    WalkOptions options;
                    options.mounts = &probe;
                    walk(base + root, options, [&](const WalkEntry& e) {
                        paths.emplace_back(e.path());
                        return WalkStep::proceed;
                    });
                    walk_below(base, root.substr(1), options, [&](const WalkEntry& e) {
                        paths.emplace_back(e.path());
                        return WalkStep::proceed;
                    });
                    FolderWalkOptions parallel;
                    parallel.cross_mounts = true;
                    parallel.mounts = &probe;
                    if (walk_folders(base + root, parallel, [](unsigned, const FolderVisit&) {})) paths.push_back("listed");
                    check(root, paths, {});
                    std::string real;
                    if (probe.resolve(base + root, &real) != Reach::no_answer) got.push_back(root + " reached");
                }
                // A walk below the root passes over the mount, while one on the way is asked.
                std::vector<std::string> paths;
                WalkOptions options;
                options.pass_over_mounts = true;
                options.mounts = &probe;
                walk_below(base, "r/a", options, [&](const WalkEntry& e) {
                    paths.push_back(seen(base, e.path(), !e.stat()));
                    return WalkStep::proceed;
                });
                check("walk_below", paths, {"r/a", "r/a/f"});
                got.push_back("done");
            },
            kLimit);
        out = walked ? *walked : std::vector<std::string>{"overran"};
    });
    ASSERT_TRUE(results);
    EXPECT_EQ(*results, std::vector<std::string>{"done"});
}

TEST(MountProbe, ResolvesPathsAsTheSystemDoes) {
    TempTree t;
    t.file("a/b/f", 1);
    const std::pair<const char*, std::string> links[] = {
        {"l1", "a/b"}, {"l2", t / "a"}, {"loop", "loop"}, {"dangling", "nowhere"}, {"a/up", ".."}, {"a/b/self", "."},
    };
    for (const auto& [name, target] : links) ASSERT_EQ(symlink(target.c_str(), (t / name).c_str()), 0) << name;
    const std::string nul(1, '\0');
    const std::vector<std::string> paths = {
        t / "a/b/f", t / "l1/f", t / "l2/b/../b/./f", t / "a/up/a/b", t / "l1/../b", t / "a/b/self/self/f",
        t / "loop", t / "dangling", t / "a/b/f/", t / "a/b/f/x", t / "missing/..", t / "l1/" + nul, "/", "//",
        "/..", "", "l1/f", "a/up/l2/./b//", "../" + t.path().substr(t.path().rfind('/') + 1) + "/l1",
    };
    // Relative paths start from the current folder: the tree's own, in a child of the test.
    const auto results = run_in_child(
        [&](std::vector<std::string>& out) {
            if (chdir(t.path().c_str()) != 0) return;
            MountProbe probe(std::vector<std::string>{});
            for (const auto& path : paths) {
                std::string real;
                const Reach reach = probe.resolve(path, &real);
                char* expected = path.find('\0') == std::string::npos ? realpath(path.c_str(), nullptr) : nullptr;
                const std::string want = expected ? expected : "(missing)";
                std::free(expected);
                const std::string got = reach == Reach::reached ? real : reach == Reach::missing ? "(missing)" : "(no answer)";
                if (got != want) out.push_back(path + ": " + got + " instead of " + want);
            }
        },
        kLimit);
    ASSERT_TRUE(results);
    EXPECT_EQ(*results, std::vector<std::string>{});
}

std::vector<std::string> item_paths(const Json& scan) {
    std::vector<std::string> paths;
    for (const auto& item : scan["categories"][0]["items"]) paths.push_back(item["path"]);
    return sorted(paths);
}

TEST_F(SilentMount, SystemScanListsTheTemporaryFilesBesideIt) {
    tree.file("tmp/a.tmp", 10);
    tree.file("tmp/sub/b.tmp", 20);
    const std::string t = tree / "tmp";
    // Below the temporary folder at both depths the scan lists, and below the shared /tmp; the
    // temporary folder itself, or a folder below it, on such a file system.
    const std::vector<std::string> mounts{"tmp/dead", "tmp/sub/dead", "/tmp/dead", "tmpdead"};
    const struct {
        std::string tmpdir;
        std::vector<std::string> items;
    } cases[] = {
        {t, {t + "/a.tmp", t + "/sub/b.tmp", "/tmp/own.tmp"}},
        {tree / "tmpdead", {"/tmp/own.tmp"}},
        {tree / "tmpdead/sub", {"/tmp/own.tmp"}},
    };
    const auto results = beside_silent_mounts(tree, mounts, [&](std::vector<std::string>& out) {
        write_file("/tmp/own.tmp", 5);
        for (const auto& c : cases) {
            const auto answer = scan("scan_system", Json::object(), fixture_env(home, c.tmpdir));
            out.push_back(answer[0] == "overran" ? "overran" : joined(item_paths(Json::parse(answer[0]))));
        }
    });
    ASSERT_TRUE(results);
    ASSERT_EQ(results->size(), std::size(cases)) << joined(*results);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ((*results)[i], joined(sorted(cases[i].items))) << cases[i].tmpdir;
    }
}

TEST_F(SilentMount, DuplicateScansFindTheGroupsBesideItInEveryMode) {
    tree.file("d/copy.txt", 100);
    tree.file("d/x/copy.txt", 100);
    tree.file("d/x/alone.bin", 7);
    const std::string d = tree / "d";
    const Json folders{d, tree / "gone", tree / "gone/sub"};
    const auto results = beside_silent_mounts(tree, {"d/dead", "d/x/dead", "gone"}, [&](std::vector<std::string>& out) {
        for (const std::string mode : {"name", "size", "content"}) {
            const auto answer = scan("scan_duplicates", Json{{"folders", folders}, {"scanType", mode}},
                                     fixture_env(home), d + "/dead");
            if (answer[0] == "overran") {
                out.push_back(mode + " overran");
                continue;
            }
            const Json result = Json::parse(answer[0]);
            std::vector<std::string> groups;
            for (const auto& g : result["duplicateGroups"]) {
                std::string files;
                for (const auto& f : g["files"]) files += f["path"].get<std::string>() + " ";
                groups.push_back(files);
            }
            out.push_back(mode + ": " + std::to_string(result["totalFiles"].get<int>()) + " files; " + joined(groups) +
                          answer[1]);
        }
    });
    ASSERT_TRUE(results);
    const std::string group = d + "/copy.txt " + d + "/x/copy.txt ; ";
    EXPECT_EQ(*results, (std::vector<std::string>{"name: 3 files; " + group + "warned",
                                                  "size: 3 files; " + group + "warned",
                                                  "content: 3 files; " + group + "warned"}));
}

TEST_F(SilentMount, DiskAnalysisCountsWhatLiesBesideIt) {
    tree.file("t/a/f.txt", 1000);
    tree.file("t/g.txt", 24);
    const std::string t = tree / "t";
    ASSERT_EQ(symlink((tree / "gone").c_str(), (t + "/link").c_str()), 0);
    const auto link_size = static_cast<std::uint64_t>((tree / "gone").size());
    const auto results = beside_silent_mounts(tree, {"t/dead", "t/a/dead", "gone"}, [&](std::vector<std::string>& out) {
        for (const std::string& target : {t, tree / "gone", tree / "gone/sub"}) {
            const std::string mount_point = target == t ? t + "/dead" : tree / "gone";
            const auto answer = scan("analyze_disk", Json{{"targetPath", target}}, fixture_env(home), mount_point);
            if (answer[0] == "overran") {
                out.push_back(target + " overran");
                continue;
            }
            const Json r = Json::parse(answer[0]);
            std::string folders;
            for (const auto& f : r["folders"]) {
                folders += f["name"].get<std::string>() + "=" + std::to_string(f["size"].get<int>()) + " ";
            }
            out.push_back(std::to_string(r["success"].get<bool>()) + " " + r["totalSize"].dump() + " bytes " +
                          r["totalFiles"].dump() + " files " + r["totalFolders"].dump() + " folders; " + folders +
                          answer[1]);
        }
    });
    ASSERT_TRUE(results);
    // The target, a, and the two mount points as folders that cannot be read; the link is a file.
    const std::string beside = "1 " + std::to_string(1024 + link_size) + " bytes 3 files 4 folders; a=1000 warned";
    EXPECT_EQ(*results, (std::vector<std::string>{beside, "1 0 bytes 0 files 1 folders; warned",
                                                  "1 0 bytes 0 files 1 folders; warned"}));
}

TEST_F(SilentMount, BrowserScanMeasuresTheCacheBesideIt) {
    const std::string chrome = home + "/.cache/google-chrome/Default";
    const std::string profiles = home + "/.cache/mozilla/firefox";
    write_file(tree.folder("home/.cache/google-chrome/Default/Cache") + "/data_1", 1000);
    write_file(tree.folder("home/.config/google-chrome/Default/GPUCache") + "/data_0", 30);
    write_file(tree.folder("home/.cache/mozilla/firefox/p1/cache2") + "/entry", 7);
    // Below a cache folder, a cache folder itself, and a whole Firefox profile.
    const std::vector<std::string> mounts{chrome + "/Cache/dead", chrome + "/Code Cache", profiles + "/p2"};
    const auto results = beside_silent_mounts(tree, mounts, [&](std::vector<std::string>& out) {
        const auto answer = scan("scan_browser", Json{{"browsers", Json::array({"chrome", "firefox"})}}, fixture_env(home));
        if (answer[0] == "overran") {
            out.push_back("overran");
            return;
        }
        const Json result = Json::parse(answer[0]);
        for (const auto& b : result["browsers"]) {
            out.push_back(b["key"].get<std::string>() + " " + std::to_string(b["cacheSize"].get<int>()));
        }
    });
    ASSERT_TRUE(results);
    EXPECT_EQ(*results, (std::vector<std::string>{"chrome 1030", "firefox 7"}));
}

TEST_F(SilentMount, BrowserCleanEmptiesTheCacheBesideItWithoutOpeningIt) {
    const std::string cache = tree.folder("home/.cache/google-chrome/Default/Cache");
    write_file(cache + "/data_1", 1000);
    write_file(tree.folder("home/.cache/google-chrome/Default/Cache/sub") + "/data_2", 10);
    write_file(tree.folder("home/.cache/mozilla/firefox/p1/cache2") + "/entry", 7);
    // A mount below a cache folder, another below a folder of it.
    const auto results = beside_silent_mounts(tree, {cache + "/dead", cache + "/sub/dead"}, [&](std::vector<std::string>& out) {
        const auto answer = scan("clean_browser", Json{{"browsers", Json::array({"chrome", "firefox"})}}, fixture_env(home));
        if (answer[0] == "overran") {
            out.push_back("overran");
            return;
        }
        const Json result = Json::parse(answer[0]);
        for (const auto& b : result["cleaned"]) out.push_back(b["browser"].get<std::string>() + " cleaned");
        for (const auto& b : result["failed"]) out.push_back(b["browser"].get<std::string>() + ": " + b["reason"].get<std::string>());
        out.push_back(joined(sorted(listing(cache))) + "| " + joined(listing(cache + "/sub")));
    });
    ASSERT_TRUE(results);
    // The mount points stay, and their folders with them: the cache is not all gone.
    EXPECT_EQ(*results, (std::vector<std::string>{"Mozilla Firefox cleaned",
                                                  "Google Chrome: Device or resource busy (os error 16)",
                                                  "dead; sub; | dead; "}));
    EXPECT_FALSE(exists(tree / "home/.cache/mozilla/firefox/p1/cache2/entry"));
}

}  // namespace
}  // namespace brisvane::tree_fixture
