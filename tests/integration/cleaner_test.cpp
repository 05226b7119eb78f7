// scan_system and clean_items through the command-line tool, on fixture temporary folders.
// Every run sees a private, empty /tmp of its own, so nothing of this machine's /tmp is listed.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tree_fixture.hpp"

namespace brisvane::tree_fixture {
namespace {

using Json = nlohmann::ordered_json;

// Runs one command isolated (private /tmp, own PID namespace); `setup` runs first, inside.
ProgramOutcome run_command(const std::string& command, const std::string& args,
                           const std::vector<std::string>& env,
                           const std::function<void()>& setup = {}, bool as_nobody = false) {
    const auto results = run_isolated([&](std::vector<std::string>& out) {
        if (setup) setup();
        const auto o = invoke(command, args, env, as_nobody);
        out = {std::to_string(o.status), o.out, o.err};
    });
    if (!results || results->size() != 3) return {};
    return {std::stoi((*results)[0]), (*results)[1], (*results)[2]};
}

Json run_json(const std::string& command, const std::string& args, const std::vector<std::string>& env,
              const std::function<void()>& setup = {}, bool as_nobody = false) {
    const auto o = run_command(command, args, env, setup, as_nobody);
    EXPECT_EQ(o.status, 0) << o.err;
    return Json::parse(o.out, nullptr, false);
}

std::vector<std::string> item_paths(const Json& scan) {
    std::vector<std::string> paths;
    for (const auto& item : scan["categories"][0]["items"]) paths.push_back(item["path"]);
    return paths;
}

// 2026-10-01T19:46:28 with no fraction or one of 3, 6 or 9 digits, then +00:00.
bool is_utc_stamp(const std::string& s) {
    const std::string form = "dddd-dd-ddTdd:dd:dd";
    if (s.size() < form.size() + 6) return false;
    for (std::size_t i = 0; i < form.size(); ++i) {
        if (form[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != form[i]) return false;
    }
    std::string rest = s.substr(form.size());
    if (rest.size() < 6 || rest.substr(rest.size() - 6) != "+00:00") return false;
    rest.resize(rest.size() - 6);
    if (rest.empty()) return true;
    if (rest[0] != '.' || (rest.size() != 4 && rest.size() != 7 && rest.size() != 10)) return false;
    return std::all_of(rest.begin() + 1, rest.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

class Cleaner : public ::testing::Test {
protected:
    void SetUp() override {
        if (!is_root()) GTEST_SKIP() << "needs root for a private /tmp";
        home = tree.folder("home");
    }
    TempTree tree;
    std::string home;
};

TEST_F(Cleaner, ScanListsFilesTwoLevelsDeepButNoFoldersLinksOrProtectedFiles) {
    const std::string t = tree.folder("t");
    tree.file("t/a.tmp", 1536);
    tree.file("t/sub/b.log", 10);
    tree.file("t/sub/deeper/c.tmp", 10);
    tree.file("t/.git/index", 10);
    tree.file("t/proj/node_modules", 10);
    tree.file("t/node_modules/x", 10);
    // A name that is not UTF-8 is left out; its twin spelled with U+FFFD is listed, once.
    tree.file("t/\xff\xfe.tmp", 2);
    tree.file("t/\xef\xbf\xbd\xef\xbf\xbd.tmp", 2);
    symlink((t + "/a.tmp").c_str(), (t + "/link.tmp").c_str());
    symlink(tree.folder("outside").c_str(), (t + "/dirlink").c_str());
    tree.file("outside/o.tmp", 10);
    mkfifo((t + "/pipe").c_str(), 0644);

    const Json scan = run_json("scan_system", "{\"x\":1}", fixture_env(home, t));
    EXPECT_EQ(sorted(item_paths(scan)),
              sorted({t + "/a.tmp", t + "/sub/b.log", t + "/\xef\xbf\xbd\xef\xbf\xbd.tmp"}));
    EXPECT_EQ(scan["success"], true);
    EXPECT_EQ(scan["dryRun"], false);
    EXPECT_EQ(scan["totalSize"], 1548);
    EXPECT_EQ(scan["totalSizeFormatted"], "1.51 KB");
    EXPECT_EQ(scan["totalFiles"], 3);
    EXPECT_EQ(scan["message"], "System scan complete");
    const Json& cat = scan["categories"][0];
    EXPECT_EQ(cat["category"], "Temporary Files");
    EXPECT_EQ(cat["filesFound"], 3);
    EXPECT_EQ(cat["totalSizeBytes"], 1548);
    EXPECT_EQ(cat["totalSize"], "1.51 KB");
    for (const auto& item : cat["items"]) {
        EXPECT_EQ(item["category"], "Temporary Files");
        if (item["path"] == t + "/a.tmp") {
            EXPECT_EQ(item["sizeBytes"], 1536);
            EXPECT_EQ(item["size"], "1.50 KB");
        }
    }
    const std::string stamp = scan["timestamp"];
    EXPECT_TRUE(is_utc_stamp(stamp)) << stamp;
    // Keys in their fixed order.
    std::vector<std::string> keys;
    for (const auto& [k, v] : scan.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"success", "dryRun", "timestamp", "categories", "totalSize",
                                              "totalSizeFormatted", "totalFiles", "message"}));
}

TEST_F(Cleaner, ScanWithNoTemporaryFilesStillHasTheOneCategory) {
    const auto o = run_command("scan_system", "{}", fixture_env(home));
    ASSERT_EQ(o.status, 0) << o.err;
    Json scan = Json::parse(o.out);
    EXPECT_TRUE(is_utc_stamp(scan["timestamp"])) << o.out;
    scan["timestamp"] = "T";
    EXPECT_EQ(scan.dump(),
              R"J({"success":true,"dryRun":false,"timestamp":"T","categories":[{"category":"Temporary Files","filesFound":0,)J"
              R"J("totalSizeBytes":0,"totalSize":"0 Bytes","items":[]}],"totalSize":0,"totalSizeFormatted":"0 Bytes",)J"
              R"J("totalFiles":0,"message":"System scan complete"})J");
}

TEST_F(Cleaner, RootsAreDeduplicatedByComponentsNotByWhatTheyName) {
    const auto setup = [] { write_file("/tmp/mine.tmp", 4); };
    const struct {
        std::string temp;
        std::size_t expected;
    } cases[] = {
        {"/tmp", 1},
        {"/tmp/", 1},
        {"//tmp/.", 1},
        {tree.path() + "/tmp-link", 2},  // the same folder through a link: walked twice
    };
    symlink("/tmp", (tree / "tmp-link").c_str());
    for (const auto& c : cases) {
        const Json scan = run_json("scan_system", "{}", fixture_env(home, "", c.temp), setup);
        EXPECT_EQ(scan["totalFiles"], c.expected) << c.temp;
    }
    // TEMP wins over TMP, TMP over TMPDIR.
    tree.file("a/from-temp", 1);
    tree.file("b/from-tmp", 1);
    tree.file("c/from-tmpdir", 1);
    const struct {
        std::vector<std::string> env;
        std::string expected;
    } order[] = {
        {fixture_env(home, tree / "c", tree / "a", tree / "b"), tree / "a/from-temp"},
        {fixture_env(home, tree / "c", "", tree / "b"), tree / "b/from-tmp"},
        {fixture_env(home, tree / "c"), tree / "c/from-tmpdir"},
    };
    for (const auto& c : order) {
        EXPECT_EQ(item_paths(run_json("scan_system", "{}", c.env)), std::vector<std::string>{c.expected});
    }
}

TEST_F(Cleaner, OnlyTheUsersOwnFilesOfASharedFolderAreListed) {
    const std::string shared = tree.folder("shared");
    chmod(shared.c_str(), 01777);
    tree.file("shared/mine.tmp", 1);
    give_to_nobody(tree.file("shared/theirs.tmp", 1));
    const std::string own = tree.folder("own");
    tree.file("own/mine.tmp", 1);
    give_to_nobody(tree.file("own/theirs.tmp", 1));
    const auto setup = [] {
        write_file("/tmp/mine.tmp", 1);
        write_file("/tmp/theirs.tmp", 1);
        give_to_nobody("/tmp/theirs.tmp");
    };
    EXPECT_EQ(item_paths(run_json("scan_system", "{}", fixture_env(home, shared), setup)),
              (std::vector<std::string>{"/tmp/mine.tmp", shared + "/mine.tmp"}));  // roots in path order
    // A folder that is the user's own is not shared: everything in it is listed.
    EXPECT_EQ(sorted(item_paths(run_json("scan_system", "{}", fixture_env(home, own)))),
              sorted({own + "/mine.tmp", own + "/theirs.tmp"}));
}

TEST_F(Cleaner, CleanCountsRemovedSkippedAndFreedBytes) {
    const std::string t = tree.folder("t");
    tree.file("t/folder/x", 100);
    tree.file("t/folder/sub/y", 100);
    tree.file("t/once.tmp", 5);
    tree.file("t/.git/config", 5);
    tree.file("t/nosize.tmp", 5);
    const Json items = Json::array({
        {{"path", t + "/folder"}, {"sizeBytes", 2048}, {"size", "ignored"}, {"category", "Temporary Files"}},
        {{"path", t + "/missing"}, {"sizeBytes", 1}},
        {{"path", t + "/.git/config"}, {"sizeBytes", 1}},
        {{"path", t + "/once.tmp"}, {"sizeBytes", 5}},
        {{"path", t + "/once.tmp"}, {"sizeBytes", 5}},
        Json::array({t + "/nosize.tmp", nullptr}),
    });
    const Json result = run_json("clean_items", Json{{"items", items}}.dump(), fixture_env(home, t));
    EXPECT_EQ(result.dump(),
              R"({"success":true,"dryRun":false,"cleaned":3,"skipped":3,"failed":[],"totalSizeFreed":2053,)"
              R"("totalSizeFreedFormatted":"2.00 KB","message":"Deleted 3 items, freed 2.00 KB"})");
    EXPECT_FALSE(exists(t + "/folder"));
    EXPECT_FALSE(exists(t + "/nosize.tmp"));
    EXPECT_TRUE(exists(t + "/.git/config"));

    EXPECT_EQ(run_command("clean_items", R"({"items":[]})", fixture_env(home)).out,
              R"({"success":true,"dryRun":false,"cleaned":0,"skipped":0,"failed":[],"totalSizeFreed":0,)"
              R"("totalSizeFreedFormatted":"0 Bytes","message":"Deleted 0 items, freed 0 Bytes"})");
}

TEST_F(Cleaner, OnlyItemsBelowTheScannedFoldersAreRemoved) {
    // TMPDIR names the temporary folder through a link; items may spell it either way.
    const std::string t = tree.folder("t");
    symlink(t.c_str(), (tree / "t-link").c_str());
    for (const char* file : {"t/in.tmp", "t/sub/deep/x", "t/again.tmp", "home/victim", "t2/s.tmp", "tx"}) {
        tree.file(file, 1);
    }
    const std::vector<std::string> outside = {
        home,                                    // the home folder
        home + "/victim",
        tree / "t2/s.tmp",                       // a sibling of the temporary folder
        tree / "tx",                             // same leading letters, another name
        tree.path(),                             // the folder that holds the temporary folder
        tree / "t-link",                         // the temporary folder itself, either spelling
        t,
        tree / "t-link/../t2/s.tmp",             // ".." spellings that climb out
        t + "/sub/../../t2/s.tmp",
        t + "/./../t2",
        "/tmp/../" + tree.path().substr(1) + "/t2/s.tmp",
        t + "/sub/..",                           // ".." that stays inside is refused all the same
        "s.tmp",                                 // relative, from the working folder t2
        "../t/again.tmp",
        "t/again.tmp",
    };
    Json items = Json::array({{{"path", tree / "t-link/in.tmp"}}, {{"path", t + "/sub"}}});
    for (const auto& path : outside) items.push_back({{"path", path}, {"sizeBytes", 1}});
    const auto results = run_isolated([&](std::vector<std::string>& out) {
        if (chdir((tree / "t2").c_str()) != 0) return;
        out.push_back(invoke("clean_items", Json{{"items", items}}.dump(), fixture_env(home, tree / "t-link")).out);
    });
    ASSERT_TRUE(results && results->size() == 1);
    const Json result = Json::parse((*results)[0]);
    EXPECT_EQ(result["cleaned"], 2) << result;
    EXPECT_EQ(result["skipped"], outside.size());
    EXPECT_EQ(result["failed"], Json::array());
    EXPECT_FALSE(exists(t + "/in.tmp"));
    EXPECT_FALSE(exists(t + "/sub"));
    for (const auto& survivor : {t + "/again.tmp", home + "/victim", tree / "t2/s.tmp", tree / "tx"}) {
        EXPECT_TRUE(exists(survivor)) << survivor;
    }
}

TEST_F(Cleaner, FreedTotalStopsAtTheLargestCount) {
    const std::string t = tree.folder("t");
    tree.file("t/a", 1);
    tree.file("t/b", 1);
    tree.file("t/c", 1);
    const Json items = Json::array({{{"path", t + "/a"}, {"sizeBytes", UINT64_MAX}},
                                    {{"path", t + "/b"}, {"sizeBytes", UINT64_MAX}},
                                    {{"path", t + "/c"}, {"sizeBytes", 2}}});
    const Json result = run_json("clean_items", Json{{"items", items}}.dump(), fixture_env(home, t));
    EXPECT_EQ(result["cleaned"], 3);
    EXPECT_EQ(result["totalSizeFreed"], UINT64_MAX);
    EXPECT_EQ(result["totalSizeFreedFormatted"], "16777216.00 TB");
}

TEST_F(Cleaner, ProtectionHoldsForTheFolderTheSystemResolves) {
    // A system folder of this namespace only: /run is hidden behind an empty tmpfs first.
    symlink("/run", (tree / "run-link").c_str());
    const Json items = Json::array({
        {{"path", "run/victim.tmp"}},  // relative, resolved against "/"
        {{"path", "/tmp/../run/victim.tmp"}},
        {{"path", tree / "run-link/victim.tmp"}},
        {{"path", tree / "run-link/../run/./victim.tmp"}},
    });
    const auto results = run_isolated([&](std::vector<std::string>& out) {
        if (mount("tmpfs", "/run", "tmpfs", 0, nullptr) != 0 || chdir("/") != 0) return;
        write_file("/run/victim.tmp", 1);
        const auto o = invoke("clean_items", Json{{"items", items}}.dump(), fixture_env(home));
        out = {o.out, exists("/run/victim.tmp") ? "kept" : "gone"};
    });
    ASSERT_TRUE(results && results->size() == 2);
    EXPECT_EQ(Json::parse((*results)[0])["skipped"], 4) << (*results)[0];
    EXPECT_EQ((*results)[1], "kept");
}

TEST_F(Cleaner, CleanRejectsUndecodableItems) {
    const struct {
        const char* args;
        const char* text;
    } cases[] = {
        {"{}", "invalid args `items` for command `clean_items`: command clean_items missing required key items"},
        {R"({"items":5})", "invalid args `items` for command `clean_items`: invalid type: integer `5`, expected a sequence"},
        {R"({"items":[["/x"]]})",
         "invalid args `items` for command `clean_items`: invalid length 1, expected struct ItemToClean with 2 elements"},
        {R"({"items":[{"sizeBytes":1}]})", "invalid args `items` for command `clean_items`: missing field `path`"},
    };
    for (const auto& c : cases) {
        const auto o = invoke("clean_items", c.args, fixture_env(home));
        EXPECT_EQ(o.status, 1) << c.args;
        EXPECT_EQ(o.err, c.text);
    }
}

TEST_F(Cleaner, FailuresCarryTheSystemErrorAndDecideSuccess) {
    const std::string t = tree.folder("t");
    give_to_nobody(t);
    give_to_nobody(tree.file("t/ok.tmp", 1));
    tree.file("t/ro/locked.tmp", 1);  // root's folder: read-only for nobody
    const std::string locked = t + "/ro/locked.tmp";

    const Json some = run_json(
        "clean_items", Json{{"items", {{{"path", locked}, {"sizeBytes", 1}}, {{"path", t + "/ok.tmp"}, {"sizeBytes", 1}}}}}.dump(),
        fixture_env(home, t), {}, true);
    const std::string expected =
        R"J({"success":true,"dryRun":false,"cleaned":1,"skipped":0,"failed":[{"path":")J" + locked +
        R"J(","error":"Permission denied (os error 13)"}],"totalSizeFreed":1,"totalSizeFreedFormatted":"1.00 Bytes",)J"
        R"J("message":"Deleted 1 items, freed 1.00 Bytes (1 failed)"})J";
    EXPECT_EQ(some.dump(), expected);

    const Json none = run_json("clean_items", Json{{"items", {{{"path", locked}, {"sizeBytes", 1}}}}}.dump(),
                               fixture_env(home, t), {}, true);
    EXPECT_EQ(none["success"], false);
    EXPECT_EQ(none["message"], "Deleted 0 items, freed 0 Bytes (1 failed)");
    EXPECT_TRUE(exists(locked));
}

