// scan_browser and clean_browser through the command-line tool, with a fixture home folder, in a
// PID namespace of their own so only the test's own processes can count as a running browser.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tree_fixture.hpp"

namespace brisvane::tree_fixture {
namespace {

using Json = nlohmann::ordered_json;

// Each test fills a fixture home folder, then calls run, which executes all its commands in one
// isolated child with its own PID namespace. SetUp fixes the home path and the three chrome cache
// folder paths that fill_chrome writes and the checks read back.
class Browser : public ::testing::Test {
protected:
    // Skips before anything is made, since run_isolated needs root to create the namespace. Two of
    // the chrome folders lie under .cache and one under .config, so a clean has to reach both
    // trees.
    void SetUp() override {
        if (!is_root()) GTEST_SKIP() << "needs root for a PID namespace";
        home = tree.folder("home");
        chrome_cache = home + "/.cache/google-chrome/Default/Cache";
        chrome_code = home + "/.cache/google-chrome/Default/Code Cache";
        chrome_gpu = home + "/.config/google-chrome/Default/GPUCache";
    }

    // Fills Chrome's three cache folders with 1000 + 200 + 30 bytes.
    void fill_chrome() {
        // The sizes add up to 1230 bytes, and 1230 / 1024 = 1.2011 KB, which the expected answers
        // print as 1.20 KB.
        write_in(chrome_cache + "/Cache_Data/f_000001", 1000);
        write_in(chrome_code + "/js/index", 200);
        write_in(chrome_gpu + "/data_0", 30);
    }

    // Creates every missing parent before writing. For chrome_gpu plus /data_0, the text before
    // the last slash is chrome_gpu itself, so the GPUCache folder exists before the file is
    // written.
    static void write_in(const std::string& path, std::size_t size) {
        make_folders(path.substr(0, path.rfind('/')));
        write_file(path, size);
    }

    // Runs the commands in order inside one isolated child; with `chrome_running`, a copy of
    // `sleep` named "chrome" runs meanwhile and is ended by its PID afterwards.
    std::vector<std::string> run(const std::vector<std::pair<std::string, std::string>>& calls,
                                 bool chrome_running = false, bool as_nobody = false) {
        // The fake binary lives in the temporary tree and is copied only when it is absent.
        // std::filesystem::copy_file with default options fails when the target already exists,
        // and a later run in the same test would find it there.
        const std::string fake = tree / "bin/chrome";
        if (chrome_running && !exists(fake)) {
            make_folders(tree / "bin");
            std::filesystem::copy_file("/bin/sleep", fake);
            // Mode 0755 so that execl can run the copy.
            chmod(fake.c_str(), 0755);
        }
        // Everything in the lambda runs in the isolated child. The process list the commands read
        // therefore holds only this child, its sleeper and the invoked tool. Whatever the lambda
        // pushes into out comes back as results.
        const auto results = run_isolated([&](std::vector<std::string>& out) {
            pid_t sleeper = -1;
            if (chrome_running) {
                // In the forked child, argv[0] is chrome and the argument 60 keeps it alive longer
                // than the commands take. _exit(127) ends a child whose exec failed without
                // running the parent's exit handlers.
                sleeper = fork();
                if (sleeper == 0) {
                    execl(fake.c_str(), "chrome", "60", static_cast<char*>(nullptr));
                    _exit(127);
                }
                // Until the copy runs, the child still carries this process's name.
                for (int i = 0; i < 500; ++i) {
                    // Polls /proc/PID/comm up to 500 times at 10 ms, about 5 seconds in all. If
                    // the name never changes, the commands run anyway and the running-browser
                    // checks fail.
                    std::string comm;
                    if (FILE* f = fopen(("/proc/" + std::to_string(sleeper) + "/comm").c_str(), "r")) {
                        char buf[64] = {};
                        if (fgets(buf, sizeof buf, f)) comm = buf;
                        fclose(f);
                    }
                    // comm holds the process name followed by a newline, so a completed exec reads
                    // exactly chrome plus a newline.
                    if (comm == "chrome\n") break;
                    usleep(10000);
                }
            }
            // Commands run one after another, each a separate invocation of the tool with the
            // fixture environment. A non-zero status becomes error: followed by standard error,
            // which is the text ArgumentIsRequired compares.
            for (const auto& [command, args] : calls) {
                const auto o = invoke(command, args, fixture_env(home), as_nobody);
                out.push_back(o.status == 0 ? o.out : "error: " + o.err);
            }
            // The sleeper is ended only after the last command, so every command of this call sees
            // the browser running. waitpid reaps it before the child returns.
            if (sleeper > 0) {
                kill(sleeper, SIGKILL);
                waitpid(sleeper, nullptr, 0);
            }
        });
        // An isolated run that produced nothing yields an empty vector, which the size assertions
        // of the tests then report.
        return results ? *results : std::vector<std::string>{};
    }

