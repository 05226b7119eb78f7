// slowfs: a passthrough FUSE file system for the tests, whose calls can be slowed or held without an answer.
//
//   slowfs [--delay OP=MS]... [--delays-finish] [--stall PATH]... [-o FUSE_OPTIONS] SOURCE MOUNTPOINT
//
// Serves the folder SOURCE at MOUNTPOINT in the foreground until SIGTERM or SIGINT, then unmounts and exits 0.
// --delay OP=MS   waits MS milliseconds before every OP call (getattr, rename, ...; `all` for every call; a call
//                 named both ways waits for both).
// --stall PATH    every call on PATH (relative to the mount root) or below it never answers. For rename and link
//                 either path counts.
// --delays-finish a delayed call goes on to its end even when the kernel interrupts it, as a server does that
//                 has already passed the call on (a network file system's): its caller's process can then
//                 end only once the call has been done.
// A held call that the kernel interrupts (its caller got a signal, or is exiting) returns EINTR at once, so a
// process blocked on this file system can always end; a delayed one too, unless --delays-finish.
#define FUSE_USE_VERSION FUSE_MAKE_VERSION(3, 14)

#include <fuse.h>
#include <fuse_lowlevel.h>
#include <linux/fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

enum class Op {
    getattr, readlink, opendir, readdir, releasedir, mknod, mkdir, unlink, rmdir, symlink, rename, link, chmod,
    chown, truncate, utimens, open, create, read, write, statfs, flush, release, fsync, access, count
};

constexpr std::array<std::string_view, static_cast<std::size_t>(Op::count)> kOpNames = {
    "getattr", "readlink", "opendir", "readdir", "releasedir", "mknod",   "mkdir",   "unlink", "rmdir",
    "symlink", "rename",   "link",    "chmod",   "chown",      "truncate", "utimens", "open",   "create",
    "read",    "write",    "statfs",  "flush",   "release",    "fsync",    "access",
};

// Far more than the calls a test keeps waiting at once: a held call takes a thread until it is interrupted,
// and libfuse's default of 10 would leave the rest of the file system without an answer.
constexpr unsigned kMaxThreads = 512;
// The longest a held call sleeps before it looks again whether it was interrupted or the server is ending.
constexpr auto kSlice = std::chrono::milliseconds(50);

struct Settings {
    std::array<long, static_cast<std::size_t>(Op::count)> delay_ms{};
    long delay_all_ms = 0;
    std::vector<std::string> stalled;  // without leading or trailing '/'; "" holds everything
    int source_fd = -1;                // the served folder, opened once (O_PATH)
    bool as_root = false;
    bool delays_finish = false;  // --delays-finish
};

