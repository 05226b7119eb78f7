#include "platform/file_digest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <openssl/evp.h>
#include <xxhash.h>

#include "platform/mounts.hpp"

namespace brisvane::platform {

namespace {

// The algorithm is fetched once: an implicit fetch on every init takes a global lock, which
// threads hashing many small files would contend for.
const EVP_MD* sha256_md() {
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (md == nullptr) std::abort();  // libcrypto without SHA-256 cannot serve any scan
    return md;
}

// An open regular file, closed on scope exit; fd -1 when it could not be opened or is
// something else (a FIFO, a device, a folder).
struct OpenFile {
    int fd = -1;
    std::uint64_t size = 0;  // when it was opened
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // Opens `name` in the folder `dir_fd` (AT_FDCWD: `name` is the whole path).
    OpenFile(int dir_fd, const char* name, bool follow_link) {
        const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow_link ? 0 : O_NOFOLLOW);
        fd = ::openat(dir_fd, name, flags);
        if (fd < 0) return;
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            fd = -1;
            return;
        }
        size = static_cast<std::uint64_t>(st.st_size);
        device = st.st_dev;
        inode = st.st_ino;
    }
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
};

// Opens the folder `dir` (O_PATH), or gives -1. A path longer than the system takes in one piece
// (a file deep below a walked folder) is opened in two steps: the longest leading part that fits,
// resolved as any path is, then each folder below it from its parent's descriptor without
// following a link, as the walk went down there.
int open_folder(const std::string& dir) {
    constexpr int kFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    if (dir.size() < PATH_MAX) return ::open(dir.c_str(), kFlags);
    const std::size_t cut = dir.rfind('/', PATH_MAX - 1);
    if (cut == std::string::npos || cut == 0) return -1;
    int fd = ::open(dir.substr(0, cut).c_str(), kFlags);
    std::string name;
    for (std::size_t at = cut + 1; fd >= 0 && at < dir.size();) {
        const std::size_t end = std::min(dir.find('/', at), dir.size());
        name.assign(dir, at, end - at);
        at = end + 1;
        if (name.empty()) continue;
        const int child = ::openat(fd, name.c_str(), kFlags | O_NOFOLLOW);
        ::close(fd);
        fd = child;
    }
    return fd;
}

// Whether the work goes on: always, unless it is an errand no longer waited for.
bool moving(Errand* errand) { return errand == nullptr || errand->step(); }

// One read, retried when interrupted; -1 on error.
ssize_t read_some(int fd, std::uint8_t* buf, std::size_t n) {
    for (;;) {
        const ssize_t got = ::read(fd, buf, n);
        if (got >= 0 || errno != EINTR) return got;
    }
}

}  // namespace

std::string sha256_hex(const Sha256& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(64, '0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
        out[2 * i] = kDigits[digest[i] >> 4];
        out[2 * i + 1] = kDigits[digest[i] & 0xf];
    }
    return out;
}

struct FileDigester::State {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kBufferSize);
    // The folder of the latest head() and its descriptor, kept for the next file in it.
    std::string folder;
    int folder_fd = -1;
    ~State() {
        EVP_MD_CTX_free(ctx);
        if (folder_fd >= 0) ::close(folder_fd);
    }

    // Where to open `path` from: the kept folder when `path` lies right in it (the name then goes
    // to `name`), else the whole path. A link is never a kept folder's file: `follow_link` paths
    // are opened whole.
    int folder_of(const char* path, bool follow_link, const char*& name) {
        name = path;
        const char* slash = std::strrchr(path, '/');
        if (follow_link || slash == nullptr || slash == path || slash[1] == '\0') return AT_FDCWD;
        const std::string_view dir(path, static_cast<std::size_t>(slash - path));
        if (dir != folder) {
            if (folder_fd >= 0) ::close(folder_fd);
            folder.assign(dir);
            folder_fd = open_folder(folder);
        }
        if (folder_fd < 0) return AT_FDCWD;
        name = slash + 1;
        return folder_fd;
    }

    bool begin() { return EVP_DigestInit_ex2(ctx, sha256_md(), nullptr) == 1; }
    bool feed(const std::uint8_t* data, std::size_t n) { return EVP_DigestUpdate(ctx, data, n) == 1; }
    std::optional<Sha256> finish() {
        Sha256 out{};
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(ctx, out.data(), &length) != 1 || length != out.size()) return std::nullopt;
        return out;
    }
};

FileDigester::FileDigester() : m_state(std::make_unique<State>()) {
    if (m_state->ctx == nullptr) std::abort();  // out of memory
}

FileDigester::~FileDigester() = default;

std::optional<Sha256> FileDigester::whole(const char* path, bool follow_link, Errand* errand) {
    // Files hashed whole come largest first, not folder by folder: each is opened by its path
    // (one call), and through its folder only when the path is too long for that.
    const char* name = path;
    const int dir_fd = std::strlen(path) < PATH_MAX ? AT_FDCWD : m_state->folder_of(path, follow_link, name);
    OpenFile file(dir_fd, name, follow_link);
    if (file.fd < 0 || !moving(errand)) return std::nullopt;
    return digest_of(file.fd, file.size, errand);
}

std::optional<Sha256> FileDigester::whole_at(int dir_fd, const char* name, std::uint64_t device, std::uint64_t inode,
                                             Errand* errand) {
    OpenFile file(dir_fd, name, false);
    if (file.fd < 0 || file.device != device || file.inode != inode || !moving(errand)) return std::nullopt;
    return digest_of(file.fd, file.size, errand);
}

std::optional<Sha256> FileDigester::digest_of(int fd, std::uint64_t size, Errand* errand) {
    // Tells the kernel to read ahead generously: files hashed whole are read start to end (a
    // file that one read takes whole needs no telling).
    if (size > kBufferSize) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    State& s = *m_state;
    if (!s.begin()) return std::nullopt;
    for (;;) {
        const ssize_t got = read_some(fd, s.buffer.data(), s.buffer.size());
        if (got < 0 || !moving(errand)) return std::nullopt;
        if (got == 0) break;
        if (!s.feed(s.buffer.data(), static_cast<std::size_t>(got))) return std::nullopt;
    }
    return s.finish();
}

std::optional<FileDigester::Head> FileDigester::head(const char* path, bool follow_link, std::size_t limit,
                                                      Errand* errand) {
    State& s = *m_state;
    const char* name = nullptr;
    const int dir_fd = s.folder_of(path, follow_link, name);
    OpenFile file(dir_fd, name, follow_link);
    if (file.fd < 0 || !moving(errand)) return std::nullopt;
    limit = std::min(limit, s.buffer.size());
    std::size_t have = 0;
    bool ended = false;
    while (have < limit) {
        const ssize_t got = read_some(file.fd, s.buffer.data() + have, limit - have);
        if (got < 0 || !moving(errand)) return std::nullopt;
        have += static_cast<std::size_t>(got);
        // Every byte the file had when it was opened: no read is spent on learning that it ended.
        if (got == 0 || have == file.size) {
            ended = got == 0 || have < limit;
            break;
        }
    }
    const XXH128_hash_t hash = XXH3_128bits(s.buffer.data(), have);
    Head head;
    XXH128_canonicalFromHash(reinterpret_cast<XXH128_canonical_t*>(head.print.data()), hash);
    head.complete = ended;
    return head;
}

}  // namespace brisvane::platform
