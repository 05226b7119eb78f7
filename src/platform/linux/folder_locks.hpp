#pragma once
// The locks of the folders a deletion works in, as this process holds them or waits for them.
//
// Every process of the program locks the folder that holds a file (an flock on the folder itself)
// before it checks or removes the file there, so two windows never act in one folder at once. The
// threads of one process share a folder's lock: the process takes it once, hands out references
// (LockEntry::users) and lets it go with the last one. A lock another process holds is waited for
// in the kernel's queue by one helper thread per folder, which later waiters join. Deleter
// (remove.cpp) decides when locks are taken and let go; this is the table it keeps them in.
#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/linux/unique_fd.hpp"

namespace brisvane::platform::linux_fs {

// How long the locks are let go of between two runs of files in the same folders: long enough for
// a window waiting for one of them to wake up and take it.
inline constexpr std::chrono::microseconds kLockGap{200};

struct LockKey {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const LockKey&) const = default;
};

struct LockKeyHash {
    std::size_t operator()(const LockKey& key) const {
        return static_cast<std::size_t>(key.inode * 0x9E3779B97F4A7C15ull ^ key.device);
    }
};

// The lock of one folder, as the process holds it or waits for it (its shard's mutex guards it).
struct LockEntry {
    enum class State : std::uint8_t {
        waiting,    // another holds it: a helper thread waits for it in the kernel's queue
        held,       // this process holds it, on `fd`
        unguarded,  // only other users hold it, where their lock guards nothing (see guards_nothing)
    };
    State state = State::waiting;
    std::shared_ptr<UniqueFd> fd;  // the open folder the lock belongs to (a deleter's own)
    // On a local file system nothing but its deleter has that open folder (no errand holds a
    // copy of it): once the deleter has closed it, closing it here lets go of the lock too.
    bool closes_alone = false;
    int error = 0;           // the helper's wait failed so
    unsigned users = 0;      // references handed out (the threads working in the folder, errands)
    unsigned waiters = 0;    // threads of the process waiting to take a reference
    std::atomic<std::chrono::steady_clock::time_point> since{};  // when it was taken
    std::atomic<bool> draining{false};   // held long enough: let go once its users have
    std::string silent;  // the mount point of the file system whose given-up work keeps it
    std::condition_variable changed;
};

// The folders whose locks the process holds or waits for, by (device, inode), in shards of their
// own so that threads working in different folders seldom meet. Never destroyed: helper threads
// may still reach it while the process ends.
class FolderLocks {
public:
    struct Shard {
        std::mutex mutex;
        std::unordered_map<LockKey, std::shared_ptr<LockEntry>, LockKeyHash> entries;
    };

    static FolderLocks& get() {
        static FolderLocks* const instance = new FolderLocks;
        return *instance;
    }

    Shard& shard(const LockKey& key) { return m_shards[LockKeyHash{}(key) % kShards]; }

    // Lets go of `entry`'s lock and forgets it. Called with the shard's mutex held.
    static void let_go(Shard& shard, const LockKey& key, LockEntry& entry);

    // Lets go of one reference to `entry`; true when that let go of the lock itself.
    bool release(const LockKey& key, std::shared_ptr<LockEntry>& entry);

    // Waits in the kernel's queue, on a helper thread, for `entry`'s lock; false when no thread
    // could be started. The helper owns a reference to the entry, and through it the open folder:
    // should nobody want the lock by the time it is had, it is let go at once.
    bool wait_in_queue(const LockKey& key, const std::shared_ptr<LockEntry>& entry);

private:
    static constexpr std::size_t kShards = 64;
    std::array<Shard, kShards> m_shards;
};

// Whether the lock that another holds on the folder (device, inode, mode) guards nothing of this
// user's: in a folder that everyone may write and that has the sticky bit, only a file's owner
// and root may remove it, so a lock that only processes of other users hold cannot be guarding
// one of this user's files. A holder counts as this user when any of its user IDs is this
// process's effective one, and as root only when its real user is root: a program that is
// setuid root shows root as its effective user whoever started it, and another user could hand
// it a lock of theirs. The system's table of locks names each holder; one it cannot tell, or
// whose users cannot be read, counts as one that guards.
bool guards_nothing(std::uint64_t device, std::uint64_t inode, mode_t mode);

}  // namespace brisvane::platform::linux_fs
