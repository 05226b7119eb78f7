/*
 * Checks the Linux readers against two kinds of input: pure parse functions fed literal text in
 * the kernel's formats, and file readers pointed by fixture_root at canned proc, sys and dev trees
 * named "busy" and "quiet" under the test data directory. The parse tests pin several rules: kB
 * and pages become bytes, some CPU columns don't count as busy, and a process name holding
 * parentheses or cut to 15 bytes is recovered. They also cover escape decoding, which lock lines
 * count as held, and the uid line of a status file. The fixture tests depend on the files in those
 * two trees, so changing a tree means changing the counts asserted here.
 */
#include "platform/linux/proc_reader.hpp"
#include "platform/linux/user_dirs.hpp"

#include <gtest/gtest.h>

using namespace brisvane::platform;
using namespace brisvane::platform::linux_fs;

namespace {

// Every reader takes a SystemRoot instead of fixed paths; here all three roots sit under one named
// fixture folder, so no test touches the live system.
SystemRoot fixture_root(const std::string& name) {
    const std::string base = std::string(BRISVANE_TEST_DATA) + "/monitor/" + name;
    return SystemRoot{base + "/proc", base + "/sys", base + "/dev"};
}

}  // namespace

TEST(proc_parse, meminfo) {
    // Values are in kB and come back in bytes, so 16 kB gives 16384. The available figure is
    // MemAvailable, not MemFree.
    const auto m = parse_meminfo("MemTotal:  16 kB\nMemFree: 1 kB\nMemAvailable:   4 kB\n");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->total, 16u * 1024);
    EXPECT_EQ(m->available, 4u * 1024);
    // Older kernels lack MemAvailable; without MemTotal nothing is known.
    EXPECT_EQ(parse_meminfo("MemTotal: 8 kB\n")->available, 0u);
    // A missing MemTotal fails instead of returning a zero total; empty text fails the same way.
    EXPECT_FALSE(parse_meminfo("MemFree: 1 kB\n"));
    EXPECT_FALSE(parse_meminfo(""));
}

TEST(proc_parse, cpu_stat_and_load) {
    // The aggregate cpu line holds user, nice, system, idle, iowait and later columns. total adds
    // the columns (10+10+70+10 = 100), and busy leaves out idle and iowait (100-70-10 = 20).
    // logical_processors counts the per-CPU lines cpu0 and cpu1, and the intr line is ignored.
    const auto a = parse_cpu_stat("cpu  10 0 10 70 10 0 0 0 0 0\ncpu0 1 2 3 4\ncpu1 1 2 3 4\nintr 5\n");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->total, 100u);
    EXPECT_EQ(a->busy, 20u);  // idle and iowait are not busy
    EXPECT_EQ(a->logical_processors, 2u);
    const auto b = parse_cpu_stat("cpu  40 0 10 80 20 0 0 0 0 0\n");
    ASSERT_TRUE(b);
    // Load is the busy delta over the total delta: b has total 150 and busy 50, so
    // (50-20)/(150-100) = 60 %.
    EXPECT_FLOAT_EQ(cpu_load_percent(*a, *b), 60.0f);  // 30 busy of 50
    // Equal snapshots have a total delta of 0, which gives 0 instead of a division by zero.
    EXPECT_EQ(cpu_load_percent(*a, *a), 0.0f);
    EXPECT_EQ(cpu_load_percent(*b, *a), 0.0f);  // counters going back never give a figure
    // Non-numeric counters and text without the aggregate cpu line both fail.
    EXPECT_FALSE(parse_cpu_stat("cpu  x y z\n"));
    EXPECT_FALSE(parse_cpu_stat("intr 5\n"));
}

