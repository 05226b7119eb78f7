#pragma once
// The file systems mounted where a scan or a deletion goes, and whether each of them answers.
//
// A network share whose server is gone (NFS, SMB, sshfs) or a FUSE file system whose server has
// stopped answering blocks every call that reaches it (stat, statfs, open, readdir), often for
// good, and no such call takes a timeout. Some keep answering a few calls from a cache (statfs,
// the attributes of a folder) and block on the next lookup or listing. Listing the folder that
// holds a mount point does not block: that listing comes from the outer file system. So:
//  - Where file systems are mounted is learnt from the mount table (/proc/self/mountinfo, read
//    once per MountProbe), with each one's type. Nothing on a mount point, nor on a path through
//    one, is touched before that file system has answered a probe (statfs of its mount point and,
//    for a remote one, the first entries of its root folder's listing). The probes of many mounts
//    are asked at once, so that their waits overlap rather than add up.
//  - Every call on a remote file system (network and FUSE types, whose calls wait on a server or
//    a daemon) runs as an errand on a helper thread (run()). Calls on local file systems run
//    directly, at no cost.
//
// The rules of errands:
//  - Lanes. Each mount has one lane for the whole process, whatever piece of work asks. Its
//    errands run on helper threads of that lane, one for each errand waiting to run, so a mount
//    that answers is asked as many calls at once as its callers make (a scan's reading threads),
//    up to kLaneThreads (and its probe on one more at most); a thread stays a moment for the next
//    errand and then ends. A probe already asked of a mount is joined, not asked again, by every
//    later asker in the process until it has ended.
//  - Who waits, and for how long. The caller of run() waits for its errand. The errand steps
//    (Errand::step) between its calls to the file system, and each step is time-stamped where it
//    happens; the caller gives up kMountAnswerWait after the errand's last step (while the errand
//    is still queued behind others of its lane: after the lane's last step). A probe's askers
//    give up kMountAnswerWait after it was asked: a probe still unanswered from an earlier scan
//    tells a later one at once that the file system does not answer. A file system given up so
//    is given up for the rest of the work (the MountProbe's: one scan, one deletion), and a
//    warning naming its mount point goes to the log.
//  - What a given-up errand may still do. One still queued never runs. One running learns it at
//    its next step() or enter() and then touches the file system no more, but for undoing what
//    it has done (a removal puts its file back under its name, see remove.hpp): the waiter reads
//    the phase it was in (enter()) when it gave up, so that it can tell what was under way. It
//    owns everything it touches (copies of paths, descriptors of its own, and whatever the caller
//    handed it to keep, such as folder locks), so nothing it needs goes away with its caller.
//  - Bounds. While an errand that was given up still runs (blocked in a call of the file system),
//    its lane starts nothing else: later errands and probes of that mount wait in the queue, and
//    are given up by their own callers in time. So a mount that never answers holds the threads
//    of the errands under way when it stopped, at most kLaneThreads + 1 threads of the process
//    (one, when it stopped answering at its probe), however many scans ask it, and they end (with
//    the thread count falling back) once it answers.
//  - The kernel's rule. A thread blocked on a FUSE request that the server has already read cannot
//    end until the server answers (or the file system is unmounted or aborted): not even the
//    process's exit ends it, so a process with such a thread stays until that file system answers
//    or goes away. The answer to the caller never waits for it; the process's exit may.
// One MountProbe serves one piece of work (one command call, all of its folders); several threads
// of the work may use it at once.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace brisvane::platform {

// How long a scan waits for a file system to answer.
inline constexpr std::chrono::milliseconds kMountAnswerWait{2000};
// Helper threads of one mount's lane at most: the reading threads of a scan (two per core) on 32
// cores each have one, so that a mount that answers is not asked less at once than its callers
// ask. It is also what a mount that stops answering holds at most (see Bounds).
inline constexpr unsigned kLaneThreads = 64;

// How far a path could be followed.
enum class Reach {
    reached,    // it exists, and every file system on the way answered
    missing,    // it does not exist, or cannot be resolved (a folder on the way may not be searched)
    no_answer,  // a file system mounted on the way did not answer
};

// A file system in a MountProbe's table, by its place there; kNoMount for none.
using MountIndex = int;
inline constexpr MountIndex kNoMount = -1;

