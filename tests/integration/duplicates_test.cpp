// scan_duplicates and delete_duplicates through the command-line tool, on fixture trees: the
// calls of one test run in one process, as in the app, since deletion takes its copies from the
// latest scan. Races run in-process, and so does a scan whose tree needs a mount namespace.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../support/file_text.hpp"
#include "commands/duplicates.hpp"
#include "core/paths.hpp"
#include "platform/file_digest.hpp"
#include "platform/walk.hpp"
#include "tree_fixture.hpp"

namespace brisvane::tree_fixture {
namespace {

using Json = nlohmann::ordered_json;
using test_support::read_file;

constexpr const char* kHelloDigest = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
constexpr const char* kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kNotInScan = "File is not part of the latest duplicate scan results";
constexpr const char* kProtected = "Protected system path cannot be deleted";
constexpr const char* kSafeMode = "Safe Mode: at least one copy of each duplicate group must be kept";

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : object.items()) keys.push_back(k);
    return keys;
}

// Each group as its list of paths, in reply order.
std::vector<std::vector<std::string>> paths_of(const Json& scan) {
    std::vector<std::vector<std::string>> groups;
    for (const auto& g : scan["duplicateGroups"]) {
        groups.emplace_back();
        for (const auto& f : g["files"]) groups.back().push_back(f["path"]);
    }
    return groups;
}

using Groups = std::vector<std::vector<std::string>>;

// The `failed` list of {file, reason} records.
Json failures(const std::vector<std::pair<std::string, std::string>>& rows) {
    Json out = Json::array();
    for (const auto& [file, reason] : rows) out.push_back({{"file", file}, {"reason", reason}});
    return out;
}

// Sets the file's modification time well into the past, so that any later write changes it
// (the clock the system stamps files with may not move between a test's quick steps).
void backdate(const std::string& path) {
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Rewrites the file in place with `content` of the same size and puts its modification time back,
// as sync and backup tools do; only its change time still tells.
void rewrite_keeping_time(const std::string& path, const std::string& content) {
    struct stat before {};
    ASSERT_EQ(lstat(path.c_str(), &before), 0) << path;
    ASSERT_EQ(static_cast<std::size_t>(before.st_size), content.size()) << path;
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(pwrite(fd, content.data(), content.size(), 0), static_cast<ssize_t>(content.size()));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(futimens(fd, times), 0);
    close(fd);
    struct stat after {};
    ASSERT_EQ(lstat(path.c_str(), &after), 0);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

class Duplicates : public ::testing::Test {
protected:
    void SetUp() override {
        env = fixture_env(tree.folder("home"));
        // Deletions run in this process too: their lock file goes into the fixture's cache folder.
        setenv("XDG_CACHE_HOME", (tree / "home/.cache").c_str(), 1);
        unsetenv("XDG_RUNTIME_DIR");
    }

    // The process of this test's calls (one as this user, one as "nobody").
    InvokeSession& session(bool as_nobody) {
        auto& s = as_nobody ? m_nobody : m_mine;
        if (!s) {
            if (as_nobody && nobody_env.empty()) {
                // A user of its own has a home of its own, where its deletion lock lives.
                const std::string home = tree.folder("nobody-home");
                give_to_nobody(home);
                nobody_env = fixture_env(home);
            }
            s.emplace(as_nobody ? nobody_env : env, as_nobody);
        }
        return *s;
    }
    Json run(const std::string& command, const Json& args, bool as_nobody = false) {
        const std::string answer = session(as_nobody).call(command, args.dump());
        EXPECT_FALSE(answer.empty() || answer.starts_with("error: ")) << answer;
        return Json::parse(answer, nullptr, false);
    }
    Json scan(const std::vector<std::string>& folders, const std::string& type, bool as_nobody = false) {
        return run("scan_duplicates", {{"folders", folders}, {"scanType", type}}, as_nobody);
    }
    Json remove(const Json& groups, const Json& files, bool as_nobody = false) {
        return run("delete_duplicates", {{"groups", groups}, {"files", files}}, as_nobody);
    }
    // The files to delete as the page sends them: path and the size the scan listed.
    static Json pick(const Json& scan, const std::vector<std::string>& paths) {
        Json files = Json::array();
        for (const auto& p : paths) {
            Json size = nullptr;
            for (const auto& g : scan["duplicateGroups"]) {
                for (const auto& f : g["files"]) {
                    if (f["path"] == p && size.is_null()) size = f["size"];
                }
            }
            files.push_back({{"path", p}, {"size", size}});
        }
        return files;
    }

    TempTree tree;
    std::vector<std::string> env;
    std::vector<std::string> nobody_env;

private:
    std::optional<InvokeSession> m_mine;  // after the tree: ended before it goes
    std::optional<InvokeSession> m_nobody;
};

// --- scan ---

TEST_F(Duplicates, TwoIdenticalFilesFormOneContentGroup) {
    put(tree / "d/a/x.txt", "hello");
    put(tree / "d/b/x.txt", "hello");
    put(tree / "d/b/unique.txt", "something else");
    // A trailing "/" on the folder is not doubled in the paths.
    const Json result = scan({tree / "d/"}, "content");
    EXPECT_EQ(keys_of(result), (std::vector<std::string>{"success", "scanType", "dryRun", "safeMode", "duplicateGroups",
                                                        "totalFiles", "totalDuplicates", "wastedSpace",
                                                        "wastedSpaceFormatted", "message"}));
    EXPECT_EQ(result["success"], true);
    EXPECT_EQ(result["scanType"], "content");
    EXPECT_EQ(result["dryRun"], false);
    EXPECT_EQ(result["safeMode"], true);
    EXPECT_EQ(result["totalFiles"], 3);
    EXPECT_EQ(result["totalDuplicates"], 2);
    EXPECT_EQ(result["wastedSpace"], 5);
    EXPECT_EQ(result["wastedSpaceFormatted"], "5.00 Bytes");
    EXPECT_EQ(result["message"], "Found 2 duplicate files");
    ASSERT_EQ(result["duplicateGroups"].size(), 1u);
    const Json& group = result["duplicateGroups"][0];
    EXPECT_EQ(keys_of(group), (std::vector<std::string>{"key", "count", "files", "totalSize", "totalSizeFormatted"}));
    EXPECT_EQ(group["key"], std::string(kHelloDigest).substr(0, 16) + "...");
    EXPECT_EQ(group["count"], 2);
    EXPECT_EQ(group["totalSize"], 10);
    EXPECT_EQ(group["totalSizeFormatted"], "10.00 Bytes");
    std::vector<std::string> paths;
    for (const auto& f : group["files"]) {
        EXPECT_EQ(keys_of(f), (std::vector<std::string>{"path", "name", "size", "sizeFormatted", "hash"}));
        EXPECT_EQ(f["name"], "x.txt");
        EXPECT_EQ(f["size"], 5);
        EXPECT_EQ(f["sizeFormatted"], "5.00 Bytes");
        EXPECT_EQ(f["hash"], kHelloDigest);
        paths.push_back(f["path"]);
    }
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{tree / "d/a/x.txt", tree / "d/b/x.txt"}));
}

