#include "platform/walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

class Walker {
public:
    Walker(const WalkOptions& options, const WalkVisitor& visit) : m_options(options), m_visit(visit) {}

    void run(std::string_view root) {
        m_path.assign(root);
        struct stat st {};
        if (::stat(m_path.c_str(), &st) != 0) return;

        WalkEntry entry;
        entry.m_path = m_path;
        entry.m_name = last_component(root);
        entry.m_kind = kind_of_mode(st.st_mode);
        entry.m_stat_read = true;
        entry.m_stat = to_entry_stat(st);
        if (m_visit(entry) != WalkStep::proceed || entry.m_kind != EntryKind::directory) return;
        if (m_options.max_depth && *m_options.max_depth <= 0) return;

        const int fd = ::open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return;
        linux_fs::DirFrame frame;
        if (linux_fs::load_frame(fd, frame) != 0) return;
        // Names below a root that ends in "/" are joined without doubling it.
        if (!m_path.empty() && m_path.back() == '/') m_path.pop_back();
        frame.path_size = m_path.size();
        m_stack.push(std::move(frame));
        descend();
    }

private:
    void descend() {
        while (!m_stack.empty()) {
            linux_fs::DirFrame& frame = m_stack.top();
            if (frame.dir == nullptr || frame.next >= frame.items.size()) {
                m_stack.pop();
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
            if (entry.m_kind != EntryKind::directory || step != WalkStep::proceed) continue;
            if (m_options.max_depth && depth >= *m_options.max_depth) continue;

            const int fd = openat(frame.fd(), frame.name(i), linux_fs::kOpenDirFlags);
            if (fd < 0) continue;  // unreadable, or no longer a folder
            linux_fs::DirFrame child;
            if (linux_fs::load_frame(fd, child) != 0) continue;
            child.path_size = name_at + frame.items[i].size;
            m_stack.push(std::move(child));  // `frame` may move: not used below
        }
    }

    const WalkOptions& m_options;
    const WalkVisitor& m_visit;
    std::string m_path;
    linux_fs::FrameStack m_stack;
};

void walk(std::string_view root, const WalkOptions& options, const WalkVisitor& visit) {
    Walker(options, visit).run(root);
}

}  // namespace brisvane::platform
