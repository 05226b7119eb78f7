#include "platform/mounts.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/linux/proc_reader.hpp"

namespace brisvane::platform {

namespace {

// The log target of the warnings (GLib's messages reach the app's log with their domain as
// target).
constexpr const char* kLogDomain = "tavrinholm::mounts";

// Links followed while resolving one path before giving up, as the system does (ELOOP).
constexpr int kMaxLinks = 40;

std::vector<linux_fs::MountLine> mount_table() {
    const auto text = linux_fs::read_text_file("/proc/self/mountinfo");
    return text ? linux_fs::parse_mountinfo(*text) : std::vector<linux_fs::MountLine>();
}

void sort_distinct(std::vector<std::string>& points) {
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
}

}  // namespace

// One file system asked whether it answers. The helper thread touches only `mutex`, `done` and
// `answered`, all of which it shares by owning a reference to this record.
struct MountProbe::Question {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;  // statfs returned, whatever it returned
    // The waiters' side.
    std::chrono::steady_clock::time_point deadline;
    bool given_up = false;  // not answered in time: it stays so
};

MountProbe::MountProbe() {
    for (auto& mount : mount_table()) {
        if (mount.fs_type == "overlay") m_overlays.push_back(makedev(mount.major, mount.minor));
        m_points.push_back(std::move(mount.mount_point));
    }
    sort_distinct(m_points);
}

MountProbe::MountProbe(std::vector<std::string> mount_points) : m_points(std::move(mount_points)) {
    sort_distinct(m_points);
}

MountProbe::~MountProbe() = default;

std::shared_ptr<MountProbe::Question> MountProbe::question(std::string_view mount_point) {
    const std::lock_guard lock(m_mutex);
    if (const auto it = m_questions.find(mount_point); it != m_questions.end()) return it->second;
    auto q = std::make_shared<Question>();
    q->deadline = std::chrono::steady_clock::now() + kMountAnswerWait;
    m_questions.emplace(std::string(mount_point), q);
    try {
        std::thread([q, path = std::string(mount_point)] {
            struct statfs sfs {};
            ::statfs(path.c_str(), &sfs);
            {
                const std::lock_guard done_lock(q->mutex);
                q->done = true;
            }
            q->answered.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to ask from: the file system cannot be asked without risking the wait, so it
        // counts as one that did not answer.
        const std::lock_guard done_lock(q->mutex);
        q->deadline = std::chrono::steady_clock::now();
    }
    return q;
}

void MountProbe::ask(std::string_view mount_point) { question(mount_point); }

bool MountProbe::answers(std::string_view mount_point) {
    const auto q = question(mount_point);
    {
        std::unique_lock lock(q->mutex);
        if (q->given_up) return false;
        if (q->answered.wait_until(lock, q->deadline, [&] { return q->done; })) return true;
        if (std::exchange(q->given_up, true)) return false;  // another waiter has logged it
    }
    const std::string message =
        "The file system mounted at " + std::string(mount_point) + " does not answer; the scan passes over it";
    g_log(kLogDomain, G_LOG_LEVEL_WARNING, "%s", message.c_str());
    return false;
}

bool MountProbe::is_mount_point(std::string_view path) const {
    return std::binary_search(m_points.begin(), m_points.end(), path, std::less<>());
}

std::vector<std::string> MountProbe::mount_points_below(std::string_view folder) const {
    std::string prefix(folder);
    if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
    std::vector<std::string> below;
    for (auto it = std::lower_bound(m_points.begin(), m_points.end(), prefix); it != m_points.end(); ++it) {
        if (!it->starts_with(prefix)) break;
        if (it->size() > prefix.size()) below.push_back(it->substr(prefix.size()));
    }
    return below;
}

Reach MountProbe::resolve(std::string_view path, std::string* real) {
    if (path.empty() || path.find('\0') != std::string_view::npos) return Reach::missing;
    std::string done;  // resolved so far, without a trailing "/" ("" for the root)
    if (path.front() != '/') {
        char* cwd = ::getcwd(nullptr, 0);
        if (cwd == nullptr) return Reach::missing;
        done = cwd;
        std::free(cwd);
        if (done == "/") done.clear();
    }
    std::string rest(path);
    std::size_t at = 0;
    int links = 0;
    while (at < rest.size()) {
        while (at < rest.size() && rest[at] == '/') ++at;
        const std::size_t start = at;
        while (at < rest.size() && rest[at] != '/') ++at;
        const std::string_view name = std::string_view(rest).substr(start, at - start);
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            done.resize(std::min(done.size(), done.rfind('/')));
            continue;
        }
        std::string next = done + "/" + std::string(name);
        // The one question that may block: it goes to a helper thread.
        if (is_mount_point(next) && !answers(next)) return Reach::no_answer;
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0) return Reach::missing;
        if (S_ISLNK(st.st_mode)) {
            if (++links > kMaxLinks) return Reach::missing;
            const auto target = linux_fs::read_link(next);
            if (!target || target->empty()) return Reach::missing;
            rest = *target + rest.substr(at);
            at = 0;
            if (target->front() == '/') done.clear();
            continue;
        }
        // Anything but a folder ends the path: "file/" and "file/x" name nothing.
        if (!S_ISDIR(st.st_mode) && at < rest.size()) return Reach::missing;
        done = std::move(next);
    }
    if (real != nullptr) *real = done.empty() ? std::string("/") : done;
    return Reach::reached;
}

}  // namespace brisvane::platform
