#include "platform/walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/dir_frame.hpp"

namespace brisvane::platform {

namespace {

EntryKind kind_of_mode(mode_t mode) {
    if (S_ISREG(mode)) return EntryKind::file;
    if (S_ISDIR(mode)) return EntryKind::directory;
    if (S_ISLNK(mode)) return EntryKind::symlink;
    return EntryKind::other;
}

EntryStat to_entry_stat(const struct stat& st) {
    EntryStat s;
    s.kind = kind_of_mode(st.st_mode);
    s.size = static_cast<std::uint64_t>(st.st_size);
    s.uid = st.st_uid;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.modified_sec = st.st_mtim.tv_sec;
    s.modified_nsec = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
    return s;
}

// The last component of a path, trailing "/" ignored ("/" for the file-system root).
std::string_view last_component(std::string_view path) {
    const auto end = path.find_last_not_of('/');
    if (end == std::string_view::npos) return path.empty() ? path : path.substr(0, 1);
    const auto slash = path.rfind('/', end);
    const auto start = slash == std::string_view::npos ? 0 : slash + 1;
    return path.substr(start, end + 1 - start);
}

}  // namespace

const std::optional<EntryStat>& WalkEntry::stat() const {
    if (!m_stat_read) {
        m_stat_read = true;
        struct stat st {};
        // The name is NUL-terminated in its frame's buffer.
        const int rc = m_dir_fd >= 0 ? fstatat(m_dir_fd, m_name.data(), &st, AT_SYMLINK_NOFOLLOW)
                                     : ::stat(std::string(m_path).c_str(), &st);
        if (rc == 0) m_stat = to_entry_stat(st);
    }
    return m_stat;
}

std::optional<EntryStat> WalkEntry::target_stat() const {
    if (m_kind != EntryKind::symlink) return stat();
    struct stat st {};
    if (fstatat(m_dir_fd, m_name.data(), &st, 0) != 0) return std::nullopt;
    return to_entry_stat(st);
}

// Folders being listed and measured ahead of the walk.
class ReadAhead {
public:
    struct Job {
        linux_fs::DirFrame frame;
        int fd = -1;          // until a helper takes it up
        bool loaded = false;  // the listing succeeded
        bool done = false;
        ~Job() {
            if (fd >= 0) ::close(fd);
        }
    };

    explicit ReadAhead(unsigned threads) {
        for (unsigned i = 0; i < threads; ++i) m_threads.emplace_back([this] { work(); });
    }

    ~ReadAhead() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
            m_queue.clear();  // folders not yet taken up are closed unread
        }
        m_work_ready.notify_all();
        for (auto& t : m_threads) t.join();
    }

    // Takes ownership of the folder descriptor `fd`.
    std::shared_ptr<Job> submit(int fd) {
        auto job = std::make_shared<Job>();
        job->fd = fd;
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(job);
        }
        m_work_ready.notify_one();
        return job;
    }

    void wait(const Job& job) {
        std::unique_lock lock(m_mutex);
        m_job_done.wait(lock, [&] { return job.done; });
    }

