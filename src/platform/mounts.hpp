#pragma once
// The file systems mounted where a scan or a deletion goes, and whether each of them answers.
//
// A network share whose server is gone (NFS, SMB, sshfs) or a FUSE file system whose server has
// stopped answering blocks every call that reaches it (stat, statfs, open, readdir), often for
// good, and no such call takes a timeout. Some keep answering a few calls from a cache (statfs,
// the attributes of a folder) and block on the next lookup or listing. Listing the folder that
// holds a mount point does not block: that listing comes from the outer file system. So:
//  - Where file systems are mounted is learnt from the mount table (/proc/self/mountinfo, read
//    once), with each one's type. Nothing on a mount point, nor on a path through one, is touched
//    before that file system has answered a probe (statfs of its mount point and, for a remote
//    one, the first entries of its root folder's listing, asked from a helper thread while the
//    caller waits at most kMountAnswerWait). The probes of many mounts can be asked at once, so
//    that their waits overlap rather than add up.
//  - Every call on a remote file system (network and FUSE types, whose calls wait on a server or
//    a daemon) runs as an errand on a helper thread (run()), waited for while it makes progress.
//    Calls on local file systems run directly, at no cost.
//  - A file system that does not answer its probe in time, or whose errand makes no progress for
//    kMountAnswerWait, is given up for the rest of the work (one scan, one deletion), and a
//    warning naming its mount point goes to the log.
// A helper thread stays blocked until the file system answers or goes away. It owns what it
// touches (its path, its own descriptors, the state it shares with the waiter), holds no lock that
// anything else needs, never touches the caller's results once it has been given up, and does
// not keep the process from exiting: the wait it blocks in ends when the process exits.
// One MountProbe serves one piece of work (one command call, all of its folders), so each file
// system is asked at most once; several threads of the work may use it at once.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace brisvane::platform {

// How long a scan waits for a file system to answer.
inline constexpr std::chrono::milliseconds kMountAnswerWait{2000};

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
        m_progress.fetch_add(1, std::memory_order_relaxed);
        return !m_abandoned.load(std::memory_order_relaxed);
    }

private:
    friend class MountProbe;
    std::atomic<std::uint64_t> m_progress{0};
    std::atomic<bool> m_abandoned{false};
    std::mutex m_mutex;
    std::condition_variable m_done_cv;
    bool m_done = false;
};

class MountProbe {
public:
    // A mount point and the type of the file system mounted there.
    struct Mount {
        std::string point;
        std::string type;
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
    // kNoMount); on a helper thread when it is remote, waited for as long as the errand makes
    // progress (kMountAnswerWait without a step() or an end gives it up). `work` is moved to the
    // helper and must own everything it touches: what it captures by value, its own descriptors
    // (dup() them; a descriptor the caller may close could name another file by then). Its result
    // is handed over when it ends in time, otherwise dropped on the helper thread (close
    // descriptors in the result's destructor). nullopt when the file system is given up, now or
    // before (the work is then not run at all).
    template <class Work>
    auto run(MountIndex mount, Work work) -> std::optional<std::invoke_result_t<Work&, Errand&>>;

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
    // Runs `body` on a helper thread and waits for `errand` to end; false (with the file system
    // given up) when it makes no progress in time, or no thread could be started.
    bool run_remote(MountIndex mount, const std::shared_ptr<Errand>& errand, std::function<void()> body);
    // Gives the file system up and warns once.
    void give_up(MountIndex mount);
    // Logs that the file system at `mount_point` does not answer.
    void warn(std::string_view mount_point) const;

    std::vector<std::string> m_points;  // sorted, distinct
    std::vector<bool> m_remote;         // by place in m_points
    std::vector<bool> m_automount;
    std::unique_ptr<std::atomic<bool>[]> m_lost;  // given up, by place in m_points
    std::vector<std::uint64_t> m_overlays;
    std::string m_work_name = "scan";
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Question>, std::less<>> m_questions;
};

template <class Work>
auto MountProbe::run(MountIndex mount, Work work) -> std::optional<std::invoke_result_t<Work&, Errand&>> {
    using Result = std::invoke_result_t<Work&, Errand&>;
    if (!is_remote(mount)) {
        Errand here;
        return work(here);
    }
    if (given_up(mount)) return std::nullopt;
    auto errand = std::make_shared<Errand>();
    auto slot = std::make_shared<std::optional<Result>>();
    // Shared, so that work that owns descriptors (and cannot be copied) still fits a std::function.
    auto task = std::make_shared<Work>(std::move(work));
    const bool ended = run_remote(mount, errand, [errand, slot, task]() {
        Result result = (*task)(*errand);
        const std::lock_guard lock(errand->m_mutex);
        if (!errand->m_abandoned.load(std::memory_order_relaxed)) *slot = std::move(result);
        errand->m_done = true;
        errand->m_done_cv.notify_all();
    });
    if (!ended) return std::nullopt;
    const std::lock_guard lock(errand->m_mutex);
    return std::move(*slot);
}

}  // namespace brisvane::platform
