/*
 * Holds the steps that let go of a folder lock, that wait for one on a helper thread, and that
 * check from the kernel's table of locks whether a lock held by others guards nothing of this
 * user's.
 */
#include "platform/linux/folder_locks.hpp"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/linux/proc_reader.hpp"

namespace brisvane::platform::linux_fs {

void FolderLocks::let_go(Shard& shard, const LockKey& key, LockEntry& entry) {
    // Unlocking is skipped when this is the last reference to a descriptor that closes alone: the
    // reset below closes it, and closing it lets go of the lock.
    if (entry.state == LockEntry::State::held && entry.fd && !(entry.closes_alone && entry.fd.use_count() == 1)) {
        ::flock(entry.fd->get(), LOCK_UN);
    }
    entry.fd.reset();
    // The table's slot is erased only while it still holds this very entry; a newer entry under
    // the same key stays.
    if (const auto it = shard.entries.find(key); it != shard.entries.end() && it->second.get() == &entry) {
        shard.entries.erase(it);
    }
    entry.changed.notify_all();
}

bool FolderLocks::release(const LockKey& key, std::shared_ptr<LockEntry>& entry) {
    Shard& at = shard(key);
    const std::lock_guard lock(at.mutex);
    // The count changes under the shard's mutex; the caller's pointer is cleared either way.
    const bool last = --entry->users == 0;
    if (last) let_go(at, key, *entry);
    entry.reset();
    return last;
}

bool FolderLocks::wait_in_queue(const LockKey& key, const std::shared_ptr<LockEntry>& entry) {
    try {
        // The thread keeps its own copy of `entry`, and with it the open folder, alive until it
        // ends.
        std::thread([this, key, entry] {
            int err = 0;
            while (::flock(entry->fd->get(), LOCK_EX) != 0) {
                if (errno == EINTR) continue;
                err = errno;
                break;
            }
            Shard& at = shard(key);
            const std::lock_guard lock(at.mutex);
            entry->since.store(std::chrono::steady_clock::now(), std::memory_order_relaxed);
            entry->state = LockEntry::State::held;
            if (err != 0) {
                entry->error = err;
                // `held` is replaced, so let_go does not unlock a lock that was never taken.
                entry->state = LockEntry::State::unguarded;  // nothing to let go of
                let_go(at, key, *entry);
            } else if (entry->users == 0 && entry->waiters == 0) {
                let_go(at, key, *entry);  // waited for by nobody any more
            } else {
                entry->changed.notify_all();
            }
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool guards_nothing(std::uint64_t device, std::uint64_t inode, mode_t mode) {
    // A folder without both the sticky bit and write for others returns at once, before the table
    // of locks is read.
    if ((mode & S_ISVTX) == 0 || (mode & S_IWOTH) == 0) return false;
    const SystemRoot root;
    const auto locks = read_locks(root);
    if (!locks) return false;
    const uid_t me = ::geteuid();
    bool held = false;
    for (const auto& l : *locks) {
        if (!l.flock || l.major != major(device) || l.minor != minor(device) || l.inode != inode) continue;
        held = true;
        const auto uids = read_process_uids(root, l.pid);
        if (!uids) return false;
        // The first ID read is taken as the real user.
        const std::uint32_t real = (*uids)[0];
        if (real == 0) return false;
        for (const std::uint32_t uid : *uids) {
            if (uid == me) return false;
        }
    }
    // False when no flock on this folder was found.
    return held;
}

}  // namespace brisvane::platform::linux_fs
