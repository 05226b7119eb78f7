// scan_system and clean_items through the command-line tool, on fixture temporary folders.
// Every run sees a private, empty /tmp of its own, so nothing of this machine's /tmp is listed.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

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
    // The child reports status, standard output and standard error as three strings in that order.
    // setup runs in the child, so whatever it writes to /tmp lands in the private /tmp.
    const auto results = run_isolated([&](std::vector<std::string>& out) {
        if (setup) setup();
        const auto o = invoke(command, args, env, as_nobody);
        out = {std::to_string(o.status), o.out, o.err};
    });
    // A run that failed, or returned another count of strings, gives a value-initialised
    // ProgramOutcome, whose fields then fail the callers' checks.
    if (!results || results->size() != 3) return {};
    // stoi turns the status text written in the child back into its number.
    return {std::stoi((*results)[0]), (*results)[1], (*results)[2]};
}

// Uses EXPECT rather than ASSERT so the test goes on. parse with exceptions off turns malformed
// text into a discarded value instead of throwing, so a bad answer fails the later comparisons.
Json run_json(const std::string& command, const std::string& args, const std::vector<std::string>& env,
              const std::function<void()>& setup = {}, bool as_nobody = false) {
    const auto o = run_command(command, args, env, setup, as_nobody);
    EXPECT_EQ(o.status, 0) << o.err;
    return Json::parse(o.out, nullptr, false);
}

// Runs `body` isolated (private /tmp, own PID namespace) with one tavrinholm-invoke process, so
// that each clean_items sees the scan_system made before it in the same process, as the window's
// do. `setup` runs first, inside. The texts the body appends come back in order.
std::vector<std::string> in_session(const std::vector<std::string>& env,
                                    const std::function<void(InvokeSession&, std::vector<std::string>&)>& body,
                                    const std::function<void()>& setup = {}, bool as_nobody = false) {
    // One InvokeSession lives for the whole body. A clean_items made in it is therefore checked
    // against the list of the scan_system made earlier in the same session.
    const auto results = run_isolated([&](std::vector<std::string>& out) {
        if (setup) setup();
        InvokeSession session(env, as_nobody);
        body(session, out);
    });
    // An isolated run that returned nothing gives an empty vector.
    return results.value_or(std::vector<std::string>{});
}

// Parsed answers of one scan_system and of the clean_items that followed it.
struct ScanAndClean {
    Json scan;
    Json clean;
};

// scan_system, then `between`, then clean_items with `items` (null: the scan's own items), in one
// process.
ScanAndClean scan_then_clean(const std::vector<std::string>& env, const Json& items,
                             const std::function<void()>& setup = {}, const std::function<void()>& between = {},
                             bool as_nobody = false) {
    // texts[0] is the scan answer. between runs after it, so the changes it makes fall between the
    // scan and the clean.
    const auto out = in_session(
        env,
        [&](InvokeSession& session, std::vector<std::string>& texts) {
            texts.push_back(session.call("scan_system"));
            if (between) between();
            // A null items sends the first category's items of the scan unchanged, with every
            // field as the scan wrote it.
            const Json sent = items.is_null() ? Json::parse(texts[0], nullptr, false)["categories"][0]["items"] : items;
            texts.push_back(session.call("clean_items", Json{{"items", sent}}.dump()));
        },
        setup, as_nobody);
    // Both members stay null when the session did not produce two answers.
    if (out.size() != 2) return {};
    return {Json::parse(out[0], nullptr, false), Json::parse(out[1], nullptr, false)};
}

// Every item gets sizeBytes 1. The freed total comes from what is removed, so the value sent does
// not matter.
Json items_of(const std::vector<std::string>& paths) {
    Json items = Json::array();
    for (const auto& path : paths) items.push_back({{"path", path}, {"sizeBytes", 1}});
    return items;
}

// Reads only the first category, which is the single Temporary Files category the scan answers
// with.
std::vector<std::string> item_paths(const Json& scan) {
    std::vector<std::string> paths;
    for (const auto& item : scan["categories"][0]["items"]) paths.push_back(item["path"]);
    return paths;
}

// 2026-10-01T19:46:28 with no fraction or one of 3, 6 or 9 digits, then +00:00.
bool is_utc_stamp(const std::string& s) {
    const std::string form = "dddd-dd-ddTdd:dd:dd";
    // At least the 19 characters of the form plus the six of +00:00, 25 in all.
    if (s.size() < form.size() + 6) return false;
    for (std::size_t i = 0; i < form.size(); ++i) {
        // A d in the form stands for any digit; every other character must match exactly.
        if (form[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != form[i]) return false;
    }
    std::string rest = s.substr(form.size());
    if (rest.size() < 6 || rest.substr(rest.size() - 6) != "+00:00") return false;
    rest.resize(rest.size() - 6);
    if (rest.empty()) return true;
    // With the dot, 3, 6 or 9 digits make a remainder of 4, 7 or 10 characters. .123 passes with
    // 4, while .12 has 3 and fails.
    if (rest[0] != '.' || (rest.size() != 4 && rest.size() != 7 && rest.size() != 10)) return false;
    return std::all_of(rest.begin() + 1, rest.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// Needs root for the private /tmp that each run_isolated call sets up. home is the HOME given to
// every command through fixture_env.
class Cleaner : public ::testing::Test {
protected:
    void SetUp() override {
        if (!is_root()) GTEST_SKIP() << "needs root for a private /tmp";
        home = tree.folder("home");
    }
    TempTree tree;
    std::string home;
};

// Items come from at most two levels below the temporary folder: a.tmp and sub/b.log are listed,
// but sub/deeper/c.tmp is not. Entries named .git or node_modules and what lies below them are
// left out. So are links, the FIFO and what is reached only through dirlink. The total is 1536 +
// 10 + 2 = 1548 bytes, and 1548 / 1024 = 1.5117 prints as 1.51 KB.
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

    // The second fixture_env argument sets TMPDIR to t. The unknown key x in the arguments is
    // accepted.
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
            // 1536 bytes is exactly 1.50 KB.
            EXPECT_EQ(item["sizeBytes"], 1536);
            EXPECT_EQ(item["size"], "1.50 KB");
        }
    }
    const std::string stamp = scan["timestamp"];
    EXPECT_TRUE(is_utc_stamp(stamp)) << stamp;
    // Keys in their fixed order.
    std::vector<std::string> keys;
    // ordered_json keeps the answer's own key order, so the comparison below checks the order as
    // well as the set.
    for (const auto& [k, v] : scan.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"success", "dryRun", "timestamp", "categories", "totalSize",
                                              "totalSizeFormatted", "totalFiles", "message"}));
}

