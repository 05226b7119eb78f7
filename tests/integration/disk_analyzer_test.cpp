// analyze_disk on fixture trees: totals, categories and percentages, the largest files and their
// ties, child folders, skipped names, links, mounts, deep trees; one thread and eight must agree.
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <fcntl.h>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/disk.hpp"
#include "platform/walk.hpp"
#include "tree_fixture.hpp"

namespace brisvane::commands {
namespace {

using Json = nlohmann::ordered_json;
using tree_fixture::TempTree;
using tree_fixture::listing;

// The result with one walk thread, after checking that eight give the same (the duration aside).
Json analyze(const std::string& path) {
    Json one = Json::parse(core::to_json_text(analyze_disk(path, 1)));
    Json many = Json::parse(core::to_json_text(analyze_disk(path, 8)));
    EXPECT_TRUE(one["scanDurationMs"].is_number_unsigned());
    one.erase("scanDurationMs");
    many.erase("scanDurationMs");
    EXPECT_EQ(one.dump(), many.dump()) << path;
    return one;
}

std::vector<std::string> strings(const Json& list, const char* key) {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(item[key]);
    return out;
}

std::map<std::string, Json> categories_by_name(const Json& result) {
    std::map<std::string, Json> out;
    for (const auto& c : result["categoriesArray"]) out[c["name"]] = c;
    return out;
}

// Every path below `root` in the order the single-threaded walker delivers them.
std::vector<std::string> walk_order(const std::string& root) {
    std::vector<std::string> paths;
    platform::walk(root, {}, [&](const platform::WalkEntry& e) {
        paths.emplace_back(e.path());
        return platform::WalkStep::proceed;
    });
    return paths;
}

std::uint64_t link_size(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return static_cast<std::uint64_t>(st.st_size);
}

TEST(AnalyzeDisk, EmptyFolderCountsItselfAndNothingElse) {
    TempTree t;
    t.folder("empty");
    const std::string out = core::to_json_text(analyze_disk(t / "empty"));
    const std::string head = R"({"success":true,"path":")" + (t / "empty") +
                             R"(","totalSize":0,"totalSizeFormatted":"0 Bytes","totalFiles":0,"totalFolders":1,)"
                             R"("categoriesArray":[],"largestFiles":[],"folders":[],"scanDurationMs":)";
    EXPECT_EQ(out.substr(0, head.size()), head);
    EXPECT_EQ(out.find("error"), std::string::npos);  // left out, not null
}

TEST(AnalyzeDisk, MissingPathsAnswerTheFixedRecordThroughTheTool) {
    TempTree t;
    symlink((t / "nowhere").c_str(), (t / "dangling").c_str());
    const auto env = tree_fixture::fixture_env(t / "home");
    t.file("real/a.txt", 3);
    // A NUL byte names no file, even where the text before it names one.
    const std::string nul(1, '\0');
    for (const std::string& path : {t / "missing", std::string(), t / "dangling", t / "real" + nul + "x",
                                    t / "real" + nul, t / "real" + nul + "/a.txt"}) {
        const auto o = tree_fixture::invoke("analyze_disk", Json({{"targetPath", path}}).dump(), env);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, R"({"success":false,"path":)" + Json(path).dump() +
                             R"(,"totalSize":0,"totalSizeFormatted":"0 Bytes","totalFiles":0,"totalFolders":0,)"
                             R"("categoriesArray":[],"largestFiles":[],"folders":[],"scanDurationMs":0,)"
                             R"("error":"Path does not exist"})");
    }
    // Arguments: the last of two keys counts; a missing or mistyped one rejects the call.
    const auto twice = tree_fixture::invoke("analyze_disk", R"({"targetPath":")" + (t / "missing") +
                                                                R"(","targetPath":")" + (t / "real") + R"("})", env);
    EXPECT_EQ(Json::parse(twice.out)["totalSize"], 3);
    const auto none = tree_fixture::invoke("analyze_disk", "{}", env);
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "invalid args `targetPath` for command `analyze_disk`: command analyze_disk missing required key targetPath");
    const auto number = tree_fixture::invoke("analyze_disk", R"({"targetPath":5})", env);
    EXPECT_EQ(number.err, "invalid args `targetPath` for command `analyze_disk`: invalid type: integer `5`, expected a string");
}