Settings g_settings;

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : m_fd(fd) {}
    ~UniqueFd() {
        if (m_fd >= 0) close(m_fd);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    void reset(int fd) {
        if (m_fd >= 0) close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// libfuse hands paths from the mount root ("/", "/a/b"); without their leading '/'.
std::string_view relative(const char* path) {
    if (path == nullptr) return {};
    std::string_view p(path);
    while (!p.empty() && p.front() == '/') p.remove_prefix(1);
    return p;
}

bool stalled(const char* path) {
    if (path == nullptr) return false;  // a file removed while open: it has no path any more
    const std::string_view p = relative(path);
    return std::any_of(g_settings.stalled.begin(), g_settings.stalled.end(), [&](const std::string& s) {
        return s.empty() || p == s || (p.size() > s.size() && p.starts_with(s) && p[s.size()] == '/');
    });
}

// Waits until `until` (forever without one); false when the call was interrupted or the server is ending first.
// With `intr` set (fs_init), libfuse also signals the thread that runs an interrupted call, which cuts its sleep
// short; the slices bound how late the call answers when the signal comes just before a sleep begins.
bool hold(std::optional<std::chrono::steady_clock::time_point> until, bool heed_interrupts = true) {
    fuse_session* session = fuse_get_session(fuse_get_context()->fuse);
    for (;;) {
        if ((heed_interrupts && fuse_interrupted()) || fuse_session_exited(session)) return false;
        std::chrono::nanoseconds slice = kSlice;
        if (until) {
            const auto left = *until - std::chrono::steady_clock::now();
            if (left <= left.zero()) return true;
            slice = std::min(slice, std::chrono::duration_cast<std::chrono::nanoseconds>(left));
        }
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(slice);
        const timespec ts{static_cast<time_t>(seconds.count()), static_cast<long>((slice - seconds).count())};
        nanosleep(&ts, nullptr);
    }
}

// Slows or holds a call as asked: 0 to go on, -EINTR when it was interrupted meanwhile.
int arrive(Op op, const char* path, const char* other = nullptr) {
    const long ms = g_settings.delay_all_ms + g_settings.delay_ms[static_cast<std::size_t>(op)];
    if (ms > 0 && !hold(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), !g_settings.delays_finish)) {
        return -EINTR;
    }
    if (stalled(path) || stalled(other)) {
        hold(std::nullopt);
        return -EINTR;
    }
    return 0;
}

// The folder holding the last component of a path and that component: the source itself and "." for the root.
struct Place {
    UniqueFd owned;
    int dir = -1;
    std::string name;
};

// Opens the folders on the way without following any link, and never above the source: the names come from the
// kernel's lookups, but the source may change under them meanwhile.
int locate(const char* path, Place& place) {
    const std::string_view p = relative(path);
    const auto slash = p.rfind('/');
    if (slash == std::string_view::npos) {
        place.dir = g_settings.source_fd;
        place.name = std::string(p.empty() ? std::string_view(".") : p);
        return 0;
    }
    const std::string parent(p.substr(0, slash));
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const int fd = static_cast<int>(syscall(SYS_openat2, g_settings.source_fd, parent.c_str(), &how, sizeof how));
    if (fd < 0) return -errno;
    place.owned.reset(fd);
    place.dir = fd;
    place.name = std::string(p.substr(slash + 1));
    return 0;
}

int result(int rc) { return rc < 0 ? -errno : 0; }

// Entries made for another user are theirs, as on a local file system; the group stays the folder's when it
// hands its own down (set-group-ID).
void give_to_caller(const Place& place) {
    const fuse_context* ctx = fuse_get_context();
    if (!g_settings.as_root || ctx->uid == 0) return;
    struct stat dir {};
    const bool inherits = fstat(place.dir, &dir) == 0 && (dir.st_mode & S_ISGID) != 0;
    fchownat(place.dir, place.name.c_str(), ctx->uid, inherits ? static_cast<gid_t>(-1) : ctx->gid,
             AT_SYMLINK_NOFOLLOW);
}

int fs_getattr(const char* path, struct stat* st, fuse_file_info* fi) {
    if (const int rc = arrive(Op::getattr, path)) return rc;
    if (fi != nullptr) return result(fstat(static_cast<int>(fi->fh), st));
    Place at;
    if (const int rc = locate(path, at)) return rc;
    return result(fstatat(at.dir, at.name.c_str(), st, AT_SYMLINK_NOFOLLOW));
}

int fs_readlink(const char* path, char* buf, std::size_t size) {
    if (const int rc = arrive(Op::readlink, path)) return rc;
    if (size == 0) return -EINVAL;
    Place at;
    if (const int rc = locate(path, at)) return rc;
    const ssize_t n = readlinkat(at.dir, at.name.c_str(), buf, size - 1);
    if (n < 0) return -errno;
    buf[n] = '\0';
    return 0;
}

int fs_opendir(const char* path, fuse_file_info* fi) {
    if (const int rc = arrive(Op::opendir, path)) return rc;
    Place at;
    if (const int rc = locate(path, at)) return rc;
    const int fd = openat(at.dir, at.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -errno;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        const int err = errno;
        close(fd);
        return -err;
    }
    fi->fh = reinterpret_cast<std::uintptr_t>(dir);
    return 0;
}

// The whole listing in one go (every offset 0): libfuse keeps it for the open folder and serves the kernel's
// reads from it. With the attributes at hand, `ls -l` needs no call per entry.
int fs_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info* fi, fuse_readdir_flags flags) {
    if (const int rc = arrive(Op::readdir, path)) return rc;
    DIR* dir = reinterpret_cast<DIR*>(fi->fh);
    rewinddir(dir);
    for (;;) {
        errno = 0;
        const dirent* e = readdir(dir);
        if (e == nullptr) return -errno;
        struct stat st {};
        auto fill_flags = static_cast<fuse_fill_dir_flags>(0);
        if ((flags & FUSE_READDIR_PLUS) != 0 && fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            fill_flags = FUSE_FILL_DIR_PLUS;
        } else {
            st = {};
            st.st_ino = e->d_ino;
            st.st_mode = static_cast<mode_t>(DTTOIF(e->d_type));
        }
        if (fill(buf, e->d_name, &st, 0, fill_flags) != 0) return 0;
    }
}