TEST_F(Duplicates, SameSizeDifferentContentIsNoContentGroupButASizeGroup) {
    // Small files are hashed whole at once, larger ones after their first 16 KiB: a difference in
    // the first or the last byte must tell them apart either way.
    const struct {
        std::size_t size;
        bool first_byte;
    } cases[] = {{5, true}, {5, false}, {16384, true}, {16384, false}, {16385, false}, {300000, true}, {300000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.first_byte ? " first" : " last"));
        const std::string dir = tree.folder("s" + std::to_string(c.size) + (c.first_byte ? "f" : "l"));
        std::string content(c.size, 'q');
        put(dir + "/a", content);
        put(dir + "/same", content);
        content[c.first_byte ? 0 : c.size - 1] = 'r';
        put(dir + "/b", content);
        const Json by_content = scan({dir}, "content");
        ASSERT_EQ(by_content["duplicateGroups"].size(), 1u);
        EXPECT_EQ(by_content["duplicateGroups"][0]["count"], 2);
        for (const auto& f : by_content["duplicateGroups"][0]["files"]) EXPECT_NE(f["path"], dir + "/b");
        const Json by_size = scan({dir}, "size");
        ASSERT_EQ(by_size["duplicateGroups"].size(), 1u);
        EXPECT_EQ(by_size["duplicateGroups"][0]["key"], std::to_string(c.size) + " bytes");
        EXPECT_EQ(by_size["duplicateGroups"][0]["count"], 3);
        EXPECT_EQ(by_size["duplicateGroups"][0]["files"][0]["hash"], nullptr);
    }
    put(tree / "two/a", "abcde");
    put(tree / "two/b", "abcdf");
    const Json none = scan({tree / "two"}, "content");
    EXPECT_EQ(none["duplicateGroups"], Json::array());
    EXPECT_EQ(none["totalDuplicates"], 0);
    EXPECT_EQ(none["wastedSpaceFormatted"], "0 Bytes");
    EXPECT_EQ(none["message"], "Found 0 duplicate files");
}

TEST_F(Duplicates, NameModeIgnoresLetterCaseAndCountsTheFirstFilesSize) {
    tree.file("a/Report.TXT", 10);
    tree.file("b/report.txt", 50);
    tree.file("b/other.txt", 50);
    const Json result = scan({tree / "a", tree / "b"}, "name");
    ASSERT_EQ(result["duplicateGroups"].size(), 1u);
    const Json& group = result["duplicateGroups"][0];
    EXPECT_EQ(group["key"], "report.txt");
    EXPECT_EQ(group["files"][0]["name"], "Report.TXT");
    EXPECT_EQ(group["files"][1]["name"], "report.txt");
    EXPECT_EQ(group["totalSize"], 60);
    EXPECT_EQ(result["wastedSpace"], 10);
}

TEST_F(Duplicates, EmptyFilesGroupInEveryModeAfterLargerGroups) {
    tree.file("a/empty", 0);
    tree.file("b/empty", 0);
    tree.file("a/full", 1);
    tree.file("b/full", 1);
    for (const std::string mode : {"name", "size", "content"}) {
        SCOPED_TRACE(mode);
        const Json result = scan({tree / "a", tree / "b"}, mode);
        ASSERT_EQ(result["duplicateGroups"].size(), 2u);
        const Json& last = result["duplicateGroups"][1];
        EXPECT_EQ(last["totalSize"], 0);
        EXPECT_EQ(last["totalSizeFormatted"], "0 Bytes");
        EXPECT_EQ(last["files"][0]["name"], "empty");
        EXPECT_EQ(last["files"][0]["sizeFormatted"], "0 Bytes");
        if (mode == "size") {
            EXPECT_EQ(last["key"], "0 bytes");
        }
        if (mode == "content") {
            EXPECT_EQ(last["files"][0]["hash"], kEmptyDigest);
        }
    }
}

TEST_F(Duplicates, FilesBearingASkippedFolderNameAreNotListedButFilesInsideSuchFoldersAre) {
    tree.file("d/node_modules", 3);
    tree.file("d/sub/.GIT", 3);
    tree.file("d/$Recycle.Bin", 3);
    tree.file("d/node_modules2", 3);
    tree.file("e/node_modules/pkg/index.js", 3);
    tree.file("f/.git/HEAD", 3);
    const Json result = scan({tree / "d", tree / "e", tree / "f"}, "size");
    EXPECT_EQ(result["totalFiles"], 3);
    EXPECT_EQ(paths_of(result), (Groups{{tree / "d/node_modules2", tree / "e/node_modules/pkg/index.js", tree / "f/.git/HEAD"}}));
}

TEST_F(Duplicates, AnyScanTypeButNameOrSizeMeansContentAndIsEchoed) {
    put(tree / "d/a", "hello");
    put(tree / "d/b", "hello");
    put(tree / "d/c", "hellp");
    for (const std::string type : {"Name", "hash", "", "SIZE"}) {
        const Json result = scan({tree / "d"}, type);
        EXPECT_EQ(result["scanType"], type);
        ASSERT_EQ(result["duplicateGroups"].size(), 1u) << type;
        EXPECT_EQ(result["duplicateGroups"][0]["files"][0]["hash"], kHelloDigest) << type;
    }
}

TEST_F(Duplicates, NoFilesFound) {
    tree.folder("emptydir/sub");
    put(tree / "full/a", "hello");
    put(tree / "full/b", "hello");
    // A NUL byte names no folder, even where the text before it names one.
    const std::string nul(1, '\0');
    const std::string full = tree / "full";
    for (const Json& folders : {Json::array(), Json{tree / "missing", tree / "emptydir"}, Json{full + nul + "x"},
                                Json{full + nul, full + nul + "/a"}}) {
        const auto o = invoke("scan_duplicates", Json{{"folders", folders}, {"scanType", "size"}}.dump(), env);
        EXPECT_EQ(o.out,
                  R"({"success":true,"scanType":"size","dryRun":false,"safeMode":true,"duplicateGroups":[],"totalFiles":0,)"
                  R"("totalDuplicates":0,"wastedSpace":0,"wastedSpaceFormatted":"0 Bytes","message":"No files found in selected folders"})")
            << folders;
    }
}

TEST_F(Duplicates, PathsOfOneFileAreOneFileInEveryMode) {
    // A folder given twice, a hard link alone, and a hard link beside a real copy: each file counts
    // by its first path only, so it neither forms a group with itself nor adds wasted space.
    const std::string twice = tree.folder("twice");
    put(twice + "/one", "1234567");
    const std::string alone = tree.folder("alone");
    put(alone + "/a/photo.jpg", "hello");
    make_folders(alone + "/b");
    ASSERT_EQ(link((alone + "/a/photo.jpg").c_str(), (alone + "/b/photo.jpg").c_str()), 0);
    const std::string beside = tree.folder("beside");
    put(beside + "/a/photo.jpg", "hello");
    make_folders(beside + "/b");
    ASSERT_EQ(link((beside + "/a/photo.jpg").c_str(), (beside + "/b/photo.jpg").c_str()), 0);
    put(beside + "/c/photo.jpg", "hello");
    // Folders given one by one, so that the walk meets a/ first.
    const std::vector<std::string> both = {alone + "/a", alone + "/b"};
    const std::vector<std::string> all = {beside + "/a", beside + "/b", beside + "/c"};
    const struct {
        const char* name;
        std::vector<std::string> folders;
        std::uint64_t total_files;
        Groups groups;
    } cases[] = {
        {"folder twice", {twice, twice}, 2, {}},
        {"hard link alone", both, 2, {}},
        {"hard link beside a copy", all, 3, {{beside + "/a/photo.jpg", beside + "/c/photo.jpg"}}},
    };
    for (const std::string mode : {"name", "size", "content"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(mode + ", " + c.name);
            const Json result = scan(c.folders, mode);
            EXPECT_EQ(result["totalFiles"], c.total_files);
            EXPECT_EQ(paths_of(result), c.groups);
            EXPECT_EQ(result["totalDuplicates"], 2 * c.groups.size());
            EXPECT_EQ(result["wastedSpace"], c.groups.empty() ? 0 : 5);
        }
    }
    // The real copy goes, and the content stays under both links.
    const Json found = scan(all, "content");
    const Json removed = remove(found["duplicateGroups"], pick(found, {beside + "/c/photo.jpg"}));
    EXPECT_EQ(removed["deleted"], 1);
    EXPECT_FALSE(exists(beside + "/c/photo.jpg"));
    EXPECT_EQ(read_file(beside + "/a/photo.jpg"), "hello");
    EXPECT_EQ(read_file(beside + "/b/photo.jpg"), "hello");
}