TEST(AnalyzeDisk, FileOrLinkAsTargetIsOneFileOfItsOwnSize) {
    TempTree t;
    const std::string five = t.file("Report.PDF", 5);
    const std::string empty = t.file("empty.txt", 0);
    symlink(five.c_str(), (t / "to-report.pdf").c_str());
    const struct {
        std::string path;
        std::uint64_t size;
        double percentage;
    } cases[] = {{five, 5, 100.0}, {empty, 0, 0.0}, {t / "to-report.pdf", link_size(t / "to-report.pdf"), 100.0}};
    for (const auto& c : cases) {
        const Json r = analyze(c.path);
        EXPECT_TRUE(r["success"]);
        EXPECT_EQ(r["totalFiles"], 1) << c.path;
        EXPECT_EQ(r["totalFolders"], 0);
        EXPECT_EQ(r["totalSize"], c.size);
        EXPECT_EQ(r["folders"], Json::array());
        ASSERT_EQ(r["largestFiles"].size(), 1u);
        EXPECT_EQ(r["largestFiles"][0]["path"], c.path);
        EXPECT_EQ(r["largestFiles"][0]["name"], c.path.substr(c.path.rfind('/') + 1));
        EXPECT_EQ(r["largestFiles"][0]["category"], "Documents");
        ASSERT_EQ(r["categoriesArray"].size(), 1u);
        EXPECT_EQ(r["categoriesArray"][0]["percentage"], c.percentage);
    }
    EXPECT_NE(core::to_json_text(analyze_disk(empty)).find(R"("percentage":0.0)"), std::string::npos);
}

