#pragma once
// The one lock that every process of this program run by one user takes around each removal of a
// file a scan listed: from the file's checks (and those of the file kept in its stead) to its
// removal. Two windows are two processes; without a lock they share, each can check that the
// other's copy is still there and then remove its own, and the last copy of a file is gone.
//
// It is an flock on a file of the program's own: in $XDG_RUNTIME_DIR/com.tavrinholm.app (the
// user's private runtime folder), else in the application's folder in the user's cache folder.
// An flock belongs to the open file, so every DeletionLock opens the file anew: two of them
// exclude each other within one process as well as across processes.
namespace brisvane::platform {

class DeletionLock {
public:
    DeletionLock();
    ~DeletionLock();
    DeletionLock(const DeletionLock&) = delete;
    DeletionLock& operator=(const DeletionLock&) = delete;

    // Waits for the lock and takes it. 0, or the errno that kept the lock file from being opened
    // or locked: a removal must then not go ahead.
    int acquire();
    void release();

    // Holds the lock for one scope; error() is acquire()'s outcome.
    class Held {
    public:
        explicit Held(DeletionLock& lock) : m_lock(lock), m_error(lock.acquire()) {}
        ~Held() {
            if (m_error == 0) m_lock.release();
        }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        int error() const { return m_error; }

    private:
        DeletionLock& m_lock;
        int m_error;
    };

private:
    int m_fd = -1;
    int m_open_error = 0;
};

}  // namespace brisvane::platform