// In a stat line the name is everything between the first '(' and the last ')', so it may hold
// spaces, parentheses or nothing, and the later fields are counted from that last ')'. ticks is
// utime plus stime (250 + 50 = 300 in the first case), and pages is the rss field, the 24th of the
// line.
TEST(proc_parse, process_stat_name_runs_to_last_parenthesis) {
    struct Case { const char* text; const char* name; std::uint32_t parent; std::uint64_t ticks; std::uint64_t pages; };
    const Case cases[] = {
        {"42 (a) b (c) R 17 42 42 0 -1 0 0 0 0 0 250 50 0 0 20 0 1 0 100 2000 512 0", "a) b (c", 17, 300, 512},
        {"7 (Web Content) S 1 1 1 0 -1 0 0 0 0 0 3 4 0 0 20 0 1 0 100 2000 9 0", "Web Content", 1, 7, 9},
        {"8 () S 4194303 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 100 2000 0 0", "", 4194303, 0, 0},
        {"9 ((sd-pam)) S 0 1 1 0 -1 0 0 0 0 0 1 1 0 0 20 0 1 0 100 2000 1 0", "(sd-pam)", 0, 2, 1},
    };
    for (const auto& c : cases) {
        const auto f = parse_process_stat(c.text);
        ASSERT_TRUE(f) << c.text;
        EXPECT_EQ(f->name, c.name);
        EXPECT_EQ(f->parent_pid, c.parent);
        EXPECT_EQ(f->cpu_ticks, c.ticks);
        EXPECT_EQ(f->resident_pages, c.pages);
    }
    // Cut short (a process ending while it was read) or no name at all.
    EXPECT_FALSE(parse_process_stat("42 (a) R 1 42"));
    // Without parentheses the name cannot be delimited, so the line is rejected.
    EXPECT_FALSE(parse_process_stat("42 a R 1"));
    EXPECT_FALSE(parse_process_stat(""));
}

// The cases expect a name to be widened only when it is 15 bytes long, and only to a candidate
// that begins with it. One candidate is the base name of exe with a trailing " (deleted)" removed;
// the other is the base name of argv[0] up to its first blank. Shorter names such as "sleep" or
// "python", names no candidate extends such as "renamed-worker0", and names with nothing readable
// stay as they are.
TEST(proc_parse, full_name_of_a_cut_short_name) {
    using namespace std::string_literals;
    struct Case { const char* short_name; std::string exe; std::string cmdline; const char* name; };
    // The cmdline values are std::string literals so their NUL separators survive. "\0" "7" is
    // split so the compiler does not read \07 as one octal escape.
    const Case cases[] = {
        {"WebKitWebProces", "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess",
         "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess\0" "7\0" "10\0"s, "WebKitWebProcess"},
        // exe unreadable (another user's process): argv[0] tells.
        {"WebKitNetworkPr", "", "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitNetworkProcess\0" "7\0"s,
         "WebKitNetworkProcess"},
        // Started through a link: exe names the link's target, argv[0] the name it was run by.
        {"brisvane-long-n", "/opt/lib/real-program", "/usr/local/bin/brisvane-long-name\0"s, "brisvane-long-name"},
        {"deleted-long-na", "/tmp/x/deleted-long-name (deleted)", "", "deleted-long-name"},
        // A command line rewritten into one string: the program path ends at the first blank.
        {"LongProgramName", "", "/opt/app/LongProgramNameHere --type=renderer --lang=en\0"s, "LongProgramNameHere"},
        // Whole already, renamed by the process itself, a kernel thread, nothing readable.
        {"sleep", "/usr/bin/sleep", "sleep\0" "5\0"s, "sleep"},
        {"python", "/usr/bin/python3.11", "python3\0"s, "python"},
        {"renamed-worker0", "/usr/bin/python3.11", "/usr/bin/python3\0"s, "renamed-worker0"},
        {"exactly15bytes_", "/usr/bin/exactly15bytes_", "exactly15bytes_\0"s, "exactly15bytes_"},
        {"kworker/u16:0-e", "", "", "kworker/u16:0-e"},
    };
    for (const auto& c : cases) {
        // The short name is streamed on failure to tell which case broke.
        EXPECT_EQ(full_process_name(c.short_name, c.exe, c.cmdline), c.name) << c.short_name;
    }
}

