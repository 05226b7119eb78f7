// Scans beside a file system that answers its probe and then stalls: a FUSE stand-in for a network
// share whose server is gone while its daemon still answers from what it keeps. It answers INIT,
// statfs and the attributes of its root and, where a case gives it a root listing, the listing of
// its root and the lookups and attributes of what that lists; it never answers anything else (no
// other lookup, no open, no other folder listing, no read), so every call that needs one waits
// for good. Beside it, several file systems that do not answer at all (stand-ins that never read
// their connection, and ones that answer only statfs and attributes) must cost one wait together.
// Each test runs in mount and PID namespaces of its own (with a private /tmp); each scan runs
// under a time limit and is killed by PID, inside the test's namespace, when it overruns.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/mounts.hpp"
#include "tree_fixture.hpp"

namespace brisvane::tree_fixture::stalling_mounts {
namespace {

using Json = nlohmann::ordered_json;

// Far beyond the few seconds a scan takes beside such a mount, even on a busy machine.
constexpr std::chrono::seconds kLimit{30};

// A name in a stand-in's root folder.
struct Entry {
    std::string name;
    bool folder = false;
    std::uint64_t size = 0;
    bool stalls = false;  // listed, but its lookup is never answered
};

enum class Kind {
    silent,     // never reads its connection: no call is answered, statfs included
    attributes, // answers INIT, statfs and its root's attributes only
    listing,    // also lists its root and answers lookups and attributes of what it lists
};

// One FUSE stand-in mounted at a folder for the object's lifetime, with a server thread of its own
// (none for a silent one). An interrupted call is ended with EINTR, as a server that is still
// running ends it: otherwise a call the server has read could never end, and the program's process
// could not exit even once it has answered. Ending the server closes the connection, which ends
// whatever still waits on it.
class StandIn {
public:
    StandIn(const std::string& folder, Kind kind, std::vector<Entry> root = {})
        : m_kind(kind), m_root(std::move(root)) {
        m_fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
        m_stop = eventfd(0, EFD_CLOEXEC);
        if (m_fd < 0 || m_stop < 0) return;
        const std::string data = "fd=" + std::to_string(m_fd) + ",rootmode=40000,user_id=0,group_id=0";
        if (mount("stand-in", folder.c_str(), "fuse", MS_NOSUID | MS_NODEV, data.c_str()) != 0) return;
        m_folder = folder;
        if (kind != Kind::silent) m_server = std::thread([this] { serve(); });
    }
    ~StandIn() {
        if (m_server.joinable()) {
            const std::uint64_t one = 1;
            if (write(m_stop, &one, sizeof one) == sizeof one) m_server.join();
            else m_server.detach();
        }
        if (m_fd >= 0) close(m_fd);
        if (m_stop >= 0) close(m_stop);
        if (!m_folder.empty()) umount2(m_folder.c_str(), MNT_DETACH);
    }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    bool mounted() const { return !m_folder.empty(); }