TEST_F(Duplicates, AnOverlayAndItsLayerShowOneFile) {
    // The merged view of an overlay shows the layer's file under the overlay's device: scanning
    // both finds one file, and removing the layer's path would take the merged file's content.
    if (!is_root()) GTEST_SKIP() << "needs root to mount an overlay";
    put(tree / "lower/photo.jpg", "hello");
    put(tree / "other/photo.jpg", "hello");
    for (const char* folder : {"upper", "work", "merged"}) tree.folder(folder);
    const std::string merged = tree / "merged";
    const std::string lower = tree / "lower";
    const auto results = run_isolated(
        [&](std::vector<std::string>& out) {
            const std::string options = "lowerdir=" + lower + ",upperdir=" + (tree / "upper") + ",workdir=" + (tree / "work");
            if (mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) != 0) return;
            InvokeSession calls(env);
            const Json alone = Json::parse(calls.call("scan_duplicates", Json{{"folders", {merged, lower}}, {"scanType", "content"}}.dump()));
            out.push_back(alone["duplicateGroups"].dump());
            const Json found = Json::parse(
                calls.call("scan_duplicates", Json{{"folders", {merged, lower, tree / "other"}}, {"scanType", "content"}}.dump()));
            out.push_back(Json(paths_of(found)).dump());
            // The layer's path sent as the copy of the merged one, as the old groups had it.
            Json forged = found["duplicateGroups"];
            forged[0]["files"][1]["path"] = lower + "/photo.jpg";
            const Json refused = Json::parse(calls.call(
                "delete_duplicates", Json{{"groups", forged}, {"files", {{{"path", lower + "/photo.jpg"}, {"size", 5}}}}}.dump()));
            out.push_back(refused["failed"].dump());
            out.push_back(read_file(merged + "/photo.jpg"));
            umount2(merged.c_str(), MNT_DETACH);
        },
        false);
    ASSERT_TRUE(results && results->size() == 4) << "overlay could not be mounted";
    EXPECT_EQ((*results)[0], "[]");
    EXPECT_EQ((*results)[1], Json(Groups{{merged + "/photo.jpg", tree / "other/photo.jpg"}}).dump());
    EXPECT_EQ((*results)[2], failures({{lower + "/photo.jpg", kNotInScan}}).dump());
    EXPECT_EQ((*results)[3], "hello");
    EXPECT_EQ(read_file(lower + "/photo.jpg"), "hello");
}

TEST_F(Duplicates, LinksBelowAFolderAreNotListedButAFolderGivenAsALinkIsWalked) {
    put(tree / "d/real", "hello");
    symlink((tree / "d/real").c_str(), (tree / "d/link-to-file").c_str());
    symlink((tree / "d").c_str(), (tree / "d/link-to-folder").c_str());
    symlink((tree / "d").c_str(), (tree / "via").c_str());
    put(tree / "e/real", "hello");
    const Json result = scan({tree / "via", tree / "e"}, "content");
    EXPECT_EQ(result["totalFiles"], 2);
    EXPECT_EQ(paths_of(result), (Groups{{tree / "via/real", tree / "e/real"}}));
    // A folder entry that names a file, or a link to one, yields that file: here one file under
    // two paths, which is no duplicate.
    const Json files = scan({tree / "d/real", tree / "d/link-to-file"}, "content");
    EXPECT_EQ(files["totalFiles"], 2);
    EXPECT_EQ(paths_of(files), Groups{});
}

// Where `scan` (in size mode) does not list exactly the files the plain walk of `folders` lists,
// in its order and with the sizes it reads, each file by the first path that names it: a line that
// says what differs; empty when the same.
std::string difference_from_plain_walk(const std::vector<std::string>& folders,
                                       const commands::ScanDuplicatesResult& scan) {
    struct Walked {
        std::string path;
        std::uint64_t size;
    };
    std::vector<Walked> walked;
    std::set<std::pair<std::uint64_t, std::uint64_t>> files_met;  // (device, inode)
    std::size_t paths = 0;
    for (const auto& folder : folders) {
        platform::walk(folder, {}, [&](const platform::WalkEntry& e) {
            if (e.kind() == platform::EntryKind::file && !core::is_skipped_dir_name(e.name())) {
                ++paths;
                const auto& st = e.stat();
                if (!st || files_met.insert({st->device, st->inode}).second) walked.push_back({std::string(e.path()), st ? st->size : 0});
            }
            return platform::WalkStep::proceed;
        });
    }
    if (scan.total_files != paths) {
        return "total files " + std::to_string(scan.total_files) + ", walked " + std::to_string(paths);
    }
    std::size_t grouped = 0;
    for (const auto& group : scan.duplicate_groups) {
        std::vector<std::string> listed, expected;
        for (const auto& f : group.files) listed.emplace_back(f.path);
        for (const auto& w : walked) {
            if (w.size == group.files.front().size) expected.push_back(w.path);
        }
        if (listed != expected) return "the group of " + group.key + " differs from the walk";
        grouped += listed.size();
    }
    return grouped == walked.size() ? "" : "files missing from the groups";
}

TEST_F(Duplicates, TheParallelCollectionListsWhatThePlainWalkListsInItsOrder) {
    // Files of one size, so that size mode lists them all in walk order: on several levels beside
    // folders, behind links, in a folder that cannot be opened and in one that can be listed but not
    // entered (its files' sizes unreadable), and on a folder mounted below the root.
    for (int i = 0; i < 12; ++i) {
        const std::string d = "r/d" + std::to_string(i);
        for (const char* f : {"/f", "/s/f", "/s/g", "/s/t/u/f", "/z"}) tree.file(d + f, 3);
    }
    symlink((tree / "r/d1/f").c_str(), (tree / "r/d0/file-link").c_str());
    symlink((tree / "r/d2").c_str(), (tree / "r/d0/folder-link").c_str());
    symlink("nowhere", (tree / "r/d0/dangling").c_str());
    symlink((tree / "r").c_str(), (tree / "via").c_str());
    for (const char* f : {"r/d3/locked/f", "r/d3/locked/in/f", "r/d4/listed/f", "r/d4/listed/g", "r/d4/listed/in/f"}) {
        tree.file(f, 3);
    }
    tree.file("elsewhere/f", 3);
    tree.file("elsewhere/sub/f", 3);
    tree.folder("r/d5/mnt");
    chmod((tree / "r/d3/locked").c_str(), 0);
    chmod((tree / "r/d4/listed").c_str(), 0444);
    const std::vector<std::string> folders = {tree / "via", tree / "r/d1/f", tree / "r/d0/file-link"};

    auto results = run_isolated(
        [&](std::vector<std::string>& out) {
            if (mount((tree / "elsewhere").c_str(), (tree / "r/d5/mnt").c_str(), nullptr, MS_BIND, nullptr) != 0) {
                out.push_back("mount failed");
                return;
            }
            // As nobody where the system has that user, so that the closed folders stay closed.
            if (setgid(kNoGroup) != 0 || setuid(kNobody) != 0) out.push_back("as root");
            out.push_back(difference_from_plain_walk(folders, commands::scan_duplicates(folders, "size")));
        },
        false);
    if (!results) {
        // Without root: the same tree but for the mount, walked as this user.
        results = {difference_from_plain_walk(folders, commands::scan_duplicates(folders, "size"))};
    }
    chmod((tree / "r/d3/locked").c_str(), 0755);
    chmod((tree / "r/d4/listed").c_str(), 0755);
    ASSERT_FALSE(results->empty());
    EXPECT_EQ(results->back(), "");
    EXPECT_NE(results->front(), "mount failed");
}