    TempTree tree;
    // Paths of the three chrome cache folders below home. SetUp sets them, and fill_chrome and the
    // emptiness checks share them.
    std::string home, chrome_cache, chrome_code, chrome_gpu;
};

// An empty list stands for all three browsers in the fixed order chrome, edge, firefox. A repeated
// key is scanned and counted twice, 1230 + 1230 = 2460. An unknown key, a capitalised one
// included, is reported as Unknown Browser with nothing found. Cleaning such a key still counts as
// one browser cleaned with 0 bytes.
TEST_F(Browser, EmptyListMeansAllThreeAndRepeatedOrUnknownKeysStandAsSent) {
    fill_chrome();
    const auto out = run({{"scan_browser", R"J({"browsers":[]})J"},
                          {"scan_browser", R"J({"browsers":["chrome","chrome"]})J"},
                          {"scan_browser", R"J({"browsers":["opera","Chrome"]})J"},
                          {"clean_browser", R"J({"browsers":["opera"]})J"}});
    // ASSERT so that the indexed checks below never read past the end when a run failed.
    ASSERT_EQ(out.size(), 4u);
    // canClean is false for a browser with nothing to clean, as edge and firefox show here with a
    // cacheSize of 0.
    EXPECT_EQ(out[0],
              R"J({"success":true,"dryRun":false,"browsers":[)J"
              R"J({"name":"Google Chrome","key":"chrome","isRunning":false,"cacheSize":1230,"cacheSizeFormatted":"1.20 KB","canClean":true},)J"
              R"J({"name":"Microsoft Edge","key":"edge","isRunning":false,"cacheSize":0,"cacheSizeFormatted":"0 Bytes","canClean":false},)J"
              R"J({"name":"Mozilla Firefox","key":"firefox","isRunning":false,"cacheSize":0,"cacheSizeFormatted":"0 Bytes","canClean":false}],)J"
              R"J("totalSize":1230,"totalSizeFormatted":"1.20 KB","message":"Browser scan complete"})J");
    // ordered_json keeps the keys in the order the tool wrote them, so the two entries compare
    // equal only when both order and values match.
    const Json twice = Json::parse(out[1]);
    EXPECT_EQ(twice["browsers"].size(), 2u);
    EXPECT_EQ(twice["browsers"][0], twice["browsers"][1]);
    EXPECT_EQ(twice["totalSize"], 2460);
    EXPECT_EQ(out[2],
              R"J({"success":true,"dryRun":false,"browsers":[)J"
              R"J({"name":"Unknown Browser","key":"opera","isRunning":false,"cacheSize":0,"cacheSizeFormatted":"0 Bytes","canClean":false},)J"
              R"J({"name":"Unknown Browser","key":"Chrome","isRunning":false,"cacheSize":0,"cacheSizeFormatted":"0 Bytes","canClean":false}],)J"
              R"J("totalSize":0,"totalSizeFormatted":"0 Bytes","message":"Browser scan complete"})J");
    EXPECT_EQ(out[3],
              R"J({"success":true,"dryRun":false,"cleaned":[{"browser":"Unknown Browser","sizeFreed":0,"sizeFreedFormatted":"0 Bytes"}],)J"
              R"J("failed":[],"totalSizeFreed":0,"totalSizeFreedFormatted":"0 Bytes","message":"Cleaned 1 browser(s), freed 0 Bytes"})J");
}

// A missing browsers key and a string in place of a list are both rejected, and the tool's
// decoding message follows the error: prefix.
TEST_F(Browser, ArgumentIsRequired) {
    const auto out = run({{"scan_browser", "{}"}, {"clean_browser", R"J({"browsers":"chrome"})J"}});
    EXPECT_EQ(out, (std::vector<std::string>{
                       "error: invalid args `browsers` for command `scan_browser`: command scan_browser missing required key browsers",
                       "error: invalid args `browsers` for command `clean_browser`: invalid type: string \"chrome\", expected a sequence"}));
}

// Edge's 24 bytes print as 24.00 Bytes, while zero prints as 0 Bytes. The total 1230 + 24 = 1254
// is 1254 / 1024 = 1.2246 KB, printed as 1.22 KB. Firefox, with no cache folder at all, still
// counts as cleaned.
TEST_F(Browser, CleanEmptiesAndRecreatesEveryFolderAndReportsTheMessageForms) {
    fill_chrome();
    write_in(home + "/.cache/microsoft-edge/Default/Cache/x", 24);
    const auto out = run({{"clean_browser", R"J({"browsers":["chrome","edge","firefox"]})J"},
                          {"scan_browser", R"J({"browsers":["chrome"]})J"}});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0],
              R"J({"success":true,"dryRun":false,"cleaned":[)J"
              R"J({"browser":"Google Chrome","sizeFreed":1230,"sizeFreedFormatted":"1.20 KB"},)J"
              R"J({"browser":"Microsoft Edge","sizeFreed":24,"sizeFreedFormatted":"24.00 Bytes"},)J"
              R"J({"browser":"Mozilla Firefox","sizeFreed":0,"sizeFreedFormatted":"0 Bytes"}],)J"
              R"J("failed":[],"totalSizeFreed":1254,"totalSizeFreedFormatted":"1.22 KB","message":"Cleaned 3 browser(s), freed 1.22 KB"})J");
    // Each cache folder survives as an empty folder, so the scan that follows finds it and
    // measures 0 bytes.
    for (const auto& folder : {chrome_cache, chrome_code, chrome_gpu}) {
        EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << folder;
    }
    EXPECT_EQ(Json::parse(out[1])["browsers"][0]["cacheSize"], 0);
}

