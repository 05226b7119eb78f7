#pragma once
// The file systems mounted where a scan goes, and whether each of them answers.
//
// A network share whose server is gone (NFS, SMB, sshfs) or a FUSE file system whose server has
// stopped answering blocks every call that reaches it (stat, statfs, open, readdir), often for
// good, and no such call takes a timeout. Listing the folder that holds its mount point does not
// block: that listing comes from the outer file system. So a scan learns where file systems are
// mounted from the mount table (/proc/self/mountinfo, read once) and touches nothing on a mount
// point, nor on a path through one, before that file system has answered: a helper thread asks it
// (statfs of its mount point) while the scan waits at most kMountAnswerWait. One that has not
// answered by then is passed over for the rest of the scan, and a warning naming its mount point
// goes to the log.
// The helper thread stays blocked until the file system answers or goes away. It owns what it
// touches (its path, and the state it shares with the waiters), holds no lock or descriptor that
// anything else needs, and does not keep the process from exiting: the wait it blocks in ends
// when the process is killed or exits.
// One MountProbe serves one scan (one command call, all of its folders), so each file system is
// asked at most once per scan; several threads of the scan may use it at once.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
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

class MountProbe {
public:
    // Knows the mount points of this process's mount table; none when it cannot be read.
    MountProbe();
    // Knows the given mount points (paths as the system resolves them) instead.
    explicit MountProbe(std::vector<std::string> mount_points);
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

    std::vector<std::string> m_points;  // sorted, distinct
    std::vector<std::uint64_t> m_overlays;
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Question>, std::less<>> m_questions;
};

}  // namespace brisvane::platform