TEST_F(Cleaner, FolderSwappedForALinkBetweenScanAndCleanLeadsNowhereOutside) {
    const std::string t = tree.folder("t");
    tree.file("t/sub/a.tmp", 3);
    const std::string outside = tree.folder("outside");
    tree.file("outside/a.tmp", 3);
    const auto env = fixture_env(home, t);
    const Json scan = run_json("scan_system", "{}", env);
    ASSERT_EQ(item_paths(scan), std::vector<std::string>{t + "/sub/a.tmp"});

    rename((t + "/sub").c_str(), (tree / "sub.moved").c_str());
    symlink(outside.c_str(), (t + "/sub").c_str());
    const Json result = run_json("clean_items", Json{{"items", scan["categories"][0]["items"]}}.dump(), env);
    EXPECT_EQ(result["cleaned"], 0);
    EXPECT_EQ(result["failed"][0]["error"], "Not a directory (os error 20)");
    EXPECT_TRUE(exists(outside + "/a.tmp"));
}

TEST_F(Cleaner, MountPointsBelowATemporaryFolderAreNeitherListedNorCleaned) {
    const std::string t = tree.folder("t");
    tree.file("t/own.tmp", 1);
    tree.file("t/sub/own.tmp", 1);
    tree.folder("t/bound");
    tree.folder("t/other");
    tree.file("t/file-bound", 0);
    // The sources of the bind mounts: a folder and a file outside the temporary folder.
    const std::string source = tree.folder("source");
    tree.file("source/a.tmp", 1);
    tree.file("source/sub/b.tmp", 1);
    const std::string source_file = tree.file("source-file", 1);
    const auto env = fixture_env(home, t);
    const auto results = run_isolated([&](std::vector<std::string>& out) {
        if (mount(source.c_str(), (t + "/bound").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(source_file.c_str(), (t + "/file-bound").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount("tmpfs", (t + "/other").c_str(), "tmpfs", 0, nullptr) != 0) {
            return;
        }
        write_file(t + "/other/x.tmp", 1);
        out.push_back(invoke("scan_system", "{}", env).out);
        const Json items = Json::array({
            {{"path", t + "/bound/a.tmp"}},
            {{"path", t + "/bound/sub"}},  // a folder below the bind mount
            {{"path", t + "/bound"}},      // the mount point itself
            {{"path", t + "/file-bound"}},
            {{"path", t + "/other/x.tmp"}},
            {{"path", t + "/own.tmp"}},
        });
        out.push_back(invoke("clean_items", Json{{"items", items}}.dump(), env).out);
        out.push_back(exists(t + "/other/x.tmp") ? "kept" : "gone");
    });
    ASSERT_TRUE(results && results->size() == 3);
    EXPECT_EQ(sorted(item_paths(Json::parse((*results)[0]))), sorted({t + "/own.tmp", t + "/sub/own.tmp"}));
    const Json result = Json::parse((*results)[1]);
    EXPECT_EQ(result["cleaned"], 1) << result;
    EXPECT_EQ(result["skipped"], 5);
    EXPECT_EQ(result["failed"], Json::array());
    EXPECT_EQ((*results)[2], "kept");
    for (const auto& survivor : {source + "/a.tmp", source + "/sub/b.tmp", source_file}) {
        EXPECT_TRUE(exists(survivor)) << survivor;
    }
}

TEST_F(Cleaner, ATemporaryFolderOfItsOwnBelowTmpIsTheRootOfItsItems) {
    // TMPDIR inside /tmp, once as a mount of its own and once as a link to a folder elsewhere:
    // each item is listed once, through TMPDIR, and cleaned through it.
    const std::string t = tree.folder("t");
    const struct {
        const char* tmpdir;
        bool mounted;
    } cases[] = {{"/tmp/own-mount", true}, {"/tmp/link", false}};
    for (const auto& c : cases) {
        const std::string tmpdir = c.tmpdir;
        const auto env = fixture_env(home, tmpdir);
        const auto results = run_isolated([&](std::vector<std::string>& out) {
            if (c.mounted) {
                make_folders(tmpdir);
                if (mount("tmpfs", tmpdir.c_str(), "tmpfs", 0, nullptr) != 0) return;
            } else if (symlink(t.c_str(), tmpdir.c_str()) != 0) {
                return;
            }
            write_file(tmpdir + "/a.tmp", 3);
            const Json scan = Json::parse(invoke("scan_system", "{}", env).out);
            out.push_back(scan.dump());
            out.push_back(invoke("clean_items", Json{{"items", scan["categories"][0]["items"]}}.dump(), env).out);
            out.push_back(exists(tmpdir + "/a.tmp") ? "kept" : "gone");
        });
        ASSERT_TRUE(results && results->size() == 3) << c.tmpdir;
        EXPECT_EQ(item_paths(Json::parse((*results)[0])), std::vector<std::string>{tmpdir + "/a.tmp"});
        const Json result = Json::parse((*results)[1]);
        EXPECT_EQ(result["cleaned"], 1) << result;
        EXPECT_EQ(result["failed"], Json::array());
        EXPECT_EQ((*results)[2], "gone");
    }
}

TEST_F(Cleaner, ATemporaryFolderSettingThatNamesNoTemporaryFolderIsNotUsed) {
    tree.file("home/.bashrc", 1);
    tree.file("home/Documents/letter.txt", 1);
    tree.file("home/Documents/old/notes.txt", 1);
    symlink(home.c_str(), (tree / "home-link").c_str());
    symlink("/etc", (tree / "etc-link").c_str());
    const std::string tmpdirs[] = {
        home, home + "/", home + "/../home", tree / "home-link",  // the home folder, any spelling
        tree.path(),                                             // a folder that holds it
        "/", "//.",                                              // the root of the file system
        "/etc", tree / "etc-link",                               // a system folder, also through a link
    };
    const Json items = Json::array({{{"path", home + "/.bashrc"}}, {{"path", home + "/Documents"}},
                                    {{"path", home + "/Documents/old/notes.txt"}}});
    for (const auto& tmpdir : tmpdirs) {
        const auto env = fixture_env(home, tmpdir);
        EXPECT_EQ(item_paths(run_json("scan_system", "{}", env)), std::vector<std::string>{}) << tmpdir;
        const Json result = run_json("clean_items", Json{{"items", items}}.dump(), env);
        EXPECT_EQ(result["cleaned"], 0) << tmpdir << ": " << result;
        EXPECT_EQ(result["skipped"], 3) << tmpdir;
    }
    for (const char* kept : {"home/.bashrc", "home/Documents/letter.txt", "home/Documents/old/notes.txt"}) {
        EXPECT_TRUE(exists(tree / kept)) << kept;
    }
}

TEST_F(Cleaner, OnlyAnItemThatIsNotThereIsSkippedAsGone) {
    const std::string t = tree.folder("t");
    give_to_nobody(t);
    tree.file("t/closed/a.tmp", 1);  // root's folder that nobody may not search
    chmod((t + "/closed").c_str(), 0700);
    give_to_nobody(tree.file("t/file.tmp", 1));
    const struct {
        std::string path;
        std::string error;  // empty: skipped
    } cases[] = {
        {t + "/closed/a.tmp", "Permission denied (os error 13)"},
        {t + "/" + std::string(300, 'n'), "File name too long (os error 36)"},
        {t + "/missing.tmp", ""},
        {t + "/file.tmp/below", ""},                    // not a folder: nothing can be below it
        {t + std::string("/file.tmp\0/x", 12), ""},     // a NUL byte names no file
        {t + std::string("/file.tmp\0", 10), ""},
    };
    Json items = Json::array();
    for (const auto& c : cases) items.push_back({{"path", c.path}, {"sizeBytes", 1}});
    const Json result = run_json("clean_items", Json{{"items", items}}.dump(), fixture_env(home, t), {}, true);
    Json failed = Json::array();
    std::uint64_t skipped = 0;
    for (const auto& c : cases) {
        if (c.error.empty()) {
            ++skipped;
        } else {
            failed.push_back({{"path", c.path}, {"error", c.error}});
        }
    }
    EXPECT_EQ(result["failed"], failed);
    EXPECT_EQ(result["skipped"], skipped);
    EXPECT_EQ(result["cleaned"], 0);
    EXPECT_EQ(result["success"], false);
    EXPECT_TRUE(exists(t + "/closed/a.tmp"));
    EXPECT_TRUE(exists(t + "/file.tmp"));
}

}  // namespace
}  // namespace brisvane::tree_fixture