TEST(AnalyzeDisk, CategoriesByNameWithTheirCountsColoursAndPercentages) {
    TempTree t;
    for (const char* name : {"Report.PDF", "backup.TAR.GZ", "main.c", "data.JSON", "Makefile", ".gitignore", "notes."}) {
        t.file(std::string("names/") + name, 1);
    }
    auto by_name = categories_by_name(analyze(t / "names"));
    EXPECT_EQ(by_name["Documents"]["count"], 1);
    EXPECT_EQ(by_name["Archives"]["count"], 1);
    EXPECT_EQ(by_name["Code"]["count"], 2);
    EXPECT_EQ(by_name["Code"]["color"], "#06b6d4");
    EXPECT_EQ(by_name["other"]["count"], 3);
    EXPECT_EQ(by_name["other"]["color"], "#6b7280");
    EXPECT_EQ(by_name["other"]["sizeFormatted"], "3.00 Bytes");

    // Share of the total, one decimal, halves away from zero; largest category first.
    const struct {
        std::vector<std::pair<std::string, std::size_t>> files;
        std::vector<std::pair<std::string, double>> expected;
    } cases[] = {
        {{{"a.txt", 1}, {"b.png", 2}}, {{"Images", 66.7}, {"Documents", 33.3}}},
        {{{"a.txt", 1}, {"b.bin", 15}}, {{"other", 93.8}, {"Documents", 6.3}}},
        {{{"a.txt", 0}, {"b.bin", 0}}, {{"Documents", 0.0}, {"other", 0.0}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string dir = "p" + std::to_string(n++);
        for (const auto& [name, size] : c.files) t.file(dir + "/" + name, size);
        const Json r = analyze(t / dir);
        std::vector<std::pair<std::string, double>> got;
        for (const auto& row : r["categoriesArray"]) got.emplace_back(row["name"], row["percentage"]);
        if (c.expected[0].second == 0.0) std::sort(got.begin(), got.end());  // equal sizes: any order
        EXPECT_EQ(got, c.expected) << dir;
    }
}

TEST(AnalyzeDisk, LargestFilesAreTheFiftyLargestAndTiesGoToTheFirstMet) {
    TempTree t;
    // 60 distinct sizes spread over nested folders, written in a shuffled order.
    for (int i = 0; i < 60; ++i) {
        const int size = (i * 37) % 60 + 1;
        t.file("distinct/d" + std::to_string(i % 7) + "/e" + std::to_string(i % 3) + "/f" + std::to_string(i), static_cast<std::size_t>(size));
    }
    const Json r = analyze(t / "distinct");
    ASSERT_EQ(r["largestFiles"].size(), 50u);
    for (int k = 0; k < 50; ++k) EXPECT_EQ(r["largestFiles"][k]["size"], 60 - k);

    // 45 larger files, then 12 of one size competing for the last 5 places.
    for (int i = 0; i < 45; ++i) t.file("ties/big/b" + std::to_string(i), static_cast<std::size_t>(100 + i));
    for (int i = 0; i < 12; ++i) t.file("ties/s" + std::to_string(i % 4) + "/x" + std::to_string(i / 4) + "/eq" + std::to_string(i), 7);
    std::vector<std::string> ties_in_walk_order;
    for (const auto& p : walk_order(t / "ties")) {
        if (p.find("/eq") != std::string::npos) ties_in_walk_order.push_back(p);
    }
    const Json tied = analyze(t / "ties");
    const auto paths = strings(tied["largestFiles"], "path");
    ASSERT_EQ(paths.size(), 50u);
    EXPECT_EQ(std::vector<std::string>(paths.begin() + 45, paths.end()),
              std::vector<std::string>(ties_in_walk_order.begin(), ties_in_walk_order.begin() + 5));
    EXPECT_EQ(tied["largestFiles"][0]["name"], "b44");
}

TEST(AnalyzeDisk, SkippedNamesAreNeitherFilesNorFoldersButWhatIsBelowThemCounts) {
    TempTree t;
    t.file("root/keep/a.txt", 10);
    for (const char* skipped : {".git", "NODE_modules", "$Recycle.Bin", "System Volume Information"}) {
        t.file(std::string("root/") + skipped + "/f.bin", 100);
        t.file(std::string("root/") + skipped + "/sub/g.bin", 1000);
    }
    t.file("root/keep/.git", 5);  // a file with a skipped name is not counted either
    const Json r = analyze(t / "root");
    EXPECT_EQ(r["totalFiles"], 9);
    EXPECT_EQ(r["totalSize"], 10 + 4 * 1100);
    EXPECT_EQ(r["totalFolders"], 1 + 1 + 4);  // root, keep and the four "sub"
    EXPECT_EQ(strings(r["folders"], "name"), std::vector<std::string>{"keep"});

    // A target with a skipped name is not counted as a folder; what is inside is treated as usual.
    t.file("node_modules/pkg/index.js", 3);
    const Json nm = analyze(t / "node_modules");
    EXPECT_EQ(nm["totalFolders"], 1);
    EXPECT_EQ(strings(nm["folders"], "name"), std::vector<std::string>{"pkg"});
    EXPECT_EQ(analyze(t / "node_modules/")["totalFolders"], 1);

    // Files below a skipped folder deep in a child count toward that child.
    t.file("proj/Project/main.c", 5);
    t.file("proj/Project/node_modules/pkg/index.js", 100);
    const Json p = analyze(t / "proj");
    ASSERT_EQ(p["folders"].size(), 1u);
    EXPECT_EQ(p["folders"][0]["size"], 105);
    EXPECT_EQ(p["folders"][0]["files"], 2);
    EXPECT_EQ(p["folders"][0]["path"], t / "proj/Project");
}

TEST(AnalyzeDisk, ChildFoldersLargestFirstWithoutEmptyOnesCutAtFifty) {
    TempTree t;
    t.file("root/empties/a", 0);
    t.file("root/empties/b", 0);
    t.folder("root/nothing");
    for (int i = 0; i < 49; ++i) t.file("root/c" + std::to_string(i) + "/f", static_cast<std::size_t>(100 + i));
    t.file("root/small1/f", 5);
    t.file("root/small2/deeper/f", 5);
    t.file("root/loose.txt", 1000);
    const Json r = analyze(t / "root");
    const auto names = strings(r["folders"], "name");
    ASSERT_EQ(names.size(), 50u);
    EXPECT_EQ(names[0], "c48");
    EXPECT_EQ(r["folders"][0]["sizeFormatted"], "148.00 Bytes");
    // Of the two equal smallest, the one listed first stays.
    std::string first_small;
    for (const auto& n : listing(t / "root")) {
        if (n == "small1" || n == "small2") {
            first_small = n;
            break;
        }
    }
    EXPECT_EQ(names[49], first_small);
    EXPECT_EQ(std::count(names.begin(), names.end(), "empties"), 0);
    EXPECT_EQ(r["totalFiles"], 49 + 2 + 2 + 1);
}

TEST(AnalyzeDisk, LinksAreFilesOfTheirOwnSizeButALinkedChildFolderIsMeasured) {
    TempTree t;
    t.file("outside/g.mp3", 100);
    t.file("outside/sub/h.mp3", 50);
    t.file("root/real/f.txt", 10);
    symlink((t / "outside").c_str(), (t / "root/linked").c_str());
    symlink((t / "outside/g.mp3").c_str(), (t / "root/song.mp3").c_str());
    symlink((t / "root/real").c_str(), (t / "root/real/loop").c_str());
    const std::uint64_t linked = link_size(t / "root/linked");
    const std::uint64_t song = link_size(t / "root/song.mp3");
    const std::uint64_t loop = link_size(t / "root/real/loop");

    const Json r = analyze(t / "root");
    EXPECT_EQ(r["totalFiles"], 4);  // f.txt and the three links
    EXPECT_EQ(r["totalFolders"], 2);
    EXPECT_EQ(r["totalSize"], 10 + linked + song + loop);
    EXPECT_EQ(categories_by_name(r)["Audio"]["size"], song);  // the link, not what it leads to
    ASSERT_EQ(r["folders"].size(), 2u);
    EXPECT_EQ(r["folders"][0]["name"], "linked");
    EXPECT_EQ(r["folders"][0]["size"], 150 + linked);
    EXPECT_EQ(r["folders"][0]["files"], 3);  // both files and the link itself
    EXPECT_EQ(r["folders"][1]["name"], "real");
    EXPECT_EQ(r["folders"][1]["size"], 10 + loop);

    // A target that is a link to a folder: its contents as usual, itself one file.
    symlink((t / "root").c_str(), (t / "rootlink").c_str());
    const Json via = analyze(t / "rootlink");
    const std::uint64_t self = link_size(t / "rootlink");
    EXPECT_EQ(via["totalFolders"], 1);
    EXPECT_EQ(via["totalFiles"], 5);
    EXPECT_EQ(via["totalSize"], 10 + linked + song + loop + self);
    EXPECT_EQ(strings(via["folders"], "path"), (std::vector<std::string>{t / "rootlink/linked", t / "rootlink/real"}));
    const auto paths = strings(via["largestFiles"], "path");
    EXPECT_NE(std::find(paths.begin(), paths.end(), t / "rootlink"), paths.end());
}

// The peak resident memory an analysis may reach. AddressSanitizer's shadow memory and
// quarantine make the figure meaningless in a sanitized build.
#ifdef __SANITIZE_ADDRESS__
constexpr long kPeakLimitKib = std::numeric_limits<long>::max();
#else
constexpr long kPeakLimitKib = 64 * 1024;
#endif

// Runs `body` in a forked child with at most 64 descriptors; gives its exit code and peak
// resident memory in KiB.
std::pair<int, long> in_limited_child(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit lim{64, 64};
        if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(2);
        _exit(body());
    }
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), usage.ru_maxrss};
}

