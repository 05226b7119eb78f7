/*
 * Builds an ext4 file system in a new image file in four steps: create and size the image, format
 * it with mkfs.ext4 under a fixed PATH, attach it to a loop device, then mount that device. A
 * failing step stores its reason in m_why and returns with m_mounted still false, so callers check
 * mounted() and report why(). Only a mount that succeeded is undone by the destructor.
 */
#include "loop_fs.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "../support/loop_device.hpp"
#include "tree_fixture.hpp"

namespace brisvane::tree_fixture {

namespace {

constexpr const char* kMkfs = "/usr/sbin/mkfs.ext4";

}  // namespace

LoopExt4::LoopExt4(const std::string& image, const std::string& mount_point, const std::vector<std::string>& options,
                   unsigned megabytes)
    : m_point(mount_point) {
    // O_EXCL makes this fail when the image already exists, so each instance needs a path of its
    // own.
    const int backing = ::open(image.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // The size is megabytes shifted by 20, so the default 64 gives 67108864 bytes.
    if (backing < 0 || ::ftruncate(backing, static_cast<off_t>(megabytes) << 20) != 0) {
        m_why = "cannot make " + image + ": " + std::strerror(errno);
        if (backing >= 0) ::close(backing);
        return;
    }
    std::vector<std::string> mkfs = {kMkfs, "-q", "-F"};
    mkfs.insert(mkfs.end(), options.begin(), options.end());
    mkfs.push_back(image);
    const ProgramOutcome made = run_program(mkfs, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
    if (made.status != 0) {
        m_why = "mkfs.ext4 failed: " + made.err;
        ::close(backing);
        return;
    }
    std::string device;
    const int loop = test_support::attach_loop(backing, image, device, m_why);
    ::close(backing);
    if (loop < 0) return;
    if (::mount(device.c_str(), mount_point.c_str(), "ext4", 0, nullptr) == 0) {
        m_mounted = true;
    } else {
        m_why = "cannot mount " + device + ": " + std::strerror(errno);
    }
    ::close(loop);  // the mount holds the device from here on
}

LoopExt4::~LoopExt4() {
    // MNT_DETACH lets the unmount go through even while files on it are still open.
    if (m_mounted) ::umount2(m_point.c_str(), MNT_DETACH);
}

bool LoopExt4::available() {
    return ::access(kMkfs, X_OK) == 0 && ::access("/dev/loop-control", R_OK | W_OK) == 0;
}

}  // namespace brisvane::tree_fixture