TEST_F(Duplicates, AContentScanEntersOtherMountsButNoPseudoFileSystemOrLoop) {
    // Copies on the tree itself, on a folder and a tmpfs mounted below it; empty files, so that
    // the empty (and endless) files of /proc would be read were it entered.
    put(tree / "r/a/one", "hello");
    put(tree / "elsewhere/two", "hello");
    put(tree / "r/empty1", "");
    put(tree / "r/empty2", "");
    for (const char* folder : {"r/a/loop", "r/mnt", "r/tmp", "r/proc", "r/sys"}) tree.folder(folder);
    const auto results = run_isolated(
        [&](std::vector<std::string>& out) {
            if (mount((tree / "r").c_str(), (tree / "r/a/loop").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                mount((tree / "elsewhere").c_str(), (tree / "r/mnt").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                mount("tmpfs", (tree / "r/tmp").c_str(), "tmpfs", 0, nullptr) != 0 ||
                mount("proc", (tree / "r/proc").c_str(), "proc", 0, nullptr) != 0 ||
                mount("sysfs", (tree / "r/sys").c_str(), "sysfs", 0, nullptr) != 0) {
                out.push_back("mount failed");
                return;
            }
            put(tree / "r/tmp/three", "hello");
            // The scan runs in a child of its own that an alarm ends should it never finish.
            int fds[2];
            if (pipe(fds) != 0) return;
            const pid_t pid = fork();
            if (pid == 0) {
                alarm(60);
                const auto r = commands::scan_duplicates({tree / "r"}, "content");
                std::string text = std::to_string(r.total_files);
                for (const auto& g : r.duplicate_groups) {
                    std::vector<std::string> paths;
                    for (const auto& f : g.files) paths.emplace_back(f.path.substr(tree.path().size()));
                    std::sort(paths.begin(), paths.end());
                    for (const auto& p : paths) text += " " + p;
                    text += ";";
                }
                // Folders on a pseudo file system, given themselves: nothing below them is listed.
                const auto pseudo = commands::scan_duplicates({"/proc", tree / "r/sys"}, "content");
                text += " " + std::to_string(pseudo.total_files);
                _exit(write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
            }
            close(fds[1]);
            char buffer[4096];
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            close(fds[0]);
            int status = 0;
            waitpid(pid, &status, 0);
            const bool ended = WIFEXITED(status) && n > 0;
            out.push_back(ended ? std::string(buffer, static_cast<std::size_t>(n)) : "did not end");
        },
        false);
    if (!results) GTEST_SKIP() << "needs root for a mount namespace";
    EXPECT_EQ(*results, std::vector<std::string>{"5 /r/a/one /r/mnt/two /r/tmp/three; /r/empty1 /r/empty2; 0"});
}

TEST_F(Duplicates, AFifoOfASharedSizeIsNeitherListedNorOpened) {
    tree.file("d/empty1", 0);
    tree.file("d/empty2", 0);
    mkfifo((tree / "d/fifo").c_str(), 0644);
    const auto started = std::chrono::steady_clock::now();
    const Json result = scan({tree / "d"}, "content");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(result["totalFiles"], 2);
    ASSERT_EQ(result["duplicateGroups"].size(), 1u);
    EXPECT_EQ(result["duplicateGroups"][0]["count"], 2);
    // A file swapped for a FIFO after the walk is not read either, and nothing blocks.
    platform::FileDigester digester;
    EXPECT_FALSE(digester.whole((tree / "d/fifo").c_str(), false));
    EXPECT_FALSE(digester.head((tree / "d/fifo").c_str(), true, 4096));
    symlink((tree / "d/empty1").c_str(), (tree / "d/link").c_str());
    EXPECT_FALSE(digester.whole((tree / "d/link").c_str(), false));
    EXPECT_TRUE(digester.whole((tree / "d/link").c_str(), true));
}

TEST_F(Duplicates, AFileWhoseNameIsNotUtf8JoinsNoGroupButIsCounted) {
    put(tree / "d/a.txt", "hello");
    put(tree / "d/\xff.txt", "hello");
    put(tree / "d/\xfe.txt", "hello");
    for (const std::string mode : {"name", "size", "content"}) {
        const Json result = scan({tree / "d"}, mode);
        EXPECT_EQ(result["totalFiles"], 3) << mode;
        EXPECT_EQ(result["duplicateGroups"], Json::array()) << mode;
    }
}

TEST_F(Duplicates, AnUnreadableFileBesideOneOfItsSizeMakesNoGroup) {
    if (!is_root()) GTEST_SKIP() << "needs root to run as nobody";
    put(tree / "d/readable", "hello");
    put(tree / "d/locked", "hello");
    chmod((tree / "d/locked").c_str(), 0600);
    const Json result = scan({tree / "d"}, "content", true);
    EXPECT_EQ(result["totalFiles"], 2);
    EXPECT_EQ(result["duplicateGroups"], Json::array());
    EXPECT_EQ(result["message"], "Found 0 duplicate files");
}

// --- delete ---

TEST_F(Duplicates, DeletingNothing) {
    const auto o = invoke("delete_duplicates", R"({"groups":[],"files":[]})", env);
    EXPECT_EQ(o.out, R"({"success":true,"dryRun":false,"safeMode":true,"deleted":0,"kept":0,"failed":[],)"
                     R"("spaceFreed":0,"spaceFreedFormatted":"0 Bytes","message":"Deleted 0 files, freed 0 Bytes"})");
}

TEST_F(Duplicates, ASecondCopyIsRemovedAndTheFirstIsAlwaysKept) {
    put(tree / "a/x", "hello");
    put(tree / "b/x", "hello");
    put(tree / "b/y", "hello");
    const Json found = scan({tree / "a", tree / "b"}, "content");
    ASSERT_EQ(paths_of(found).size(), 1u);
    const auto paths = paths_of(found)[0];
    const Json result = remove(found["duplicateGroups"], pick(found, {paths[0], paths[1], paths[1], paths[0]}));
    EXPECT_EQ(result["success"], true);
    EXPECT_EQ(result["deleted"], 1);
    EXPECT_EQ(result["kept"], 1);
    EXPECT_EQ(result["spaceFreed"], 5);
    EXPECT_EQ(result["failed"], failures({{paths[0], kSafeMode}}));
    EXPECT_EQ(result["message"], "Deleted 1 files, freed 5.00 Bytes (1 failed)");
    EXPECT_FALSE(exists(paths[1]));
    EXPECT_EQ(read_file(paths[0]), "hello");
    EXPECT_EQ(read_file(paths[2]), "hello");
}

TEST_F(Duplicates, RefusalsComeInTheOrderOfTheFilesWithTheFirstRuleThatHolds) {
    put(tree / "a/x", "hello");
    put(tree / "b/x", "hello");
    put(tree / "a/.git/x", "world");
    put(tree / "b/.git/x", "world");
    const Json found = scan({tree / "a", tree / "b"}, "content");
    ASSERT_EQ(found["duplicateGroups"].size(), 2u);
    const std::string outside = tree / "a/unlisted";
    put(outside, "hello");
    const std::vector<std::string> sent = {
        tree / "b/.git/x",   // protected
        tree / "a/.git/x",   // protected and first: protected wins
        outside,             // not in the groups
        tree / "a/.git/../.git/x",  // the same file written otherwise
        tree / "A/x",        // letter case
        tree / "b//x",       // separators
        tree.path() + "/./b/x",
        tree / "nowhere/.git/x",  // protected but not in the groups
    };
    const Json result = remove(found["duplicateGroups"], pick(found, sent));
    std::vector<std::string> reasons;
    for (std::size_t i = 0; i < result["failed"].size(); ++i) {
        EXPECT_EQ(result["failed"][i]["file"], sent[i]);
        reasons.push_back(result["failed"][i]["reason"]);
    }
    EXPECT_EQ(reasons, (std::vector<std::string>{kProtected, kProtected, kNotInScan, kNotInScan, kNotInScan, kNotInScan,
                                                 kNotInScan, kNotInScan}));
    EXPECT_EQ(result["deleted"], 0);
    EXPECT_EQ(result["kept"], 8);
    EXPECT_EQ(result["success"], true);
    EXPECT_EQ(result["message"], "Deleted 0 files, freed 0 Bytes (8 failed)");
    for (const auto& p : {tree / "a/x", tree / "b/x", tree / "a/.git/x", tree / "b/.git/x", outside}) EXPECT_TRUE(exists(p)) << p;
    // With no groups every path is refused as outside the scan.
    const Json none = remove(Json::array(), pick(found, {tree / "b/x"}));
    EXPECT_EQ(none["failed"][0]["reason"], kNotInScan);
    EXPECT_TRUE(exists(tree / "b/x"));
}

TEST_F(Duplicates, TheSpaceFreedIsWhatWasRemovedWhateverSizesAreSentAndAVanishedCopyIsKeptSilently) {
    for (const char* name : {"a", "b", "c", "d", "e"}) put(tree / "d/" + name, "hello");
    const Json found = scan({tree / "d"}, "size");
    const auto paths = paths_of(found)[0];
    ::unlink(paths[3].c_str());
    // No size, a null one, one far beyond the file's: what counts is the size the scan listed.
    Json files = Json::array({Json{{"path", paths[1]}}, Json::array({paths[2], nullptr}), Json{{"path", paths[3]}, {"size", 5}},
                              Json{{"path", std::string(paths[3] + std::string("\0", 1))}, {"size", 5}},
                              Json{{"path", paths[4]}, {"size", 1000000000000000}}});
    const Json result = remove(found["duplicateGroups"], files);
    EXPECT_EQ(result["deleted"], 3);
    EXPECT_EQ(result["spaceFreed"], 15);
    EXPECT_EQ(result["spaceFreedFormatted"], "15.00 Bytes");
    EXPECT_EQ(result["kept"], 2);  // the vanished copy, and the same path with a NUL byte: not in the groups
    EXPECT_EQ(result["failed"].size(), 1u);
    EXPECT_EQ(result["success"], true);
    EXPECT_FALSE(exists(paths[1]));
    EXPECT_FALSE(exists(paths[2]));
    EXPECT_FALSE(exists(paths[4]));
    EXPECT_TRUE(exists(paths[0]));
}

TEST_F(Duplicates, ACopyThatKeepsAnotherNameElsewhereFreesNothing) {
    put(tree / "a/x", "hello");
    put(tree / "d/b", "hello");
    put(tree / "d/c", "hello");
    // One copy has a second name outside the scanned folders: removing it frees no space.
    ASSERT_EQ(::link((tree / "d/c").c_str(), (tree / "elsewhere").c_str()), 0);
    const Json found = scan({tree / "a", tree / "d"}, "content");
    const Json result = remove(found["duplicateGroups"], pick(found, {tree / "d/b", tree / "d/c"}));
    EXPECT_EQ(result["deleted"], 2);
    EXPECT_EQ(result["spaceFreed"], 5);
    EXPECT_EQ(read_file(tree / "elsewhere"), "hello");
}

TEST_F(Duplicates, ReadOnlyCopiesAreRemoved) {
    for (const char* name : {"a", "b", "c"}) put(tree / "d/" + name, "hello");
    // Read-only when they are scanned: a change of mode after the scan is a change like any other.
    chmod((tree / "d/b").c_str(), 0444);
    chmod((tree / "d/c").c_str(), 0);
    const Json found = scan({tree / "d"}, "content");
    const auto paths = paths_of(found)[0];
    ASSERT_EQ(paths.size(), 3u);
    const Json result = remove(found["duplicateGroups"], pick(found, {paths[1], paths[2]}));
    EXPECT_EQ(result["deleted"], 2);
    EXPECT_FALSE(exists(paths[1]));
    EXPECT_FALSE(exists(paths[2]));
    EXPECT_EQ(result["success"], true) << result;
}

// Sets (or clears) `flag` of the file's attributes; false when the system refuses or the file
// system has no such attribute.
bool set_attribute(const std::string& path, int flag, bool on) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? flags | flag : flags & ~flag;
        done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return done;
}

bool has_attribute(const std::string& path, int flag) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int flags = 0;
    const bool read = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (fd >= 0) close(fd);
    return read && (flags & flag) != 0;
}

TEST_F(Duplicates, AnImmutableOrAppendOnlyCopyStaysLocked) {
    if (!is_root()) GTEST_SKIP() << "only root may set the immutable and append-only attributes";
    const struct {
        const char* name;
        int flag;
    } locks[] = {{"immutable", FS_IMMUTABLE_FL}, {"append-only", FS_APPEND_FL}};
    for (const auto& lock : locks) {
        SCOPED_TRACE(lock.name);
        const std::string dir = tree.folder(lock.name);
        put(dir + "/kept/a", "hello");
        put(dir + "/copy/b", "hello");
        // Locked before the scan: setting the attribute afterwards would be a change since the scan.
        if (!set_attribute(dir + "/copy/b", lock.flag, true)) {
            GTEST_SKIP() << "the file system has no " << lock.name << " attribute";
        }
        const Json found = scan({dir + "/kept", dir + "/copy"}, "content");
        const auto paths = paths_of(found)[0];
        ASSERT_EQ(paths[1], dir + "/copy/b");
        const Json result = remove(found["duplicateGroups"], pick(found, {paths[1]}));
        const bool still_locked = has_attribute(paths[1], lock.flag);
        set_attribute(paths[1], lock.flag, false);  // so that the tree can go
        EXPECT_EQ(result["success"], false);
        EXPECT_EQ(result["deleted"], 0);
        EXPECT_EQ(result["kept"], 1);
        EXPECT_EQ(result["failed"], failures({{paths[1], "Operation not permitted (os error 1)"}}));
        EXPECT_TRUE(exists(paths[1]));
        EXPECT_TRUE(still_locked);
    }
}

TEST_F(Duplicates, AFailedRemovalCarriesTheSystemErrorAndTheRestGoOn) {
    if (!is_root()) GTEST_SKIP() << "needs root to run as nobody";
    const std::string mine = tree.folder("mine");
    give_to_nobody(mine);
    put(tree / "locked/a", "hello");  // root's folder: nobody may not remove from it
    put(tree / "locked/b", "hello");
    put(mine + "/c", "hello");
    give_to_nobody(mine + "/c");
    const Json found = scan({tree / "locked", mine}, "content", true);
    const auto paths = paths_of(found)[0];
    ASSERT_EQ(paths.size(), 3u);
    const Json result = remove(found["duplicateGroups"], pick(found, {paths[1], paths[2]}), true);
    EXPECT_EQ(result["success"], false);
    EXPECT_EQ(result["deleted"], 1);
    EXPECT_EQ(result["kept"], 1);
    EXPECT_EQ(result["failed"], failures({{paths[1], "Permission denied (os error 13)"}}));
    EXPECT_EQ(result["message"], "Deleted 1 files, freed 5.00 Bytes (1 failed)");
    EXPECT_TRUE(exists(paths[1]));
    EXPECT_FALSE(exists(mine + "/c"));
}

TEST_F(Duplicates, APathFirstInAnyGroupIsNeverRemoved) {
    // Overlapping folders list d/sub/x twice (one file, so it stands in its group once).
    put(tree / "d/sub/x", "hello");
    put(tree / "d/y", "hello");
    const Json found = scan({tree / "d/sub", tree / "d"}, "content");
    EXPECT_EQ(paths_of(found), (Groups{{tree / "d/sub/x", tree / "d/y"}}));
    const Json result = remove(found["duplicateGroups"], pick(found, {tree / "d/sub/x", tree / "d/y"}));
    EXPECT_EQ(result["failed"][0]["reason"], kSafeMode);
    EXPECT_EQ(result["deleted"], 1);
    EXPECT_TRUE(exists(tree / "d/sub/x"));
    // Groups arranged so that the path is first in the second group only.
    const Json groups = Json::parse(R"([
        {"key":"k","count":2,"files":[["/elsewhere","e",5,"5.00 Bytes",null],[")" + tree / "d/sub/x" + R"(","x",5,"5.00 Bytes",null]],"totalSize":10,"totalSizeFormatted":"10.00 Bytes"},
        {"key":"k","count":2,"files":[[")" + tree / "d/sub/x" + R"(","x",5,"5.00 Bytes",null],["/other","o",5,"5.00 Bytes",null]],"totalSize":10,"totalSizeFormatted":"10.00 Bytes"}])");
    const Json again = remove(groups, pick(found, {tree / "d/sub/x"}));
    EXPECT_EQ(again["failed"][0]["reason"], kSafeMode);
    EXPECT_TRUE(exists(tree / "d/sub/x"));
}