// With the private /tmp empty and no setting, the answer still carries the single category with
// zero counts. The timestamp is checked first, then replaced, so the rest can be compared as text.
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

// The scan walks /tmp as well as the folder the setting names. Spellings of /tmp with a trailing
// slash, a doubled slash or a dot reduce to the same components, so /tmp is walked once. A link
// naming /tmp is another path, so the same file is listed twice.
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
    // The link is made once, outside the loop. Each run_isolated call gets a fresh private /tmp,
    // which setup fills with one 4-byte file.
    symlink("/tmp", (tree / "tmp-link").c_str());
    for (const auto& c : cases) {
        // The third argument is TEMP, with TMPDIR left empty.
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

// In a world-writable sticky folder, only files owned by the calling user, root here, are listed.
// The same holds for the private /tmp, which gives mine.tmp and not theirs.tmp.
TEST_F(Cleaner, OnlyTheUsersOwnFilesOfASharedFolderAreListed) {
    const std::string shared = tree.folder("shared");
    // 01777 is sticky and writable by all, like /tmp.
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

// Of six items, four are skipped: the folder, the missing path, the .git file and the second
// once.tmp. once.tmp and nosize.tmp are removed, and the 10 bytes freed are their real sizes, 5 +
// 5, not the 2048 sent. The last item shows that the two-element array form with a null size is
// accepted. The extra fields size and category are ignored.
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
    // The scan of t comes first, because clean removes only what the scan listed.
    const Json result = scan_then_clean(fixture_env(home, t), items).clean;
    // A folder is no item of a scan: it is skipped like anything else the scan did not list.
    EXPECT_EQ(result.dump(),
              R"({"success":true,"dryRun":false,"cleaned":2,"skipped":4,"failed":[],"totalSizeFreed":10,)"
              R"("totalSizeFreedFormatted":"10.00 Bytes","message":"Deleted 2 items, freed 10.00 Bytes"})");
    // The folder and everything below it are kept.
    EXPECT_TRUE(exists(t + "/folder/sub/y"));
    EXPECT_FALSE(exists(t + "/once.tmp"));
    EXPECT_FALSE(exists(t + "/nosize.tmp"));
    EXPECT_TRUE(exists(t + "/.git/config"));

    // With no scan at all, an empty list gives zero counts and success true.
    EXPECT_EQ(run_command("clean_items", R"({"items":[]})", fixture_env(home)).out,
              R"({"success":true,"dryRun":false,"cleaned":0,"skipped":0,"failed":[],"totalSizeFreed":0,)"
              R"("totalSizeFreedFormatted":"0 Bytes","message":"Deleted 0 items, freed 0 Bytes"})");
}

// Only the item spelled as the scan spelled it, through t-link, is removed. The 18 other paths are
// all skipped: ones outside t, t itself, a folder inside it, a listed file spelled differently,
// dot and dot-dot forms, and relative paths resolved from t2.
TEST_F(Cleaner, OnlyItemsBelowTheScannedFoldersAreRemoved) {
    // TMPDIR names the temporary folder through a link; the scan spells its items that way.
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
        t + "/sub",                              // a folder inside it
        t + "/again.tmp",                        // a listed file, spelled otherwise than listed
        tree / "t-link/./again.tmp",
        tree / "t-link/../t2/s.tmp",             // ".." spellings that climb out
        t + "/sub/../../t2/s.tmp",
        t + "/./../t2",
        "/tmp/../" + tree.path().substr(1) + "/t2/s.tmp",
        t + "/sub/..",                           // ".." that stays inside is refused all the same
        "s.tmp",                                 // relative, from the working folder t2
        "../t/again.tmp",
        "t/again.tmp",
    };
    // This item carries no sizeBytes; the field is optional.
    Json items = Json::array({{{"path", tree / "t-link/in.tmp"}}});
    for (const auto& path : outside) items.push_back({{"path", path}, {"sizeBytes", 1}});
    // chdir inside the child makes t2 the working folder for the relative paths. abort on failure
    // so the paths are never resolved from another folder.
    const auto setup = [&] {
        if (chdir((tree / "t2").c_str()) != 0) std::abort();
    };
    const Json result = scan_then_clean(fixture_env(home, tree / "t-link"), items, setup).clean;
    EXPECT_EQ(result["cleaned"], 1) << result;
    // Every path in outside counts as skipped, and none as failed.
    EXPECT_EQ(result["skipped"], outside.size());
    EXPECT_EQ(result["failed"], Json::array());
    EXPECT_FALSE(exists(t + "/in.tmp"));
    for (const auto& survivor : {t + "/again.tmp", t + "/sub/deep/x", home + "/victim", tree / "t2/s.tmp", tree / "tx"}) {
        EXPECT_TRUE(exists(survivor)) << survivor;
    }
}

