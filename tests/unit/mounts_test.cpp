#include "platform/mounts.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace brisvane::platform {
namespace {

TEST(mount_points, below_a_folder_by_whole_components) {
    const MountProbe probe({"/", "/tmp", "/tmp/a/b c", "/tmpx", "/tmp/a", "/var/tmp/r/x", "/tmp/a"});
    const struct {
        const char* folder;
        std::vector<std::string> below;
    } cases[] = {
        {"/", {"tmp", "tmp/a", "tmp/a/b c", "tmpx", "var/tmp/r/x"}},
        {"/tmp", {"a", "a/b c"}},
        {"/tmp/", {"a", "a/b c"}},
        {"/tmp/a/b c", {}},
        {"/var/tmp", {"r/x"}},
        {"/var/tmp/r/x/y", {}},
        {"/usr", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(probe.mount_points_below(c.folder), c.below) << c.folder;
    for (const char* point : {"/tmp", "/tmp/a", "/tmp/a/b c", "/var/tmp/r/x"}) EXPECT_TRUE(probe.is_mount_point(point));
    for (const char* other : {"/tmp/", "/tmp/a/b", "/var/tmp", "/tmp/ax", ""}) EXPECT_FALSE(probe.is_mount_point(other));
}

TEST(mount_types, network_and_fuse_are_remote) {
    for (const char* type : {"nfs", "nfs4", "cifs", "smb3", "9p", "ceph", "fuse", "fuseblk", "fuse.sshfs",
                             "fuse.bindfs", "virtiofs", "glusterfs"}) {
        EXPECT_TRUE(is_remote_type(type)) << type;
    }
    for (const char* type : {"ext4", "xfs", "btrfs", "tmpfs", "overlay", "autofs", "proc", "fusectl", "", "nfsd"}) {
        EXPECT_FALSE(is_remote_type(type)) << type;
    }
}

TEST(mount_points, the_mount_of_a_path_is_the_deepest_on_its_way) {
    const MountProbe probe(std::vector<MountProbe::Mount>{
        {"/", "ext4"}, {"/net", "nfs4"}, {"/net/a/local", "tmpfs"}, {"/netx", "ext4"},
        {"/m", "tmpfs"}, {"/m", "fuse.sshfs"},  // the later mount at one point is the one in sight
    });
    const struct {
        const char* path;
        const char* mount;
        const char* remote;
    } cases[] = {
        {"/", "/", nullptr},
        {"/usr/bin", "/", nullptr},
        {"/net", "/net", "/net"},
        {"/net/a", "/net", "/net"},
        {"/net/a/local", "/net/a/local", "/net"},  // reached through the network share
        {"/net/a/local/f", "/net/a/local", "/net"},
        {"/netx/f", "/netx", nullptr},
        {"/ne", "/", nullptr},
        {"/m/x", "/m", "/m"},
    };
    for (const auto& c : cases) {
        const MountIndex mount = probe.mount_of(c.path);
        ASSERT_NE(mount, kNoMount) << c.path;
        EXPECT_EQ(probe.mount_point(mount), c.mount) << c.path;
        const MountIndex remote = probe.remote_on_way(c.path);
        EXPECT_EQ(remote == kNoMount ? std::string("(none)") : probe.mount_point(remote),
                  c.remote ? std::string(c.remote) : std::string("(none)"))
            << c.path;
    }
    EXPECT_EQ(MountProbe(std::vector<std::string>{}).mount_of("/a"), kNoMount);
}

TEST(mount_errands, local_work_runs_here_and_remote_work_is_given_up_when_it_stalls) {
    MountProbe probe(std::vector<MountProbe::Mount>{{"/", "ext4"}, {"/r", "nfs"}, {"/s", "fuse"}});
    const MountIndex local = probe.mount_of("/a");
    const MountIndex remote = probe.mount_of("/r/x");
    const MountIndex other = probe.mount_of("/s/x");

    const auto caller = std::this_thread::get_id();
    EXPECT_EQ(probe.run(local, [&](Errand&) { return std::this_thread::get_id() == caller; }), true);
    EXPECT_EQ(probe.run(remote, [caller](Errand&) { return std::this_thread::get_id() != caller; }), true);

    // An errand that keeps stepping is waited for however long it takes.
    const auto slow = probe.run(remote, [](Errand& errand) {
        for (int i = 0; i < 6; ++i) {
            std::this_thread::sleep_for(kMountAnswerWait / 3);
            if (!errand.step()) return -1;
        }
        return 6;
    });
    EXPECT_EQ(slow, 6);
    EXPECT_FALSE(probe.given_up(remote));

    // One that stops moving is given up; it learns so at its next step and stores nothing.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto after = std::make_shared<std::atomic<int>>(0);
    const auto start = std::chrono::steady_clock::now();
    const auto stalled = probe.run(remote, [release, after](Errand& errand) {
        while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        *after = errand.step() ? 1 : 2;
        return 1;
    });
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(stalled, std::nullopt);
    EXPECT_GE(waited, kMountAnswerWait);
    EXPECT_TRUE(probe.given_up(remote));
    EXPECT_FALSE(probe.answers("/r"));  // no question is asked of it again
    *release = true;
    for (int i = 0; i < 200 && *after == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(*after, 2);

    // Work on a file system given up is not run at all; the others go on.
    bool ran = false;
    EXPECT_EQ(probe.run(remote, [&ran](Errand&) { return ran = true; }), std::nullopt);
    EXPECT_FALSE(ran);
    EXPECT_EQ(probe.run(other, [](Errand&) { return 7; }), 7);
    EXPECT_EQ(probe.run(local, [](Errand&) { return 8; }), 8);
}

// How many errands of a lane ran, and how many at most at once.
struct LaneLoad {
    std::atomic<unsigned> running{0};
    std::atomic<unsigned> peak{0};
    std::atomic<unsigned> ran{0};

    void enter() {
        const unsigned now = ++running;
        unsigned seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        ++ran;
    }
};

// Callers of one remote mount, each on a thread of its own as a scan's reading threads are: each
// runs `work` through `probe`; what each learnt when it gave up, nullopt for those answered.
template <class Work>
std::vector<std::optional<GivenUp>> run_callers(MountProbe& probe, MountIndex mount, unsigned callers, Work work) {
    std::vector<std::optional<GivenUp>> given_up(callers);
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < callers; ++i) {
        threads.emplace_back([&, i] {
            GivenUp why;
            if (!probe.run(mount, work, &why)) given_up[i] = why;
        });
    }
    for (auto& t : threads) t.join();
    return given_up;
}

unsigned answered(const std::vector<std::optional<GivenUp>>& given_up) {
    return static_cast<unsigned>(std::count(given_up.begin(), given_up.end(), std::nullopt));
}

TEST(mount_errands, a_lane_runs_its_callers_errands_at_once_and_no_more_than_its_bound_when_its_mount_stops) {
    MountProbe probe(std::vector<MountProbe::Mount>{{"/", "ext4"}, {"/lane-answers", "nfs"}, {"/lane-stops", "nfs"}});

    // A mount that answers: every caller's errand runs at once, up to the lane's bound. Each one
    // waits (stepping) until all are under way, or a while has passed.
    auto answers = std::make_shared<LaneLoad>();
    const auto meet = [answers](Errand& errand) {
        answers->enter();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (answers->peak < kLaneThreads && std::chrono::steady_clock::now() < until && errand.step()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        --answers->running;
        return 0;
    };
    const auto all_at_once = run_callers(probe, probe.mount_of("/lane-answers/x"), kLaneThreads, meet);
    EXPECT_EQ(answered(all_at_once), kLaneThreads);
    EXPECT_EQ(answers->peak, kLaneThreads);

    // A mount that stops answering (its calls never return until released) under more callers
    // than that: no more errands start than the bound, those still queued never run, and every
    // caller is answered.
    constexpr unsigned kExtra = 8;
    auto stops = std::make_shared<LaneLoad>();
    auto release = std::make_shared<std::atomic<bool>>(false);
    const MountIndex stopped = probe.mount_of("/lane-stops/x");
    const auto given_up = run_callers(probe, stopped, kLaneThreads + kExtra, [stops, release](Errand&) {
        stops->enter();
        while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        --stops->running;
        return 0;
    });
    EXPECT_EQ(answered(given_up), 0u);
    EXPECT_EQ(std::count_if(given_up.begin(), given_up.end(), [](const auto& g) { return g && !g->ran; }),
              std::ptrdiff_t{kExtra});
    EXPECT_EQ(stops->peak, kLaneThreads);
    EXPECT_TRUE(probe.given_up(stopped));
    *release = true;
    for (int i = 0; i < 200 && stops->running > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a queued one would have started by now
    EXPECT_EQ(stops->running, 0u);
    EXPECT_EQ(stops->ran, kLaneThreads);
}

}  // namespace
}  // namespace brisvane::platform