int fs_releasedir(const char* path, fuse_file_info* fi) {
    const int rc = arrive(Op::releasedir, path);
    // The folder is closed even when the call was interrupted: the kernel has let go of it either way.
    closedir(reinterpret_cast<DIR*>(fi->fh));
    return rc;
}

int fs_mknod(const char* path, mode_t mode, dev_t rdev) {
    if (const int rc = arrive(Op::mknod, path)) return rc;
    Place at;
    if (const int rc = locate(path, at)) return rc;
    if (mknodat(at.dir, at.name.c_str(), mode, rdev) != 0) return -errno;
    give_to_caller(at);
    return 0;
}

int fs_mkdir(const char* path, mode_t mode) {
    if (const int rc = arrive(Op::mkdir, path)) return rc;
    Place at;
    if (const int rc = locate(path, at)) return rc;
    if (mkdirat(at.dir, at.name.c_str(), mode) != 0) return -errno;
    give_to_caller(at);
    return 0;
}

int fs_unlink(const char* path) {
    if (const int rc = arrive(Op::unlink, path)) return rc;
    Place at;
    if (const int rc = locate(path, at)) return rc;
    return result(unlinkat(at.dir, at.name.c_str(), 0));
}

int fs_rmdir(const char* path) {
    if (const int rc = arrive(Op::rmdir, path)) return rc;
    Place at;
    if (const int rc = locate(path, at)) return rc;
    return result(unlinkat(at.dir, at.name.c_str(), AT_REMOVEDIR));
}

int fs_symlink(const char* target, const char* path) {
    if (const int rc = arrive(Op::symlink, path)) return rc;
    Place at;
    if (const int rc = locate(path, at)) return rc;
    if (symlinkat(target, at.dir, at.name.c_str()) != 0) return -errno;
    give_to_caller(at);
    return 0;
}

// The kernel's rename flags (RENAME_NOREPLACE, RENAME_EXCHANGE, RENAME_WHITEOUT) go to the source as they came.
int fs_rename(const char* from, const char* to, unsigned int flags) {
    if (const int rc = arrive(Op::rename, from, to)) return rc;
    Place src, dst;
    if (const int rc = locate(from, src)) return rc;
    if (const int rc = locate(to, dst)) return rc;
    return result(renameat2(src.dir, src.name.c_str(), dst.dir, dst.name.c_str(), flags));
}

int fs_link(const char* from, const char* to) {
    if (const int rc = arrive(Op::link, from, to)) return rc;
    Place src, dst;
    if (const int rc = locate(from, src)) return rc;
    if (const int rc = locate(to, dst)) return rc;
    return result(linkat(src.dir, src.name.c_str(), dst.dir, dst.name.c_str(), 0));
}

int fs_chmod(const char* path, mode_t mode, fuse_file_info* fi) {
    if (const int rc = arrive(Op::chmod, path)) return rc;
    if (fi != nullptr) return result(fchmod(static_cast<int>(fi->fh), mode));
    Place at;
    if (const int rc = locate(path, at)) return rc;
    // The kernel follows links before it asks, so a link here was put in place meanwhile: it is not followed.
    return result(fchmodat(at.dir, at.name.c_str(), mode, AT_SYMLINK_NOFOLLOW));
}

int fs_chown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
    if (const int rc = arrive(Op::chown, path)) return rc;
    if (fi != nullptr) return result(fchown(static_cast<int>(fi->fh), uid, gid));
    Place at;
    if (const int rc = locate(path, at)) return rc;
    return result(fchownat(at.dir, at.name.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW));
}