    // A silent one starts answering as `kind` from now on, the calls waiting already included.
    void answer_from_now(Kind kind) {
        if (m_server.joinable() || m_folder.empty()) return;
        m_kind = kind;
        m_server = std::thread([this] { serve(); });
    }

private:
    void serve() {
        std::vector<char> buffer(FUSE_MIN_READ_BUFFER + 65536);
        for (;;) {
            pollfd polled[2] = {{m_fd, POLLIN, 0}, {m_stop, POLLIN, 0}};
            if (poll(polled, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (polled[1].revents != 0 || (polled[0].revents & (POLLERR | POLLHUP)) != 0) return;
            const ssize_t n = read(m_fd, buffer.data(), buffer.size());
            if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) {
                if (n < 0 && errno != EINTR && errno != EAGAIN && errno != ENOENT) return;
                continue;
            }
            fuse_in_header in {};
            std::memcpy(&in, buffer.data(), sizeof in);
            answer(in, buffer.data() + sizeof in);
        }
    }

    // Answers the call `in` (its argument at `arg`), or leaves it waiting.
    void answer(const fuse_in_header& in, const char* arg) {
        const bool lists = m_kind == Kind::listing;
        switch (in.opcode) {
            case FUSE_INIT: {
                fuse_init_in init {};
                std::memcpy(&init, arg, sizeof init);
                fuse_init_out out {};
                out.major = FUSE_KERNEL_VERSION;
                out.minor = FUSE_KERNEL_MINOR_VERSION;
                out.max_readahead = init.max_readahead;
                out.max_write = 4096;
                out.time_gran = 1;
                reply(in.unique, 0, &out, sizeof out);
                return;
            }
            case FUSE_STATFS: {
                fuse_statfs_out out {};
                out.st.bsize = 4096;
                out.st.frsize = 4096;
                out.st.namelen = 255;
                reply(in.unique, 0, &out, sizeof out);
                return;
            }
            case FUSE_GETATTR: {
                if (in.nodeid != FUSE_ROOT_ID && !lists) return;
                fuse_attr_out out {};
                if (!attributes(in.nodeid, out.attr)) return reply(in.unique, -ENOENT, nullptr, 0);
                reply(in.unique, 0, &out, sizeof out);
                return;
            }
            case FUSE_LOOKUP: {
                if (!lists || in.nodeid != FUSE_ROOT_ID) return;  // never answered
                const std::string_view name(arg);
                for (std::size_t i = 0; i < m_root.size(); ++i) {
                    if (m_root[i].name != name) continue;
                    if (m_root[i].stalls) return;  // never answered
                    fuse_entry_out out {};
                    out.nodeid = FUSE_ROOT_ID + 1 + i;
                    out.generation = 1;
                    attributes(out.nodeid, out.attr);
                    reply(in.unique, 0, &out, sizeof out);
                    return;
                }
                reply(in.unique, -ENOENT, nullptr, 0);
                return;
            }
            case FUSE_OPENDIR: {
                if (!lists || in.nodeid != FUSE_ROOT_ID) return;  // never answered
                fuse_open_out out {};
                reply(in.unique, 0, &out, sizeof out);
                return;
            }
            case FUSE_READDIR: {
                if (!lists || in.nodeid != FUSE_ROOT_ID) return;
                fuse_read_in read {};
                std::memcpy(&read, arg, sizeof read);
                std::vector<char> out;
                for (std::size_t i = read.offset; i < m_root.size(); ++i) {
                    const Entry& e = m_root[i];
                    const std::size_t size = FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + e.name.size());
                    if (out.size() + size > read.size) break;
                    const std::size_t at = out.size();
                    out.resize(at + size);
                    fuse_dirent d {};
                    d.ino = FUSE_ROOT_ID + 1 + i;
                    d.off = i + 1;
                    d.namelen = static_cast<std::uint32_t>(e.name.size());
                    d.type = e.folder ? DT_DIR : DT_REG;
                    std::memcpy(out.data() + at, &d, FUSE_NAME_OFFSET);
                    std::memcpy(out.data() + at + FUSE_NAME_OFFSET, e.name.data(), e.name.size());
                }
                reply(in.unique, 0, out.data(), out.size());
                return;
            }
            case FUSE_RELEASEDIR: reply(in.unique, 0, nullptr, 0); return;
            case FUSE_INTERRUPT: {
                fuse_interrupt_in interrupted {};
                std::memcpy(&interrupted, arg, sizeof interrupted);
                reply(interrupted.unique, -EINTR, nullptr, 0);
                return;
            }
            default: return;  // never answered (forgets take no answer)
        }
    }

    // The attributes of node `node`: the root, or an entry of its listing.
    bool attributes(std::uint64_t node, fuse_attr& attr) const {
        attr = {};
        attr.ino = node;
        attr.blksize = 4096;
        if (node == FUSE_ROOT_ID) {
            attr.mode = S_IFDIR | 0755;
            attr.nlink = 2;
            return true;
        }
        const std::uint64_t i = node - FUSE_ROOT_ID - 1;
        if (i >= m_root.size()) return false;
        attr.mode = m_root[i].folder ? (S_IFDIR | 0755) : (S_IFREG | 0644);
        attr.nlink = m_root[i].folder ? 2 : 1;
        attr.size = m_root[i].size;
        return true;
    }

    void reply(std::uint64_t unique, int error, const void* body, std::size_t size) {
        fuse_out_header out {};
        out.len = static_cast<std::uint32_t>(sizeof out + size);
        out.error = error;
        out.unique = unique;
        iovec parts[2] = {{&out, sizeof out}, {const_cast<void*>(body), size}};
        [[maybe_unused]] const ssize_t written = writev(m_fd, parts, size > 0 ? 2 : 1);
    }