TEST_F(Duplicates, OnePhysicalFileUnderTwoPathsIsNeverTheCopyRemoved) {
    // A folder reached twice (given once through a link) and hard links name one file twice;
    // removing the "copy" would remove the kept file, or free nothing.
    put(tree / "d/x", "hello");
    symlink((tree / "d").c_str(), (tree / "again").c_str());
    put(tree / "h/n", "worlds!");
    make_folders(tree / "h2");
    ASSERT_EQ(link((tree / "h/n").c_str(), (tree / "h2/n").c_str()), 0);
    // The groups as a scan that took each path for a file of its own would send them.
    const auto group = [](const std::string& kept, const std::string& copy, std::uint64_t size) {
        const auto entry = [&](const std::string& path) {
            return Json::array({path, path.substr(path.rfind('/') + 1), size, std::to_string(size) + ".00 Bytes", nullptr});
        };
        return Json{{"key", "k"}, {"count", 2}, {"files", {entry(kept), entry(copy)}}, {"totalSize", 2 * size},
                    {"totalSizeFormatted", std::to_string(2 * size) + ".00 Bytes"}};
    };
    const Json sent = Json::array({group(tree / "h/n", tree / "h2/n", 7), group(tree / "d/x", tree / "again/x", 5)});
    for (const std::string mode : {"content", "size", "name"}) {
        SCOPED_TRACE(mode);
        const Json found = scan({tree / "d", tree / "again", tree / "h", tree / "h2"}, mode);
        EXPECT_EQ(paths_of(found), Groups{});
        const Json result = remove(sent, Json::array({{{"path", tree / "h2/n"}, {"size", 7}}, {{"path", tree / "again/x"}, {"size", 5}}}));
        EXPECT_EQ(result["deleted"], 0) << result;
        EXPECT_EQ(result["failed"], failures({{tree / "h2/n", kNotInScan}, {tree / "again/x", kNotInScan}}));
        EXPECT_EQ(read_file(tree / "d/x"), "hello");
        EXPECT_EQ(read_file(tree / "h/n"), "worlds!");
        EXPECT_EQ(read_file(tree / "h2/n"), "worlds!");
    }
}

