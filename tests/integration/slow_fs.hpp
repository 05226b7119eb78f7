#pragma once
// A FUSE file system whose calls can be slowed or held without an answer (tests/support/slowfs.cpp), for
// deletions on file systems that answer late or not at all. Start it only inside run_isolated: it mounts, and
// it is ended by PID.
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace brisvane::tree_fixture {

// slowfs serving `source` at `mount_point` as a child of this process (so only inside a PID namespace of
// the test's own), until the object goes. `options` come before the folders, e.g. {"--delay", "rename=3000"},
// {"--stall", "sub"} or {"-o", "allow_other"}.
class SlowFs {
public:
    // Waits (up to 10 s) until the mount shows in this namespace's mount table; serving() tells whether it did.
    SlowFs(const std::string& source, const std::string& mount_point, const std::vector<std::string>& options = {});
    // Ends the server by PID (SIGTERM, then SIGKILL when it has not ended within a second), unmounts what it
    // left mounted (MNT_DETACH) and reaps it.
    ~SlowFs();
    SlowFs(const SlowFs&) = delete;
    SlowFs& operator=(const SlowFs&) = delete;

    // Mounted and running.
    bool serving() const;
    // BRISVANE_SLOWFS names an executable and /dev/fuse can be opened read-write.
    static bool available();

private:
    bool mounted() const;

    pid_t m_pid = -1;
    std::string m_point;              // as the mount table shows it
    std::size_t m_mounts_before = 0;  // mounts on that point before this one
};

}  // namespace brisvane::tree_fixture
