#pragma once
// An ext4 file system made afresh for a test, in an image file on a loop device, for deletions on
// a file system of given make (whole-second time stamps, say). Start it only inside run_isolated:
// it mounts. The loop device lets go of the image by itself once the file system is unmounted.
#include <string>
#include <vector>

namespace brisvane::tree_fixture {

class LoopExt4 {
public:
    // Makes the file system in a sparse image of `megabytes` at `image` with mkfs.ext4's
    // `options`, and mounts it at `mount_point` (a folder that exists).
    LoopExt4(const std::string& image, const std::string& mount_point, const std::vector<std::string>& options,
             unsigned megabytes = 64);
    // Unmounts it.
    ~LoopExt4();
    LoopExt4(const LoopExt4&) = delete;
    LoopExt4& operator=(const LoopExt4&) = delete;

    bool mounted() const { return m_mounted; }
    // Why it is not mounted.
    const std::string& why() const { return m_why; }
    // mkfs.ext4 and /dev/loop-control are there.
    static bool available();

private:
    std::string m_point;
    std::string m_why;
    bool m_mounted = false;
};

}  // namespace brisvane::tree_fixture
