#pragma once
// Support for the file-cleaning integration tests: fixture trees in folders of their own,
// programs run with an explicit environment (optionally as the unprivileged user "nobody"), and
// children in mount + PID namespaces of their own (their own /proc, optionally an empty /tmp),
// so no test sees or touches this machine's files and processes.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brisvane::tree_fixture {

inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNoGroup = 65534;

// A fresh folder under /var/tmp (not /tmp: tests hide /tmp behind a private one), removed with
// everything in it at the end. Mode 0755, so "nobody" can reach what a test hands it.
class TempTree {
public:
    TempTree();
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& rel) const { return m_path + "/" + rel; }

    // Creates the file (and its missing parent folders) holding `size` bytes.
    std::string file(const std::string& rel, std::size_t size = 0) const;
    std::string folder(const std::string& rel) const;

private:
    std::string m_path;
};

void write_file(const std::string& path, std::size_t size);
// Writes `content` to the file at `path`, making the folders on its way.
void put(const std::string& path, const std::string& content);
// The texts in sorted order; each followed by "; ", in one text.
std::vector<std::string> sorted(std::vector<std::string> texts);
std::string joined(const std::vector<std::string>& texts);
void make_folders(const std::string& path);
bool exists(const std::string& path);  // without following a final link
// The names in a folder in the order the system lists them ("." and ".." left out).
std::vector<std::string> listing(const std::string& dir);
// Hands a path (not following links) to "nobody".
void give_to_nobody(const std::string& path);

struct ProgramOutcome {
    int status = -1;  // exit code; 128 + signal when killed
    std::string out;
    std::string err;
    bool overran = false;  // still running at the time limit, and killed then
};

// Runs argv with exactly `env` as its environment, as "nobody" when asked. With a `limit`, a
// program still running after it is killed (SIGKILL to its PID): for programs that may hang, run
// only where that PID is the test's own (inside its own PID namespace).
ProgramOutcome run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           bool as_nobody = false, std::optional<std::chrono::milliseconds> limit = std::nullopt);

// Runs the command-line tool for one command with `env`.
ProgramOutcome invoke(const std::string& command, const std::string& args_json,
                      const std::vector<std::string>& env, bool as_nobody = false,
                      std::optional<std::chrono::milliseconds> limit = std::nullopt);

// One `tavrinholm-invoke -` process: calls run in it one after another, so what a command keeps
// between calls (the latest duplicate scan) carries from one call to the next. Stderr goes to
// this test's own.
class InvokeSession {
public:
    explicit InvokeSession(const std::vector<std::string>& env, bool as_nobody = false);
    ~InvokeSession();  // ends the input and waits for the process
    InvokeSession(const InvokeSession&) = delete;
    InvokeSession& operator=(const InvokeSession&) = delete;

    // Runs one call and returns its answer line: the resolved JSON text, or "error: " and the
    // rejection text. Empty when the process has ended.
    std::string call(const std::string& command, const std::string& args_json = "{}");
    // Ends the input (the window closes) and waits for the process to end: its wait status, -1
    // when it had ended before.
    int end();
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
};

// Who holds a folder's lock in a FolderHolder.
enum class Holder {
    me,           // this test's own user
    nobody,       // the user "nobody"
    setuid_root,  // a program that is setuid root, started by user 4203: real user 4203, effective root
};

// Another program holding a folder locked (flock) until the object goes: a child of this process,
// run as `who`.
class FolderHolder {
public:
    FolderHolder(const std::string& folder, Holder who);
    ~FolderHolder();  // lets go, and reaps it
    FolderHolder(const FolderHolder&) = delete;
    FolderHolder& operator=(const FolderHolder&) = delete;

    bool holding() const { return m_holding; }

private:
    pid_t m_pid = -1;
    int m_release[2] = {-1, -1};
    bool m_holding = false;
};

// The threads and open descriptors of a running process of the test's own.
struct ProcessLoad {
    int threads = -1;
    int descriptors = -1;
};
ProcessLoad load_of(pid_t pid);

// The environment of a fixture user: HOME and every XDG folder below `home`, TMPDIR, TEMP and
// TMP only as given (empty: unset).
std::vector<std::string> fixture_env(const std::string& home, const std::string& tmpdir = {},
                                     const std::string& temp = {}, const std::string& tmp = {});

// Runs `body` in a child inside new mount and PID namespaces (it is PID 1 there, with /proc
// mounted afresh, so it sees only its own processes, and all of them end with it), with an
// empty tmpfs on /tmp when `private_tmp`. The strings the body appends to its argument come
// back in order. Needs root; nullopt when the namespaces could not be set up.
std::optional<std::vector<std::string>> run_isolated(
    const std::function<void(std::vector<std::string>&)>& body, bool private_tmp = true);

// Runs `body` in a forked child and returns the strings it appends to its argument; nullopt when
// the child failed, or was still running after `limit` and was killed then (as run_program).
std::optional<std::vector<std::string>> run_in_child(const std::function<void(std::vector<std::string>&)>& body,
                                                     std::chrono::milliseconds limit);

bool is_root();

}  // namespace brisvane::tree_fixture
