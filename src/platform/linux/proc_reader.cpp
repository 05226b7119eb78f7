/*
 * Reads system state from a proc, sys and dev tree whose paths come from SystemRoot: memory and
 * CPU counters, the process list, block mounts with their labels and sizes, GPU load, file locks,
 * process uids and pid_max. The parsers take text and return values, skipping lines they cannot
 * read. The readers fetch a file under a root path and hand its text to the matching parser,
 * giving nullopt or an empty result when the file cannot be read. Process reading opens the proc
 * folder once, then reads each process's files through openat with one reused buffer.
 */
#include "platform/linux/proc_reader.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <utility>

namespace brisvane::platform::linux_fs {

namespace {

// Reads all of an open descriptor into `out`; false on a read error (errno kept).
bool read_all(int fd, std::string& out) {
    // `out` is cleared first, so a string reused between files never keeps earlier text; EINTR
    // just retries the read.
    out.clear();
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return true;
        } else if (errno != EINTR) {
            return false;
        }
    }
}

bool read_file_at(int dir_fd, const char* name, std::string& out) {
    const int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = read_all(fd, out);
    // close may change errno, so the open or read error is saved and restored for the caller.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

std::optional<std::string> read_link_at(int dir_fd, const char* path) {
    char buf[PATH_MAX];
    // readlinkat does not end the text with a NUL, so the returned count gives the length; an
    // empty or failed read gives nullopt.
    const ssize_t n = ::readlinkat(dir_fd, path, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

// Splits off the next field separated by blanks or tabs.
std::string_view next_field(std::string_view& s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // Leading blanks are consumed first, so "  12 kB" gives "12" and leaves " kB"; when only
    // blanks remain the field is empty and `s` ends empty, which the parsers take as the end of
    // the fields.
    const auto end = s.find_first_of(" \t");
    const auto field = s.substr(0, end);
    s.remove_prefix(end == std::string_view::npos ? s.size() : end);
    return field;
}

std::string_view next_line(std::string_view& s) {
    // The newline is consumed but not returned, and a last line without one is returned whole:
    // "a\nb" gives "a", then "b".
    const auto end = s.find('\n');
    const auto line = s.substr(0, end);
    s.remove_prefix(end == std::string_view::npos ? s.size() : end + 1);
    return line;
}

bool all_digits(std::string_view s) {
    // An empty string does not count as digits, so a bare "card" is rejected by read_gpu_busy.
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::string base_name(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // Trailing slashes are dropped first: "/a/b/" gives "b" and "/" gives "".
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<std::string> read_link(const std::string& path) { return read_link_at(AT_FDCWD, path.c_str()); }

std::optional<std::string> read_text_file(const std::string& path) {
    std::string out;
    if (!read_file_at(AT_FDCWD, path.c_str(), out)) return std::nullopt;
    return out;
}

// --- parsers ---

std::optional<MemoryInfo> parse_meminfo(std::string_view text) {
    // Lines read "MemTotal:       16315612 kB".
    std::optional<std::uint64_t> total;
    std::optional<std::uint64_t> available;
    // Lines without a colon, other keys and unparsable numbers are skipped; a repeated key keeps
    // its last value.
    while (!text.empty()) {
        auto line = next_line(text);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const auto key = line.substr(0, colon);
        if (key != "MemTotal" && key != "MemAvailable") continue;
        auto rest = line.substr(colon + 1);
        const auto number = next_field(rest);
        auto value = parse_number<std::uint64_t>(number);
        if (!value) continue;
        const auto unit = trim(rest);
        // 16315612 kB becomes 16707186688 bytes; a value with no unit is kept as written.
        if (unit == "kB") *value *= 1024;
        (key == "MemTotal" ? total : available) = *value;
    }
    // MemTotal is required; a missing MemAvailable reads as 0.
    if (!total) return std::nullopt;
    return MemoryInfo{*total, available.value_or(0)};
}

std::optional<CpuSample> parse_cpu_stat(std::string_view text) {
    std::optional<CpuSample> out;
    std::uint32_t processors = 0;
    while (!text.empty()) {
        auto line = next_line(text);
        auto name = next_field(line);
        // Only the aggregate "cpu" line gives counters, and a later one replaces an earlier
        // sample; "cpu0", "cpu1" and so on only count processors.
        if (name == "cpu") {
            // user nice system idle iowait irq softirq steal guest guest_nice; guest time is
            // already counted in user and nice.
            std::uint64_t fields[8] = {};
            int count = 0;
            // At most eight fields are read, so guest and guest_nice are never added; one
            // non-numeric field rejects the whole text.
            for (; count < 8; ++count) {
                const auto f = next_field(line);
                if (f.empty()) break;
                const auto v = parse_number<std::uint64_t>(f);
                if (!v) return std::nullopt;
                fields[count] = *v;
            }
            if (count < 4) return std::nullopt;
            CpuSample s;
            for (int i = 0; i < count; ++i) s.total += fields[i];
            // Idle is idle plus iowait (0 when absent). Example: "cpu 100 0 50 800 50" gives total
            // 1000, idle 850, busy 150.
            const std::uint64_t idle = fields[3] + fields[4];
            s.busy = s.total - idle;
            out = s;
        } else if (name.size() > 3 && name.substr(0, 3) == "cpu" && all_digits(name.substr(3))) {
            ++processors;
        }
    }
    // Without a "cpu" line the result is nullopt, even when per-processor lines were counted.
    if (out) out->logical_processors = processors;
    return out;
}

std::optional<StatFields> parse_process_stat(std::string_view text) {
    // "pid (comm) state ppid ..." where comm may itself hold blanks and parentheses.
    const auto open = text.find('(');
    // The name runs from the first '(' to the last ')', so a name such as "a) (b" stays whole.
    const auto close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return std::nullopt;
    }
    StatFields out;
    out.name = std::string(text.substr(open + 1, close - open - 1));
    auto rest = text.substr(close + 1);
    // Fields after the name, counted from 3 (state) as in proc(5).
    std::uint64_t utime = 0;
    std::uint64_t stime = 0;
    bool have_rss = false;
    // Fields past 24 are not read; a text that ends before field 24 gives nullopt, since the
    // resident size is required.
    for (int field = 3; field <= 24; ++field) {
        const auto f = next_field(rest);
        if (f.empty()) break;
        if (field == 3) {
            out.state = f.front();
        } else if (field == 4) {
            const auto v = parse_number<std::uint32_t>(f);
            if (!v) return std::nullopt;
            out.parent_pid = *v;
        } else if (field == 14 || field == 15 || field == 24) {
            const auto v = parse_number<std::int64_t>(f);
            if (!v) return std::nullopt;
            // Negative times or sizes are clamped to 0 before becoming unsigned.
            const auto u = static_cast<std::uint64_t>(*v < 0 ? 0 : *v);
            if (field == 14) utime = u;
            else if (field == 15) stime = u;
            else {
                out.resident_pages = u;
                have_rss = true;
            }
        }
    }
    if (!have_rss) return std::nullopt;
    out.cpu_ticks = utime + stime;
    return out;
}

std::string full_process_name(std::string_view short_name, std::string_view exe_target, std::string_view cmdline) {
    // A name shorter than kShortNameMax cannot have been cut, so it is returned unchanged.
    if (short_name.size() < kShortNameMax) return std::string(short_name);
    const auto last_component = [](std::string_view path) {
        const auto slash = path.rfind('/');
        return slash == std::string_view::npos ? path : path.substr(slash + 1);
    };
    // A candidate counts only when it starts with the short name and is longer, so an unrelated
    // exe or argv[0] never replaces it.
    const auto extends = [&](std::string_view name) { return name.size() > short_name.size() && name.starts_with(short_name); };

    constexpr std::string_view kDeleted = " (deleted)";
    if (exe_target.ends_with(kDeleted)) exe_target.remove_suffix(kDeleted.size());
    if (const auto name = last_component(exe_target); extends(name)) return std::string(name);

    // cmdline holds NUL-separated arguments, and argv[0] runs to the first NUL.
    const auto argv0 = cmdline.substr(0, cmdline.find('\0'));
    auto name = last_component(argv0);
    if (!extends(name)) return std::string(short_name);
    // A blank at or after the short name's length cuts the name there, for programs whose argv[0]
    // holds their arguments: short "backup-schedule" with argv[0] "/opt/backup-scheduler --fast"
    // gives "backup-scheduler".
    const auto blank = name.find(' ', short_name.size());
    if (blank != std::string_view::npos) name = name.substr(0, blank);
    return std::string(name);
}

std::string decode_octal_escapes(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // mountinfo writes characters such as a blank as a backslash and three octal digits, so
        // "/mnt/my\040disk" gives "/mnt/my disk"; a backslash without three octal digits is copied
        // as it is.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const auto digits = field.substr(i + 1, 3);
            bool octal = digits.size() == 3;
            for (char c : digits) octal = octal && c >= '0' && c <= '7';
            if (octal) {
                out.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

std::string decode_hex_escapes(std::string_view name) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Only the "\xHH" form is decoded, with either case of hex digit: "Data\x20Disk" gives
        // "Data Disk".
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
            const int hi = hex(name[i + 2]);
            const int lo = hex(name[i + 3]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 3;
                continue;
            }
        }
        out.push_back(name[i]);
    }
    return out;
}

std::vector<MountLine> parse_mountinfo(std::string_view text) {
    // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue"
    std::vector<MountLine> out;
    while (!text.empty()) {
        auto line = next_line(text);
        next_field(line);  // mount ID
        next_field(line);  // parent ID
        const auto dev = next_field(line);
        next_field(line);  // root within the file system
        const auto mount_point = next_field(line);
        // The optional fields before " - " vary in number, so type and source are read after that
        // separator rather than by position; in the example line they are "ext3" and "/dev/root".
        const auto sep = line.find(" - ");
        if (mount_point.empty() || sep == std::string_view::npos) continue;
        auto tail = line.substr(sep + 3);
        const auto fs_type = next_field(tail);
        const auto source = next_field(tail);
        const auto colon = dev.find(':');
        if (colon == std::string_view::npos) continue;
        // "98:0" gives major 98 and minor 0; a zero is kept, and only an unparsable part drops the
        // line.
        const auto major = parse_number<unsigned>(dev.substr(0, colon));
        const auto minor = parse_number<unsigned>(dev.substr(colon + 1));
        if (!major || !minor) continue;
        out.push_back(MountLine{*major, *minor, decode_octal_escapes(mount_point),
                                decode_octal_escapes(fs_type), decode_octal_escapes(source)});
    }
    return out;
}

std::optional<double> parse_gpu_busy(std::string_view text) {
    // Negative values are rejected; 0 is a valid reading.
    const auto v = parse_number<long long>(text);
    if (!v || *v < 0) return std::nullopt;
    return static_cast<double>(*v);
}

std::optional<std::uint32_t> parse_pid_max(std::string_view text) {
    const auto v = parse_number<std::uint32_t>(text);
    // A zero limit is rejected, so read_pid_max falls back to its default.
    if (!v || *v == 0) return std::nullopt;
    return v;
}

std::vector<LockedFile> parse_locks(std::string_view text) {
    std::vector<LockedFile> out;
    while (!text.empty()) {
        auto line = next_line(text);
        const auto id = next_field(line);
        // Each lock line opens with an id such as "1:"; lines without one are skipped.
        if (id.empty() || id.back() != ':') continue;
        const auto kind = next_field(line);
        if (kind != "POSIX" && kind != "FLOCK" && kind != "OFDLCK") continue;  // "->" too: a waiter
        next_field(line);  // ADVISORY or MANDATORY
        next_field(line);  // READ or WRITE
        const auto holder = parse_number<std::int64_t>(next_field(line));  // -1 for an open-file-description lock
        auto where = next_field(line);
        const auto first = where.find(':');
        // The location reads major:minor:inode, with major and minor in hex and the inode in
        // decimal: "00:1a:4711" gives 0, 26 and 4711. Lines without two colons are skipped.
        const auto second = first == std::string_view::npos ? first : where.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        LockedFile file;
        file.flock = kind == "FLOCK";
        // A holder that does not parse is recorded as pid 0; the -1 of an open-file-description
        // lock is kept.
        file.pid = holder.value_or(0);
        const auto parse_part = [](std::string_view part, auto& value, int base) {
            const auto res = std::from_chars(part.data(), part.data() + part.size(), value, base);
            // The whole part must be consumed, so an empty part or one with trailing characters
            // fails.
            return !part.empty() && res.ec == std::errc() && res.ptr == part.data() + part.size();
        };
        if (!parse_part(where.substr(0, first), file.major, 16) ||
            !parse_part(where.substr(first + 1, second - first - 1), file.minor, 16) ||
            !parse_part(where.substr(second + 1), file.inode, 10)) {
            continue;
        }
        out.push_back(file);
    }
    return out;
}

// --- readers ---

std::optional<MemoryInfo> read_meminfo(const SystemRoot& root) {
    const auto text = read_text_file(root.proc + "/meminfo");
    // A missing file and an unparsable text both give nullopt.
    return text ? parse_meminfo(*text) : std::nullopt;
}

std::optional<CpuSample> read_cpu_stat(const SystemRoot& root) {
    const auto text = read_text_file(root.proc + "/stat");
    return text ? parse_cpu_stat(*text) : std::nullopt;
}

namespace {

std::optional<ProcessEntry> read_process_at(int proc_fd, std::uint32_t pid, std::uint64_t page_size,
                                            std::string& buf) {
    char path[32];
    // The pid is written leaving room for the longest suffix, "/cmdline" with its NUL (9 bytes),
    // and each memcpy below copies its suffix with the NUL. A 32-bit pid has at most 10 digits, so
    // every path fits in 32 bytes.
    const auto res = std::to_chars(path, path + sizeof path - sizeof "/cmdline", pid);
    std::memcpy(res.ptr, "/stat", 6);
    // The process may end between listing and reading: then the open or the read fails (ENOENT,
    // ESRCH) or gives no text, and the process is simply not there.
    if (!read_file_at(proc_fd, path, buf)) return std::nullopt;
    // `buf` belongs to the caller and is reused across processes; each read overwrites it.
    const auto fields = parse_process_stat(buf);
    if (!fields) return std::nullopt;
    // Memory is resident pages times page_size, in bytes.
    ProcessEntry entry{pid, fields->parent_pid, fields->name, fields->resident_pages * page_size, fields->cpu_ticks};
    if (entry.name.size() >= kShortNameMax) {
        // Only a name the kernel may have cut needs the program path. exe is unreadable for
        // other users' processes (EACCES), cmdline is empty for kernel threads.
        // The command line is read only when exe does not tell.
        std::memcpy(res.ptr, "/exe", 5);
        const std::string exe = read_link_at(proc_fd, path).value_or(std::string());
        entry.name = full_process_name(fields->name, exe, {});
        // An unchanged length means exe gave no longer name, so only then is cmdline read.
        if (entry.name.size() == fields->name.size()) {
            std::memcpy(res.ptr, "/cmdline", 9);
            std::string cmdline;
            if (read_file_at(proc_fd, path, cmdline)) entry.name = full_process_name(fields->name, exe, cmdline);
        }
    }
    return entry;
}

}  // namespace

std::vector<ProcessEntry> read_processes(const SystemRoot& root, std::uint64_t page_size) {
    std::vector<ProcessEntry> out;
    const int proc_fd = ::open(root.proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc_fd < 0) return out;
    // fdopendir takes over the descriptor it gets and closedir closes it, so it is given a
    // duplicate while proc_fd stays open for read_process_at's openat calls.
    DIR* dir = ::fdopendir(::dup(proc_fd));
    if (dir == nullptr) {
        ::close(proc_fd);
        return out;
    }
    std::string buf;
    buf.reserve(1024);
    while (const dirent* e = ::readdir(dir)) {
        std::uint32_t pid = 0;
        const std::string_view name(e->d_name);
        // Only all-digit entries are processes; from_chars rejects numbers beyond 32 bits, and pid
        // 0 is skipped.
        if (!all_digits(name)) continue;
        const auto res = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (res.ec != std::errc() || pid == 0) continue;
        if (auto entry = read_process_at(proc_fd, pid, page_size, buf)) out.push_back(std::move(*entry));
    }
    ::closedir(dir);
    ::close(proc_fd);
    return out;
}

std::optional<ProcessEntry> read_process(const SystemRoot& root, std::uint32_t pid, std::uint64_t page_size) {
    const int proc_fd = ::open(root.proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc_fd < 0) return std::nullopt;
    std::string buf;
    auto out = read_process_at(proc_fd, pid, page_size, buf);
    ::close(proc_fd);
    return out;
}

std::map<std::string, std::string> read_labels(const SystemRoot& root) {
    std::map<std::string, std::string> out;
    const std::string folder = root.dev + "/disk/by-label";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return out;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        // Each entry is a link to its device, such as "../../sda1", whose last component becomes
        // the key.
        const auto target = read_link(folder + "/" + std::string(name));
        if (!target) continue;
        // The label is the link's own name with its \xHH escapes decoded; when two labels name one
        // device, emplace keeps the first one read.
        out.emplace(base_name(*target), decode_hex_escapes(name));
    }
    ::closedir(dir);
    return out;
}

std::vector<BlockMount> read_block_mounts(const SystemRoot& root) {
    std::vector<BlockMount> out;
    const auto text = read_text_file(root.proc + "/self/mountinfo");
    if (!text) return out;
    const auto mounts = parse_mountinfo(*text);
    const auto labels = read_labels(root);
    for (std::size_t i = 0; i < mounts.size(); ++i) {
        const auto& m = mounts[i];
        // A later mount on the same point hides this one.
        bool hidden = false;
        // Any later line for the same mount point hides this one, so each point is reported once,
        // by its last mount; every pair of lines is compared.
        for (std::size_t j = i + 1; j < mounts.size() && !hidden; ++j) hidden = mounts[j].mount_point == m.mount_point;
        if (hidden) continue;
        // A block device is one the kernel lists under /sys/dev/block; file systems that span
        // devices (btrfs) report an anonymous device number, so their /dev source counts too.
        std::string device;
        const std::string dev_id = std::to_string(m.major) + ":" + std::to_string(m.minor);
        if (const auto link = read_link(root.sys + "/dev/block/" + dev_id)) {
            device = base_name(*link);
        } else if (m.source.starts_with("/dev/") && m.source.size() > 5) {
            // substr(4) drops "/dev" and keeps the slash, so "/dev/mapper/root" is looked up as
            // root.dev + "/mapper/root"; without a link the source's own last component is used.
            const auto target = read_link(root.dev + m.source.substr(4));
            device = base_name(target ? *target : m.source);
        } else {
            // Mounts with neither a block device number nor a /dev source, such as proc or tmpfs,
            // are left out.
            continue;
        }
        const auto label = labels.find(device);
        out.push_back(BlockMount{m.mount_point, device, label == labels.end() ? std::string() : label->second});
    }
    return out;
}

std::optional<DiskEntry> disk_entry(BlockMount mount, const struct statvfs& vfs) {
    // Sizes count in fragment units (f_frsize); a file system with no blocks gives nullopt.
    const std::uint64_t block = vfs.f_frsize;
    const std::uint64_t total = static_cast<std::uint64_t>(vfs.f_blocks) * block;
    if (total == 0) return std::nullopt;
    // Free space uses f_bavail, what an unprivileged user may still take.
    return DiskEntry{std::move(mount.mount_point), std::move(mount.label), total,
                     static_cast<std::uint64_t>(vfs.f_bavail) * block};
}

std::optional<double> read_gpu_busy(const SystemRoot& root) {
    const std::string folder = root.sys + "/class/drm";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return std::nullopt;
    std::optional<double> sum;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name(e->d_name);
        // card0, card1, ... (not the connectors such as card0-HDMI-A-1)
        if (!name.starts_with("card") || !all_digits(name.substr(4))) continue;
        const auto text = read_text_file(folder + "/" + std::string(name) + "/device/gpu_busy_percent");
        if (!text) continue;
        if (const auto v = parse_gpu_busy(*text)) sum = sum.value_or(0.0) + *v;
    }
    ::closedir(dir);
    // Readings of all cards are added and capped at 100, so cards at 70 and 50 give 100; with no
    // readable card the result is nullopt, not 0.
    if (sum && *sum > 100.0) sum = 100.0;
    return sum;
}

std::optional<std::vector<LockedFile>> read_locks(const SystemRoot& root) {
    const auto text = read_text_file(root.proc + "/locks");
    if (!text) return std::nullopt;
    // An unreadable file gives nullopt, while a file with no locks gives an empty list.
    return parse_locks(*text);
}

std::optional<std::array<std::uint32_t, 4>> parse_status_uids(std::string_view text) {
    while (!text.empty()) {
        auto line = next_line(text);
        // Only the first "Uid:" line is used: real, effective, saved and file-system uid in that
        // order; fewer than four numbers gives nullopt.
        if (next_field(line) != "Uid:") continue;
        std::array<std::uint32_t, 4> uids{};
        for (auto& uid : uids) {
            const auto v = parse_number<std::uint32_t>(next_field(line));
            if (!v) return std::nullopt;
            uid = *v;
        }
        return uids;
    }
    return std::nullopt;
}

std::optional<std::array<std::uint32_t, 4>> read_process_uids(const SystemRoot& root, std::int64_t pid) {
    // Non-positive pids are refused before any path is built.
    if (pid <= 0) return std::nullopt;
    const auto text = read_text_file(root.proc + "/" + std::to_string(pid) + "/status");
    return text ? parse_status_uids(*text) : std::nullopt;
}

bool is_process_running(const SystemRoot& root, std::uint32_t pid) {
    if (pid == 0) return false;
    const auto text = read_text_file(root.proc + "/" + std::to_string(pid) + "/stat");
    const auto fields = text ? parse_process_stat(*text) : std::nullopt;
    // A zombie ('Z') or dead ('X') process counts as not running, as does one whose stat cannot be
    // read or parsed.
    return fields && fields->state != 'Z' && fields->state != 'X';
}

std::uint32_t read_pid_max(const SystemRoot& root) {
    const auto text = read_text_file(root.proc + "/sys/kernel/pid_max");
    const auto v = text ? parse_pid_max(*text) : std::nullopt;
    // When pid_max is unreadable, unparsable or zero, 4194304 is used.
    return v.value_or(4194304);
}

}  // namespace brisvane::platform::linux_fs