// Whether file systems of this type (as the mount table names it: "nfs4", "fuse.sshfs") wait on a
// server or a daemon at every call, and so may stop answering: network file systems and FUSE.
bool is_remote_type(std::string_view fs_type);

// What work run on a remote file system is given: it calls step() between its calls to the file
// system, which tells the waiter it is moving and whether it is still waited for.
class Errand {
public:
    // Notes progress (the wait for the errand starts anew). False once the waiter has given up:
    // the errand then stops at once, touching nothing more.
    bool step() {
        note_progress();
        return (m_state.load(std::memory_order_acquire) & kGivenUp) == 0;
    }
    // Notes progress and enters `phase` (above 0): a step that changes something, which the
    // waiter reads should it give up while the step is under way. False, with the phase not
    // entered, once the waiter has given up.
    bool enter(std::uint32_t phase);
    // Names the file system, of the MountProbe that runs the errand, that its next calls wait on
    // when that is another than its own (kNoMount: its own again): the one given up in its stead.
    void waiting_on(MountIndex mount) { m_waiting_on.store(mount, std::memory_order_relaxed); }

private:
    friend class MountProbe;
    friend struct ErrandTask;
    friend struct Lane;
    static constexpr std::uint32_t kGivenUp = 1u << 31;
    void note_progress();
    std::atomic<std::uint32_t> m_state{0};       // the phase, and kGivenUp
    std::atomic<std::chrono::steady_clock::time_point> m_progress{};  // when it last stepped
    std::atomic<std::chrono::steady_clock::time_point>* m_lane_progress = nullptr;  // its lane's, stamped too
    std::atomic<MountIndex> m_waiting_on{kNoMount};
};

// What a caller learns when it gives up on an errand (MountProbe::run).
struct GivenUp {
    bool ran = false;         // the errand had started
    std::uint32_t phase = 0;  // the phase it was in then (Errand::enter)
    MountIndex mount = kNoMount;  // the file system given up
};

// One errand's work and its bookkeeping on its lane (mounts.cpp). The lane's mutex guards the
// flags.
struct ErrandTask {
    virtual ~ErrandTask() = default;
    virtual void run() = 0;
    Errand errand;
    bool started = false;
    bool done = false;
    bool given_up = false;
    std::chrono::steady_clock::time_point submitted;
    std::condition_variable done_cv;
};

struct Lane;

class MountProbe {
public:
    // A mount point, the type of the file system mounted there and its device number (0: unknown).
    struct Mount {
        std::string point;
        std::string type;
        std::uint64_t device = 0;
    };

    // Knows the mount points of this process's mount table; none when it cannot be read.
    MountProbe();
    // Knows the given mount points (paths as the system resolves them) instead, all local.
    explicit MountProbe(std::vector<std::string> mount_points);
    // Knows the given mounts instead; the last of several at one point is the one in sight.
    explicit MountProbe(std::vector<Mount> mounts);
    MountProbe(const MountProbe&) = delete;
    MountProbe& operator=(const MountProbe&) = delete;
    ~MountProbe();

    // Follows `path` as the system resolves it (links, "." and "..", against the current folder
    // when relative), asking each file system mounted on the way before going into it. When it is
    // reached, `real` (if given) receives its real path: no link, "." or ".." left in it. A path
    // holding a NUL byte is missing.
    Reach resolve(std::string_view path, std::string* real = nullptr);

    // Whether the file system mounted at `mount_point` answers. It is asked when first named here,
    // then waited for until it answers or kMountAnswerWait has passed since it was asked; one that
    // did not answer in time stays unanswered for the rest of the scan.
    bool answers(std::string_view mount_point);
    // Asks the file system at `mount_point` without waiting, so that several are asked at once.
    void ask(std::string_view mount_point);
    // Asks at once every file system mounted on the way to `path` (a path as given: links in it
    // are not followed here) and, with `below`, every one mounted below it, except automount
    // points (asking one would mount it).
    void ask_around(std::string_view path, bool below);

