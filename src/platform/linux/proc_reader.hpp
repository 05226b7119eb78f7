#pragma once
// Reading /proc, /sys and /dev. Parsers take the text of one file and never touch the system;
// readers only open files under a root that tests move to fixture folders.
#include <sys/statvfs.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/processes.hpp"
#include "platform/system_info.hpp"

namespace brisvane::platform::linux_fs {

// Where the kernel's file systems are found.
struct SystemRoot {
    std::string proc = "/proc";
    std::string sys = "/sys";
    std::string dev = "/dev";
};

// The whole content of a small file (also of /proc files that report size 0); nullopt when it
// cannot be opened or read, with errno kept.
std::optional<std::string> read_text_file(const std::string& path);

// --- text helpers of the parsers ---

// Without leading and trailing blanks, tabs and line feeds.
std::string_view trim(std::string_view s);
// The decimal number at the start of the trimmed text; nullopt when there is none.
template <class T>
std::optional<T> parse_number(std::string_view s) {
    s = trim(s);
    T v{};
    const auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    if (res.ec != std::errc() || res.ptr == s.data()) return std::nullopt;
    return v;
}
// Splits off the next field separated by blanks or tabs.
std::string_view next_field(std::string_view& s);
// Splits off the next line, without its line feed.
std::string_view next_line(std::string_view& s);
bool all_digits(std::string_view s);
// The last component of a path.
std::string base_name(std::string_view path);
// A link's target; nullopt when it is no link or cannot be read.
std::optional<std::string> read_link(const std::string& path);

// --- parsers ---

// MemTotal and MemAvailable of /proc/meminfo, in bytes; nullopt when MemTotal is missing.
std::optional<MemoryInfo> parse_meminfo(std::string_view text);
// The "cpu" line and the number of "cpuN" lines of /proc/stat.
std::optional<CpuSample> parse_cpu_stat(std::string_view text);

// The fields of /proc/<pid>/stat that the provider uses.
struct StatFields {
    std::string name;  // between the first '(' and the last ')'
    char state = '?';
    std::uint32_t parent_pid = 0;
    std::uint64_t cpu_ticks = 0;      // utime + stime
    std::uint64_t resident_pages = 0; // rss
};
std::optional<StatFields> parse_process_stat(std::string_view text);

// The kernel keeps at most this many bytes of a process's name (TASK_COMM_LEN less its NUL):
// "WebKitWebProcess" reads "WebKitWebProces" in stat.
constexpr std::size_t kShortNameMax = 15;
// The whole file name of a process's program. A short name under kShortNameMax bytes is whole
// already. A cut one gives way to the last component of the program path that it begins: first
// the target of /proc/<pid>/exe (`exe_target`, empty when unreadable; " (deleted)" dropped),
// then argv[0] of /proc/<pid>/cmdline (`cmdline`), cut at the first blank after the short name
// for programs that rewrite their command line into one string. A name that begins neither (a
// process that renamed itself) stays as the kernel keeps it.
std::string full_process_name(std::string_view short_name, std::string_view exe_target, std::string_view cmdline);

// One line of /proc/self/mountinfo.
struct MountLine {
    unsigned major = 0;
    unsigned minor = 0;
    std::string mount_point;  // octal escapes (\040) decoded
    std::string fs_type;
    std::string source;
};
std::vector<MountLine> parse_mountinfo(std::string_view text);
// Decodes the \ooo escapes of mountinfo fields.
std::string decode_octal_escapes(std::string_view field);
// Decodes the \xHH escapes of the names in /dev/disk/by-label.
std::string decode_hex_escapes(std::string_view name);

// The number in one gpu_busy_percent file.
std::optional<double> parse_gpu_busy(std::string_view text);
// The number in /proc/sys/kernel/pid_max.
std::optional<std::uint32_t> parse_pid_max(std::string_view text);

// A file that a process holds locked, as a line of /proc/locks names it: the device of its file
// system and its inode number, the kind of lock and the process that holds it.
struct LockedFile {
    unsigned major = 0;
    unsigned minor = 0;
    std::uint64_t inode = 0;
    bool flock = false;    // taken with flock (else POSIX or open-file-description)
    std::int64_t pid = 0;  // the holder, as this process's PID namespace numbers it; -1 for none, 0 when unseen
    bool operator==(const LockedFile&) const = default;
};
// The files held under a POSIX, flock or open-file-description lock in the text of /proc/locks
// ("1: POSIX  ADVISORY  WRITE 812 08:01:1316 0 EOF", device numbers in hex, inode in decimal). A
// line of a waiter ("1: -> FLOCK ...") holds nothing yet; leases and delegations lock nothing
// against removal; a line without a file ("<none>") or that cannot be read is left out.
std::vector<LockedFile> parse_locks(std::string_view text);

// --- readers ---

std::optional<MemoryInfo> read_meminfo(const SystemRoot& root);
std::optional<CpuSample> read_cpu_stat(const SystemRoot& root);
// Every process under root.proc; a process that vanishes while it is read is left out.
std::vector<ProcessEntry> read_processes(const SystemRoot& root, std::uint64_t page_size);
// One process by PID (whether or not it leads its thread group); nullopt when it is gone.
std::optional<ProcessEntry> read_process(const SystemRoot& root, std::uint32_t pid,
                                         std::uint64_t page_size);

// A mounted block-device file system, before its size is asked for.
struct BlockMount {
    std::string mount_point;
    std::string device;  // kernel name of the device, "sda1"
    std::string label;
};
// Mounts of block devices in mount order, one per mount point (the one that is visible there),
// with their labels from root.dev/disk/by-label.
std::vector<BlockMount> read_block_mounts(const SystemRoot& root);
// Label per device name from root.dev/disk/by-label.
std::map<std::string, std::string> read_labels(const SystemRoot& root);
// The drive of a block mount sized by its statvfs record; nullopt when the size is 0. Available
// bytes are those a user may still write (f_bavail): the free blocks (f_bfree) also count the
// reserve that only root may fill, 5 % of a default ext4 volume and far more on some.
std::optional<DiskEntry> disk_entry(BlockMount mount, const struct statvfs& vfs);

std::optional<double> read_gpu_busy(const SystemRoot& root);
// The files that running processes hold locked; nullopt when root.proc/locks cannot be read.
std::optional<std::vector<LockedFile>> read_locks(const SystemRoot& root);
// The real, effective, saved and file-system user IDs of the "Uid:" line of /proc/<pid>/status.
std::optional<std::array<std::uint32_t, 4>> parse_status_uids(std::string_view text);
// The user IDs of process `pid`; nullopt when it cannot be read (gone, or hidden).
std::optional<std::array<std::uint32_t, 4>> read_process_uids(const SystemRoot& root, std::int64_t pid);
// True when the process `pid` is running (neither gone nor a zombie that only waits to be reaped).
bool is_process_running(const SystemRoot& root, std::uint32_t pid);
// The highest PID the system hands out; 4194304 (the kernel's limit) when unreadable.
std::uint32_t read_pid_max(const SystemRoot& root);

}  // namespace brisvane::platform::linux_fs