// The first run keeps a process named chrome alive for all three commands. chrome is reported
// running and not cleanable even though it holds 1230 bytes, while the other browsers are cleaned.
// success stays true while at least one browser was cleaned and turns false when the only browser
// sent failed.
TEST_F(Browser, RunningBrowserIsReportedAndRefusedUntilItStops) {
    fill_chrome();
    write_in(home + "/.cache/microsoft-edge/Default/Cache/x", 24);
    const auto out = run({{"scan_browser", R"J({"browsers":["chrome","edge"]})J"},
                          {"clean_browser", R"J({"browsers":["chrome","edge","firefox"]})J"},
                          {"clean_browser", R"J({"browsers":["chrome"]})J"}},
                         true);
    ASSERT_EQ(out.size(), 3u);
    const Json scan = Json::parse(out[0]);
    EXPECT_EQ(scan["browsers"][0]["isRunning"], true);
    EXPECT_EQ(scan["browsers"][0]["canClean"], false);
    EXPECT_EQ(scan["browsers"][0]["cacheSize"], 1230);
    EXPECT_EQ(scan["browsers"][1]["isRunning"], false);
    EXPECT_EQ(scan["browsers"][1]["canClean"], true);
    EXPECT_EQ(out[1],
              R"J({"success":true,"dryRun":false,"cleaned":[)J"
              R"J({"browser":"Microsoft Edge","sizeFreed":24,"sizeFreedFormatted":"24.00 Bytes"},)J"
              R"J({"browser":"Mozilla Firefox","sizeFreed":0,"sizeFreedFormatted":"0 Bytes"}],)J"
              R"J("failed":[{"browser":"Google Chrome","reason":"Browser is running. Please close it first."}],)J"
              R"J("totalSizeFreed":24,"totalSizeFreedFormatted":"24.00 Bytes","message":"Cleaned 2 browser(s), freed 24.00 Bytes (1 failed)"})J");
    EXPECT_EQ(out[2],
              R"J({"success":false,"dryRun":false,"cleaned":[],)J"
              R"J("failed":[{"browser":"Google Chrome","reason":"Browser is running. Please close it first."}],)J"
              R"J("totalSizeFreed":0,"totalSizeFreedFormatted":"0 Bytes","message":"Cleaned 0 browser(s), freed 0 Bytes (1 failed)"})J");
    // The refused clean left the chrome files in place.
    EXPECT_TRUE(exists(chrome_cache + "/Cache_Data/f_000001"));

    // Once it has stopped, the same request cleans.
    const auto after = run({{"clean_browser", R"J({"browsers":["chrome"]})J"}});
    ASSERT_EQ(after.size(), 1u);
    // A new isolated run without the sleeper has no process named chrome, so the same request
    // frees the 1230 bytes.
    EXPECT_EQ(Json::parse(after[0])["cleaned"][0]["sizeFreed"], 1230);
    EXPECT_FALSE(exists(chrome_cache + "/Cache_Data/f_000001"));
}