TEST_F(Duplicates, ACopyThatChangedSinceTheScanIsRefused) {
    for (const char* name : {"a", "b", "c", "d", "e", "f"}) put(tree / "d/" + name, "hello");
    for (const char* name : {"a", "b", "c", "d", "e", "f"}) backdate(tree / "d/" + name);
    const Json found = scan({tree / "d"}, "content");
    const auto paths = paths_of(found)[0];
    ASSERT_EQ(paths.size(), 6u);
    put(paths[1], "hello, grown");  // another size now
    ::unlink(paths[2].c_str());
    make_folders(paths[2]);  // a folder in its place
    put(paths[2] + "/inside", "keep me");
    put(paths[3], "world");  // other content of the same size
    ::unlink(paths[4].c_str());
    put(paths[4], "hello");  // the same content, but another file than the one scanned
    rewrite_keeping_time(paths[5], "world");  // new content in place, the old time put back
    const Json result = remove(found["duplicateGroups"], pick(found, {paths[1], paths[2], paths[3], paths[4], paths[5]}));
    EXPECT_EQ(result["failed"], failures({{paths[1], kNotInScan}, {paths[2], kNotInScan}, {paths[3], kNotInScan},
                                          {paths[4], kNotInScan}, {paths[5], kNotInScan}}));
    EXPECT_EQ(read_file(paths[5]), "world");
    EXPECT_EQ(result["deleted"], 0);
    EXPECT_EQ(read_file(paths[1]), "hello, grown");
    EXPECT_EQ(read_file(paths[2] + "/inside"), "keep me");
    EXPECT_EQ(read_file(paths[3]), "world");
    EXPECT_EQ(read_file(paths[4]), "hello");
}

TEST_F(Duplicates, ACopyGoesOnlyWhileItsKeptFileIsStillTheFileThatWasScanned) {
    // The kept file changed after the scan: the content may then exist nowhere else, in every mode.
    const struct {
        const char* name;
        std::function<void(const std::string&)> change;
    } changes[] = {
        {"truncated", [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 0), 0); }},
        {"overwritten", [](const std::string& p) { put(p, "world"); }},
        {"fifo", [](const std::string& p) { ::unlink(p.c_str()); ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
        {"deleted", [](const std::string& p) { ::unlink(p.c_str()); }},
        {"rewritten, time put back", [](const std::string& p) { rewrite_keeping_time(p, "world"); }},
    };
    for (const std::string mode : {"name", "size", "content"}) {
        for (const auto& change : changes) {
            SCOPED_TRACE(mode + " " + change.name);
            const std::string dir = tree.folder(mode + "-" + change.name);
            put(dir + "/kept/x", "hello");
            put(dir + "/copy/x", "hello");
            backdate(dir + "/kept/x");
            const Json found = scan({dir + "/kept", dir + "/copy"}, mode);
            ASSERT_EQ(paths_of(found), (Groups{{dir + "/kept/x", dir + "/copy/x"}}));
            change.change(dir + "/kept/x");
            const Json result = remove(found["duplicateGroups"], pick(found, {dir + "/copy/x"}));
            EXPECT_EQ(result["failed"], failures({{dir + "/copy/x", kSafeMode}}));
            EXPECT_EQ(result["deleted"], 0);
            EXPECT_EQ(result["success"], true);
            EXPECT_EQ(read_file(dir + "/copy/x"), "hello");
        }
    }
    // Hashes left out of the groups sent change nothing.
    put(tree / "n/kept/x", "hello");
    put(tree / "n/copy/x", "hello");
    const Json found = scan({tree / "n/kept", tree / "n/copy"}, "content");
    ::unlink((tree / "n/kept/x").c_str());
    Json groups = found["duplicateGroups"];
    for (auto& file : groups[0]["files"]) file["hash"] = nullptr;
    const Json result = remove(groups, pick(found, {tree / "n/copy/x"}));
    EXPECT_EQ(result["failed"], failures({{tree / "n/copy/x", kSafeMode}}));
    EXPECT_TRUE(exists(tree / "n/copy/x"));
}

TEST_F(Duplicates, UndecodableArgumentsDeleteNothing) {
    put(tree / "d/a", "hello");
    put(tree / "d/b", "hello");
    const Json found = scan({tree / "d"}, "content");
    const std::string copy = paths_of(found)[0][1];
    const std::string answer = session(false).call(
        "delete_duplicates",
        Json{{"groups", found["duplicateGroups"]}, {"files", Json::array({{{"path", copy}, {"size", -1}}})}}.dump());
    EXPECT_EQ(answer, "error: invalid args `files` for command `delete_duplicates`: invalid value: integer `-1`, expected u64");
    EXPECT_TRUE(exists(copy));
}

// The groups of an in-process scan as the page sends them back.
std::vector<core::DuplicateGroup> sent_groups(const commands::ScanDuplicatesResult& scan) {
    std::vector<core::DuplicateGroup> groups;
    for (const auto& found : scan.duplicate_groups) {
        core::DuplicateGroup& group = groups.emplace_back();
        group.key = found.key;
        group.count = found.files.size();
        for (const auto& f : found.files) {
            group.files.push_back({std::string(f.path), std::string(f.name), f.size, std::string(f.size_formatted),
                                   f.hash ? std::optional(platform::sha256_hex(*f.hash)) : std::nullopt});
        }
        group.total_size = found.total_size;
        group.total_size_formatted = found.total_size_formatted;
    }
    return groups;
}