    Kind m_kind;  // set before the server thread starts
    std::vector<Entry> m_root;
    int m_fd = -1;
    int m_stop = -1;
    std::string m_folder;
    std::thread m_server;
};

// Stand-ins at several folders at once.
struct Placed {
    std::string folder;  // below the tree
    Kind kind;
    std::vector<Entry> root;
};

// Runs `body` isolated, with stand-ins at `placed` (below `tree`), and returns what it appended;
// "mount failed" alone when they could not all be mounted.
std::optional<std::vector<std::string>> beside_stand_ins(const TempTree& tree, const std::vector<Placed>& placed,
                                                         const std::function<void(std::vector<std::string>&)>& body) {
    return run_isolated([&](std::vector<std::string>& out) {
        std::vector<std::unique_ptr<StandIn>> mounts;
        for (const auto& p : placed) {
            make_folders(tree / p.folder);
            mounts.push_back(std::make_unique<StandIn>(tree / p.folder, p.kind, p.root));
            if (!mounts.back()->mounted()) {
                out = {"mount failed"};
                return;
            }
        }
        write_file("/tmp/own.tmp", 5);
        body(out);
    });
}

// One scan by the tool under the time limit: its answer, and whether a warning named `mount_point`.
// An answer whose process then failed to exit cleanly (its helpers still waiting on a mount) is
// no answer.
struct Answer {
    bool overran = false;
    Json result;
    bool warned = false;
    std::chrono::milliseconds took{0};
};

Answer scan(const std::string& command, const Json& args, std::vector<std::string> env, const std::string& mount_point) {
    // A sanitizer build's leak check stops every thread at exit, which a helper still waiting on
    // the mount never does: the check would wait for good.
    env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    const auto started = std::chrono::steady_clock::now();
    const auto o = invoke(command, args.dump(), env, false, kLimit);
    Answer answer;
    answer.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    answer.overran = o.overran;
    if (o.overran) return answer;
    answer.result = o.status == 0 ? Json::parse(o.out, nullptr, false) : Json(Json::value_t::discarded);
    answer.warned = o.err.find("WARNING") != std::string::npos && o.err.find(mount_point) != std::string::npos;
    return answer;
}

bool privileged() { return is_root() && access("/dev/fuse", R_OK | W_OK) == 0; }

// --- a file system that answers its probe and then stalls, beside each scan ---

enum class Scan { duplicates, disk, system, browser };

struct Case {
    const char* name;
    Scan scan;
    const char* mount;  // below the tree
    Kind kind;
    std::vector<Entry> root;
    // What the scan finds (paths below the tree), then "warned" when a warning names the mount.
    const char* expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::vector<Case> kCases = {
    // The duplicate folder holds it: the probe finds it stalled; the walk stalls on a folder in
    // it (its file of a shared size then goes unread); reading its file's content stalls.
    {"DuplicatesProbe", Scan::duplicates, "d/dead", Kind::attributes, {}, "3 files; d/copy.txt d/x/copy.txt ; warned"},
    {"DuplicatesWalk", Scan::duplicates, "d/x/dead", Kind::listing, {{"sub", true}, {"copy.txt", false, 100}},
     "4 files; d/copy.txt d/x/copy.txt ; warned"},
    {"DuplicatesRead", Scan::duplicates, "d/dead", Kind::listing, {{"copy.txt", false, 100}},
     "4 files; d/copy.txt d/x/copy.txt ; warned"},
    // The analyzer's target holds it: what it lists is counted, its folder as one that cannot be
    // read.
    {"DiskProbe", Scan::disk, "t/dead", Kind::attributes, {}, "1024 bytes 2 files 3 folders; a=1000 warned"},
    {"DiskWalk", Scan::disk, "t/a/dead", Kind::listing, {{"sub", true}, {"big.bin", false, 5000}},
     "6024 bytes 3 files 4 folders; a=6000 warned"},
    // It is the temporary folder.
    {"SystemProbe", Scan::system, "tmp", Kind::attributes, {}, "/tmp/own.tmp warned"},
    {"SystemWalk", Scan::system, "tmp", Kind::listing, {{"a.tmp", false, 10}, {"sub", true}},
     "/tmp/own.tmp tmp/a.tmp warned"},
    // A Firefox profile, and a cache folder of Chrome.
    {"BrowserProbe", Scan::browser, "home/.cache/mozilla/firefox/p2", Kind::attributes, {}, "chrome 1000 firefox 7 warned"},
    {"BrowserWalk", Scan::browser, "home/.cache/google-chrome/Default/Code Cache", Kind::listing,
     {{"data_2", false, 50}, {"sub", true}}, "chrome 1050 firefox 7 warned"},
};

// The paths of a scan's answer below `base` (others as they are).
std::string below(const std::string& base, const std::string& path) {
    return path.starts_with(base + "/") ? path.substr(base.size() + 1) : path;
}

// What a scan found, in a line: see Case::expected.
std::string summary(Scan scan, const Json& r, const std::string& base) {
    std::string out;
    switch (scan) {
        case Scan::duplicates:
            out = std::to_string(r["totalFiles"].get<int>()) + " files; ";
            for (const auto& g : r["duplicateGroups"]) {
                for (const auto& f : g["files"]) out += below(base, f["path"].get<std::string>()) + " ";
                out += "; ";
            }
            return out;
        case Scan::disk:
            out = r["totalSize"].dump() + " bytes " + r["totalFiles"].dump() + " files " + r["totalFolders"].dump() +
                  " folders; ";
            for (const auto& f : r["folders"]) out += f["name"].get<std::string>() + "=" + f["size"].dump() + " ";
            return out;
        case Scan::system: {
            std::vector<std::string> paths;
            for (const auto& item : r["categories"][0]["items"]) paths.push_back(below(base, item["path"]));
            std::sort(paths.begin(), paths.end());
            for (const auto& p : paths) out += p + " ";
            return out;
        }
        case Scan::browser:
            for (const auto& b : r["browsers"]) out += b["key"].get<std::string>() + " " + b["cacheSize"].dump() + " ";
            return out;
    }
    return out;
}

// scan() of the duplicates in `folders` (by `scan_type`), or of the disk below `tree`/d, with a
// warning looked for that names `mount_point`; false, with "overran" or "no answer" in `out`, when
// it gave no answer in time.
bool scan_d(Scan scan_kind, const std::vector<std::string>& folders, const char* scan_type, const TempTree& tree,
            const std::string& mount_point, Answer& a, std::vector<std::string>& out) {
    a = scan_kind == Scan::duplicates
            ? scan("scan_duplicates", Json{{"folders", folders}, {"scanType", scan_type}}, fixture_env(tree / "home"),
                   mount_point)
            : scan("analyze_disk", Json{{"targetPath", tree / "d"}}, fixture_env(tree / "home"), mount_point);
    if (!a.overran && !a.result.is_discarded()) return true;
    out.push_back(a.overran ? "overran" : "no answer");
    return false;
}

class StallingMount : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        if (!privileged()) GTEST_SKIP() << "needs root for a mount namespace, and /dev/fuse";
        tree.file("d/copy.txt", 100);
        tree.file("d/x/copy.txt", 100);
        tree.file("d/x/alone.bin", 7);
        tree.file("t/a/f.txt", 1000);
        tree.file("t/g.txt", 24);
        tree.folder("tmp");
        tree.file("home/.cache/google-chrome/Default/Cache/data_1", 1000);
        tree.file("home/.cache/mozilla/firefox/p1/cache2/entry", 7);
    }