    // The mount that the real path `real` lies on: the deepest mount point that is `real` or a
    // folder above it; kNoMount when the table knows none.
    MountIndex mount_of(std::string_view real) const;
    // The deepest remote file system on the way to `real` (mounted at `real` or above it);
    // kNoMount when every one on the way is local.
    MountIndex remote_on_way(std::string_view real) const;
    bool is_remote(MountIndex mount) const { return mount >= 0 && m_remote[static_cast<std::size_t>(mount)]; }
    const std::string& mount_point(MountIndex mount) const { return m_points[static_cast<std::size_t>(mount)]; }
    // Whether the file system at `mount` has been given up: it did not answer its probe, or an
    // errand on it made no progress in time.
    bool given_up(MountIndex mount) const;

    // Runs `work(Errand&)` for the file system at `mount`: directly when it is local (or
    // kNoMount); as an errand on the mount's lane when it is remote, waited for as long as it
    // makes progress (see the rules above). `work` is moved to the helper and must own everything
    // it touches: what it captures by value, its own descriptors (dup() them; a descriptor the
    // caller may close could name another file by then). Its result is handed over when it ends
    // in time, otherwise dropped on the helper thread (close descriptors in the result's
    // destructor). nullopt when the file system is given up, now or before (the work is then not
    // run at all, or stops at its next step); `given_up` (if given) then tells what was under way.
    template <class Work>
    auto run(MountIndex mount, Work work, GivenUp* given_up = nullptr)
        -> std::optional<std::invoke_result_t<Work&, Errand&>>;

    // Names the work in the warnings ("scan" unless set): "the deletion passes over it".
    void set_work_name(std::string name) { m_work_name = std::move(name); }

    // Whether the mount table lists `path` (a real path) as a mount point.
    bool is_mount_point(std::string_view path) const;
    // The mount points strictly below the folder `folder` (a real path), relative to it ("a/b"),
    // in path order.
    std::vector<std::string> mount_points_below(std::string_view folder) const;

    // The device numbers of the overlay file systems in the table (told by their type, with no
    // file touched). A file seen through an overlay bears the inode number of the layer's file it
    // shows but the overlay's device number, so the merged view and the layer folder below it
    // show one file under two devices.
    const std::vector<std::uint64_t>& overlay_devices() const { return m_overlays; }

private:
    struct Question;
    std::shared_ptr<Question> question(std::string_view mount_point);
    void take(std::vector<Mount> mounts);
    // The lane of the file system at `mount`.
    std::shared_ptr<Lane> lane_of(MountIndex mount);
    // Runs `task` on the lane of `mount` and waits for it; false (with the file system given up,
    // and `given_up` filled in) when it makes no progress in time or cannot be started.
    bool run_remote(MountIndex mount, const std::shared_ptr<ErrandTask>& task, GivenUp* given_up);
    // Gives the file system up and warns once.
    void give_up(MountIndex mount);
    // Logs that the file system at `mount_point` does not answer.
    void warn(std::string_view mount_point) const;

    std::vector<std::string> m_points;  // sorted, distinct
    std::vector<bool> m_remote;         // by place in m_points
    std::vector<bool> m_automount;
    std::vector<std::uint64_t> m_devices;
    std::unique_ptr<std::atomic<bool>[]> m_lost;  // given up, by place in m_points
    std::vector<std::uint64_t> m_overlays;
    std::string m_work_name = "scan";
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Question>, std::less<>> m_questions;
    std::vector<std::shared_ptr<Lane>> m_lanes;  // by place in m_points, once used
};

namespace mounts_detail {

template <class Work, class Result>
struct WorkTask final : ErrandTask {
    explicit WorkTask(Work w) : work(std::move(w)) {}
    void run() override { result.emplace(work(errand)); }
    Work work;
    std::optional<Result> result;
};

}  // namespace mounts_detail

template <class Work>
auto MountProbe::run(MountIndex mount, Work work, GivenUp* given_up)
    -> std::optional<std::invoke_result_t<Work&, Errand&>> {
    using Result = std::invoke_result_t<Work&, Errand&>;
    if (!is_remote(mount)) {
        Errand here;
        return work(here);
    }
    if (this->given_up(mount)) {
        if (given_up != nullptr) *given_up = GivenUp{false, 0, mount};
        return std::nullopt;
    }
    auto task = std::make_shared<mounts_detail::WorkTask<Work, Result>>(std::move(work));
    if (!run_remote(mount, task, given_up)) return std::nullopt;
    return std::move(task->result);
}

}  // namespace brisvane::platform
