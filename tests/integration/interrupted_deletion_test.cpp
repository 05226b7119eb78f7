// Deletions cut short, and files a deletion cannot tell by their metadata: a signal the program
// can catch during a large deletion puts every file it had moved aside back (or removes it) before
// the process ends as the signal asks; after a kill it cannot catch, the next scan of the folder
// puts each file back under its own name; and a file replaced within one step of its file
// system's clock (ext4 with whole-second time stamps) is never taken for the file the scan
// listed. Each test runs in mount and PID namespaces of its own with an empty /tmp
// (run_isolated), and signals only the processes it started there.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "../support/file_text.hpp"
#include "deletion_calls.hpp"
#include "loop_fs.hpp"
#include "platform/linux/private_name.hpp"
#include "platform/remove.hpp"
#include "tree_fixture.hpp"

namespace brisvane::tree_fixture {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Copies of one file that a deletion takes long enough to be cut short in.
constexpr int kCopies = 12000;
// How soon a process that was asked to end must have ended.
constexpr std::chrono::seconds kInTime{5};

class InterruptedDeletion : public ::testing::Test {
protected:
    void SetUp() override {
        if (!is_root()) GTEST_SKIP() << "needs root for namespaces of its own";
        env = fixture_env(tree.folder("home"));
    }

    TempTree tree;
    std::vector<std::string> env;
};

std::size_t private_names_in(const std::string& folder) {
    const auto names = listing(folder);
    return static_cast<std::size_t>(
        std::count_if(names.begin(), names.end(), [](const std::string& n) { return platform::is_removal_name(n); }));
}

void make_copies(const std::string& folder, int count) {
    make_folders(folder);
    for (int i = 0; i < count; ++i) put(folder + "/c" + std::to_string(i), "same");
}

std::string signal_name(int sig) { return sigabbrev_np(sig); }

// How a process ended, from its wait status.
std::string ending(int status) {
    if (WIFSIGNALED(status)) return "ended by SIG" + signal_name(WTERMSIG(status));
    return "ended with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

// Deletes every copy that a scan of `folder` in `session` finds, and sends `sig` to the session's
// process once some hundreds of them are gone: how the process ended, and how long after the signal.
std::pair<int, Clock::duration> cut_short(InvokeSession& session, const std::string& folder, int sig) {
    const Json found = Json::parse(session.call("scan_duplicates", scan_args({folder}, "size")));
    const std::string args = delete_args(found);
    const std::size_t all = listing(folder).size();
    std::thread deleting([&] { session.call("delete_duplicates", args); });
    for (int i = 0; i < 20000 && listing(folder).size() + 300 > all; ++i) std::this_thread::sleep_for(milliseconds(1));
    ::kill(session.pid(), sig);
    const auto start = Clock::now();
    deleting.join();
    const int status = session.end();
    return {status, Clock::now() - start};
}

TEST_F(InterruptedDeletion, ACatchableSignalPutsEveryFileAsideBackThenEndsTheProcessAsItAsks) {
    const struct {
        bool ext4;
        int sig;
    } cases[] = {
        {false, SIGTERM}, {false, SIGINT}, {false, SIGHUP}, {true, SIGTERM}, {true, SIGINT}, {true, SIGHUP},
    };
    if (!LoopExt4::available()) GTEST_SKIP() << "needs mkfs.ext4 and loop devices";
    const auto results = run_isolated([&](std::vector<std::string>& out) {
        for (const auto& c : cases) {
            const std::string row = std::string(c.ext4 ? "ext4" : "tmpfs") + ", SIG" + signal_name(c.sig) + ": ";
            const std::string base = "/tmp/" + std::string(c.ext4 ? "ext4-" : "tmpfs-") + signal_name(c.sig);
            make_folders(base + "/m");
            std::optional<LoopExt4> ext4;
            if (c.ext4) {
                ext4.emplace(base + "/image", base + "/m", std::vector<std::string>{"-N", "30000"});
                if (!ext4->mounted()) {
                    out.push_back(row + ext4->why());
                    continue;
                }
            }
            const std::string folder = base + "/m/d";
            make_copies(folder, kCopies);
            InvokeSession session(env);
            const auto [status, took] = cut_short(session, folder, c.sig);
            std::string outcome = row + ending(status);
            if (took > kInTime) outcome += ", late";
            if (const std::size_t aside = private_names_in(folder)) outcome += ", " + std::to_string(aside) + " left aside";
            if (listing(folder).empty()) outcome += ", no copy left";
            out.push_back(outcome);
        }
    });
    ASSERT_TRUE(results);
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        expected.push_back(std::string(c.ext4 ? "ext4" : "tmpfs") + ", SIG" + signal_name(c.sig) + ": ended by SIG" +
                           signal_name(c.sig));
    }
    EXPECT_EQ(*results, expected);
}

TEST_F(InterruptedDeletion, AfterAKillTheNextScanOfTheFolderPutsEveryFileAsideBack) {
    for (const bool system_scan : {false, true}) {
        SCOPED_TRACE(system_scan ? "a system scan" : "a duplicate scan");
        const auto results = run_isolated([&](std::vector<std::string>& out) {
            const std::string folder = "/tmp/kill/d";
            make_copies(folder, kCopies);
            {
                InvokeSession killed(env);
                const auto [status, took] = cut_short(killed, folder, SIGKILL);
                out.push_back(ending(status));
            }
            std::vector<std::string> e = env;
            e.push_back("TMPDIR=" + folder);
            InvokeSession next(e);
            const Json found = Json::parse(system_scan ? next.call("scan_system")
                                                        : next.call("scan_duplicates", scan_args({folder}, "size")));
            const std::size_t files = listing(folder).size();
            if (const std::size_t aside = private_names_in(folder)) out.push_back(std::to_string(aside) + " left aside");
            std::size_t listed = 0;
            if (system_scan) {
                for (const auto& item : found["categories"][0]["items"]) {
                    listed += item["path"].get<std::string>().starts_with(folder + "/") ? 1 : 0;
                }
            } else {
                listed = found["totalFiles"];
                for (const auto& g : found["duplicateGroups"]) {
                    for (const auto& f : g["files"]) {
                        if (!exists(f["path"])) out.push_back("listed but not there: " + f["path"].get<std::string>());
                    }
                }
            }
            if (listed != files) out.push_back(std::to_string(listed) + " of " + std::to_string(files) + " listed");
        });
        ASSERT_TRUE(results);
        EXPECT_EQ(*results, std::vector<std::string>{"ended by SIGKILL"});
    }
}

TEST_F(InterruptedDeletion, AFileLeftAsideComesBackUnderItsOwnNameWhereThatIsFree) {
    using platform::linux_fs::PrivateName;
    const std::string long_name(200, 'l');
    const std::string longer_name(240, 'L');
    const auto aside_name = [](const std::string& own, std::uint64_t digits, bool with_record = false) {
        PrivateName name;
        name.make(own, digits, with_record);
        return std::string(name.c_str());
    };
    const struct {
        const char* name;
        // The files of the folder (name, content): "twin" is always there, a file of the same size.
        std::vector<std::pair<std::string, std::string>> files;
        bool system_scan;
        std::vector<std::string> after;  // the folder's names after the scan, sorted
        bool listed;                     // the file came back and the scan lists it
        const char* warning;             // in the log, or "" for none
    } cases[] = {
        {"a short name", {{aside_name("a.txt", 1), "content"}}, false, {"a.txt", "twin"}, true, ""},
        {"the same, met by a system scan", {{aside_name("a.txt", 1), "content"}}, true, {"a.txt", "twin"}, true, ""},
        {"a long name", {{aside_name(long_name, 2), "content"}}, false, {long_name, "twin"}, true, ""},
        {"a name too long to fit, in a record",
         {{aside_name(longer_name, 3), "content"}, {aside_name(longer_name, 3) + ".name", longer_name}},
         false, {longer_name, "twin"}, true, ""},
        {"its name taken since",
         {{aside_name("b.txt", 4), "content"}, {"b.txt", "another"}},
         false, {aside_name("b.txt", 4), "b.txt", "twin"}, false, "its name b.txt is taken"},
        {"a record whose file went", {{aside_name("c.txt", 5, true) + ".name", "c.txt"}}, false, {"twin"}, false, ""},
        {"a name that holds no own name and has no record",
         {{aside_name("d.txt", 6, true), "content"}}, false, {aside_name("d.txt", 6, true), "twin"}, false,
         "its own name cannot be read back"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto results = run_isolated([&](std::vector<std::string>& out) {
            const std::string folder = "/tmp/left/d";
            make_folders(folder);
            put(folder + "/twin", "content");
            for (const auto& [name, content] : c.files) put(folder + "/" + name, content);
            std::vector<std::string> e = env;
            e.push_back("TMPDIR=" + folder);
            const ProgramOutcome scan = c.system_scan ? invoke("scan_system", "{}", e)
                                                      : invoke("scan_duplicates", scan_args({folder}, "size"), e);
            out.push_back(joined(sorted(listing(folder))));
            const Json found = Json::parse(scan.out, nullptr, false);
            const std::string back = folder + "/" + (c.after.front() == "twin" ? c.after.back() : c.after.front());
            bool listed = false;
            if (found.is_object() && c.system_scan) {
                for (const auto& item : found["categories"][0]["items"]) listed = listed || item["path"] == back;
            } else if (found.is_object()) {
                for (const auto& g : found["duplicateGroups"]) {
                    for (const auto& f : g["files"]) listed = listed || f["path"] == back;
                }
            }
            out.push_back(listed ? "listed" : "not listed");
            out.push_back(scan.err.find("deletion that was cut short") == std::string::npos ? "" : "warned");
            if (*c.warning != '\0' && scan.err.find(c.warning) == std::string::npos) out.push_back(scan.err);
        });
        ASSERT_TRUE(results);
        EXPECT_EQ(*results, (std::vector<std::string>{joined(c.after), c.listed ? "listed" : "not listed",
                                                      *c.warning == '\0' ? "" : "warned"}));
    }
}

TEST_F(InterruptedDeletion, AFileAsideIsLeftAloneWhileAnotherWindowHoldsItsFolder) {
    // A removal under way in another window holds the folder's lock for as long as its file
    // stands aside: a scan meanwhile must not pull the file back from under it.
    const auto results = run_isolated([&](std::vector<std::string>& out) {
        const std::string folder = "/tmp/held/d";
        make_folders(folder);
        platform::linux_fs::PrivateName aside;
        aside.make("a.txt", 1);
        put(folder + "/" + aside.c_str(), "content");
        {
            const FolderHolder holder(folder, Holder::me);
            if (!holder.holding()) {
                out.push_back("no holder");
                return;
            }
            const ProgramOutcome scan = invoke("scan_duplicates", scan_args({folder}, "size"), env);
            out.push_back(joined(listing(folder)));
            if (scan.err.find("another program keeps its folder locked") == std::string::npos) out.push_back(scan.err);
        }
        invoke("scan_duplicates", scan_args({folder}, "size"), env);
        out.push_back(joined(listing(folder)));
    });
    ASSERT_TRUE(results);
    platform::linux_fs::PrivateName aside;
    aside.make("a.txt", 1);
    EXPECT_EQ(*results, (std::vector<std::string>{std::string(aside.c_str()) + "; ", "a.txt; "}));
}

// --- a clock too coarse to tell a file from its replacement ---

// The state of a file that a replacement must match: identity, size and times.
struct Look {
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
};

Look look_at(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return {st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// Replaces `path` by a new file with `content` (of the same size), its modification time put
// back: on a file system of whole-second stamps, within the second of `before`, it bears the old
// file's inode number, size and times. False when it does not (the second ended meanwhile).
bool replace_within_the_second(const std::string& path, const std::string& content, const Look& before) {
    ::unlink(path.c_str());
    put(path, content);
    const timespec times[2] = {{0, UTIME_OMIT}, before.modified};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    const Look after = look_at(path);
    return after.inode == before.inode && after.size == before.size &&
           after.modified.tv_sec == before.modified.tv_sec && after.changed.tv_sec == before.changed.tv_sec &&
           after.changed.tv_nsec == before.changed.tv_nsec;
}

// Sleeps until a new second of the system's clock has begun, and the clock that stamps files
// (which may lag some milliseconds behind after the processor slept) has seen it.
void at_the_start_of_a_second() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::this_thread::sleep_for(std::chrono::nanoseconds(1'000'000'000 - now.tv_nsec + 100'000'000));
}

TEST_F(InterruptedDeletion, AFileReplacedWithinTheSecondOfItsScanIsNeverTakenForIt) {
    if (!LoopExt4::available()) GTEST_SKIP() << "needs mkfs.ext4 and loop devices";
    enum Replaced { none, copy, kept };
    const struct {
        const char* name;
        Replaced replaced;
        const char* scan_type;
        bool written_before;  // written seconds before the scan, else within its second
        const char* expected;  // deleted count; the kept file's content, then the copy's ("-": gone)
    } cases[] = {
        {"the copy replaced, a content scan", copy, "content", false, "0 deleted; kept AAAA, copy BBBB"},
        {"the kept file replaced, a content scan", kept, "content", false, "0 deleted; kept BBBB, copy AAAA"},
        {"the copy replaced, a size scan", copy, "size", false, "0 deleted; kept AAAA, copy BBBB"},
        {"the kept file replaced, a size scan", kept, "size", false, "0 deleted; kept BBBB, copy AAAA"},
        {"nothing replaced", none, "content", false, "1 deleted; kept AAAA, copy -"},
        {"nothing replaced, a size scan", none, "size", false, "1 deleted; kept AAAA, copy -"},
        {"written seconds before the scan", none, "content", true, "1 deleted; kept AAAA, copy -"},
    };
    const auto results = run_isolated([&](std::vector<std::string>& out) {
        make_folders("/tmp/coarse/m");
        // 128-byte inodes keep time stamps in whole seconds, and no birth time.
        const LoopExt4 fs("/tmp/coarse/image", "/tmp/coarse/m", {"-I", "128", "-N", "4096"}, 32);
        if (!fs.mounted()) {
            out.push_back(fs.why());
            return;
        }
        InvokeSession session(env);
        int round = 0;
        for (const auto& c : cases) {
            std::string outcome = "no replacement within one second";
            for (int attempt = 0; attempt < 5; ++attempt) {
                const std::string folder = "/tmp/coarse/m/r" + std::to_string(round++);
                if (c.written_before) {
                    put(folder + "/x", "AAAA");
                    put(folder + "/y", "AAAA");
                    std::this_thread::sleep_for(std::chrono::seconds(3));
                } else {
                    at_the_start_of_a_second();
                    put(folder + "/x", "AAAA");
                    put(folder + "/y", "AAAA");
                }
                const Json found = Json::parse(session.call("scan_duplicates", scan_args({folder}, c.scan_type)));
                if (found["duplicateGroups"].size() != 1) {
                    outcome = "found " + found.dump();
                    break;
                }
                const std::string kept_path = found["duplicateGroups"][0]["files"][0]["path"];
                const std::string copy_path = found["duplicateGroups"][0]["files"][1]["path"];
                if (c.replaced != none) {
                    const std::string& path = c.replaced == copy ? copy_path : kept_path;
                    if (!replace_within_the_second(path, "BBBB", look_at(path))) continue;
                }
                const Json answer = Json::parse(session.call("delete_duplicates", delete_args(found)));
                const auto content = [](const std::string& path) { return exists(path) ? test_support::read_file(path) : std::string("-"); };
                outcome = answer["deleted"].dump() + " deleted; kept " + content(kept_path) + ", copy " + content(copy_path);
                break;
            }
            out.push_back(outcome);
        }
    });
    ASSERT_TRUE(results);
    std::vector<std::string> expected;
    for (const auto& c : cases) expected.push_back(c.expected);
    EXPECT_EQ(*results, expected);
}

}  // namespace
}  // namespace brisvane::tree_fixture
