// Deletions on a FUSE file system whose calls answer late (slowfs): a removal that was given up
// never removes anything afterwards, and its answer says what became of the file; a file kept in a
// copy's stead is checked again, past the file system's caches, once the copy has left its name,
// so that two paths of one file never pass for two copies, whatever the locks; and a window
// waiting for a folder in which another window is deleting gets its turn. Each test runs in mount
// and PID namespaces of its own (run_isolated), starts its slowfs there and ends it by PID.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "deletion_calls.hpp"
#include "platform/remove.hpp"
#include "slow_fs.hpp"
#include "tree_fixture.hpp"

namespace brisvane::tree_fixture {
namespace {

using Clock = std::chrono::steady_clock;

// Far beyond the few seconds any test here takes, even on a busy machine.
constexpr std::chrono::seconds kLimit{60};
// How late a slow call answers: past the 2 s after which a deletion gives its file system up, so
// that it does so while the call is under way.
constexpr std::chrono::milliseconds kSlow{3000};

class SlowRemoval : public ::testing::Test {
protected:
    void SetUp() override {
        if (!is_root() || !SlowFs::available()) GTEST_SKIP() << "needs root and slowfs";
        env = fixture_env(tree.folder("home"));
        // A sanitizer build's leak check stops every thread at exit, and a helper may still be in
        // a call of the file system then.
        env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    }

    // Runs `body` in a child of a namespace of the test's own, beside slowfs serving `source` at
    // `mount_point` with `options`; what it appends, "overran" when it outlived kLimit.
    std::vector<std::string> beside(const std::string& source, const std::string& mount_point,
                                    const std::vector<std::string>& options,
                                    const std::function<void(std::vector<std::string>&)>& body) {
        const auto results = run_isolated([&](std::vector<std::string>& out) {
            const SlowFs fs(source, mount_point, options);
            if (!fs.serving()) {
                out.push_back("slowfs did not mount");
                return;
            }
            const auto got = run_in_child(body, kLimit);
            out = got ? *got : std::vector<std::string>{"overran"};
        });
        return results ? *results : std::vector<std::string>{"no namespace"};
    }

