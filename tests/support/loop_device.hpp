#pragma once
// A loop device for a file system in an image file of one's own making, for the tests and
// benchmarks that need a file system made for them (ext4 of given options). Mounting needs a
// mount namespace of the caller's own.
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace brisvane::test_support {

// Attaches the image open at `backing` to a free loop device that lets go of it by itself once
// nothing holds the device any more: the descriptor of the device, its path in `device`; -1 with
// the reason in `why` when there is none to be had.
inline int attach_loop(int backing, const std::string& image, std::string& device, std::string& why) {
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
        why = "cannot open /dev/loop-control: " + std::string(std::strerror(errno));
        return -1;
    }
    int loop = -1;
    for (int attempt = 0; attempt < 16 && loop < 0 && why.empty(); ++attempt) {
        const int n = ::ioctl(control, LOOP_CTL_GET_FREE);
        if (n < 0) {
            why = "no free loop device: " + std::string(std::strerror(errno));
            break;
        }
        device = "/dev/loop" + std::to_string(n);
        const int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            why = "cannot open " + device + ": " + std::string(std::strerror(errno));
            break;
        }
        loop_config config{};
        config.fd = static_cast<__u32>(backing);
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        std::memcpy(config.info.lo_file_name, image.data(), std::min(image.size(), std::size_t{LO_NAME_SIZE - 1}));
        if (::ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
            loop = fd;
        } else {
            const int err = errno;
            ::close(fd);
            // Taken by another program since it was found free: ask for another.
            if (err != EBUSY) why = "cannot attach the image to " + device + ": " + std::string(std::strerror(err));
        }
    }
    if (loop < 0 && why.empty()) why = "every free loop device was taken before it could be attached";
    ::close(control);
    return loop;
}

}  // namespace brisvane::test_support