TEST(AnalyzeDisk, DeepCombFinishesWithFewDescriptorsAndLittleMemory) {
    TempTree t;
    // 3,000 nested folders, each with a side folder holding one byte, so that the walk's threads
    // share the work at every level.
    int fd = open(t.path().c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < 3000; ++i) {
        mkdirat(fd, "side", 0755);
        const int side = openat(fd, "side", O_RDONLY | O_DIRECTORY);
        const int f = openat(side, "one", O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(write(f, "x", 1), 1);
        close(f);
        close(side);
        mkdirat(fd, "d", 0755);
        const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
    }
    close(fd);
    const auto [code, peak_kib] = in_limited_child([&] {
        for (const unsigned threads : {1u, 8u}) {
            const auto r = analyze_disk(t.path(), threads);
            if (r.total_files != 3000 || r.total_size != 3000 || r.total_folders != 6001) return 1;
            if (r.folders.size() != 2 || r.folders[0].size != 2999 || r.largest_files.size() != 50) return 3;
        }
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_LT(peak_kib, kPeakLimitKib);
}

TEST(AnalyzeDisk, OtherMountsBelowTheTargetAreEnteredButNoPseudoFileSystemOrLoop) {
    TempTree t;
    t.file("root/a/f.txt", 10);
    t.folder("root/a/loop");
    t.file("elsewhere/big.iso", 5000);
    t.file("elsewhere/sub/x.txt", 1);
    for (const char* folder : {"root/mnt", "root/tmp", "root/proc", "root/sys"}) t.folder(folder);
    const auto results = tree_fixture::run_isolated(
        [&](std::vector<std::string>& out) {
            // The target bind-mounted within itself, another folder and a tmpfs mounted below it,
            // and a fresh proc and sysfs.
            if (mount((t / "root").c_str(), (t / "root/a/loop").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                mount((t / "elsewhere").c_str(), (t / "root/mnt").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                mount("tmpfs", (t / "root/tmp").c_str(), "tmpfs", 0, nullptr) != 0 ||
                mount("proc", (t / "root/proc").c_str(), "proc", 0, nullptr) != 0 ||
                mount("sysfs", (t / "root/sys").c_str(), "sysfs", 0, nullptr) != 0) {
                out.push_back("mount failed");
                return;
            }
            t.file("root/tmp/notes.txt", 7);
            const auto [code, peak_kib] = in_limited_child([&] {
                for (const unsigned threads : {1u, 8u}) {
                    const auto r = analyze_disk(t / "root", threads);
                    // Files: f.txt, big.iso, x.txt, notes.txt. Folders: root, a, loop, mnt,
                    // mnt/sub, tmp, proc, sys.
                    if (r.total_files != 4 || r.total_size != 5018 || r.total_folders != 8) return 1;
                    std::vector<std::pair<std::string, std::uint64_t>> folders;
                    for (const auto& f : r.folders) folders.emplace_back(f.name, f.size);
                    const decltype(folders) expected{{"mnt", 5001}, {"a", 10}, {"tmp", 7}};
                    if (folders != expected || r.largest_files[0].path != t / "root/mnt/big.iso") return 2;
                }
                return 0;
            });
            out.push_back(std::to_string(code));
            out.push_back(peak_kib < kPeakLimitKib ? "small" : "large");
            // A target on a pseudo file system is a folder, and nothing below it is entered.
            for (const std::string& target : {t / "root/proc", std::string("/proc"), t / "root/sys/kernel"}) {
                const auto r = analyze_disk(target, 8);
                const bool one_folder = r.success && r.total_folders == 1 && r.total_files == 0 && r.folders.empty();
                out.push_back(one_folder ? "one folder" : target + ": " + core::to_json_text(r).substr(0, 200));
            }
        },
        false);
    if (!results) GTEST_SKIP() << "needs root for a mount namespace";
    EXPECT_EQ(*results, (std::vector<std::string>{"0", "small", "one folder", "one folder", "one folder"}));
}

}  // namespace
}  // namespace brisvane::commands