// The sent sizes include UINT64_MAX and 10^15. The total freed is still 1 + 2 + 3 + 4 = 10, the
// real sizes of the four removed files, so no sent value is added. The missing path is not counted
// as cleaned.
TEST_F(Cleaner, TheSpaceFreedIsTheSizeOfWhatWasRemovedWhateverSizesAreSent) {
    const std::string t = tree.folder("t");
    tree.file("t/a", 1);
    tree.file("t/b", 2);
    tree.file("t/c", 3);
    tree.file("t/d", 4);
    const Json items = Json::array({{{"path", t + "/a"}, {"sizeBytes", UINT64_MAX}},
                                    {{"path", t + "/b"}, {"sizeBytes", 1000000000000000}},
                                    {{"path", t + "/c"}, {"sizeBytes", 0}},
                                    {{"path", t + "/d"}, {"sizeBytes", 4}},
                                    {{"path", t + "/missing"}, {"sizeBytes", 1000000000000000}}});
    const Json result = scan_then_clean(fixture_env(home, t), items).clean;
    EXPECT_EQ(result["cleaned"], 4);
    EXPECT_EQ(result["totalSizeFreed"], 10);
    EXPECT_EQ(result["totalSizeFreedFormatted"], "10.00 Bytes");
}

// b has a second hard link outside the temporary folder, so removing its name frees no space.
// Freed is 1, from a alone, although two items are cleaned. With items null, the scan's own list
// is sent.
TEST_F(Cleaner, AFileThatKeepsAnotherNameElsewhereFreesNothing) {
    const std::string t = tree.folder("t");
    tree.file("t/a", 1);
    tree.file("t/b", 2);
    ASSERT_EQ(::link((t + "/b").c_str(), (tree / "elsewhere").c_str()), 0);
    const Json result = scan_then_clean(fixture_env(home, t), nullptr).clean;
    EXPECT_EQ(result["cleaned"], 2);
    EXPECT_EQ(result["totalSizeFreed"], 1);
    EXPECT_TRUE(exists(tree / "elsewhere"));
}

// Each item reaches /run/victim.tmp by another spelling: relative from /, through dot-dot from
// /tmp, through run-link, and through run-link with dot-dot and dot. TMPDIR is run-link, so the
// setting resolves to /run. All four items are skipped and the file stays.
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
        // A tmpfs over /run in the child's namespace means the file written next exists only
        // there. If mount or chdir fails, out stays empty and the assertion below fails.
        if (mount("tmpfs", "/run", "tmpfs", 0, nullptr) != 0 || chdir("/") != 0) return;
        write_file("/run/victim.tmp", 1);
        InvokeSession session(fixture_env(home, tree / "run-link"));
        session.call("scan_system");
        out = {session.call("clean_items", Json{{"items", items}}.dump()), exists("/run/victim.tmp") ? "kept" : "gone"};
    });
    ASSERT_TRUE(results && results->size() == 2);
    EXPECT_EQ(Json::parse((*results)[0])["skipped"], 4) << (*results)[0];
    EXPECT_EQ((*results)[1], "kept");
}

// Each malformed argument ends with status 1 and the decoding message on standard error. An item
// given as an array must have 2 elements, and an item given as an object must have path.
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
        // invoke runs directly, without run_isolated, since each case is rejected while its
        // arguments are decoded, as the expected messages show.
        const auto o = invoke("clean_items", c.args, fixture_env(home));
        EXPECT_EQ(o.status, 1) << c.args;
        EXPECT_EQ(o.err, c.text);
    }
}

// Runs as nobody. locked.tmp lies in root's folder ro, so its removal fails and is reported with
// its path as Permission denied (os error 13). With ok.tmp removed alongside, success stays true
// and the message adds (1 failed). When that failure is the only outcome, success is false.
TEST_F(Cleaner, FailuresCarryTheSystemErrorAndDecideSuccess) {
    give_to_nobody(home);  // where nobody's deletion lock lives
    const std::string t = tree.folder("t");
    give_to_nobody(t);
    give_to_nobody(tree.file("t/ok.tmp", 1));
    tree.file("t/ro/locked.tmp", 1);  // root's folder: read-only for nobody
    const std::string locked = t + "/ro/locked.tmp";

    const auto answers = in_session(
        fixture_env(home, t),
        [&](InvokeSession& session, std::vector<std::string>& out) {
            out.push_back(session.call("scan_system"));
            out.push_back(session.call(
                "clean_items",
                Json{{"items", {{{"path", locked}, {"sizeBytes", 1}}, {{"path", t + "/ok.tmp"}, {"sizeBytes", 1}}}}}.dump()));
            // The second clean in the same session sends only the locked file, which that
            // session's scan still lists.
            out.push_back(session.call("clean_items", Json{{"items", {{{"path", locked}, {"sizeBytes", 1}}}}}.dump()));
        },
        {}, true);
    ASSERT_EQ(answers.size(), 3u);
    const std::string expected =
        R"J({"success":true,"dryRun":false,"cleaned":1,"skipped":0,"failed":[{"path":")J" + locked +
        R"J(","error":"Permission denied (os error 13)"}],"totalSizeFreed":1,"totalSizeFreedFormatted":"1.00 Bytes",)J"
        R"J("message":"Deleted 1 items, freed 1.00 Bytes (1 failed)"})J";
    EXPECT_EQ(answers[1], expected);

    const Json none = Json::parse(answers[2]);
    EXPECT_EQ(none["success"], false);
    EXPECT_EQ(none["message"], "Deleted 0 items, freed 0 Bytes (1 failed)");
    EXPECT_TRUE(exists(locked));
}

