// Deletions where they meet other programs and other file systems: a FUSE file system that cannot
// refuse to replace a name (bindfs, as NFS and most FUSE file systems), one whose server has
// stopped, a folder another program keeps locked, what a removal cut short leaves behind, and
// whatever stands where earlier versions kept a lock file. Tests that mount run in mount and PID
// namespaces of their own (run_isolated), start their FUSE servers there and end them by PID.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "deletion_calls.hpp"
#include "platform/remove.hpp"
#include "tree_fixture.hpp"

namespace brisvane::tree_fixture {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kBindfs = "/usr/bin/bindfs";
// Far beyond the few seconds any call here takes, even on a busy machine.
constexpr std::chrono::seconds kLimit{30};

bool is_mounted(const std::string& folder) {
    struct stat inside {}, outside {};
    return stat(folder.c_str(), &inside) == 0 && stat((folder + "/..").c_str(), &outside) == 0 &&
           inside.st_dev != outside.st_dev;
}

// bindfs serving `source` at `mount_point` in the foreground, as this process's child (so only
// inside a PID namespace of the test's own), until the object goes.
class Bindfs {
public:
    Bindfs(const std::string& source, const std::string& mount_point, const std::vector<std::string>& options) {
        m_point = mount_point;
        m_pid = fork();
        if (m_pid == 0) {
            std::vector<std::string> argv = {kBindfs, "-f", "--no-allow-other"};
            argv.insert(argv.end(), options.begin(), options.end());
            argv.push_back(source);
            argv.push_back(mount_point);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            execv(kBindfs, args.data());
            _exit(127);
        }
        for (int i = 0; i < 1000 && m_pid > 0 && !is_mounted(mount_point); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~Bindfs() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGCONT);
        umount2(m_point.c_str(), MNT_DETACH);
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    Bindfs(const Bindfs&) = delete;
    Bindfs& operator=(const Bindfs&) = delete;

    bool serving() const { return m_pid > 0 && is_mounted(m_point); }
    // Stops the server: every call that reaches the file system waits until it goes on.
    void stop() { kill(m_pid, SIGSTOP); }

private:
    pid_t m_pid = -1;
    std::string m_point;
};

class Deletion : public ::testing::Test {
protected:
    void SetUp() override {
        if (!is_root()) GTEST_SKIP() << "needs root for namespaces of its own";
        home = tree.folder("home");
        env = fixture_env(home);
    }
    static void need_bindfs() {
        if (access(kBindfs, X_OK) != 0 || access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "needs bindfs";
    }

    TempTree tree;
    std::string home;
    std::vector<std::string> env;
};

TEST_F(Deletion, OnAFileSystemThatCannotRefuseToReplaceEveryFileKeepsItsName) {
    need_bindfs();
    // bindfs, as NFS and most FUSE file systems, refuses a move that must not replace a name. A
    // copy or a temporary file whose removal is denied, and a file saved under a copy's name while
    // it is checked, must each end under their own names, with nothing left under a private one.
    const std::string d = tree.folder("src/d");
    for (int i = 0; i < 11; ++i) put(d + "/copy" + std::to_string(i), "same content");
    const std::string t = tree.folder("src/t");
    for (const char* name : {"a.tmp", "b.tmp", "sub/c.tmp"}) put(t + "/" + name, "temporary");
    put(tree / "plain/sub/copy.txt", "old");
    const std::string deny = tree.folder("deny");
    const std::string plain = tree.folder("plain-mnt");
    const auto results = run_isolated([&](std::vector<std::string>& out) {
        const Bindfs deny_fs(tree / "src", deny, {"--delete-deny"});
        const Bindfs plain_fs(tree / "plain", plain, {});
        if (!deny_fs.serving() || !plain_fs.serving()) {
            out.push_back("bindfs did not mount");
            return;
        }
        std::vector<std::string> mine = env;
        mine.push_back("TMPDIR=" + deny + "/t");
        InvokeSession session(mine);
        const Json found = Json::parse(session.call("scan_duplicates", Json{{"folders", {deny + "/d"}}, {"scanType", "content"}}.dump()));
        const Json removed = Json::parse(session.call("delete_duplicates",
                                                      delete_args(found)));
        out.push_back("duplicates: " + removed["deleted"].dump() + " deleted, " + std::to_string(removed["failed"].size()) +
                      " failed");
        const Json scanned = Json::parse(session.call("scan_system"));
        const Json cleaned = Json::parse(session.call("clean_items", Json{{"items", scanned["categories"][0]["items"]}}.dump()));
        out.push_back("temporary files: " + cleaned["cleaned"].dump() + " cleaned, " +
                      std::to_string(cleaned["failed"].size()) + " failed");
        if (!cleaned["failed"].empty()) out.push_back(cleaned["failed"][0]["error"].get<std::string>());

        // A save lands between the check and the removal: the new file is back under its name.
        platform::MountProbe mounts;
        const auto anchor = platform::anchor_folder(plain, mounts);
        const int err = anchor ? platform::remove_file_below(*anchor, "sub/copy.txt", [&](const platform::EntryStat&) {
            put(plain + "/sub/saved", "new");
            rename((plain + "/sub/saved").c_str(), (plain + "/sub/copy.txt").c_str());
            return true;
        })
                               : -1;
        out.push_back("save: " + std::to_string(err == EAGAIN));
        out.push_back("d: " + joined(sorted(listing(deny + "/d"))));
        out.push_back("t: " + joined(sorted(listing(deny + "/t"))) + joined(listing(deny + "/t/sub")));
        out.push_back("plain: " + joined(listing(plain + "/sub")));
    });
    ASSERT_TRUE(results);
    EXPECT_EQ(*results, (std::vector<std::string>{
                            "duplicates: 0 deleted, 10 failed",
                            "temporary files: 0 cleaned, 3 failed",
                            "Operation not permitted (os error 1)",
                            "save: 1",
                            "d: " + joined(sorted({"copy0", "copy1", "copy10", "copy2", "copy3", "copy4", "copy5",
                                                   "copy6", "copy7", "copy8", "copy9"})),
                            "t: a.tmp; b.tmp; sub; c.tmp; ",
                            "plain: copy.txt; ",
                        }));
    std::ifstream saved(tree / "plain/sub/copy.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), "new");
}

TEST_F(Deletion, AKeptFileOnAStoppedServerHoldsUpNoOtherWindow) {
    need_bindfs();
    // Window A keeps a file on a FUSE file system whose server then stops; window B deletes a copy
    // in folders of its own at the same moment. B does not wait for A's file system, and A answers
    // once that file system has had its time, keeping its copy with a reason that says why.
    put(tree / "src/kept/f", "content A");
    put(tree / "local/copy/f", "content A");
    put(tree / "local/p/f", "content B");
    put(tree / "local/q/f", "content B");
    const std::string mnt = tree.folder("mnt");
    const auto results = run_isolated([&](std::vector<std::string>& out) {
        Bindfs fs(tree / "src", mnt, {});
        if (!fs.serving()) {
            out.push_back("bindfs did not mount");
            return;
        }
        // A sanitizer build's leak check stops every thread at exit, which an errand still waiting
        // on the stopped server never does: the check would wait for good.
        std::vector<std::string> windows_env = env;
        windows_env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
        const auto windows = run_in_child(
            [&](std::vector<std::string>& got) {
                InvokeSession a(windows_env), b(windows_env);
                const Json found_a = Json::parse(a.call(
                    "scan_duplicates", Json{{"folders", {mnt + "/kept", tree / "local/copy"}}, {"scanType", "content"}}.dump()));
                const Json found_b = Json::parse(b.call(
                    "scan_duplicates", Json{{"folders", {tree / "local/p", tree / "local/q"}}, {"scanType", "content"}}.dump()));
                fs.stop();
                std::string answer_a, answer_b;
                Clock::duration took_b{};
                std::thread window_a([&] {
                    answer_a = a.call("delete_duplicates",
                                      delete_args(found_a));
                });
                std::this_thread::sleep_for(std::chrono::milliseconds(200));  // A is waiting on its file system
                const auto start = Clock::now();
                answer_b = b.call("delete_duplicates",
                                  delete_args(found_b));
                took_b = Clock::now() - start;
                window_a.join();
                const Json ra = Json::parse(answer_a), rb = Json::parse(answer_b);
                got.push_back("B deleted " + rb["deleted"].dump() +
                              (took_b < std::chrono::milliseconds(1500) ? " at once" : " after waiting"));
                got.push_back("A deleted " + ra["deleted"].dump());
                for (const auto& f : ra["failed"]) got.push_back(f["reason"].get<std::string>());
            },
            kLimit);
        out = windows ? *windows : std::vector<std::string>{"overran"};
        out.push_back(exists(tree / "local/copy/f") ? "A's copy kept" : "A's copy gone");
    });
    ASSERT_TRUE(results);
    EXPECT_EQ(*results, (std::vector<std::string>{"B deleted 1 at once", "A deleted 0",
                                                  "The file system mounted at " + mnt + " does not answer",
                                                  "A's copy kept"}));
    EXPECT_FALSE(exists(tree / "local/q/f"));
}

TEST_F(Deletion, AFolderAnotherProgramKeepsLockedIsWaitedForAWhileThenItsFilesFailAsInUse) {
    put(tree / "d/a", "same");
    put(tree / "d/b", "same");
    InvokeSession session(env);
    const Json found = Json::parse(session.call("scan_duplicates", Json{{"folders", {tree / "d"}}, {"scanType", "size"}}.dump()));
    const std::string copy = copies_of(found)[0]["path"];
    const std::string call = delete_args(found);
    // Another program holds the folder's lock and does not let go.
    Json held;
    {
        const FolderHolder holder(tree / "d", Holder::me);
        ASSERT_TRUE(holder.holding());
        held = Json::parse(session.call("delete_duplicates", call));
    }
    EXPECT_EQ(held["deleted"], 0);
    EXPECT_EQ(held["failed"],
              Json::array({{{"file", copy},
                            {"reason", "The folder that holds the file is in use by another program (os error 16)"}}}));
    EXPECT_TRUE(exists(copy));
    // Once it has let go, the same call goes through.
    const Json free = Json::parse(session.call("delete_duplicates", call));
    EXPECT_EQ(free["deleted"], 1);
    EXPECT_FALSE(exists(copy));
}

TEST_F(Deletion, AFileLeftUnderAPrivateNameIsNeverOffered) {
    // A removal cut short (a killed process) leaves the file under a private name that sorts first:
    // it must never be the kept file, with every copy the user sees deleted. A name that only looks
    // like one is the user's own and is offered as usual.
    const std::string lookalike = ".tavrinholm-removing-notes";
    for (const char* folder : {"d/", "d/sub/"}) {
        for (const std::string name : {".tavrinholm-removing-0123456789abcdef", "a.jpg", lookalike.c_str()}) {
            put(tree / folder + name, "photo");
        }
    }
    InvokeSession session(env);
    for (const std::string mode : {"name", "size", "content"}) {
        const Json found =
            Json::parse(session.call("scan_duplicates", Json{{"folders", {tree / "d"}}, {"scanType", mode}}.dump()));
        std::vector<std::string> offered;
        for (const auto& g : found["duplicateGroups"]) {
            for (const auto& f : g["files"]) offered.push_back(f["name"]);
        }
        EXPECT_EQ(sorted(offered), (std::vector<std::string>{lookalike, lookalike, "a.jpg", "a.jpg"})) << mode;
        EXPECT_EQ(found["totalFiles"], 4) << mode;
    }
}

TEST_F(Deletion, NothingWhereALockFileUsedToBeMakesADeletionWait) {
    // Earlier versions kept a lock file in the program's folder of the runtime folder, else of the
    // cache folder. A FIFO there, or that folder being a link, must neither hold a deletion nor
    // make anything where the link leads.
    const auto with_runtime = [&](const std::string& runtime) {
        chmod(runtime.c_str(), 0700);
        std::vector<std::string> e = env;
        std::erase_if(e, [](const std::string& v) { return v.starts_with("XDG_RUNTIME_DIR="); });
        e.push_back("XDG_RUNTIME_DIR=" + runtime);
        return e;
    };
    // A FIFO in the runtime folder's place, one in the cache folder's (used without a runtime
    // folder), and the program's folder in the runtime folder a link.
    const auto fifo_runtime = with_runtime(tree.folder("run1/com.tavrinholm.app").substr(0, (tree / "run1").size()));
    ASSERT_EQ(mkfifo((tree / "run1/com.tavrinholm.app/deletion.lock").c_str(), 0600), 0);
    tree.folder("home/.cache/com.tavrinholm.app");
    ASSERT_EQ(mkfifo((home + "/.cache/com.tavrinholm.app/deletion.lock").c_str(), 0600), 0);
    const std::string elsewhere = tree.folder("elsewhere");
    const auto linked_runtime = with_runtime(tree.folder("run2"));
    ASSERT_EQ(symlink(elsewhere.c_str(), (tree / "run2/com.tavrinholm.app").c_str()), 0);
    put(tree / "d/a", "same");
    put(tree / "d/b", "same");
    put(tree / "t/x.tmp", "temporary");
    const auto results = run_isolated([&](std::vector<std::string>& out) {
        const auto calls = run_in_child(
            [&](std::vector<std::string>& got) {
                for (const auto& environment : {fifo_runtime, env, linked_runtime}) {
                    std::vector<std::string> with_tmp = environment;
                    with_tmp.push_back("TMPDIR=" + tree / "t");
                    InvokeSession session(with_tmp);
                    const Json found = Json::parse(
                        session.call("scan_duplicates", Json{{"folders", {tree / "d"}}, {"scanType", "size"}}.dump()));
                    const Json removed = Json::parse(session.call(
                        "delete_duplicates", delete_args(found)));
                    const Json scanned = Json::parse(session.call("scan_system"));
                    const Json cleaned =
                        Json::parse(session.call("clean_items", Json{{"items", scanned["categories"][0]["items"]}}.dump()));
                    got.push_back(removed["deleted"].dump() + " " + cleaned["cleaned"].dump());
                    put(tree / "d/a", "same");
                    put(tree / "d/b", "same");
                    put(tree / "t/x.tmp", "temporary");
                }
            },
            kLimit);
        out = calls ? *calls : std::vector<std::string>{"overran"};
    });
    ASSERT_TRUE(results);
    EXPECT_EQ(*results, (std::vector<std::string>{"1 1", "1 1", "1 1"}));
    EXPECT_EQ(listing(elsewhere), std::vector<std::string>{});
}

TEST_F(Deletion, AForeignLockCostsOneCallOneWaitAndNoneWhereItGuardsNothing) {
    // A lock held by another program is waited for once per call, however many files wait on it,
    // and leaves no thread or descriptor behind. In a folder that everyone may write and that has
    // the sticky bit, a lock only other users hold guards nothing of this user's: not waited for.
    // Root's does (root may remove anyone's files there), but only a holder whose real user is
    // root is root's: a setuid-root program run by another user is that user's.
    const struct {
        const char* name;
        bool sticky_tmp;  // the files lie in /tmp, else each in a folder of its own
        Holder holder;
        bool deleter_is_nobody;  // else this test's own user (root)
        int files;
        const char* expected;
    } cases[] = {
        {"another user's lock on /tmp", true, Holder::nobody, false, 100, "100 cleaned, 0 failed, at once"},
        {"this user's lock on /tmp", true, Holder::me, false, 100, "0 cleaned, 100 failed, after one wait"},
        {"a setuid-root program's lock, run by another user, on /tmp", true, Holder::setuid_root, true, 100,
         "100 cleaned, 0 failed, at once"},
        {"root's own lock on /tmp, over many files", true, Holder::me, true, 5000,
         "0 cleaned, 5000 failed, after one wait"},
        {"a lock on the kept file's folder", false, Holder::nobody, false, 20, "0 deleted, 20 failed, after one wait"},
    };
    std::vector<std::string> nobody_env;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempTree scratch;
        if (c.deleter_is_nobody && nobody_env.empty()) {
            const std::string nobody_home = tree.folder("nobody-home");
            give_to_nobody(nobody_home);
            nobody_env = fixture_env(nobody_home);
        }
        const auto results = run_isolated([&](std::vector<std::string>& out) {
            std::string held_folder;
            std::vector<std::string> folders;
            if (c.sticky_tmp) {
                for (int i = 0; i < c.files; ++i) {
                    const std::string file = "/tmp/f" + std::to_string(i) + ".tmp";
                    put(file, "temporary");
                    if (c.deleter_is_nobody) give_to_nobody(file);
                }
                held_folder = "/tmp";
            } else {
                put(scratch / "kept/a", "same");
                folders.push_back(scratch / "kept");
                for (int i = 0; i < c.files; ++i) {
                    put(scratch / ("c" + std::to_string(i) + "/a"), "same");
                    folders.push_back(scratch / ("c" + std::to_string(i)));
                }
                held_folder = scratch / "kept";
            }
            const auto calls = run_in_child(
                [&](std::vector<std::string>& got) {
                    InvokeSession session(c.deleter_is_nobody ? nobody_env : env, c.deleter_is_nobody);
                    const bool cleaning = c.sticky_tmp;
                    const Json found = Json::parse(cleaning ? session.call("scan_system")
                                                            : session.call("scan_duplicates",
                                                                           Json{{"folders", folders}, {"scanType", "content"}}.dump()));
                    const std::string args =
                        cleaning ? Json{{"items", found["categories"][0]["items"]}}.dump()
                                 : delete_args(found);
                    const FolderHolder holder(held_folder, c.holder);
                    if (!holder.holding()) {
                        got.push_back("no holder");
                        return;
                    }
                    const ProcessLoad before = load_of(session.pid());
                    const auto start = Clock::now();
                    const Json answer = Json::parse(session.call(cleaning ? "clean_items" : "delete_duplicates", args));
                    const auto took = Clock::now() - start;
                    const ProcessLoad after = load_of(session.pid());
                    const std::string failed = std::to_string(answer["failed"].size());
                    const std::string when = took < std::chrono::seconds(2)              ? "at once"
                                             : took < platform::Deleter::kLockWait + std::chrono::seconds(3) ? "after one wait"
                                                                                                   : "after many waits";
                    got.push_back(cleaning ? answer["cleaned"].dump() + " cleaned, " + failed + " failed, " + when
                                           : answer["deleted"].dump() + " deleted, " + failed + " failed, " + when);
                    for (const auto& f : answer["failed"]) {
                        const std::string reason = f.contains("error") ? f["error"] : f["reason"];
                        if (reason != "The folder that holds the file is in use by another program (os error 16)") {
                            got.push_back(reason);
                            break;
                        }
                    }
                    if (after.threads > before.threads + 1 || after.descriptors > before.descriptors + 2) {
                        got.push_back("threads " + std::to_string(before.threads) + " -> " + std::to_string(after.threads) +
                                      ", descriptors " + std::to_string(before.descriptors) + " -> " +
                                      std::to_string(after.descriptors));
                    }
                },
                kLimit);
            out = calls ? *calls : std::vector<std::string>{"overran"};
        });
        ASSERT_TRUE(results);
        EXPECT_EQ(*results, std::vector<std::string>{c.expected});
    }
}

}  // namespace
}  // namespace brisvane::tree_fixture