// A mountinfo line may carry any number of optional fields before the lone "-", so fs type and
// source are taken after that separator; the "shared:1" of the second line must not shift them. A
// line that does not parse, like "bad", is dropped while the others are kept, and \040 in the
// mount point decodes to a space.
TEST(proc_parse, mountinfo_and_escapes) {
    const auto m = parse_mountinfo(
        "30 28 253:0 / /mnt/my\\040data rw - ext4 /dev/mapper/vg-data rw\n"
        "bad\n"
        "31 28 0:40 /sub /srv rw shared:1 - btrfs /dev/sdb rw\n");
    ASSERT_EQ(m.size(), 2u);
    // The device number 253:0 is split into major and minor.
    EXPECT_EQ(m[0].major, 253u);
    EXPECT_EQ(m[0].minor, 0u);
    EXPECT_EQ(m[0].mount_point, "/mnt/my data");
    EXPECT_EQ(m[0].fs_type, "ext4");
    EXPECT_EQ(m[0].source, "/dev/mapper/vg-data");
    EXPECT_EQ(m[1].mount_point, "/srv");
    EXPECT_EQ(m[1].source, "/dev/sdb");

    // Each escape is a backslash and three octal digits: \011 is a tab, \134 a backslash and \012
    // a newline.
    EXPECT_EQ(decode_octal_escapes("a\\011b\\134c\\012"), "a\tb\\c\n");
    // An escape with fewer than three digits is left as written.
    EXPECT_EQ(decode_octal_escapes("tail\\04"), "tail\\04");
    // Hex escapes take two digits after \x: \x20 is a space and \x2f a slash.
    EXPECT_EQ(decode_hex_escapes("My\\x20Disk\\x2f"), "My Disk/");
    // Non-hex digits or a single digit leave the text untouched.
    EXPECT_EQ(decode_hex_escapes("x\\xZZ\\x2"), "x\\xZZ\\x2");
}

TEST(proc_parse, small_numbers) {
    // A busy value must be a non-negative number, so empty or negative text fails; pid_max must be
    // a positive number.
    EXPECT_EQ(parse_gpu_busy("37\n"), 37.0);
    EXPECT_FALSE(parse_gpu_busy(""));
    EXPECT_FALSE(parse_gpu_busy("-1"));
    EXPECT_EQ(parse_pid_max("4194304\n"), 4194304u);
    EXPECT_FALSE(parse_pid_max("0"));
    EXPECT_FALSE(parse_pid_max("many"));
}

// In the busy tree meminfo holds 16384000 and 4096000 kB, checked here in bytes.
TEST(proc_fixture, memory_cpu_and_pid_max) {
    const auto root = fixture_root("busy");
    const auto m = read_meminfo(root);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->total, 16384000ull * 1024);
    EXPECT_EQ(m->available, 4096000ull * 1024);
    const auto c = read_cpu_stat(root);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->logical_processors, 2u);
    EXPECT_EQ(read_pid_max(root), 4194304u);
    EXPECT_EQ(read_pid_max(fixture_root("quiet")), 4194304u);  // unreadable: the kernel's limit
    // The quiet tree gives no CPU reading at all, rather than a zero one.
    EXPECT_FALSE(read_cpu_stat(fixture_root("quiet")));
}

TEST(proc_fixture, processes_skip_those_that_vanish_mid_read) {
    // 300 left an empty stat (ended while read), 301 has no stat any more.
    const auto list = read_processes(fixture_root("busy"), 4096);
    // Only pids 1, 42, 77, 88 and 89 give entries. The page size 4096 passed above turns resident
    // pages into memory_bytes, so init's 3000 pages are 12288000 bytes.
    ASSERT_EQ(list.size(), 5u);
    // Indexed by pid because the order of read_processes is not asserted.
    std::map<std::uint32_t, ProcessEntry> by_pid;
    for (const auto& p : list) by_pid[p.pid] = p;
    EXPECT_EQ(by_pid.at(1).name, "init");
    EXPECT_EQ(by_pid.at(1).memory_bytes, 3000u * 4096);
    EXPECT_EQ(by_pid.at(1).cpu_ticks, 20u);
    EXPECT_EQ(by_pid.at(1).parent_pid, 0u);
    EXPECT_EQ(by_pid.at(89).parent_pid, 1u);
    EXPECT_EQ(by_pid.at(42).name, "a) b (c");
    EXPECT_EQ(by_pid.at(42).cpu_ticks, 300u);
    EXPECT_EQ(by_pid.at(77).name, "Web Content");
    // Names cut short by the kernel, made whole from exe and from cmdline.
    EXPECT_EQ(by_pid.at(88).name, "WebKitWebProcess");
    EXPECT_EQ(by_pid.at(89).name, "WebKitNetworkProcess");
    // read_process reads a single pid the same way, name completion included.
    EXPECT_EQ(read_process(fixture_root("busy"), 89, 4096)->name, "WebKitNetworkProcess");
    EXPECT_EQ(read_process(fixture_root("busy"), 42, 4096)->memory_bytes, 512u * 4096);
    EXPECT_FALSE(read_process(fixture_root("busy"), 300, 4096));
    EXPECT_FALSE(read_process(fixture_root("busy"), 301, 4096));
    // Pid 5 has no entry in the tree and fails like the vanished 300 and 301.
    EXPECT_FALSE(read_process(fixture_root("busy"), 5, 4096));
    // No process of the quiet tree is returned.
    EXPECT_TRUE(read_processes(fixture_root("quiet"), 4096).empty());
}