// After the scan, sub is moved away and replaced by a link to outside, so t/sub/a.tmp now leads to
// outside/a.tmp. The clean counts the item as skipped, not failed, and the outside file stays.
TEST_F(Cleaner, FolderSwappedForALinkBetweenScanAndCleanLeadsNowhereOutside) {
    const std::string t = tree.folder("t");
    tree.file("t/sub/a.tmp", 3);
    const std::string outside = tree.folder("outside");
    tree.file("outside/a.tmp", 3);
    const auto swap = [&] {
        rename((t + "/sub").c_str(), (tree / "sub.moved").c_str());
        symlink(outside.c_str(), (t + "/sub").c_str());
    };
    const auto [scan, result] = scan_then_clean(fixture_env(home, t), nullptr, {}, swap);
    ASSERT_EQ(item_paths(scan), std::vector<std::string>{t + "/sub/a.tmp"});
    // The listed file is not where it was: skipped as changed since the scan.
    EXPECT_EQ(result["cleaned"], 0) << result;
    EXPECT_EQ(result["skipped"], 1);
    EXPECT_EQ(result["failed"], Json::array());
    EXPECT_TRUE(exists(outside + "/a.tmp"));
}

// There are three mounts below t: a bind of a folder, a bind of a file and a tmpfs. The scan lists
// only t/own.tmp and t/sub/own.tmp. The clean removes own.tmp and skips the other five items, the
// mount points themselves and the folder below the bind among them.
TEST_F(Cleaner, MountPointsBelowATemporaryFolderAreNeitherListedNorCleaned) {
    const std::string t = tree.folder("t");
    tree.file("t/own.tmp", 1);
    tree.file("t/sub/own.tmp", 1);
    tree.folder("t/bound");
    tree.folder("t/other");
    // An empty file to serve as the target of the file bind mount.
    tree.file("t/file-bound", 0);
    // The sources of the bind mounts: a folder and a file outside the temporary folder.
    const std::string source = tree.folder("source");
    tree.file("source/a.tmp", 1);
    tree.file("source/sub/b.tmp", 1);
    const std::string source_file = tree.file("source-file", 1);
    const auto env = fixture_env(home, t);
    const auto results = run_isolated([&](std::vector<std::string>& out) {
        // The mounts exist only in the child's namespace. If any of them fails, out stays empty
        // and the size assertion fails.
        if (mount(source.c_str(), (t + "/bound").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(source_file.c_str(), (t + "/file-bound").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount("tmpfs", (t + "/other").c_str(), "tmpfs", 0, nullptr) != 0) {
            return;
        }
        // Written after the tmpfs is mounted, so x.tmp lies on the tmpfs.
        write_file(t + "/other/x.tmp", 1);
        InvokeSession session(env);
        out.push_back(session.call("scan_system"));
        const Json items = Json::array({
            {{"path", t + "/bound/a.tmp"}},
            {{"path", t + "/bound/sub"}},  // a folder below the bind mount
            {{"path", t + "/bound"}},      // the mount point itself
            {{"path", t + "/file-bound"}},
            {{"path", t + "/other/x.tmp"}},
            {{"path", t + "/own.tmp"}},
        });
        out.push_back(session.call("clean_items", Json{{"items", items}}.dump()));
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

// In both cases TMPDIR lies below /tmp, which the scan walks anyway. The item still has to be
// listed once, under the TMPDIR spelling, and the clean has to remove it through that spelling.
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
            // Written through the TMPDIR spelling, so it lands on the tmpfs or in t.
            write_file(tmpdir + "/a.tmp", 3);
            InvokeSession session(env);
            const Json scan = Json::parse(session.call("scan_system"));
            out.push_back(scan.dump());
            out.push_back(session.call("clean_items", Json{{"items", scan["categories"][0]["items"]}}.dump()));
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

// Some settings are not used: the home folder in any spelling, a folder holding it, the file
// system root, and /etc directly or through a link. For each, the scan lists nothing and all three
// items are skipped, the Documents folder included.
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
        const auto [scan, result] = scan_then_clean(fixture_env(home, tmpdir), items);
        EXPECT_EQ(item_paths(scan), std::vector<std::string>{}) << tmpdir;
        EXPECT_EQ(result["cleaned"], 0) << tmpdir << ": " << result;
        EXPECT_EQ(result["skipped"], 3) << tmpdir;
    }
    // The home files survive every case.
    for (const char* kept : {"home/.bashrc", "home/Documents/letter.txt", "home/Documents/old/notes.txt"}) {
        EXPECT_TRUE(exists(tree / kept)) << kept;
    }
}

// Runs as nobody, with changes made between scan and clean. Only the item in closed fails, with
// EACCES. The others are skipped: a removed file, a path below what is now a file, one never
// listed, a 300-character name and two paths with a NUL byte. Nothing is cleaned and one item
// failed, so success is false.
TEST_F(Cleaner, OnlyAnItemThatIsNotThereIsSkippedAsGone) {
    give_to_nobody(home);  // where nobody's deletion lock lives
    const std::string t = tree.folder("t");
    give_to_nobody(t);
    tree.file("t/closed/a.tmp", 1);  // root's folder, closed to nobody after the scan
    give_to_nobody(tree.file("t/file.tmp", 1));
    give_to_nobody(tree.file("t/gone.tmp", 1));
    give_to_nobody(tree.folder("t/sub"));
    give_to_nobody(tree.file("t/sub/x.tmp", 1));
    const auto between = [&] {
        chmod((t + "/closed").c_str(), 0700);
        unlink((t + "/gone.tmp").c_str());
        unlink((t + "/sub/x.tmp").c_str());
        rmdir((t + "/sub").c_str());
        write_file(t + "/sub", 1);  // a file where the folder was
    };
    const struct {
        std::string path;
        std::string error;  // empty: skipped
    } cases[] = {
        {t + "/closed/a.tmp", "Permission denied (os error 13)"},
        {t + "/gone.tmp", ""},
        {t + "/sub/x.tmp", ""},                         // not a folder now: nothing can be below it
        {t + "/file.tmp/below", ""},                    // never listed
        {t + "/" + std::string(300, 'n'), ""},
        {t + std::string("/file.tmp\0/x", 12), ""},     // a NUL byte names no file
        {t + std::string("/file.tmp\0", 10), ""},
    };
    Json items = Json::array();
    for (const auto& c : cases) items.push_back({{"path", c.path}, {"sizeBytes", 1}});
    const auto [scan, result] = scan_then_clean(fixture_env(home, t), items, {}, between, true);
    // t is nobody's own folder, so root's file in closed is listed too, as in the own folder case
    // of OnlyTheUsersOwnFilesOfASharedFolderAreListed.
    EXPECT_EQ(sorted(item_paths(scan)),
              sorted({t + "/closed/a.tmp", t + "/file.tmp", t + "/gone.tmp", t + "/sub/x.tmp"}));
    Json failed = Json::array();
    std::uint64_t skipped = 0;
    // The expected failed and skipped values are rebuilt from cases. An empty error means skipped;
    // the other entries fail with their path, in the order sent.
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

TEST_F(Cleaner, CleanRemovesNothingTheLatestScanDidNotList) {
    // Root's clean with the shared /tmp as its only temporary folder, sent entries of every kind
    // that the scan never lists.
    const std::vector<std::string> unlisted = {
        "/tmp/theirs.txt",                        // another user's file
        "/tmp/theirs-dir",                        // another user's folder
        "/tmp/theirs-dir/inner.txt",
        "/tmp/.X11-unix",                         // the display's socket folder
        "/tmp/.X11-unix/X0",                      // a socket
        "/tmp/fifo",                              // a FIFO
        "/tmp/null",                              // a device node
        "/tmp/systemd-private-abc",               // a service's private folder
        "/tmp/systemd-private-abc/tmp/cache.db",  // too deep to be listed
        "/tmp/later.tmp",                         // made after the scan
    };
    // The listed file spelled otherwise than listed, sent before it.
    const std::vector<std::string> respelled = {"/tmp/./mine.tmp", "//tmp/mine.tmp", "/tmp//mine.tmp"};
    // Fills the private /tmp with the user's own file, nobody's file and folder, a folder with a
    // bound Unix socket, a FIFO, a character device node and a nested service folder.
    const auto setup = [] {
        write_file("/tmp/mine.tmp", 3);
        write_file("/tmp/theirs.txt", 3);
        give_to_nobody("/tmp/theirs.txt");
        make_folders("/tmp/theirs-dir");
        write_file("/tmp/theirs-dir/inner.txt", 1);
        give_to_nobody("/tmp/theirs-dir/inner.txt");
        give_to_nobody("/tmp/theirs-dir");
        make_folders("/tmp/.X11-unix");
        // Binding creates the socket file, and closing the socket leaves that file behind.
        const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, "/tmp/.X11-unix/X0");
        if (sock < 0 || bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) std::abort();
        close(sock);
        if (mkfifo("/tmp/fifo", 0644) != 0 || mknod("/tmp/null", S_IFCHR | 0666, makedev(1, 3)) != 0) std::abort();
        make_folders("/tmp/systemd-private-abc/tmp");
        write_file("/tmp/systemd-private-abc/tmp/cache.db", 1);
    };
    const auto out = in_session(
        fixture_env(home),
        [&](InvokeSession& session, std::vector<std::string>& texts) {
            // Before any scan, nothing at all is listed.
            texts.push_back(session.call("clean_items", Json{{"items", items_of({"/tmp/mine.tmp"})}}.dump()));
            // The scan lists only /tmp/mine.tmp. later.tmp is written after it, so it is never
            // listed.
            texts.push_back(session.call("scan_system"));
            write_file("/tmp/later.tmp", 1);
            Json items = items_of(unlisted);
            for (const auto& path : respelled) items.push_back({{"path", path}});
            // The exact spelling comes last, after the three respelled ones. The respelled paths
            // therefore still find the file present and are skipped for their spelling alone.
            items.push_back({{"path", "/tmp/mine.tmp"}, {"sizeBytes", 3}});
            texts.push_back(session.call("clean_items", Json{{"items", items}}.dump()));
            for (const auto& path : unlisted) texts.push_back(exists(path) ? "kept" : "gone");
            texts.push_back(exists("/tmp/mine.tmp") ? "kept" : "gone");
        },
        setup);
    ASSERT_EQ(out.size(), 3 + unlisted.size() + 1);
    // The clean before any scan skips its one item.
    EXPECT_EQ(Json::parse(out[0])["skipped"], 1) << out[0];
    EXPECT_EQ(item_paths(Json::parse(out[1])), std::vector<std::string>{"/tmp/mine.tmp"});
    const Json result = Json::parse(out[2]);
    EXPECT_EQ(result["cleaned"], 1) << result;
    // 10 unlisted paths plus 3 respelled ones give 13 skipped.
    EXPECT_EQ(result["skipped"], unlisted.size() + respelled.size());
    EXPECT_EQ(result["totalSizeFreed"], 3);
    EXPECT_EQ(result["failed"], Json::array());
    for (std::size_t i = 0; i < unlisted.size(); ++i) EXPECT_EQ(out[3 + i], "kept") << unlisted[i];
    EXPECT_EQ(out.back(), "gone");
}

// Every file is 4 bytes when scanned. The changes are a new file of the same size, an in-place
// rewrite with the old modification time, a bigger size and a link. Only untouched.tmp is removed,
// and the five others count as skipped.
TEST_F(Cleaner, AFileChangedOrReplacedSinceTheScanIsNeverRemoved) {
    // Each file is listed by root's scan of /tmp, then changed before the clean.
    const std::string target = tree.file("target", 1);
    // Writes the new content beside the file and renames it over, so the name now leads to a new
    // file. With nobody set, that new file belongs to nobody.
    const auto replace_by = [](const std::string& path, bool nobody) {
        write_file(path + ".new", 4);
        if (nobody) give_to_nobody(path + ".new");
        if (rename((path + ".new").c_str(), path.c_str()) != 0) std::abort();
    };
    const struct {
        const char* name;
        std::function<void(const std::string&)> change;
    } cases[] = {
        // Removed, and another user saved a file of the same size under the name.
        {"report.pdf", [&](const std::string& p) { unlink(p.c_str()); replace_by(p, true); }},
        // The user's own editor saved a new file of the same size over it.
        {"saved-over.txt", [&](const std::string& p) { replace_by(p, false); }},
        // Rewritten in place, same size, its modification time put back.
        {"touched.db", [](const std::string& p) {
             struct stat before {};
             const int fd = open(p.c_str(), O_WRONLY | O_CLOEXEC);
             if (fd < 0 || fstat(fd, &before) != 0) std::abort();
             struct stat after {};
             do {  // until the change time shows it, however coarse the clock
                 if (pwrite(fd, "new!", 4, 0) != 4) std::abort();
                 const timespec times[2] = {before.st_atim, before.st_mtim};
                 // Putting back the access and modification times still updates the change time,
                 // which is what the loop waits to see.
                 futimens(fd, times);
                 fstat(fd, &after);
             } while (after.st_ctim.tv_sec == before.st_ctim.tv_sec && after.st_ctim.tv_nsec == before.st_ctim.tv_nsec);
             close(fd);
         }},
        {"grown.log", [](const std::string& p) { write_file(p, 5); }},
        {"now-a-link", [&](const std::string& p) { unlink(p.c_str()); symlink(target.c_str(), p.c_str()); }},
    };
    const auto setup = [&] {
        // The case files and the untouched one all start at 4 bytes, so grown.log's 5 bytes is a
        // size change.
        for (const auto& c : cases) write_file(std::string("/tmp/") + c.name, 4);
        write_file("/tmp/untouched.tmp", 4);
    };
    const auto out = in_session(
        fixture_env(home),
        [&](InvokeSession& session, std::vector<std::string>& texts) {
            const Json scan = Json::parse(session.call("scan_system"));
            for (const auto& c : cases) c.change(std::string("/tmp/") + c.name);
            texts.push_back(session.call("clean_items", Json{{"items", scan["categories"][0]["items"]}}.dump()));
            for (const auto& c : cases) texts.push_back(exists(std::string("/tmp/") + c.name) ? "kept" : "gone");
            texts.push_back(exists("/tmp/untouched.tmp") ? "kept" : "gone");
        },
        setup);
    ASSERT_EQ(out.size(), std::size(cases) + 2);
    const Json result = Json::parse(out[0]);
    EXPECT_EQ(result["cleaned"], 1) << result;
    EXPECT_EQ(result["skipped"], std::size(cases));
    EXPECT_EQ(result["failed"], Json::array());
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(out[1 + i], "kept") << cases[i].name;
    EXPECT_EQ(out.back(), "gone");
    // The link was removed or kept, but its target in the tree is never touched.
    EXPECT_TRUE(exists(target));
}

// A TMPDIR below /var or /opt, given directly or through dot-dot from /var/tmp, is not used. Its
// scan lists nothing, and sending the system files, also spelled through the setting, removes none
// of them. Only /var/tmp/work is used, and its a.tmp alone is cleaned.
TEST_F(Cleaner, ATemporaryFolderSettingInASystemFolderIsNotUsed) {
    // The system folders are tmpfs mounts of this test's own namespace, holding what such folders
    // hold; the home folder lies in the private /tmp.
    const std::vector<std::string> system_files = {
        "/var/backups/shadow.bak", "/var/mail/root", "/var/spool/cron/crontabs/root",
        "/var/cache/debconf/passwords.dat", "/var/cache/apt/pkgcache.bin", "/opt/prog/settings.conf",
        "/opt/prog/etc/app.conf",
    };
    const struct {
        std::string tmpdir;
        std::string real;
        bool used;
    } cases[] = {
        {"/var", "/var", false},
        {"/var/cache", "/var/cache", false},
        {"/opt", "/opt", false},
        {"/opt/prog", "/opt/prog", false},
        {"/var/tmp/../cache", "/var/cache", false},  // named by way of an allowed folder
        {"/var/tmp/work", "/var/tmp/work", true},
    };
    // The one allowed folder, on the tmpfs over /var below.
    const std::string work = cases[std::size(cases) - 1].real;
    const auto results = run_isolated([&](std::vector<std::string>& out) {
        // tmpfs with mode 0755 over /var and /opt in the child's namespace, so the system files
        // written below are the test's own.
        if (mount("tmpfs", "/var", "tmpfs", 0, "mode=0755") != 0 || mount("tmpfs", "/opt", "tmpfs", 0, "mode=0755") != 0) {
            return;
        }
        make_folders(work);
        // 01777 on /var/tmp makes it a shared, sticky folder.
        chmod("/var/tmp", 01777);
        for (const auto& path : system_files) {
            make_folders(path.substr(0, path.rfind('/')));
            write_file(path, 10);
        }
        make_folders("/tmp/home");
        for (const auto& c : cases) {
            // a.tmp is rewritten before every case, because the allowed case removes it. A fresh
            // session for each case means each clean is checked against its own scan.
            write_file(work + "/a.tmp", 1);
            InvokeSession session(fixture_env("/tmp/home", c.tmpdir));
            const Json scan = Json::parse(session.call("scan_system"));
            Json items = scan["categories"][0]["items"];
            for (const auto& path : system_files) {
                items.push_back({{"path", path}, {"sizeBytes", 10}});
                // Also as a scan below the setting would spell it.
                if (path.starts_with(c.real + "/")) items.push_back({{"path", c.tmpdir + path.substr(c.real.size())}});
            }
            out.push_back(scan.dump());
            out.push_back(session.call("clean_items", Json{{"items", items}}.dump()));
        }
        std::string kept;
        // kept collects every system file that is gone, so an empty string means none was removed.
        for (const auto& path : system_files) kept += exists(path) ? "" : path + " ";
        out.push_back(kept);
    });
    // Two answers per case, plus the kept text at the end.
    ASSERT_TRUE(results && results->size() == 2 * std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const Json scan = Json::parse((*results)[2 * i]);
        const Json result = Json::parse((*results)[2 * i + 1]);
        const std::vector<std::string> listed =
            c.used ? std::vector<std::string>{c.tmpdir + "/a.tmp"} : std::vector<std::string>{};
        EXPECT_EQ(item_paths(scan), listed) << c.tmpdir;
        EXPECT_EQ(result["cleaned"], listed.size()) << c.tmpdir << ": " << result;
        EXPECT_EQ(result["failed"], Json::array()) << c.tmpdir;
    }
    EXPECT_EQ(results->back(), "") << "removed: " << results->back();
}

// Temporary folder settings that another user could have redirected are not used. These are a link
// owned by nobody, in /tmp or in a world-writable folder without the sticky bit, and a folder in
// such a folder. So are nobody's folder in /tmp, a folder in a folder another group may write, and
// a folder inside nobody's folder. The user's own tmp folder is used, directly or through the
// user's own link in /tmp.
TEST_F(Cleaner, ATemporaryFolderThatAnotherUserCouldHavePointedElsewhereIsNotUsed) {
    // Root's own documents, the target of the planted links; nobody is the other user.
    tree.file("home/Documents/letter.txt", 1);
    tree.file("home/Documents/old/notes.txt", 1);
    tree.file("home/tmp/own.tmp", 1);
    const std::string documents = home + "/Documents";
    const std::string open_folder = tree.folder("open");  // anyone may write it, no sticky bit
    chmod(open_folder.c_str(), 0777);
    symlink(documents.c_str(), (open_folder + "/alice").c_str());
    // lchown changes the owner of the link itself, not that of its target.
    lchown((open_folder + "/alice").c_str(), kNobody, kNoGroup);
    tree.file("open/made/a.tmp", 1);  // root's folder, but in a folder anyone may rename it in
    const std::string group_folder = tree.folder("group");  // another group may write it
    // Owner root, group kNoGroup and mode 0775 leave the folder writable by that group.
    chown(group_folder.c_str(), 0, kNoGroup);
    chmod(group_folder.c_str(), 0775);
    tree.file("group/sub/a.tmp", 1);
    const std::string nobodys = tree.folder("nobodys");  // another user's folder
    give_to_nobody(nobodys);
    tree.file("nobodys/sub/a.tmp", 1);

    const auto in_tmp = [&] {
        // Planted in the shared /tmp by nobody: a link, and a folder of its own.
        symlink(documents.c_str(), "/tmp/alice");
        lchown("/tmp/alice", kNobody, kNoGroup);
        make_folders("/tmp/bobs");
        write_file("/tmp/bobs/a.tmp", 1);
        give_to_nobody("/tmp/bobs/a.tmp");
        give_to_nobody("/tmp/bobs");
        // The user's own link to the user's own folder.
        symlink((home + "/tmp").c_str(), "/tmp/mine");
    };
    const struct {
        std::string tmpdir;
        std::vector<std::string> listed;
    } cases[] = {
        {"/tmp/alice", {}},
        {open_folder + "/alice", {}},
        {open_folder + "/made", {}},
        {"/tmp/bobs", {}},
        {group_folder + "/sub", {}},
        {nobodys + "/sub", {}},
        {home + "/tmp", {home + "/tmp/own.tmp"}},
        {"/tmp/mine", {"/tmp/mine/own.tmp"}},
    };
    // Each case sends the documents spelled through the setting and directly, plus any files
    // listed. Listed files are cleaned, and the three others are always skipped.
    for (const auto& c : cases) {
        Json items = items_of({c.tmpdir + "/letter.txt", c.tmpdir + "/old/notes.txt", documents + "/letter.txt"});
        for (const auto& path : c.listed) items.push_back({{"path", path}, {"sizeBytes", 1}});
        // in_tmp runs as setup, so the planted entries are made in each case's private /tmp.
        const auto [scan, result] = scan_then_clean(fixture_env(home, c.tmpdir), items, in_tmp);
        EXPECT_EQ(item_paths(scan), c.listed) << c.tmpdir;
        EXPECT_EQ(result["cleaned"], c.listed.size()) << c.tmpdir << ": " << result;
        EXPECT_EQ(result["skipped"], 3) << c.tmpdir;
        // Recreates own.tmp, which the two used cases remove.
        tree.file("home/tmp/own.tmp", 1);
    }
    for (const char* kept : {"home/Documents/letter.txt", "home/Documents/old/notes.txt", "open/made/a.tmp",
                             "group/sub/a.tmp", "nobodys/sub/a.tmp"}) {
        EXPECT_TRUE(exists(tree / kept)) << kept;
    }

    // Another user's own temporary folder in its home is used as well.
    const std::string their_home = tree.folder("their-home");
    give_to_nobody(their_home);
    give_to_nobody(tree.folder("their-home/tmp"));
    give_to_nobody(tree.file("their-home/tmp/own.tmp", 1));
    // As nobody, with nobody's home and the tmp folder inside it. The folder belongs to the
    // calling user, so it is used and its file is cleaned.
    const auto [scan, result] = scan_then_clean(fixture_env(their_home, their_home + "/tmp"), nullptr, {}, {}, true);
    EXPECT_EQ(item_paths(scan), std::vector<std::string>{their_home + "/tmp/own.tmp"});
    EXPECT_EQ(result["cleaned"], 1) << result;
}

// Four files in use fail with os error 16: one under a flock shared lock, one under a POSIX read
// lock, one under an OFD write lock, and the display lock naming this running process. The display
// lock of an ended process, one without a number, one in a subfolder and the unlocked file are
// removed.
TEST_F(Cleaner, FilesThatARunningProgramUsesFailAsInUse) {
    const auto results = run_isolated([&](std::vector<std::string>& out) {
        for (const char* name : {"flock.db", "posix.db", "ofd.db", "free.db"}) write_file(std::string("/tmp/") + name, 1);
        // Held by this process, another program than the one that cleans.
        const int f = open("/tmp/flock.db", O_RDONLY | O_CLOEXEC);
        const int p = open("/tmp/posix.db", O_RDONLY | O_CLOEXEC);
        const int o = open("/tmp/ofd.db", O_RDWR | O_CLOEXEC);
        struct flock read_lock {};
        read_lock.l_type = F_RDLCK;
        read_lock.l_whence = SEEK_SET;
        struct flock write_lock = read_lock;
        write_lock.l_type = F_WRLCK;
        // If any lock cannot be taken, out stays empty and the size assertion fails.
        if (flock(f, LOCK_SH) != 0 || fcntl(p, F_SETLK, &read_lock) != 0 || fcntl(o, F_OFD_SETLK, &write_lock) != 0) {
            return;
        }
        // Display lock files: of a running server (this process), of one that has ended, and
        // one that names no process.
        const pid_t ended = fork();
        if (ended == 0) _exit(0);
        waitpid(ended, nullptr, 0);
        const auto lock_file = [](const std::string& path, const std::string& text) {
            FILE* file = std::fopen(path.c_str(), "w");
            std::fputs(text.c_str(), file);
            std::fclose(file);
        };
        char text[16];
        // The PID padded to 10 characters plus a newline is 11 characters, within the 16-byte
        // buffer.
        std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
        lock_file("/tmp/.X77-lock", text);
        std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(ended));
        lock_file("/tmp/.X78-lock", text);
        lock_file("/tmp/.X79-lock", "not a number\n");
        // A file named like a display lock in another folder is just a file.
        make_folders("/tmp/sub");
        std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
        lock_file("/tmp/sub/.X77-lock", text);

        // The session's tool process is another program than this one, which keeps the files open
        // and locked while the clean runs.
        InvokeSession session(fixture_env(home));
        const Json scan = Json::parse(session.call("scan_system"));
        out.push_back(session.call("clean_items", Json{{"items", scan["categories"][0]["items"]}}.dump()));
        for (const char* name : {"flock.db", "posix.db", "ofd.db", ".X77-lock", "free.db", ".X78-lock", ".X79-lock",
                                 "sub/.X77-lock"}) {
            out.push_back(exists(std::string("/tmp/") + name) ? "kept" : "gone");
        }
    });
    // One clean answer plus eight exists checks.
    ASSERT_TRUE(results && results->size() == 9);
    const Json result = Json::parse((*results)[0]);
    EXPECT_EQ(result["cleaned"], 4) << result;
    std::vector<std::string> failed;
    for (const auto& f : result["failed"]) {
        EXPECT_EQ(f["error"], "The file is in use by another program (os error 16)") << f;
        failed.push_back(f["path"]);
    }
    EXPECT_EQ(sorted(failed), sorted({"/tmp/flock.db", "/tmp/posix.db", "/tmp/ofd.db", "/tmp/.X77-lock"}));
    // The order follows the names list: the four held files are kept and the other four are
    // removed.
    EXPECT_EQ(std::vector<std::string>(results->begin() + 1, results->end()),
              (std::vector<std::string>{"kept", "kept", "kept", "kept", "gone", "gone", "gone", "gone"}));
}

}  // namespace
}  // namespace brisvane::tree_fixture