    TempTree tree;
    std::vector<std::string> env;
};

// The options of slowfs that make `call` answer `by` late, and go on to its end even when its
// caller's process ends meanwhile (as a network file system's server does).
std::vector<std::string> slow(const std::string& call, std::chrono::milliseconds by = kSlow) {
    return {"--delay", call + "=" + std::to_string(by.count()), "--delays-finish"};
}

// Whether a name that a removal gives the file it works on is left in `folder`.
bool private_name_in(const std::string& folder) {
    const auto names = listing(folder);
    return std::any_of(names.begin(), names.end(), [](const std::string& n) { return platform::is_removal_name(n); });
}

// The first failure of an answer of delete_duplicates or clean_items, with `mount` shown as "MNT";
// "none" when nothing failed.
std::string first_failure(const Json& answer, const std::string& mount) {
    if (!answer.contains("failed") || answer["failed"].empty()) return "none";
    const Json& f = answer["failed"][0];
    std::string text = f.contains("reason") ? f["reason"].get<std::string>() : f["error"].get<std::string>();
    if (const auto at = text.find(mount); at != std::string::npos) text.replace(at, mount.size(), "MNT");
    return text;
}

TEST_F(SlowRemoval, AGivenUpRemovalNeverRemovesAfterwardsAndItsAnswerIsTrue) {
    const std::string kNoAnswer = "The file system mounted at MNT does not answer";
    const struct {
        const char* name;
        const char* slow;    // the call of the removal that answers late
        bool clean;          // clean_items of a temporary file, else delete_duplicates of a copy
        bool close_at_once;  // the window closes right after the answer
        std::string failure;
        const char* outcome;  // of the file, once the file system has answered
    } cases[] = {
        {"a copy whose move answers late", "rename", false, false, kNoAnswer, "kept"},
        {"the same, the window closed at once", "rename", false, true, kNoAnswer, "kept"},
        {"a copy whose removal answers late", "unlink", false, false,
         "The file system mounted at MNT stopped answering while the file was being removed", "gone"},
        {"a temporary file whose move answers late", "rename", true, false, kNoAnswer, "kept"},
        {"the same, the window closed at once", "rename", true, true, kNoAnswer, "kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempTree t;
        put(t / "local/a", "same content");
        put(t / "src/d/a", "same content");
        put(t / "src/t/x.tmp", "temporary");
        const std::string mnt = t.folder("mnt");
        const std::string file = c.clean ? t / "src/t/x.tmp" : t / "src/d/a";
        const auto results = beside(t / "src", mnt, slow(c.slow), [&](std::vector<std::string>& got) {
            std::vector<std::string> e = env;
            if (c.clean) e.push_back("TMPDIR=" + mnt + "/t");
            InvokeSession window(e);
            Json answer;
            const auto start = Clock::now();
            if (c.clean) {
                const Json found = Json::parse(window.call("scan_system"));
                Json items = Json::array();
                for (const auto& item : found["categories"][0]["items"]) {
                    if (item["path"].get<std::string>().starts_with(mnt + "/")) items.push_back(item);
                }
                answer = Json::parse(window.call("clean_items", Json{{"items", items}}.dump()));
            } else {
                const Json found = Json::parse(window.call("scan_duplicates", scan_args({t / "local", mnt + "/d"})));
                answer = Json::parse(window.call("delete_duplicates", delete_args(found)));
            }
            got.push_back(first_failure(answer, mnt));
            if (c.close_at_once) {
                window.end();
            } else {
                // Until the file system has answered the removal's calls, putting back included.
                std::this_thread::sleep_until(start + 2 * kSlow + std::chrono::milliseconds(1500));
            }
            got.push_back(exists(file) ? "kept" : "gone");
            if (private_name_in(t / "src/d") || private_name_in(t / "src/t")) got.push_back("a private name is left");
        });
        EXPECT_EQ(results, (std::vector<std::string>{c.failure, c.outcome}));
    }
}

TEST_F(SlowRemoval, TwoWindowsNeverBothRemoveOneOfTheLastTwoCopiesWhileOneIsGivenUp) {
    // Window A deletes the copy on the slow file system and gives it up while its move is under
    // way; window B, asked right after A's answer, deletes the other copy, keeping A's. B must not
    // act on the half-done state: it waits for A's folders, or finds A's copy changed.
    put(tree / "local/a", "same content");
    put(tree / "src/d/a", "same content");
    const std::string mnt = tree.folder("mnt");
    const auto results = beside(tree / "src", mnt, slow("rename"), [&](std::vector<std::string>& got) {
        InvokeSession a(env), b(env);
        const Json found_a = Json::parse(a.call("scan_duplicates", scan_args({tree / "local", mnt + "/d"})));
        const Json found_b = Json::parse(b.call("scan_duplicates", scan_args({mnt + "/d", tree / "local"})));
        const auto start = Clock::now();
        const Json answer_a = Json::parse(a.call("delete_duplicates", delete_args(found_a)));
        const Json answer_b = Json::parse(b.call("delete_duplicates", delete_args(found_b)));
        std::this_thread::sleep_until(start + 2 * kSlow + std::chrono::milliseconds(1500));
        const bool a_kept = exists(tree / "src/d/a"), b_kept = exists(tree / "local/a");
        got.push_back(first_failure(answer_a, mnt) + (a_kept ? ", kept" : ", gone"));
        // B's answer is true, whatever it was.
        if ((answer_b["deleted"] == 1) == b_kept) got.push_back("B answered " + answer_b.dump());
        if (!a_kept && !b_kept) got.push_back("both copies gone");
        if (private_name_in(tree / "src/d") || private_name_in(tree / "local")) got.push_back("a private name is left");
    });
    EXPECT_EQ(results, std::vector<std::string>{"The file system mounted at MNT does not answer, kept"});
}

TEST_F(SlowRemoval, OneFileByTwoPathsIsNeverTakenForTwoCopies) {
    // A folder and a view of it show the same file under two inode numbers. Whichever path the
    // scan lists first, deleting the other must keep the file: once the copy has left its name,
    // the kept file is gone, as its file system (past caches that would still show it) says.
    const std::string kSafeMode = "Safe Mode: at least one copy of each duplicate group must be kept";
    for (const bool view_first : {false, true}) {
        SCOPED_TRACE(view_first ? "the view scanned first" : "the folder scanned first");
        const TempTree t;
        put(t / "src/d/a", "one file");
        const std::string mnt = t.folder("mnt");
        const auto results = beside(t / "src", mnt, {"-o", "entry_timeout=30,attr_timeout=30"},
                                    [&](std::vector<std::string>& got) {
                                        InvokeSession window(env);
                                        std::vector<std::string> folders = {t / "src/d", mnt + "/d"};
                                        if (view_first) std::swap(folders[0], folders[1]);
                                        const Json found = Json::parse(window.call("scan_duplicates", scan_args(folders)));
                                        const Json answer = Json::parse(window.call("delete_duplicates", delete_args(found)));
                                        got.push_back(answer["deleted"].dump() + " deleted: " + first_failure(answer, mnt));
                                        got.push_back(exists(t / "src/d/a") ? "kept" : "gone");
                                        if (private_name_in(t / "src/d")) got.push_back("a private name is left");
                                    });
        EXPECT_EQ(results, (std::vector<std::string>{"0 deleted: " + kSafeMode, "kept"}));
    }
}

TEST_F(SlowRemoval, TwoWindowsDeletingThroughAViewAndThroughItsFolderLeaveOneCopy) {
    // Window A deletes through the view, window B through the folder, each the copy the other
    // keeps: their locks are on different folders (the view's are not the folder's), so only the
    // check made once a copy has left its name keeps one of them. A's move answers late.
    put(tree / "src/f1/x", "same content");
    put(tree / "src/f2/x", "same content");
    const std::string mnt = tree.folder("mnt");
    const auto results = beside(tree / "src", mnt, slow("rename", std::chrono::milliseconds(1000)),
                                [&](std::vector<std::string>& got) {
                                    InvokeSession a(env), b(env);
                                    const Json found_a = Json::parse(a.call("scan_duplicates", scan_args({mnt + "/f1", mnt + "/f2"})));
                                    const Json found_b =
                                        Json::parse(b.call("scan_duplicates", scan_args({tree / "src/f2", tree / "src/f1"})));
                                    Json answer_a;
                                    std::thread window_a([&] { answer_a = Json::parse(a.call("delete_duplicates", delete_args(found_a))); });
                                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                                    const Json answer_b = Json::parse(b.call("delete_duplicates", delete_args(found_b)));
                                    window_a.join();
                                    const bool f1 = exists(tree / "src/f1/x"), f2 = exists(tree / "src/f2/x");
                                    if (!f1 && !f2) got.push_back("both copies gone");
                                    if ((answer_a["deleted"] == 1) == f2) got.push_back("A answered " + answer_a.dump());
                                    if ((answer_b["deleted"] == 1) == f1) got.push_back("B answered " + answer_b.dump());
                                    if (private_name_in(tree / "src/f1") || private_name_in(tree / "src/f2")) {
                                        got.push_back("a private name is left");
                                    }
                                });
    EXPECT_EQ(results, std::vector<std::string>{});
}

TEST_F(SlowRemoval, AWindowWaitingForAFolderAnotherIsDeletingInGetsItsTurn) {
    // On a file system that answers every call late, window A deletes many copies in one folder;
    // window B deletes one copy in the same folder a moment later. A lets the folder go often
    // enough that B's wait is a turn, never a failure.
    constexpr int kCopies = 150;
    for (int i = 0; i < kCopies; ++i) put(tree / ("src/d/a" + std::to_string(i)), "a");
    put(tree / "src/d/b0", "bb");
    put(tree / "src/d/b1", "bb");
    const std::string mnt = tree.folder("mnt");
    const auto results = beside(tree / "src", mnt, slow("all", std::chrono::milliseconds(8)), [&](std::vector<std::string>& got) {
        InvokeSession a(env), b(env);
        // Files of one size are a group: A's are of one byte, B's of two.
        const auto group_of_size = [](const Json& found, int size) {
            Json only = found;
            only["duplicateGroups"] = Json::array();
            for (const auto& g : found["duplicateGroups"]) {
                if (g["files"][0]["size"] == size) only["duplicateGroups"].push_back(g);
            }
            return only;
        };
        const Json found_a = group_of_size(Json::parse(a.call("scan_duplicates", scan_args({mnt + "/d"}, "size"))), 1);
        const Json found_b = group_of_size(Json::parse(b.call("scan_duplicates", scan_args({mnt + "/d"}, "size"))), 2);
        Json answer_a;
        std::thread window_a([&] { answer_a = Json::parse(a.call("delete_duplicates", delete_args(found_a))); });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const Json answer_b = Json::parse(b.call("delete_duplicates", delete_args(found_b)));
        window_a.join();
        got.push_back("A deleted " + answer_a["deleted"].dump() + ", B deleted " + answer_b["deleted"].dump() + ": " +
                      first_failure(answer_b, mnt));
    });
    EXPECT_EQ(results, std::vector<std::string>{"A deleted " + std::to_string(kCopies - 1) + ", B deleted 1: none"});
}

}  // namespace
}  // namespace brisvane::tree_fixture