TEST(proc_fixture, block_mounts_in_order_with_labels) {
    const auto mounts = read_block_mounts(fixture_root("busy"));
    // /proc and /tmp are not devices; /home is covered by a later tmpfs mount; the data volume
    // is mounted twice; the btrfs device number is anonymous but its source is a device.
    ASSERT_EQ(mounts.size(), 4u);
    // Entries keep mountinfo order, each with the kernel device name and its label; a device
    // without a label gets an empty string.
    EXPECT_EQ(mounts[0].mount_point, "/");
    EXPECT_EQ(mounts[0].device, "sda1");
    EXPECT_EQ(mounts[0].label, "System Disk");
    EXPECT_EQ(mounts[1].mount_point, "/mnt/my data");
    EXPECT_EQ(mounts[1].device, "dm-0");
    EXPECT_EQ(mounts[1].label, "DATA");
    EXPECT_EQ(mounts[2].mount_point, "/srv");
    EXPECT_EQ(mounts[2].label, "");
    EXPECT_EQ(mounts[3].mount_point, "/media/twice");
    EXPECT_EQ(mounts[3].label, "DATA");
    // The quiet tree yields no block mounts.
    EXPECT_TRUE(read_block_mounts(fixture_root("quiet")).empty());
}

TEST(proc_parse, drive_space_is_what_a_user_may_write) {
    // An ext4 volume that keeps 5 % back for root: 1000 blocks of 4 KiB, 600 free, 550 of them
    // open to users. A fragment size that differs from the block size is the one that counts.
    struct statvfs vfs {};
    // f_bsize is set apart from f_frsize so the test shows frsize is the multiplier: total is 1000
    // × 4096 = 4096000 bytes.
    vfs.f_bsize = 65536;
    vfs.f_frsize = 4096;
    vfs.f_blocks = 1000;
    vfs.f_bfree = 600;
    // available comes from f_bavail, not f_bfree: 550 × 4096 = 2252800 bytes, leaving out the 50
    // blocks kept for root.
    vfs.f_bavail = 550;
    const auto d = disk_entry(BlockMount{"/srv", "sda2", "DATA"}, vfs);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->mount_point, "/srv");
    EXPECT_EQ(d->label, "DATA");
    EXPECT_EQ(d->total, 1000u * 4096);
    EXPECT_EQ(d->available, 550u * 4096);
    // A volume of size 0 is no drive.
    vfs.f_blocks = 0;
    EXPECT_FALSE(disk_entry(BlockMount{"/", "sda1", ""}, vfs));
}

TEST(proc_fixture, gpu_busy_summed_capped_or_unavailable) {
    // Card readings are added and capped at 100, so 70 + 45 = 115 becomes 100.
    EXPECT_EQ(read_gpu_busy(fixture_root("busy")), 100.0);  // 70 + 45; connectors are not cards
    EXPECT_EQ(read_gpu_busy(fixture_root("quiet")), std::nullopt);  // a card without the counter
    // A root with nothing to read gives no reading rather than 0 %.
    EXPECT_EQ(read_gpu_busy(SystemRoot{"/nonexistent", "/nonexistent", "/nonexistent"}), std::nullopt);
}