TEST_F(Duplicates, AFolderSwappedForALinkAfterTheScanLeadsNowhere) {
    // The copy's own folder, or the scanned folder itself, swapped for a link to a folder outside
    // every scanned one that holds a file of the same name and size.
    for (const std::string swapped : {"scan/sub", "scan"}) {
        SCOPED_TRACE(swapped);
        const std::string dir = tree.folder(swapped == "scan" ? "whole" : "sub");
        put(dir + "/keep/x", "hello");
        put(dir + "/scan/sub/x", "hello");
        put(dir + "/outside/sub/x", "hello");
        const Json found = scan({dir + "/keep", dir + "/scan"}, "size");
        ASSERT_EQ(paths_of(found), (Groups{{dir + "/keep/x", dir + "/scan/sub/x"}}));
        ASSERT_EQ(rename((dir + "/" + swapped).c_str(), (dir + "/moved").c_str()), 0);
        const std::string target = swapped == "scan" ? dir + "/outside" : dir + "/outside/sub";
        ASSERT_EQ(symlink(target.c_str(), (dir + "/" + swapped).c_str()), 0);
        const Json result = remove(found["duplicateGroups"], pick(found, {dir + "/scan/sub/x"}));
        EXPECT_EQ(result["failed"], failures({{dir + "/scan/sub/x", kNotInScan}}));
        EXPECT_EQ(result["deleted"], 0);
        EXPECT_EQ(read_file(dir + "/outside/sub/x"), "hello");
        EXPECT_EQ(read_file(dir + (swapped == "scan" ? "/moved/sub/x" : "/moved/x")), "hello");
    }
}

TEST_F(Duplicates, AFolderSwappedForALinkDuringTheDeletionIsNeverFollowed) {
    const std::string keep = tree / "keep/x";
    const std::string sub = tree / "scan/sub";
    const std::string real = tree / "scan/real";
    const std::string outside = tree / "outside/x";
    put(keep, "hello");
    put(outside, "hello");
    int removed = 0;
    for (int round = 0; round < 150; ++round) {
        put(sub + "/x", "hello");
        const auto found = commands::scan_duplicates({tree / "keep", tree / "scan"}, "content");
        ASSERT_EQ(found.duplicate_groups.size(), 1u);
        ASSERT_EQ(found.duplicate_groups[0].files.size(), 2u);
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            while (!stop) {
                rename(sub.c_str(), real.c_str());
                symlink((tree / "outside").c_str(), sub.c_str());
                std::this_thread::yield();
                unlink(sub.c_str());
                rename(real.c_str(), sub.c_str());
            }
        });
        const auto result = commands::delete_duplicates(sent_groups(found), {{sub + "/x", 5}});
        stop = true;
        swapper.join();
        ASSERT_EQ(read_file(outside), "hello") << "round " << round;
        ASSERT_EQ(read_file(keep), "hello");
        removed += static_cast<int>(result.deleted);
        for (const auto& f : result.failed) ASSERT_EQ(f.reason, kNotInScan);
    }
    // Some rounds removed the real copy: the race was run, not only refused.
    EXPECT_GT(removed, 0);
}

TEST_F(Duplicates, TwoDeletionsOfOneGroupAtOnceNeverTakeBothCopies) {
    const std::string a = tree / "a/x";
    const std::string b = tree / "b/x";
    for (int round = 0; round < 150; ++round) {
        put(a, "hello");
        put(b, "hello");
        const auto found = commands::scan_duplicates({tree / "a", tree / "b"}, "content");
        ASSERT_EQ(found.duplicate_groups.size(), 1u);
        const auto groups = sent_groups(found);
        auto reversed = groups;
        std::swap(reversed[0].files[0], reversed[0].files[1]);
        std::atomic<int> ready{0};
        commands::DeleteDuplicatesResult first, second;
        const auto run = [&](commands::DeleteDuplicatesResult& out, const std::vector<core::DuplicateGroup>& sent,
                             const std::string& copy) {
            ++ready;
            while (ready < 2) std::this_thread::yield();
            out = commands::delete_duplicates(sent, {{copy, 5}});
        };
        std::thread one(run, std::ref(first), std::cref(groups), b);
        std::thread two(run, std::ref(second), std::cref(reversed), a);
        one.join();
        two.join();
        ASSERT_TRUE(exists(a) || exists(b)) << "round " << round;
        ASSERT_EQ(first.deleted + second.deleted, 1u) << "round " << round;
    }
}

// The name of pair `i` ("0007"), so that every file of the pairs has one size.
std::string pair_name(int i) {
    char name[8];
    std::snprintf(name, sizeof name, "%04d", i);
    return name;
}

TEST_F(Duplicates, TwoProcessesDeletingEachOthersCopiesAtOnceNeverTakeBoth) {
    // Two windows are two processes, started as people start them: with one environment or with
    // different ones (a runtime folder in one only, other cache or home folders), or as two users.
    // Each scanned the same pairs with the folders in the other order, so each keeps the very file
    // the other deletes, and both delete at the same moment: the first pairs of a round are reached
    // by both at once. 20 rounds of 10 pairs per row.
    constexpr int kRounds = 20;
    constexpr int kPairs = 10;
    const auto home_of = [&](const std::string& name, bool for_nobody) {
        const std::string home = tree.folder(name);
        if (for_nobody) give_to_nobody(home);
        return home;
    };
    const auto with = [](std::vector<std::string> env, const std::string& setting) {
        const std::string key = setting.substr(0, setting.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.starts_with(key); });
        env.push_back(setting);
        return env;
    };
    const std::string runtime = tree.folder("run-user");
    chmod(runtime.c_str(), 0700);
    const auto mine = fixture_env(home_of("h1", false));
    const struct {
        const char* name;
        std::vector<std::string> env[2];
        bool nobody[2];
    } rows[] = {
        {"one environment", {mine, mine}, {false, false}},
        {"a runtime folder in one only", {with(mine, "XDG_RUNTIME_DIR=" + runtime), mine}, {false, false}},
        {"other cache folders", {mine, with(mine, "XDG_CACHE_HOME=" + home_of("cache2", false))}, {false, false}},
        {"other homes", {mine, fixture_env(home_of("h2", false))}, {false, false}},
        {"two users", {mine, fixture_env(home_of("h3", true))}, {false, true}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string a = tree.folder(std::string(row.name) + "/a");
        const std::string b = tree.folder(std::string(row.name) + "/b");
        if (row.nobody[1]) {
            give_to_nobody(a);
            give_to_nobody(b);
        }
        InvokeSession windows[2] = {InvokeSession(row.env[0], row.nobody[0]), InvokeSession(row.env[1], row.nobody[1])};
        const std::vector<std::string> orders[2] = {{a, b}, {b, a}};
        int lost = 0;
        std::uint64_t deleted = 0;
        for (int round = 0; round < kRounds; ++round) {
            for (int i = 0; i < kPairs; ++i) {
                put(a + "/" + pair_name(i), "pair " + pair_name(i));
                put(b + "/" + pair_name(i), "pair " + pair_name(i));
            }
            std::string calls[2];
            for (int w = 0; w < 2; ++w) {
                const Json found = Json::parse(
                    windows[w].call("scan_duplicates", Json{{"folders", orders[w]}, {"scanType", "content"}}.dump()));
                ASSERT_EQ(found["duplicateGroups"].size(), static_cast<std::size_t>(kPairs));
                Json copies = Json::array();
                for (int i = 0; i < kPairs; ++i) copies.push_back({{"path", orders[w][1] + "/" + pair_name(i)}, {"size", 9}});
                calls[w] = Json{{"groups", found["duplicateGroups"]}, {"files", copies}}.dump();
            }
            std::atomic<int> ready{0};
            std::string answers[2];
            const auto run = [&](int w) {
                ++ready;
                while (ready < 2) {
                }
                answers[w] = windows[w].call("delete_duplicates", calls[w]);
            };
            std::thread one(run, 0), two(run, 1);
            one.join();
            two.join();
            for (int i = 0; i < kPairs; ++i) lost += !exists(a + "/" + pair_name(i)) && !exists(b + "/" + pair_name(i));
            for (const auto& answer : answers) deleted += Json::parse(answer)["deleted"].get<std::uint64_t>();
        }
        EXPECT_EQ(lost, 0) << "pairs with no copy left";
        EXPECT_EQ(deleted, static_cast<std::uint64_t>(kRounds * kPairs));
    }
}

