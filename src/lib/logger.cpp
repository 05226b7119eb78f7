/*
 * Writes warnings and errors as timestamped lines to a size-capped log file, and optionally to a
 * console descriptor, and sends GLib's structured log into the same logger. The descriptor and the
 * running file size are guarded by one mutex, and write reopens a closed file on its own.
 * start_app_log makes the process-wide logger once, publishes it through an atomic pointer that
 * log_record reads, and installs the GLib writer; until then log_record drops every record. When
 * the next line would pass the cap, the file is deleted and begun anew, so no older log is kept.
 */
#include "lib/logger.hpp"

#include <cerrno>
#include <ctime>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <glib.h>

#include "platform/app_dirs.hpp"
#include "platform/file_replace.hpp"
#include "platform/os_error.hpp"

namespace brisvane::lib {

namespace {

std::string_view level_name(LogLevel level) {
    switch (level) {
        case LogLevel::error: return "ERROR";
        case LogLevel::warn: return "WARN";
        case LogLevel::info: return "INFO";
        case LogLevel::debug: return "DEBUG";
        // Any level not listed, including a value outside the named ones, prints as TRACE.
        default: return "TRACE";
    }
}

// Writes to standard output, which may be a pipe whose reader is gone: the write then fails
// with EPIPE instead of ending the process with SIGPIPE.
void write_console(int fd, std::string_view text) {
    sigset_t pipe_only, old;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    // A SIGPIPE already pending for another reason is left alone.
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE that was already pending merges with one raised by this write, so in that case
    // nothing is taken out of the pending set.
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    platform::write_all(fd, text);
    if (!was_pending) {
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) == 1) {
            const timespec no_wait{0, 0};
            // The signal was raised by this write; a zero-timeout wait consumes it, so it is not
            // delivered once the old mask is restored.
            sigtimedwait(&pipe_only, nullptr, &no_wait);
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

std::string format_log_line(std::chrono::system_clock::time_point when, std::string_view target, LogLevel level,
                            std::string_view message) {
    // Whole seconds only, in UTC, giving lines like [YYYY-MM-DD][hh:mm:ss][target][WARN] message.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::floor<std::chrono::seconds>(when));
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    // The fixed prefix is 23 characters plus the NUL, so even a year longer than four digits still
    // fits.
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d][", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    std::string line = stamp;
    line += target;
    line += "][";
    line += level_name(level);
    line += "] ";
    line += message;
    line += '\n';
    return line;
}

Logger::Logger(std::string file_path, int console_fd, std::uint64_t max_size, Clock clock)
    : m_path(std::move(file_path)), m_console_fd(console_fd), m_max_size(max_size), m_clock(std::move(clock)) {}

Logger::~Logger() {
    if (m_fd >= 0) ::close(m_fd);
}

std::optional<std::string> Logger::open() {
    std::lock_guard lock(m_mutex);
    const std::size_t slash = m_path.rfind('/');
    // A path with no slash, or one directly under the root, needs no folder to be made.
    if (slash != std::string::npos && slash > 0) {
        if (const int err = platform::make_folders(m_path.substr(0, slash))) {
            return "cannot create the log folder: " + platform::os_error_text(err);
        }
    }
    if (auto error = open_locked()) return error;
    if (m_size >= m_max_size) {
        // A file that is already at or over the cap when opened is started afresh.
        begin_new_file_locked();
        if (m_fd < 0) return "cannot begin a new log file: " + platform::os_error_text(errno);
    }
    return std::nullopt;
}

std::optional<std::string> Logger::open_locked() {
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (m_fd < 0) return "cannot open the log file: " + platform::os_error_text(errno);
    struct stat st {};
    // If fstat fails, the size counts as zero and the cap is checked only from the next write on.
    m_size = ::fstat(m_fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return std::nullopt;
}

void Logger::begin_new_file_locked() {
    if (m_fd >= 0) ::close(m_fd);
    ::unlink(m_path.c_str());
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    m_size = 0;
}

void Logger::write(LogLevel level, std::string_view target, std::string_view message) {
    // Info, debug and trace are returned before formatting, so they cost nothing and reach neither
    // the console nor the file.
    if (level != LogLevel::error && level != LogLevel::warn) return;
    const std::string line = format_log_line(m_clock(), target, level, message);
    std::lock_guard lock(m_mutex);
    if (m_console_fd >= 0) write_console(m_console_fd, line);
    // When the file cannot be opened the line is lost from the file, though the console has
    // already had it.
    if (m_fd < 0 && open_locked()) return;
    // The m_size check lets a single line longer than the cap go into an empty file rather than
    // start a new file each time. With a cap of 100, a size of 60 and a 50-byte line, the file
    // restarts and the size becomes 50.
    if (m_size != 0 && m_size + line.size() > m_max_size) {
        begin_new_file_locked();
        if (m_fd < 0) return;
    }
    platform::write_all(m_fd, line);
    m_size += line.size();
}

namespace {

std::atomic<Logger*> g_app_log{nullptr};

GLogWriterOutput glib_writer(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer data) {
    auto* logger = static_cast<Logger*>(data);
    LogLevel level = LogLevel::info;
    // Error and critical map to error and warning maps to warn; message, info and debug are
    // reported as handled but are thrown away.
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) level = LogLevel::error;
    else if (flags & G_LOG_LEVEL_WARNING) level = LogLevel::warn;
    if (level == LogLevel::info) return G_LOG_WRITER_HANDLED;

    std::string_view domain = "tavrinholm";
    std::string_view message;
    for (gsize i = 0; i < count; ++i) {
        const auto text = [&] {
            const auto* value = static_cast<const char*>(fields[i].value);
            if (value == nullptr) return std::string_view();
            // A negative length marks a NUL-terminated value.
            return fields[i].length < 0 ? std::string_view(value)
                                        : std::string_view(value, static_cast<std::size_t>(fields[i].length));
        };
        if (std::string_view(fields[i].key) == "MESSAGE") message = text();
        else if (std::string_view(fields[i].key) == "GLIB_DOMAIN" && !text().empty()) domain = text();
    }
    logger->write(level, domain, message);
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_log(Logger& logger) {
    static std::once_flag once;
    // Only the first logger passed is installed; later calls, even with another logger, change
    // nothing.
    std::call_once(once, [&] { g_log_set_writer_func(&glib_writer, &logger, nullptr); });
}

std::optional<std::string> start_app_log() {
    const auto folder = platform::app_data_dir();
    if (!folder) return "cannot find the data folder: neither XDG_DATA_HOME nor a home folder is set";
    // Never destroyed: GLib and other threads may log until the very end of the process.
    static Logger* const logger = new Logger(*folder + "/logs/Brisvane.log");
    if (auto error = logger->open()) return error;
    // The logger is published only after open succeeds, so log_record never writes through a
    // logger that failed to open.
    g_app_log.store(logger);
    route_glib_log(*logger);
    return std::nullopt;
}

void log_record(LogLevel level, std::string_view target, std::string_view message) {
    if (Logger* logger = g_app_log.load()) logger->write(level, target, message);
}

}  // namespace brisvane::lib
