/*
 * Test helpers that build a temporary folder tree, run programs in forked children and collect
 * what they print, and run test bodies in separate processes. run_program and run_in_child both
 * use drain, which reads every pipe until it closes and kills the child once a deadline passes.
 * run_isolated and run_in_child send the body's string results back through a pipe as
 * length-prefixed records, which read_results splits apart again. InvokeSession keeps one child
 * running the tool and trades a request line for an answer line on each call. FolderHolder keeps a
 * flock on a folder from another process for as long as the object lives.
 */
#include "tree_fixture.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <span>
#include <stdexcept>
#include <utility>

namespace brisvane::tree_fixture {

namespace {

// Appends everything from fd until EOF and retries on EINTR; any other error just ends the read,
// so it shows up only as truncated data.
void read_all(int fd, std::string& out) {
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

// Gives a shell-style code: the exit code as is, or 128 plus the signal number for a killed child
// (SIGKILL, 9, gives 137), or -1 for any other status.
int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Milliseconds left until `deadline` for poll: -1 (no limit) without one, never below 0.
int poll_wait(const std::optional<std::chrono::steady_clock::time_point>& deadline) {
    if (!deadline) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    // A deadline already passed gives 0, so poll returns at once with nothing ready, and drain
    // treats that as the timeout.
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// Reads the pipes `fds` into `sinks` until every one is closed. When `deadline` passes first,
// `child` is killed (it closes its ends as it dies) and the result is true.
bool drain(std::span<const int> fds, std::span<std::string* const> sinks, pid_t child,
           std::optional<std::chrono::steady_clock::time_point> deadline) {
    // polled[i] pairs with sinks[i]; a closed entry gets fd -1, which poll skips.
    std::vector<pollfd> polled;
    for (const int fd : fds) polled.push_back({fd, POLLIN, 0});
    std::size_t open_count = polled.size();
    bool killed = false;
    while (open_count > 0) {
        // After the kill, poll waits with no limit, because the child's pipe ends close as it dies
        // and EOF follows.
        const int ready = poll(polled.data(), polled.size(), killed ? -1 : poll_wait(deadline));
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Zero ready means the timeout ran out; the child is killed once and from then on the loop
        // only drains.
        if (ready == 0) {
            kill(child, SIGKILL);
            killed = true;
            continue;
        }
        for (std::size_t i = 0; i < polled.size(); ++i) {
            // revents can be POLLHUP without POLLIN; read then returns 0 and the pipe is closed
            // below.
            if (polled[i].fd < 0 || polled[i].revents == 0) continue;
            char buf[65536];
            const ssize_t n = read(polled[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(polled[i].fd);
                polled[i].fd = -1;
                --open_count;
            }
        }
    }
    return killed;
}

// The limit is measured from this call, so the child's setup time counts against it.
std::optional<std::chrono::steady_clock::time_point> deadline_after(std::optional<std::chrono::milliseconds> limit) {
    if (!limit) return std::nullopt;
    return std::chrono::steady_clock::now() + *limit;
}

// Sends `results` over `fd`, each with its length first; false when the pipe breaks.
bool write_results(int fd, const std::vector<std::string>& results) {
    for (const auto& r : results) {
        // Each record is an 8-byte length in host byte order, then the bytes, so "ab" takes 10
        // bytes; host order works because the reader is the parent on the same machine.
        const std::uint64_t size = r.size();
        if (write(fd, &size, sizeof size) != sizeof size) return false;
        std::size_t done = 0;
        while (done < r.size()) {
            const ssize_t n = write(fd, r.data() + done, r.size() - done);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
    }
    return true;
}

std::vector<std::string> read_results(const std::string& data) {
    std::vector<std::string> results;
    std::size_t at = 0;
    // The loop stops when fewer than 8 bytes are left. Example: 10 bytes holding length 2 and "ab"
    // give at=8, substr(8,2)="ab", at=10, then stop. substr cuts a truncated last record short.
    while (at + sizeof(std::uint64_t) <= data.size()) {
        std::uint64_t size = 0;
        std::memcpy(&size, data.data() + at, sizeof size);
        at += sizeof size;
        results.push_back(data.substr(at, size));
        at += size;
    }
    return results;
}

}  // namespace

// run_isolated needs this for unshare and mount.
bool is_root() { return geteuid() == 0; }

// mkdtemp fills in the XXXXXX and creates the folder as 0700; chmod widens it to 0755 so processes
// running as nobody can walk into it.
TempTree::TempTree() {
    char templ[] = "/var/tmp/brisvane-clean-XXXXXX";
    if (mkdtemp(templ) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = templ;
    chmod(m_path.c_str(), 0755);
}

TempTree::~TempTree() {
    // rm works relative to descriptors, so deep trees go too; it never crosses into a mount
    // (tests mount only inside their own namespaces, which are gone by now).
    run_program({"/bin/rm", "-rf", "--one-file-system", "--", m_path}, {"PATH=/usr/bin:/bin"});
}

// The rfind always finds at least the '/' added after m_path, so the parent folder is never above
// the tree root.
std::string TempTree::file(const std::string& rel, std::size_t size) const {
    const std::string p = m_path + "/" + rel;
    make_folders(p.substr(0, p.rfind('/')));
    write_file(p, size);
    return p;
}

std::string TempTree::folder(const std::string& rel) const {
    const std::string p = m_path + "/" + rel;
    make_folders(p);
    return p;
}

// Writes 'x' in 4096-byte blocks, so 5000 bytes take one 4096 write and then 904. A short write
// stops quietly and leaves the file smaller; only a failed open throws.
void write_file(const std::string& path, std::size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    const std::string block(4096, 'x');
    while (size > 0) {
        const std::size_t n = std::min(size, block.size());
        if (write(fd, block.data(), n) != static_cast<ssize_t>(n)) break;
        size -= n;
    }
    close(fd);
}

// Takes an absolute path, unlike TempTree::file; stream errors are not checked.
void put(const std::string& path, const std::string& content) {
    make_folders(path.substr(0, path.rfind('/')));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::vector<std::string> sorted(std::vector<std::string> texts) {
    std::sort(texts.begin(), texts.end());
    return texts;
}

// Puts "; " after every item, so {"a","b"} gives "a; b; " and an empty list gives "".
std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& t : texts) out += t + "; ";
    return out;
}

// Creates every prefix that ends before a '/' plus the full path, ignoring errors such as EEXIST.
// Starting at 1 skips the empty prefix of an absolute path: "/a/b" tries "/a" and then "/a/b".
void make_folders(const std::string& path) {
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
    }
}

// lstat does not follow links, so a dangling symlink still counts as existing.
bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Names come in readdir order, not sorted; a folder that is missing or unreadable gives an empty
// list.
std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (const dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    return names;
}

// lchown changes a symlink itself rather than its target.
void give_to_nobody(const std::string& path) {
    if (lchown(path.c_str(), kNobody, kNoGroup) != 0) throw std::runtime_error("lchown " + path);
}

namespace {

// The tool is opened once, at start: a test's private /tmp may hide its path later (the checkout
// can itself lie under /tmp), while the open descriptor still runs it.
const int g_invoke_fd = open(BRISVANE_INVOKE, O_PATH | O_CLOEXEC);

}  // namespace

// The child sends stdout and stderr to pipes, can drop to nobody, and runs argv with only env as
// its environment (execve does no PATH lookup). It exits 126 if dropping privileges fails and 127
// if exec fails. A pipe failure returns a default outcome.
ProgramOutcome run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           bool as_nobody, std::optional<std::chrono::milliseconds> limit) {
    const auto deadline = deadline_after(limit);
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        // The dup2 copies lack O_CLOEXEC, so only fds 1 and 2 survive the exec.
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (as_nobody) {
            // Groups and gid come before setuid, because once the uid is nobody the process may no
            // longer change them.
            if (setgroups(0, nullptr) != 0 || setgid(kNoGroup) != 0 || setuid(kNobody) != 0) _exit(126);
        }
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        // Only an argv[0] equal to the tool's path runs through the descriptor opened at startup.
        if (argv[0] == BRISVANE_INVOKE && g_invoke_fd >= 0) {
            fexecve(g_invoke_fd, args.data(), envp.data());
        } else {
            execve(args[0], args.data(), envp.data());
        }
        _exit(127);
    }
    // The parent drops its write ends so that EOF arrives when the child exits.
    close(out_pipe[1]);
    close(err_pipe[1]);
    ProgramOutcome outcome;
    // Both pipes are drained together so neither can fill up and stall the child.
    const int fds[2] = {out_pipe[0], err_pipe[0]};
    std::string* const sinks[2] = {&outcome.out, &outcome.err};
    outcome.overran = drain(fds, sinks, pid, deadline);
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.status = decode_status(status);
    while (!outcome.out.empty() && outcome.out.back() == '\n') outcome.out.pop_back();
    while (!outcome.err.empty() && outcome.err.back() == '\n') outcome.err.pop_back();
    return outcome;
}

ProgramOutcome invoke(const std::string& command, const std::string& args_json,
                      const std::vector<std::string>& env, bool as_nobody,
                      std::optional<std::chrono::milliseconds> limit) {
    return run_program({BRISVANE_INVOKE, command, args_json}, env, as_nobody, limit);
}

// Starts the tool with argument "-", its stdin fed from m_in and its stdout read through m_out;
// stderr is inherited from the test process.
InvokeSession::InvokeSession(const std::vector<std::string>& env, bool as_nobody) {
    int in_pipe[2], out_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    m_pid = fork();
    if (m_pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        if (as_nobody) {
            if (setgroups(0, nullptr) != 0 || setgid(kNoGroup) != 0 || setuid(kNobody) != 0) _exit(126);
        }
        std::vector<char*> envp;
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        char* args[] = {const_cast<char*>(BRISVANE_INVOKE), const_cast<char*>("-"), nullptr};
        // If fexecve fails, or the descriptor never opened, the code falls back to exec by path.
        if (g_invoke_fd >= 0) fexecve(g_invoke_fd, args, envp.data());
        execve(args[0], args, envp.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    m_in = in_pipe[1];
    m_out = out_pipe[0];
}

InvokeSession::~InvokeSession() { end(); }

// Closing stdin before waiting lets a child that reads until EOF finish; waiting first could block
// forever. It returns the raw wait status. A second call, such as the one from the destructor,
// finds everything at -1 and returns -1.
int InvokeSession::end() {
    if (m_in >= 0) close(std::exchange(m_in, -1));
    if (m_out >= 0) close(std::exchange(m_out, -1));
    int status = -1;
    if (m_pid > 0 && waitpid(std::exchange(m_pid, -1), &status, 0) < 0) status = -1;
    return status;
}

// The child locks the folder and reports 'y' or 'n' through ready. The parent blocks on that byte,
// so m_holding is settled when the constructor returns. The child then sits on m_release until the
// destructor closes the write end.
FolderHolder::FolderHolder(const std::string& folder, Holder who) {
    int ready[2];
    // If a pipe cannot be created, nothing is forked.
    if (pipe(ready) != 0 || pipe(m_release) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
        close(ready[0]);
        close(m_release[1]);
        if (who == Holder::nobody && (setgid(kNoGroup) != 0 || setuid(kNobody) != 0)) _exit(1);
        // Sets the real uid to 4203 and keeps the effective and saved uids at 0.
        if (who == Holder::setuid_root && setresuid(4203, 0, 0) != 0) _exit(1);
        const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        char c = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1) _exit(1);
        (void)!read(m_release[0], &c, 1);
        _exit(0);
    }
    close(ready[1]);
    close(m_release[0]);
    m_release[0] = -1;
    char c = 0;
    // A failed fork, or a child that exits without writing, leaves m_holding false.
    m_holding = m_pid > 0 && read(ready[0], &c, 1) == 1 && c == 'y';
    close(ready[0]);
}

// The child can exit only after the pipe closes, and waitpid makes sure the lock is gone before
// the destructor returns.
FolderHolder::~FolderHolder() {
    if (m_release[1] >= 0) close(m_release[1]);  // lets go
    if (m_pid > 0) waitpid(m_pid, nullptr, 0);
}

// Reads the "Threads:" value (atoi skips the whitespace after the 8-character label) and counts
// /proc/pid/fd entries other than the dot entries. Fields that cannot be read keep their defaults.
ProcessLoad load_of(pid_t pid) {
    ProcessLoad load;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Threads:")) load.threads = std::atoi(line.c_str() + 8);
    }
    if (DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        load.descriptors = 0;
        while (const dirent* e = readdir(dir)) {
            if (e->d_name[0] != '.') ++load.descriptors;
        }
        closedir(dir);
    }
    return load;
}

// Sends one line "command args\n", so args_json must not contain a newline. Returns the next
// answer line without its '\n' and keeps any bytes after it in m_buffer for the next call. A
// failed write, a failed read or EOF returns "".
std::string InvokeSession::call(const std::string& command, const std::string& args_json) {
    std::string line = command + " " + args_json + "\n";
    for (std::size_t done = 0; done < line.size();) {
        const ssize_t n = write(m_in, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        done += static_cast<std::size_t>(n);
    }
    for (;;) {
        const auto end = m_buffer.find('\n');
        if (end != std::string::npos) {
            std::string answer = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return answer;
        }
        char buf[65536];
        const ssize_t n = read(m_out, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        m_buffer.append(buf, static_cast<std::size_t>(n));
    }
}

std::vector<std::string> fixture_env(const std::string& home, const std::string& tmpdir,
                                     const std::string& temp, const std::string& tmp) {
    std::vector<std::string> env = {
        "PATH=/usr/bin:/bin",
        "HOME=" + home,
        "XDG_CONFIG_HOME=" + home + "/.config",
        "XDG_DATA_HOME=" + home + "/.local/share",
        "XDG_CACHE_HOME=" + home + "/.cache",
        "XDG_STATE_HOME=" + home + "/.local/state",
        "XDG_RUNTIME_DIR=" + home + "/.run",
    };
    // An empty argument leaves that variable unset rather than set to "".
    if (!tmpdir.empty()) env.push_back("TMPDIR=" + tmpdir);
    if (!temp.empty()) env.push_back("TEMP=" + temp);
    if (!tmp.empty()) env.push_back("TMP=" + tmp);
    return env;
}

// Root only. unshare(CLONE_NEWPID) affects only children created later, so the outer child forks
// again, and that child is pid 1 in the new namespace. Mounts become private so the /proc and /tmp
// mounts stay inside. Codes 90–95 mark the setup step that failed, and any nonzero code gives
// nullopt.
std::optional<std::vector<std::string>> run_isolated(
    const std::function<void(std::vector<std::string>&)>& body, bool private_tmp) {
    if (!is_root()) return std::nullopt;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t outer = fork();
    if (outer == 0) {
        close(fds[0]);
        if (unshare(CLONE_NEWNS | CLONE_NEWPID) != 0) _exit(90);
        const pid_t init = fork();
        if (init == 0) {
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(91);
            if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) _exit(92);
            if (private_tmp && mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) _exit(93);
            std::vector<std::string> results;
            body(results);
            _exit(write_results(fds[1], results) ? 0 : 94);
        }
        // The outer child closes its copy so that the parent's read_all ends when init exits.
        close(fds[1]);
        int status = 0;
        if (init < 0 || waitpid(init, &status, 0) < 0) _exit(95);
        _exit(decode_status(status));
    }
    close(fds[1]);
    std::string data;
    // No deadline applies here. When init exits, the kernel kills whatever is left in its PID
    // namespace.
    read_all(fds[0], data);
    close(fds[0]);
    int status = 0;
    waitpid(outer, &status, 0);
    if (decode_status(status) != 0) return std::nullopt;
    return read_results(data);
}

// Works like run_isolated but without namespaces and with a deadline; an overrun or a nonzero exit
// gives nullopt.
std::optional<std::vector<std::string>> run_in_child(const std::function<void(std::vector<std::string>&)>& body,
                                                     std::chrono::milliseconds limit) {
    const auto deadline = deadline_after(limit);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::vector<std::string> results;
        body(results);
        _exit(write_results(fds[1], results) ? 0 : 94);
    }
    close(fds[1]);
    // The write end is closed first, so a failed fork still releases both descriptors.
    if (pid < 0) {
        close(fds[0]);
        return std::nullopt;
    }
    std::string data;
    std::string* const sink = &data;
    // drain closes fds[0] itself once it reaches EOF.
    const bool overran = drain(std::span(&fds[0], 1), std::span(&sink, 1), pid, deadline);
    int status = 0;
    waitpid(pid, &status, 0);
    if (overran || decode_status(status) != 0) return std::nullopt;
    return read_results(data);
}

}  // namespace brisvane::tree_fixture