TEST_F(Duplicates, AFileSavedOverACopyDuringTheDeletionSurvives) {
    // An editor saves a new file of the same size over a copy (written beside it, then renamed over
    // its name) just as the deletion comes to it: every other copy is saved over the moment the
    // one before it is gone. Whatever was saved under a copy's name must still be there.
    constexpr int kPairs = 600;
    for (int i = 0; i < kPairs; ++i) {
        put(tree / "kept/" + pair_name(i), "pair " + pair_name(i));
        put(tree / "copy/" + pair_name(i), "pair " + pair_name(i));
    }
    const Json found = scan({tree / "kept", tree / "copy"}, "content");
    ASSERT_EQ(found["duplicateGroups"].size(), static_cast<std::size_t>(kPairs));
    Json copies = Json::array();
    for (int i = 0; i < kPairs; ++i) copies.push_back({{"path", tree / "copy/" + pair_name(i)}, {"size", 9}});
    std::atomic<bool> done{false};
    std::thread editor([&] {
        for (int i = 1; i < kPairs; i += 2) {
            // Written ahead, so that only the rename waits for the moment.
            const std::string saved = tree / "copy/.save-" + pair_name(i);
            put(saved, "save " + pair_name(i));
            const std::string before = tree / "copy/" + pair_name(i - 1);
            while (!done && exists(before)) {
            }
            rename(saved.c_str(), (tree / "copy/" + pair_name(i)).c_str());
        }
    });
    const Json result = remove(found["duplicateGroups"], copies);
    done = true;
    editor.join();
    std::vector<std::string> lost;
    for (int i = 1; i < kPairs; i += 2) {
        if (!exists(tree / "copy/" + pair_name(i)) || read_file(tree / "copy/" + pair_name(i)) != "save " + pair_name(i)) {
            lost.push_back(pair_name(i));
        }
    }
    EXPECT_EQ(lost, std::vector<std::string>{}) << "saves removed by the deletion";
    for (int i = 0; i < kPairs; i += 2) EXPECT_FALSE(exists(tree / "copy/" + pair_name(i))) << i;
    EXPECT_EQ(result["success"], true) << result["failed"];
    // Nothing of the deletion's own is left behind in the folder.
    for (const auto& name : listing(tree / "copy")) EXPECT_FALSE(name.starts_with(".tavrinholm")) << name;
}

TEST_F(Duplicates, AForgedGroupRemovesNothing) {
    put(tree / "d/a", "hello");
    put(tree / "d/b", "hello");
    put(tree / "e/a", "world");
    put(tree / "e/b", "world");
    const Json forged = Json::array({{{"key", "k"},
                                      {"count", 2},
                                      {"files", Json::array({Json::array({tree / "d/a", "a", 5, "5.00 Bytes", nullptr}),
                                                             Json::array({tree / "d/b", "b", 5, "5.00 Bytes", nullptr})})},
                                      {"totalSize", 10},
                                      {"totalSizeFormatted", "10.00 Bytes"}}});
    const Json files = Json::array({{{"path", tree / "d/b"}, {"size", 5}}});
    // Without any scan in this process.
    EXPECT_EQ(remove(forged, files)["failed"], failures({{tree / "d/b", kNotInScan}}));
    // After a scan of other folders.
    const Json other = scan({tree / "e"}, "content");
    ASSERT_EQ(other["duplicateGroups"].size(), 1u);
    EXPECT_EQ(remove(forged, files)["failed"], failures({{tree / "d/b", kNotInScan}}));
    EXPECT_TRUE(exists(tree / "d/b"));
    // A copy sent behind the kept file of another group of the scan: their contents differ.
    const Json found = scan({tree / "d", tree / "e"}, "content");
    ASSERT_EQ(found["duplicateGroups"].size(), 2u);
    Json crossed = found["duplicateGroups"];
    std::swap(crossed[0]["files"][1], crossed[1]["files"][1]);
    const std::string copy = crossed[0]["files"][1]["path"];
    const Json result = remove(crossed, pick(found, {copy}));
    EXPECT_EQ(result["failed"], failures({{copy, kSafeMode}}));
    EXPECT_TRUE(exists(copy));
}

// Creates `levels` folders of 200-character names one in another below `base` and opens the
// deepest (O_PATH); `path` receives its path, longer than the system takes whole.
int open_deep_folder(const std::string& base, int levels, std::string& path) {
    const std::string name(200, 'd');
    path = base;
    int fd = open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < levels && fd >= 0; ++i) {
        mkdirat(fd, name.c_str(), 0755);
        const int next = openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = next;
        path += "/" + name;
    }
    return fd;
}

TEST_F(Duplicates, ADuplicateDeeperThanAWholePathCanNameIsFoundAndRemoved) {
    std::string deep;
    const int fd = open_deep_folder(tree.folder("deep"), 21, deep);
    ASSERT_GE(fd, 0);
    ASSERT_GT(deep.size(), 4096u);
    for (const char* name : {"a", "b"}) {
        const int file = openat(fd, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(file, 0);
        ASSERT_EQ(write(file, "hello", 5), 5);
        close(file);
    }
    const Json found = scan({tree / "deep"}, "content");
    EXPECT_EQ(found["totalFiles"], 2);
    ASSERT_EQ(found["duplicateGroups"].size(), 1u);
    EXPECT_EQ(found["duplicateGroups"][0]["files"][0]["hash"], kHelloDigest);
    const auto paths = paths_of(found)[0];
    ASSERT_EQ(paths.size(), 2u);
    const Json result = remove(found["duplicateGroups"], pick(found, {paths[1]}));
    EXPECT_EQ(result["deleted"], 1) << result;
    EXPECT_EQ(result["kept"], 0);
    struct stat st {};
    EXPECT_NE(fstatat(fd, paths[1].substr(paths[1].rfind('/') + 1).c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(fstatat(fd, paths[0].substr(paths[0].rfind('/') + 1).c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
    close(fd);
}

TEST_F(Duplicates, ACopyThatCannotBeReachedIsAFailureNotGone) {
    if (!is_root()) GTEST_SKIP() << "needs root to run as nobody";
    put(tree / "k/x", "hello");
    put(tree / "c/sub/x", "hello");
    give_to_nobody(tree / "c/sub");
    give_to_nobody(tree / "c/sub/x");
    const Json found = scan({tree / "k", tree / "c"}, "content", true);
    ASSERT_EQ(paths_of(found), (Groups{{tree / "k/x", tree / "c/sub/x"}}));
    chmod((tree / "c/sub").c_str(), 0600);  // no longer searchable, even by its owner
    const Json result = remove(found["duplicateGroups"], pick(found, {tree / "c/sub/x"}), true);
    chmod((tree / "c/sub").c_str(), 0755);
    EXPECT_EQ(result["success"], false);
    EXPECT_EQ(result["deleted"], 0);
    EXPECT_EQ(result["kept"], 1);
    EXPECT_EQ(result["failed"], failures({{tree / "c/sub/x", "Permission denied (os error 13)"}}));
    EXPECT_TRUE(exists(tree / "c/sub/x"));
}

}  // namespace
}  // namespace brisvane::tree_fixture