private:
    void work() {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock lock(m_mutex);
                m_work_ready.wait(lock, [&] { return m_stop || !m_queue.empty(); });
                if (m_queue.empty()) return;
                job = std::move(m_queue.front());
                m_queue.pop_front();
            }
            load(*job);
            {
                std::lock_guard lock(m_mutex);
                job->done = true;
            }
            m_job_done.notify_all();
        }
    }

    static void load(Job& job) {
        if (linux_fs::load_frame(std::exchange(job.fd, -1), job.frame) != 0) return;
        job.loaded = true;
        const int dir_fd = job.frame.fd();
        const std::size_t n = job.frame.items.size();
        job.frame.stats.resize(n);
        job.frame.stat_ok.assign(n, false);
        for (std::size_t i = 0; i < n; ++i) {
            struct stat st {};
            if (fstatat(dir_fd, job.frame.name(i), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                job.frame.stats[i] = to_entry_stat(st);
                job.frame.stat_ok[i] = true;
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_work_ready;
    std::condition_variable m_job_done;
    std::deque<std::shared_ptr<ReadAhead::Job>> m_queue;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

// Folders opened ahead per walk; with the frames' own descriptors the total stays well below
// a descriptor limit of 64.
constexpr std::size_t kReadAheadFolders = 16;

class Walker {
public:
    Walker(const WalkOptions& options, const WalkVisitor& visit) : m_options(options), m_visit(visit) {
        if (options.read_ahead) {
            const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
            m_ahead = std::make_unique<ReadAhead>(std::min(cores, 8u));
        }
    }

    void run(std::string_view root) {
        m_path.assign(root);
        struct stat st {};
        if (::stat(m_path.c_str(), &st) != 0) return;
        if (!visit_root(last_component(root), st)) return;
        enter_root(::open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
    }

    void run_below(std::string_view anchor, std::string_view relative) {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < relative.size();) {
            const std::size_t end = std::min(relative.find('/', i), relative.size());
            const std::string_view name = relative.substr(i, end - i);
            i = end + 1;
            if (name.empty() || name == ".") continue;
            if (name == "..") return;  // it would climb back out of the anchor
            names.emplace_back(name);
        }
        if (names.empty()) return;
        int fd = ::open(std::string(anchor).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
        for (std::size_t i = 0; fd >= 0 && i + 1 < names.size(); ++i) {
            const int next = openat(fd, names[i].c_str(), linux_fs::kOpenDirFlags);
            close(fd);
            fd = next;
        }
        if (fd < 0) return;
        struct stat st {};
        if (fstatat(fd, names.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            close(fd);
            return;
        }
        m_path.assign(anchor);
        if (!m_path.empty() && m_path.back() != '/') m_path.push_back('/');
        for (std::size_t i = 0; i < names.size(); ++i) m_path.append(i == 0 ? "" : "/").append(names[i]);
        if (!visit_root(names.back(), st)) {
            close(fd);
            return;
        }
        const int root_fd = openat(fd, names.back().c_str(), linux_fs::kOpenDirFlags);
        close(fd);
        enter_root(root_fd);
    }

private:
    // Delivers the root; true when it is a folder to be entered.
    bool visit_root(std::string_view name, const struct stat& st) {
        WalkEntry entry;
        entry.m_path = m_path;
        entry.m_name = name;
        entry.m_kind = kind_of_mode(st.st_mode);
        entry.m_stat_read = true;
        entry.m_stat = to_entry_stat(st);
        if (m_visit(entry) != WalkStep::proceed || entry.m_kind != EntryKind::directory) return false;
        return !(m_options.max_depth && *m_options.max_depth <= 0);
    }

    // Walks the root folder open at `fd` (taken over; -1 when it could not be opened).
    void enter_root(int fd) {
        if (fd < 0) return;
        linux_fs::DirFrame frame;
        if (!load(fd, frame)) return;
        // Names below a root that ends in "/" are joined without doubling it.
        if (!m_path.empty() && m_path.back() == '/') m_path.pop_back();
        frame.path_size = m_path.size();
        push(std::move(frame));
        descend();
    }

    // A frame's folders opened ahead, by entry index, in entry order.
    struct Pending {
        std::size_t next_candidate = 0;
        std::deque<std::pair<std::size_t, std::shared_ptr<ReadAhead::Job>>> jobs;
    };

    bool load(int fd, linux_fs::DirFrame& frame) {
        if (!m_ahead) return linux_fs::load_frame(fd, frame) == 0;
        auto job = m_ahead->submit(fd);
        m_ahead->wait(*job);
        if (!job->loaded) return false;
        frame = std::move(job->frame);
        return true;
    }

    void push(linux_fs::DirFrame&& frame) {
        m_stack.push(std::move(frame));
        m_pending.emplace_back();
        top_up();
    }

    void pop() {
        m_in_flight -= m_pending.back().jobs.size();
        m_pending.pop_back();
        m_stack.pop();
        top_up();
    }

    // Opens the current folder's next subfolders for the helpers, up to the limit.
    void top_up() {
        if (!m_ahead || m_stack.empty()) return;
        linux_fs::DirFrame& frame = m_stack.top();
        if (frame.dir == nullptr) return;
        const int depth = static_cast<int>(m_stack.size());
        if (m_options.max_depth && depth >= *m_options.max_depth) return;  // its folders are not entered
        Pending& pending = m_pending.back();
        while (m_in_flight < kReadAheadFolders && pending.next_candidate < frame.items.size()) {
            const std::size_t i = pending.next_candidate++;
            if (i < frame.next || frame.items[i].type != DT_DIR) continue;
            const int fd = openat(frame.fd(), frame.name(i), linux_fs::kOpenDirFlags);
            if (fd < 0) continue;  // tried again, and passed over, when the walk gets there
            pending.jobs.emplace_back(i, m_ahead->submit(fd));
            ++m_in_flight;
        }
    }

    // The job opened ahead for entry `i` of the current frame, if any; earlier ones are dropped.
    std::shared_ptr<ReadAhead::Job> take_job(std::size_t i) {
        if (!m_ahead) return nullptr;
        auto& jobs = m_pending.back().jobs;
        while (!jobs.empty() && jobs.front().first <= i) {
            auto [index, job] = std::move(jobs.front());
            jobs.pop_front();
            --m_in_flight;
            if (index == i) return job;
        }
        return nullptr;
    }

    void descend() {
        while (!m_stack.empty()) {
            linux_fs::DirFrame& frame = m_stack.top();
            if (frame.dir == nullptr || frame.next >= frame.items.size()) {
                pop();
                continue;
            }
            const std::size_t i = frame.next++;
            const int depth = static_cast<int>(m_stack.size());
            m_path.resize(frame.path_size);
            m_path.push_back('/');
            const std::size_t name_at = m_path.size();
            m_path.append(frame.name_view(i));

            WalkEntry entry;
            entry.m_path = m_path;
            entry.m_name = std::string_view(frame.name(i), frame.items[i].size);
            entry.m_depth = depth;
            entry.m_dir_fd = frame.fd();
            if (!frame.stats.empty()) {
                entry.m_stat_read = true;
                if (frame.stat_ok[i]) entry.m_stat = frame.stats[i];
            }
            switch (frame.items[i].type) {
                case DT_REG: entry.m_kind = EntryKind::file; break;
                case DT_DIR: entry.m_kind = EntryKind::directory; break;
                case DT_LNK: entry.m_kind = EntryKind::symlink; break;
                case DT_UNKNOWN: {
                    // Some file systems leave the type out of the listing.
                    const auto& st = entry.stat();
                    if (!st) continue;  // unreadable: passed over
                    entry.m_kind = st->kind;
                    break;
                }
                default: entry.m_kind = EntryKind::other; break;
            }
            const WalkStep step = m_visit(entry);
            auto job = take_job(i);
            if (entry.m_kind != EntryKind::directory || step != WalkStep::proceed) continue;
            if (m_options.max_depth && depth >= *m_options.max_depth) continue;

            linux_fs::DirFrame child;
            if (job) {
                m_ahead->wait(*job);
                if (!job->loaded) continue;
                child = std::move(job->frame);
            } else {
                const int fd = openat(frame.fd(), frame.name(i), linux_fs::kOpenDirFlags);
                if (fd < 0) continue;  // unreadable, or no longer a folder
                if (!load(fd, child)) continue;
            }
            child.path_size = name_at + frame.items[i].size;
            push(std::move(child));  // `frame` may move: not used below
        }
    }

    const WalkOptions& m_options;
    const WalkVisitor& m_visit;
    std::string m_path;
    linux_fs::FrameStack m_stack;
    std::unique_ptr<ReadAhead> m_ahead;
    std::vector<Pending> m_pending;  // one per frame of m_stack
    std::size_t m_in_flight = 0;
};

void walk(std::string_view root, const WalkOptions& options, const WalkVisitor& visit) {
    Walker(options, visit).run(root);
}

void walk_below(std::string_view anchor, std::string_view relative, const WalkOptions& options,
                const WalkVisitor& visit) {
    Walker(options, visit).run_below(anchor, relative);
}

}  // namespace brisvane::platform