// Runs as nobody, with one file in a folder nobody cannot change. The browser is reported failed
// with the system error and nothing is counted as freed. The other two folders and the js part of
// Code Cache are still emptied.
TEST_F(Browser, OneUnremovableFolderFailsTheBrowserWhileTheOthersAreEmptied) {
    fill_chrome();
    write_in(chrome_code + "/locked/f", 5);  // root's folder: read-only for nobody
    // Hands every entry to nobody except the locked folder and its file. The iterator never yields
    // home itself, hence the separate call after the loop.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
        if (entry.path().string().find("/locked") == std::string::npos) give_to_nobody(entry.path());
    }
    give_to_nobody(home);
    // Not running, and invoked as nobody.
    const auto out = run({{"clean_browser", R"J({"browsers":["chrome"]})J"}}, false, true);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0],
              R"J({"success":false,"dryRun":false,"cleaned":[],)J"
              R"J("failed":[{"browser":"Google Chrome","reason":"Permission denied (os error 13)"}],)J"
              R"J("totalSizeFreed":0,"totalSizeFreedFormatted":"0 Bytes","message":"Cleaned 0 browser(s), freed 0 Bytes (1 failed)"})J");
    EXPECT_TRUE(std::filesystem::is_empty(chrome_cache));
    EXPECT_TRUE(std::filesystem::is_empty(chrome_gpu));
    EXPECT_TRUE(exists(chrome_code + "/locked/f"));
    EXPECT_FALSE(exists(chrome_code + "/js"));
}

// Only real folders count. The firefox total is e1, s and e2, 100 + 10 + 1000 = 1110.
// profiles.ini, the linked profile, the linked startupCache, the cycle and the link to the 7-byte
// file add nothing. A Default folder that is a link gives chrome 0 bytes.
TEST_F(Browser, OnlyRealFoldersAreMeasuredAndCleanedNeverWhatALinkLeadsTo) {
    const std::string profiles = home + "/.cache/mozilla/firefox";
    write_in(profiles + "/a.default/cache2/entries/e1", 100);
    write_in(profiles + "/a.default/startupCache/s", 10);
    write_in(profiles + "/b.other/cache2/e2", 1000);
    write_in(profiles + "/profiles.ini", 5000);  // a file, not a profile
    write_in(tree / "elsewhere/big", 7);
    write_in(tree / "elsewhere-profile/cache2/kept", 50);
    write_in(tree / "elsewhere-default/Cache/kept", 60);
    // A link cycle and a link to a file inside a cache folder, a cache folder that is a link, a
    // profile folder that is a link, and Chrome's profile folder a link.
    symlink((profiles + "/a.default/cache2").c_str(), (profiles + "/a.default/cache2/entries/loop").c_str());
    symlink((tree / "elsewhere/big").c_str(), (profiles + "/a.default/cache2/filelink").c_str());
    symlink((tree / "elsewhere").c_str(), (profiles + "/b.other/startupCache").c_str());
    symlink((tree / "elsewhere-profile").c_str(), (profiles + "/linked.profile").c_str());
    make_folders(home + "/.cache/google-chrome");
    symlink((tree / "elsewhere-default").c_str(), (home + "/.cache/google-chrome/Default").c_str());

    // Scan and clean run in one child, so the clean meets the same links the scan measured.
    const auto out = run({{"scan_browser", R"J({"browsers":["firefox","chrome"]})J"},
                          {"clean_browser", R"J({"browsers":["firefox","chrome"]})J"}});
    ASSERT_EQ(out.size(), 2u);
    const Json scan = Json::parse(out[0]);
    EXPECT_EQ(scan["browsers"][0]["cacheSize"], 100 + 10 + 1000);
    EXPECT_EQ(scan["browsers"][1]["cacheSize"], 0);
    const Json clean = Json::parse(out[1]);
    // The clean frees the same 1110 bytes the scan measured, so links are neither followed nor
    // counted when freeing.
    EXPECT_EQ(clean["cleaned"][0]["sizeFreed"], 100 + 10 + 1000) << out[1];
    EXPECT_EQ(clean["cleaned"][1]["sizeFreed"], 0);
    // Every link target survives, and so does the startupCache link of b.other, which is not
    // treated as a cache folder to empty.
    for (const auto& kept : {tree / "elsewhere/big", tree / "elsewhere-profile/cache2/kept",
                             tree / "elsewhere-default/Cache/kept", profiles + "/b.other/startupCache"}) {
        EXPECT_TRUE(exists(kept)) << kept;
    }
    // The real cache2 folders end up empty. Their files, and the two links inside a.default's
    // cache2, are removed as entries rather than followed.
    EXPECT_TRUE(std::filesystem::is_empty(profiles + "/a.default/cache2"));
    EXPECT_TRUE(std::filesystem::is_empty(profiles + "/b.other/cache2"));
}

}  // namespace
}  // namespace brisvane::tree_fixture