    TempTree tree;
};

TEST_P(StallingMount, TheScanAnswersWithWhatLiesBesideItAndNamesIt) {
    const Case& c = GetParam();
    const std::string home = tree / "home";
    const auto results = beside_stand_ins(tree, {{c.mount, c.kind, c.root}}, [&](std::vector<std::string>& out) {
        Answer a;
        switch (c.scan) {
            case Scan::duplicates:
                a = scan("scan_duplicates", Json{{"folders", {tree / "d"}}, {"scanType", "content"}}, fixture_env(home),
                         tree / c.mount);
                break;
            case Scan::disk: a = scan("analyze_disk", Json{{"targetPath", tree / "t"}}, fixture_env(home), tree / c.mount); break;
            case Scan::system: a = scan("scan_system", Json::object(), fixture_env(home, tree / "tmp"), tree / c.mount); break;
            case Scan::browser:
                a = scan("scan_browser", Json{{"browsers", {"chrome", "firefox"}}}, fixture_env(home), tree / c.mount);
                break;
        }
        if (a.overran) {
            out.push_back("overran");
        } else if (a.result.is_discarded()) {
            out.push_back("no answer");
        } else {
            out.push_back(summary(c.scan, a.result, tree.path()) + (a.warned ? "warned" : "silent"));
        }
    });
    ASSERT_TRUE(results);
    EXPECT_EQ(*results, std::vector<std::string>{c.expected});
}

INSTANTIATE_TEST_SUITE_P(Scans, StallingMount, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// --- many file systems that do not answer: one wait for all of them ---

struct ManyCase {
    const char* name;
    Scan scan;  // duplicates or disk
    Kind kind;  // silent or attributes
    bool nested;  // eight levels, each holding one; else eight folders given, each holding one
};

void PrintTo(const ManyCase& c, std::ostream* os) { *os << c.name; }

const std::vector<ManyCase> kManyCases = {
    {"DuplicatesNestedSilent", Scan::duplicates, Kind::silent, true},
    {"DuplicatesNestedStalling", Scan::duplicates, Kind::attributes, true},
    {"DuplicatesSideBySideSilent", Scan::duplicates, Kind::silent, false},
    {"DuplicatesSideBySideStalling", Scan::duplicates, Kind::attributes, false},
    {"DiskNestedStalling", Scan::disk, Kind::attributes, true},
};

class ManyDeadMounts : public ::testing::TestWithParam<ManyCase> {
protected:
    void SetUp() override {
        if (!privileged()) GTEST_SKIP() << "needs root for a mount namespace, and /dev/fuse";
    }

    TempTree tree;
};

TEST_P(ManyDeadMounts, CostOneWaitTogether) {
    const ManyCase& c = GetParam();
    constexpr int kCount = 8;
    std::vector<Placed> placed;
    std::vector<std::string> folders;
    std::string level = "d";
    for (int i = 1; i <= kCount; ++i) {
        if (c.nested) {
            level += "/" + std::to_string(i);
            placed.push_back({level + "/dead", c.kind, {}});
        } else {
            const std::string folder = "s" + std::to_string(i);
            placed.push_back({folder + "/dead", c.kind, {}});
            folders.push_back(tree / folder);
        }
    }
    tree.file("d/copy.txt", 100);
    tree.file("d/1/2/3/copy.txt", 100);
    folders.push_back(tree / "d");
    const auto results = beside_stand_ins(tree, placed, [&](std::vector<std::string>& out) {
        Answer a;
        if (!scan_d(c.scan, folders, "content", tree, tree / placed.front().folder, a, out)) return;
        out.push_back(c.scan == Scan::duplicates ? summary(c.scan, a.result, tree.path())
                                                 : a.result["totalSize"].dump() + " bytes");
        // One wait for all of them, and the scan itself (a few files) well within the rest.
        const auto allowed = platform::kMountAnswerWait + std::chrono::seconds(3);
        if (a.took > allowed) out.push_back("took " + std::to_string(a.took.count()) + " ms");
    });
    ASSERT_TRUE(results);
    const std::string found = c.scan == Scan::duplicates ? "2 files; d/copy.txt d/1/2/3/copy.txt ; " : "200 bytes";
    EXPECT_EQ(*results, std::vector<std::string>{found});
}

INSTANTIATE_TEST_SUITE_P(Scans, ManyDeadMounts, ::testing::ValuesIn(kManyCases),
                         [](const ::testing::TestParamInfo<ManyCase>& info) { return std::string(info.param.name); });

// --- one that never answers, asked by scan after scan of one process ---

TEST(DeadMountAcrossScans, HoldsAFewThreadsHoweverManyScansAskItAndLetsThemGoOnceItAnswers) {
    if (!privileged()) GTEST_SKIP() << "needs root for a mount namespace, and /dev/fuse";
    const TempTree tree;
    tree.file("d/copy.txt", 100);
    tree.file("d/x/copy.txt", 100);
    const std::string dead = tree.folder("d/dead");
    const auto results = run_isolated([&](std::vector<std::string>& out) {
        StandIn stand_in(dead, Kind::silent);
        if (!stand_in.mounted()) {
            out.push_back("mount failed");
            return;
        }
        std::vector<std::string> env = fixture_env(tree / "home");
        env.emplace_back("ASAN_OPTIONS=detect_leaks=0");  // see scan()
        InvokeSession session(env);
        const std::string args = Json{{"folders", {tree / "d"}}, {"scanType", "size"}}.dump();
        const auto scan_once = [&] {
            const Json found = Json::parse(session.call("scan_duplicates", args), nullptr, false);
            return !found.is_discarded() && found["totalFiles"] == 2;
        };
        if (!scan_once()) out.push_back("first scan failed");
        const ProcessLoad first = load_of(session.pid());
        const auto start = std::chrono::steady_clock::now();
        int failed = 0;
        for (int i = 0; i < 39; ++i) failed += scan_once() ? 0 : 1;
        const auto took = std::chrono::steady_clock::now() - start;
        const ProcessLoad later = load_of(session.pid());
        out.push_back(std::to_string(failed) + " scans failed");
        // The one question left waiting on it is the later scans' answer too: they do not each
        // wait for it (39 waits would take far longer).
        if (took > 10 * platform::kMountAnswerWait) out.push_back("the later scans waited");
        if (later.threads > first.threads + 2) {
            out.push_back("threads grew from " + std::to_string(first.threads) + " to " + std::to_string(later.threads));
        }
        if (later.descriptors > first.descriptors + 2) out.push_back("descriptors grew");
        // Once it answers, what waited on it ends and the threads fall back.
        stand_in.answer_from_now(Kind::listing);
        ProcessLoad now = load_of(session.pid());
        for (int i = 0; i < 100 && now.threads >= first.threads; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            now = load_of(session.pid());
        }
        if (now.threads >= first.threads) out.push_back("threads stayed at " + std::to_string(now.threads));
    });
    ASSERT_TRUE(results);
    EXPECT_EQ(*results, std::vector<std::string>{"0 scans failed"});
}

// --- file systems that answer their probe and list their root, then stall further down ---

class MountsStallingBelowTheirRoot : public ::testing::TestWithParam<Scan> {
protected:
    void SetUp() override {
        if (!privileged()) GTEST_SKIP() << "needs root for a mount namespace, and /dev/fuse";
    }

    TempTree tree;
};

TEST_P(MountsStallingBelowTheirRoot, EachIsGivenUpSoonAfterItStallsAndTheirWaitsOverlap) {
    // Eight of them side by side, each stalling on the lookup of a name its root lists, within the
    // errand that lists and measures its root: each is given up kMountAnswerWait after its last
    // answer, not at a later check, and the scan need not wait for them one after another.
    constexpr int kCount = 8;
    std::vector<Placed> placed;
    for (int i = 1; i <= kCount; ++i) {
        placed.push_back({"d/m" + std::to_string(i), Kind::listing, {{"f.bin", false, 100}, {"sub", true, 0, true}}});
    }
    tree.file("d/copy.txt", 100);
    tree.file("d/x/copy.txt", 100);
    const auto results = beside_stand_ins(tree, placed, [&](std::vector<std::string>& out) {
        Answer a;
        if (!scan_d(GetParam(), {tree / "d"}, "size", tree, tree / placed.front().folder, a, out)) return;
        out.push_back(GetParam() == Scan::duplicates ? a.result["totalFiles"].dump() + " files"
                                                     : a.result["totalSize"].dump() + " bytes");
        out.push_back(a.warned ? "warned" : "silent");
        // Far less than one wait after another (eight times kMountAnswerWait and more).
        if (a.took > std::chrono::seconds(20)) out.push_back("took " + std::to_string(a.took.count()) + " ms");
    });
    ASSERT_TRUE(results);
    // What lies beside them is counted; of each, nothing (the listing of its root was given up).
    const std::string found = GetParam() == Scan::duplicates ? "2 files" : "200 bytes";
    EXPECT_EQ(*results, (std::vector<std::string>{found, "warned"}));
}

INSTANTIATE_TEST_SUITE_P(Scans, MountsStallingBelowTheirRoot, ::testing::Values(Scan::duplicates, Scan::disk),
                         [](const ::testing::TestParamInfo<Scan>& info) {
                             return std::string(info.param == Scan::duplicates ? "Duplicates" : "Disk");
                         });

}  // namespace
}  // namespace brisvane::tree_fixture::stalling_mounts
