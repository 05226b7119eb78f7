/*
 * Fills buffers from the kernel's getrandom, retrying after EINTR and aborting the process with a
 * message when the source fails; random_u64 draws eight such bytes into one integer.
 */
#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/os_error.hpp"

namespace brisvane::platform {

void random_bytes(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const auto got = getrandom(out.data() + done, out.size() - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "random source unavailable: %s\n", os_error_text(errno).c_str());
            std::abort();
        }
        // getrandom may return fewer bytes than asked, so the loop asks again for the rest.
        done += static_cast<std::size_t>(got);
    }
}

std::uint64_t random_u64() {
    std::uint8_t bytes[8];
    random_bytes(bytes);
    std::uint64_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

}  // namespace brisvane::platform
