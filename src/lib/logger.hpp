#pragma once
// The app's log: warnings and errors only, one line "[{date}][{time}][{target}][{level}] {message}"
// in UTC, written to standard output and to a log file that is kept under 40000 bytes by
// deleting it and beginning anew (one file, no older copies). One lock per logger, so lines
// from different threads never interleave and the size check goes with its append. A failing
// write never stops the program: the line is simply lost from the file.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace brisvane::lib {

enum class LogLevel { error, warn, info, debug, trace };

// One log line, line feed included, for the UTC time `when`.
std::string format_log_line(std::chrono::system_clock::time_point when, std::string_view target, LogLevel level,
                            std::string_view message);

class Logger {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // `console_fd` receives every line as well (standard output in the app).
    explicit Logger(std::string file_path, int console_fd = 1, std::uint64_t max_size = 40000,
                    Clock clock = &std::chrono::system_clock::now);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Creates the folder when missing and opens the file for appending; a file of max_size
    // bytes or more is deleted and begun anew. nullopt, or why the file cannot be opened.
    std::optional<std::string> open();
    // Writes one record; records below warning level are dropped.
    void write(LogLevel level, std::string_view target, std::string_view message);

    const std::string& file_path() const { return m_path; }

private:
    std::optional<std::string> open_locked();
    void begin_new_file_locked();

    const std::string m_path;
    const int m_console_fd;
    const std::uint64_t m_max_size;
    const Clock m_clock;
    std::mutex m_mutex;
    int m_fd = -1;
    std::uint64_t m_size = 0;  // taken from the file when opened, then counted
};

// Starts the app's log in $XDG_DATA_HOME/com.tavrinholm.app/logs/Brisvane.log and routes GLib's
// messages (what GTK and WebKit report) into it, with the log domain as target. nullopt, or why
// the log could not be opened, which the shell treats as a start failure.
std::optional<std::string> start_app_log();

// Writes one record to the app's log; nothing when the log was not started.
void log_record(LogLevel level, std::string_view target, std::string_view message);

// Routes GLib's messages into `logger`: criticals and errors as ERROR, warnings as WARN, the rest
// dropped. Only the first call in a process takes effect; `logger` must outlive the process.
void route_glib_log(Logger& logger);

}  // namespace brisvane::lib