int fs_truncate(const char* path, off_t size, fuse_file_info* fi) {
    if (const int rc = arrive(Op::truncate, path)) return rc;
    if (fi != nullptr) return result(ftruncate(static_cast<int>(fi->fh), size));
    Place at;
    if (const int rc = locate(path, at)) return rc;
    const UniqueFd fd(openat(at.dir, at.name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return -errno;
    return result(ftruncate(fd.get(), size));
}

int fs_utimens(const char* path, const timespec tv[2], fuse_file_info* fi) {
    if (const int rc = arrive(Op::utimens, path)) return rc;
    if (fi != nullptr) return result(futimens(static_cast<int>(fi->fh), tv));
    Place at;
    if (const int rc = locate(path, at)) return rc;
    return result(utimensat(at.dir, at.name.c_str(), tv, AT_SYMLINK_NOFOLLOW));
}

int fs_open(const char* path, fuse_file_info* fi) {
    if (const int rc = arrive(Op::open, path)) return rc;
    Place at;
    if (const int rc = locate(path, at)) return rc;
    const int fd = openat(at.dir, at.name.c_str(), fi->flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -errno;
    fi->fh = static_cast<std::uint64_t>(fd);
    return 0;
}

int fs_create(const char* path, mode_t mode, fuse_file_info* fi) {
    if (const int rc = arrive(Op::create, path)) return rc;
    Place at;
    if (const int rc = locate(path, at)) return rc;
    const int fd = openat(at.dir, at.name.c_str(), fi->flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return -errno;
    give_to_caller(at);
    fi->fh = static_cast<std::uint64_t>(fd);
    return 0;
}

int fs_read(const char* path, char* buf, std::size_t size, off_t offset, fuse_file_info* fi) {
    if (const int rc = arrive(Op::read, path)) return rc;
    const ssize_t n = pread(static_cast<int>(fi->fh), buf, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

int fs_write(const char* path, const char* buf, std::size_t size, off_t offset, fuse_file_info* fi) {
    if (const int rc = arrive(Op::write, path)) return rc;
    const ssize_t n = pwrite(static_cast<int>(fi->fh), buf, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

int fs_statfs(const char* path, struct statvfs* st) {
    if (const int rc = arrive(Op::statfs, path)) return rc;
    Place at;
    if (const int rc = locate(path, at)) return rc;
    const UniqueFd fd(openat(at.dir, at.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return -errno;
    return result(fstatvfs(fd.get(), st));
}

// Every close of a descriptor of the mount comes here: closing a duplicate passes it on to the source as well.
int fs_flush(const char* path, fuse_file_info* fi) {
    if (const int rc = arrive(Op::flush, path)) return rc;
    const int fd = dup(static_cast<int>(fi->fh));
    if (fd < 0) return -errno;
    return result(close(fd));
}

int fs_release(const char* path, fuse_file_info* fi) {
    const int rc = arrive(Op::release, path);
    close(static_cast<int>(fi->fh));
    return rc;
}

int fs_fsync(const char* path, int datasync, fuse_file_info* fi) {
    if (const int rc = arrive(Op::fsync, path)) return rc;
    const int fd = static_cast<int>(fi->fh);
    return result(datasync != 0 ? fdatasync(fd) : fsync(fd));
}

int fs_access(const char* path, int mask) {
    if (const int rc = arrive(Op::access, path)) return rc;
    Place at;
    if (const int rc = locate(path, at)) return rc;
    return result(faccessat(at.dir, at.name.c_str(), mask, AT_SYMLINK_NOFOLLOW));
}

// The kernel's interrupts reach a held call through this signal (see hold); it only has to cut a sleep short.
constexpr int kInterruptSignal = SIGUSR1;

void on_interrupt_signal(int) {}

void* fs_init(fuse_conn_info* conn, fuse_config* cfg) {
    // Lookups and listings in one folder go on side by side (see write_reply).
    if ((conn->capable & FUSE_CAP_PARALLEL_DIROPS) != 0) conn->want |= FUSE_CAP_PARALLEL_DIROPS;
    // An open file that is removed stays open in the source, as on a local file system, instead of being
    // renamed to a hidden name that would keep its folder from being removed. Reads and writes through it go
    // on; a stat of it fails (ESTALE), since libfuse has no path for it any more.
    cfg->hard_remove = 1;
    // libfuse 3 takes neither of these from -o; set here, they hold from the first request on.
    cfg->intr = 1;
    cfg->intr_signal = kInterruptSignal;
    return nullptr;
}

fuse_operations operations() {
    fuse_operations ops{};
    ops.getattr = fs_getattr;
    ops.readlink = fs_readlink;
    ops.mknod = fs_mknod;
    ops.mkdir = fs_mkdir;
    ops.unlink = fs_unlink;
    ops.rmdir = fs_rmdir;
    ops.symlink = fs_symlink;
    ops.rename = fs_rename;
    ops.link = fs_link;
    ops.chmod = fs_chmod;
    ops.chown = fs_chown;
    ops.truncate = fs_truncate;
    ops.open = fs_open;
    ops.read = fs_read;
    ops.write = fs_write;
    ops.statfs = fs_statfs;
    ops.flush = fs_flush;
    ops.release = fs_release;
    ops.fsync = fs_fsync;
    ops.opendir = fs_opendir;
    ops.readdir = fs_readdir;
    ops.releasedir = fs_releasedir;
    ops.init = fs_init;
    ops.access = fs_access;
    ops.create = fs_create;
    ops.utimens = fs_utimens;
    return ops;
}

// Without parallel lookups and listings the kernel runs them one at a time per folder, under a lock no signal
// breaks: one held lookup would hold up every other name in its folder, and whoever lists it, until it ends.
// libfuse 3.14.0 asks for them (FUSE_CAP_PARALLEL_DIROPS is in `want`) but leaves the flag out of its answer to
// the kernel's INIT, so the session's reads and writes pass through here, and the flag is added to that answer
// when the kernel offered it.
std::atomic<std::uint64_t> g_init_unique{0};  // the INIT request that offered the flag, 0 when none is pending

ssize_t read_request(int fd, void* buf, std::size_t size, void*) {
    const ssize_t n = read(fd, buf, size);
    constexpr std::size_t kFlagsAt = sizeof(fuse_in_header) + offsetof(fuse_init_in, flags);
    if (n >= static_cast<ssize_t>(kFlagsAt + sizeof(std::uint32_t))) {
        fuse_in_header header;
        std::memcpy(&header, buf, sizeof header);
        std::uint32_t offered = 0;
        std::memcpy(&offered, static_cast<const char*>(buf) + kFlagsAt, sizeof offered);
        if (header.opcode == FUSE_INIT && (offered & FUSE_PARALLEL_DIROPS) != 0) g_init_unique = header.unique;
    }
    return n;
}

ssize_t write_reply(int fd, iovec* iov, int count, void*) {
    const std::uint64_t init = g_init_unique.load();
    if (init != 0 && count >= 2 && iov[0].iov_len == sizeof(fuse_out_header) &&
        iov[1].iov_len >= offsetof(fuse_init_out, flags) + sizeof(std::uint32_t)) {
        fuse_out_header header;
        std::memcpy(&header, iov[0].iov_base, sizeof header);
        if (header.unique == init && header.error == 0) {
            char* at = static_cast<char*>(iov[1].iov_base) + offsetof(fuse_init_out, flags);
            std::uint32_t flags = 0;
            std::memcpy(&flags, at, sizeof flags);
            flags |= FUSE_PARALLEL_DIROPS;
            std::memcpy(at, &flags, sizeof flags);
            g_init_unique = 0;
        }
    }
    return writev(fd, iov, count);
}

[[noreturn]] void usage(const std::string& problem) {
    std::cerr << "slowfs: " << problem << "\n"
              << "usage: slowfs [--delay OP=MS]... [--delays-finish] [--stall PATH]... [-o FUSE_OPTIONS] SOURCE "
                 "MOUNTPOINT\n";
    std::exit(2);
}

void add_delay(const std::string& spec) {
    const auto eq = spec.find('=');
    if (eq == std::string::npos) usage("--delay wants OP=MS, not " + spec);
    const std::string name = spec.substr(0, eq);
    const std::string value = spec.substr(eq + 1);
    char* end = nullptr;
    errno = 0;
    const long ms = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || errno != 0 || ms < 0) usage("bad milliseconds in --delay " + spec);
    if (name == "all") {
        g_settings.delay_all_ms += ms;
        return;
    }
    const auto it = std::find(kOpNames.begin(), kOpNames.end(), name);
    if (it == kOpNames.end()) usage("unknown operation in --delay " + spec);
    g_settings.delay_ms[static_cast<std::size_t>(it - kOpNames.begin())] += ms;
}

void add_stall(std::string path) {
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    while (!path.empty() && path.back() == '/') path.pop_back();
    g_settings.stalled.push_back(path);
}

// A value for fsname=, with the characters libfuse's option parser treats specially escaped.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == ',' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> fuse_options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&](const char* option) {
            if (i + 1 >= argc) usage(std::string(option) + " wants a value");
            return std::string(argv[++i]);
        };
        if (arg == "--delay") {
            add_delay(value("--delay"));
        } else if (arg.starts_with("--delay=")) {
            add_delay(arg.substr(8));
        } else if (arg == "--delays-finish") {
            g_settings.delays_finish = true;
        } else if (arg == "--stall") {
            add_stall(value("--stall"));
        } else if (arg.starts_with("--stall=")) {
            add_stall(arg.substr(8));
        } else if (arg == "-o") {
            fuse_options.push_back(value("-o"));
        } else if (arg.starts_with("-o")) {
            fuse_options.push_back(arg.substr(2));
        } else if (arg == "--") {
            positional.insert(positional.end(), argv + i + 1, argv + argc);
            break;
        } else if (arg.size() > 1 && arg[0] == '-') {
            usage("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) usage("wants SOURCE and MOUNTPOINT");
    const std::string& source = positional[0];
    const std::string& mount_point = positional[1];

    g_settings.source_fd = open(source.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (g_settings.source_fd < 0) {
        std::cerr << "slowfs: cannot open " << source << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    g_settings.as_root = geteuid() == 0;
    // The kernel has applied the caller's umask to the modes it hands over already.
    umask(0);
    // Without SA_RESTART, so that the signal ends a sleep in a held call.
    struct sigaction interrupt {};
    interrupt.sa_handler = on_interrupt_signal;
    sigemptyset(&interrupt.sa_mask);
    sigaction(kInterruptSignal, &interrupt, nullptr);

    // The mount is listed as fuse.slowfs with the source as its device; options given later win.
    std::vector<std::string> args = {"slowfs", "-o", "subtype=slowfs,fsname=" + escaped(source)};
    for (const auto& o : fuse_options) {
        args.push_back("-o");
        args.push_back(o);
    }
    fuse_args fargs = FUSE_ARGS_INIT(0, nullptr);
    for (const auto& a : args) fuse_opt_add_arg(&fargs, a.c_str());

    const fuse_operations ops = operations();
    fuse* fs = fuse_new(&fargs, &ops, sizeof ops, nullptr);
    fuse_opt_free_args(&fargs);
    if (fs == nullptr) return 1;
    int status = 1;
    if (fuse_mount(fs, mount_point.c_str()) == 0) {
        fuse_session* session = fuse_get_session(fs);
        // Set after the mount, on the descriptor it opened, before the first request is read.
        fuse_custom_io io{};
        io.read = read_request;
        io.writev = write_reply;
        fuse_session_custom_io(session, &io, fuse_session_fd(session));
        if (fuse_set_signal_handlers(session) == 0) {
            fuse_loop_config* config = fuse_loop_cfg_create();
            fuse_loop_cfg_set_max_threads(config, kMaxThreads);
            // Ended by a signal (its number) or by an unmount from outside (0); below 0 on errors.
            status = fuse_loop_mt(fs, config) < 0 ? 1 : 0;
            fuse_loop_cfg_destroy(config);
            fuse_remove_signal_handlers(session);
        }
        fuse_unmount(fs);
    }
    fuse_destroy(fs);
    close(g_settings.source_fd);
    return status;
}
