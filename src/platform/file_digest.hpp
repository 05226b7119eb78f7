#pragma once
// File contents for the duplicate finder: SHA-256 of a whole file, and a quick fingerprint of its
// first bytes that tells most different files apart before any of them is hashed whole.
//
// A file is opened without following its last component when it is a link (except where the
// caller asks, for a walk's root given as a link), without blocking (a FIFO or device never
// stalls the open), and read only when the opened object is a regular file. An error while
// opening or reading gives no digest at all, never a partial one. A path longer than the system
// takes in one piece is opened through its folder, which is reached one folder at a time below
// the longest leading part that fits, never through a link there.
// A file on a remote file system is read as an errand of the scan's MountProbe (mounts.hpp), on
// a digester of the errand's own: given the errand, a digester steps after its open and after each
// read, and gives no digest once the errand is no longer waited for.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace brisvane::platform {

class Errand;

using Sha256 = std::array<std::uint8_t, 32>;

// The digest as 64 lowercase hexadecimal characters.
std::string sha256_hex(const Sha256& digest);

// One thread's reader: a read buffer and a digest context, reused from file to file. Not to be
// shared between threads; any number of them may work at once.
class FileDigester {
public:
    FileDigester();
    ~FileDigester();
    FileDigester(const FileDigester&) = delete;
    FileDigester& operator=(const FileDigester&) = delete;

    // The digest of the whole content of `path` (NUL-terminated).
    std::optional<Sha256> whole(const char* path, bool follow_link, Errand* errand = nullptr);

    // The digest of the whole content of `name` in the open folder `dir_fd`, never following a
    // link; only when what was opened is the file (device, inode).
    std::optional<Sha256> whole_at(int dir_fd, const char* name, std::uint64_t device, std::uint64_t inode,
                                   Errand* errand = nullptr);

    // A 128-bit fingerprint (XXH3, not a cryptographic digest: equal prints are only likely
    // equal bytes) of the first `limit` bytes, at most the buffer's size. `complete` is true when
    // the file ended before `limit` bytes, so the print covers the whole content.
    using Fingerprint = std::array<std::uint8_t, 16>;
    struct Head {
        Fingerprint print{};
        bool complete = false;
    };
    // Files of one folder in a row are opened through one open of that folder.
    std::optional<Head> head(const char* path, bool follow_link, std::size_t limit, Errand* errand = nullptr);

    // Bytes read by one read call, and the most head() reads.
    static constexpr std::size_t kBufferSize = 256 * 1024;

private:
    struct State;
    // The digest of the rest of the open file `fd`, `size` bytes long when it was opened.
    std::optional<Sha256> digest_of(int fd, std::uint64_t size, Errand* errand);
    std::unique_ptr<State> m_state;
};

}  // namespace brisvane::platform