TEST(user_dirs, settings_file) {
    // find_user_dir maps a folder name to its key (Downloads to XDG_DOWNLOAD_DIR) and returns the
    // quoted value with escaped quotes undone. $HOME is replaced only when a slash or the end of
    // the value follows, so $HOMEVIDEOS gives nothing. A later line for the same key wins, and
    // comment lines are skipped.
    const char* text =
        "# written by xdg-user-dirs-update\n"
        "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
        "XDG_DOWNLOAD_DIR=\"/data/dl\"\n"
        "XDG_MUSIC_DIR=\"$HOME\"\n"
        "XDG_VIDEOS_DIR=\"$HOMEVIDEOS\"\n"
        "XDG_PICTURES_DIR=\"$HOME/A \\\"B\\\"\"\n"
        "XDG_DOCUMENTS_DIR=\"$HOME/one\"\n"
        "XDG_DOCUMENTS_DIR=\"$HOME/two\"\n";
    EXPECT_EQ(find_user_dir(text, "Desktop", "/home/u"), "/home/u/Schreibtisch");
    EXPECT_EQ(find_user_dir(text, "Downloads", "/home/u"), "/data/dl");
    EXPECT_EQ(find_user_dir(text, "Music", "/home/u"), "/home/u");
    EXPECT_EQ(find_user_dir(text, "Videos", "/home/u"), std::nullopt);
    EXPECT_EQ(find_user_dir(text, "Pictures", "/home/u"), "/home/u/A \"B\"");
    EXPECT_EQ(find_user_dir(text, "Documents", "/home/u"), "/home/u/two");
    EXPECT_EQ(find_user_dir(text, "Templates", "/home/u"), std::nullopt);
    EXPECT_EQ(find_user_dir("", "Desktop", "/home/u"), std::nullopt);
}

// A line counts as held when its class is POSIX, FLOCK or OFDLCK and it is not a waiter marked
// "->"; leases and delegations are skipped. The device field is major:minor:inode, with major and
// minor in hex (103 is 0x103) and the inode in decimal. A missing part, a non-hex digit or
// trailing junk drops the line, and the last line counts without a newline.
TEST(proc_parse, locks_held_by_posix_flock_and_open_file_description_locks) {
    const auto locks = parse_locks(
        "1: POSIX  ADVISORY  WRITE 27782 fe:00:1450049 0 EOF\n"
        "2: FLOCK  ADVISORY  WRITE 27778 00:1f:1450033 0 EOF\n"
        "2: -> FLOCK  ADVISORY  WRITE 27781 00:1f:1450033 0 EOF\n"  // a waiter holds nothing
        "3: OFDLCK ADVISORY  READ  -1 08:01:12 0 EOF\n"
        "4: POSIX  MANDATORY READ  100 103:02:77 0 100\n"
        "5: LEASE  ACTIVE    READ  812 08:01:99 0 EOF\n"              // a lease locks nothing
        "6: DELEG  ACTIVE    READ  812 08:01:98 0 EOF\n"
        "7: FLOCK  ADVISORY  WRITE 812 <none>:0 0 EOF\n"
        "8: POSIX  ADVISORY  WRITE 812 zz:01:5 0 EOF\n"
        "9: POSIX  ADVISORY  WRITE 812 08:01 0 EOF\n"
        "10: POSIX  ADVISORY  WRITE 812 08:01:5x 0 EOF\n"
        "garbage\n"
        "\n"
        "11: FLOCK  ADVISORY  WRITE 9 00:05:3 0 EOF");
    // The fourth field is true exactly for the FLOCK entries, and the OFDLCK pid of -1 is kept as
    // written.
    const std::vector<LockedFile> expected = {{0xfe, 0x00, 1450049, false, 27782}, {0x00, 0x1f, 1450033, true, 27778},
                                              {0x08, 0x01, 12, false, -1},        {0x103, 0x02, 77, false, 100},
                                              {0x00, 0x05, 3, true, 9}};
    EXPECT_EQ(locks, expected);
    EXPECT_TRUE(parse_locks("").empty());
}

// The Uid line carries the real, effective, saved and filesystem uid in that order, and other
// lines are skipped. A short line, a non-number or no Uid line gives nullopt, while a last line
// without a newline still parses.
TEST(proc_reader, status_uids_are_the_four_of_the_uid_line) {
    using Uids = std::array<std::uint32_t, 4>;
    const struct {
        const char* text;
        std::optional<Uids> uids;
    } cases[] = {
        {"Name:\tsleep\nUmask:\t0022\nUid:\t1000\t0\t1000\t0\nGid:\t100\t100\t100\t100\n", Uids{1000, 0, 1000, 0}},
        {"Uid:\t65534\t65534\t65534\t65534", Uids{65534, 65534, 65534, 65534}},
        {"Name:\tx\nGid:\t1\t1\t1\t1\n", std::nullopt},
        {"Uid:\t1000\t1000\n", std::nullopt},
        {"Uid:\t1000\tx\t1000\t1000\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_status_uids(c.text), c.uids) << c.text;
}
