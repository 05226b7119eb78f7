// tavrinholm-invoke: runs commands from the shell through the app's dispatcher, for tests and
// benchmarks.
//   tavrinholm-invoke NAME [ARGS_JSON]
//     Prints the resolved JSON text on stdout (exit 0) or the rejection text on stderr (exit 1).
//   tavrinholm-invoke -
//     Reads calls from standard input, one a line as "NAME ARGS_JSON" (ARGS_JSON may be left
//     out), runs them in order in this one process and writes one line for each to stdout as
//     soon as it is answered: the resolved JSON text, or "error: " and the rejection text. Ends
//     at the end of its input (exit 0). State a command keeps, such as the latest duplicate
//     scan, lives as long as the process, so a scan and a deletion can run in one session.
// Like the app, it saves the open settings store when it ends, once every removal under way has
// ended. On SIGTERM, SIGINT or SIGHUP it does the same, then ends as the signal asks.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "lib/dispatcher.hpp"
#include "lib/settings_store.hpp"
#include "platform/remove.hpp"

namespace {

struct Answer {
    bool resolved;
    std::string text;
};

class PromiseResponder final : public brisvane::lib::Responder {
public:
    explicit PromiseResponder(std::promise<Answer> promise) : m_promise(std::move(promise)) {}
    void resolve(std::string json_text) override { m_promise.set_value({true, std::move(json_text)}); }
    void reject(std::string message) override { m_promise.set_value({false, std::move(message)}); }

private:
    std::promise<Answer> m_promise;
};

// Runs one call and waits for its answer.
Answer call(brisvane::lib::Dispatcher& dispatcher, const std::string& name, std::string args) {
    std::promise<Answer> promise;
    auto answered = promise.get_future();
    if (!dispatcher.invoke(name, std::move(args), std::make_unique<PromiseResponder>(std::move(promise))))
        return {false, "Command " + name + " not found"};
    return answered.get();
}

void write_line(std::FILE* out, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

// The lines of standard input, read in large blocks: a call's line can be megabytes long (a
// hundred thousand items to clean). The buffer grows in place where the system can (realloc moves
// a large block's pages rather than copying them), since every page touched for the first time
// costs a fault.
class LineReader {
public:
    LineReader() = default;
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    ~LineReader() { std::free(m_buffer); }

    // The next line, without its line feed (and a carriage return before it); false at the end of
    // the input. A last line without a line feed still counts. Valid until the next call.
    bool next(std::string_view& line) {
        for (;;) {
            const void* feed = m_size > m_scanned ? std::memchr(m_buffer + m_scanned, '\n', m_size - m_scanned) : nullptr;
            if (feed != nullptr) {
                const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(feed) - m_buffer);
                line = std::string_view(m_buffer + m_start, end - m_start);
                m_start = m_scanned = end + 1;
                if (line.ends_with('\r')) line.remove_suffix(1);
                return true;
            }
            m_scanned = m_size;
            if (!fill()) {
                if (m_start == m_size) return false;
                line = std::string_view(m_buffer + m_start, m_size - m_start);
                m_start = m_scanned = m_size;
                if (line.ends_with('\r')) line.remove_suffix(1);
                return true;
            }
        }
    }

private:
    // Reads more of the input after what is held; false at its end (or when no memory is left).
    bool fill() {
        if (m_start > 0) {
            // The lines handed out are done with: what follows them moves to the front.
            std::memmove(m_buffer, m_buffer + m_start, m_size - m_start);
            m_size -= m_start;
            m_scanned -= m_start;
            m_start = 0;
        }
        if (m_capacity - m_size < kBlock) {
            const std::size_t capacity = std::max(2 * m_capacity, m_size + kBlock);
            char* bigger = static_cast<char*>(std::realloc(m_buffer, capacity));
            if (bigger == nullptr) return false;
            m_buffer = bigger;
            m_capacity = capacity;
        }
        for (;;) {
            const ssize_t n = ::read(0, m_buffer + m_size, m_capacity - m_size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            m_size += static_cast<std::size_t>(n);
            return true;
        }
    }

    static constexpr std::size_t kBlock = 1 << 20;
    char* m_buffer = nullptr;
    std::size_t m_capacity = 0;
    std::size_t m_size = 0;     // bytes held
    std::size_t m_start = 0;    // where the next line begins
    std::size_t m_scanned = 0;  // how far no line feed was found
};

// Ends the process on SIGTERM, SIGINT or SIGHUP (a service stopped, Ctrl-C, a closed terminal) as
// the signal asks, but only once no removal is under way: a file moved aside is back under its
// name or removed first, and the settings are saved as at any end. The signals are blocked in
// every thread (those started later inherit that) and taken by one thread of their own, so none
// of them cuts into a thread half-way through a removal.
void end_on_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, sig);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals] {
        int sig = 0;
        while (sigwait(&signals, &sig) != 0) {
        }
        brisvane::platform::finish_removals();
        brisvane::lib::save_settings_at_exit();
        std::fflush(stdout);
        std::signal(sig, SIG_DFL);
        pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
        raise(sig);
        _exit(128 + sig);
    }).detach();
}

int run_session(brisvane::lib::Dispatcher& dispatcher) {
    // A pipe's usual 64 KiB would hand a line of megabytes over in a hundred turns of both
    // processes: a larger one, where the system allows it, in a few.
    ::fcntl(0, F_SETPIPE_SZ, 1 << 20);
    LineReader input;
    std::string_view line;
    while (input.next(line)) {
        if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
        const auto space = line.find(' ');
        const std::string name(line.substr(0, space));
        std::string args(space == std::string_view::npos ? std::string_view() : line.substr(space + 1));
        if (args.find_first_not_of(" \t") == std::string::npos) args = "{}";
        const Answer answer = call(dispatcher, name, std::move(args));
        write_line(stdout, answer.resolved ? answer.text : "error: " + answer.text);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool session = argc == 2 && std::string_view(argv[1]) == "-";
    if (argc < 2 || argc > 3 || (argc == 3 && std::string_view(argv[1]) == "-")) {
        std::fprintf(stderr, "usage: tavrinholm-invoke NAME [ARGS_JSON] | tavrinholm-invoke -\n");
        return 2;
    }
    end_on_signals();
    int status = 0;
    {
        brisvane::lib::Dispatcher dispatcher;
        if (session) {
            status = run_session(dispatcher);
        } else {
            const Answer answer = call(dispatcher, argv[1], argc > 2 ? argv[2] : "{}");
            write_line(answer.resolved ? stdout : stderr, answer.text);
            status = answer.resolved ? 0 : 1;
        }
    }
    // A removal given up on a file system that stopped answering puts its file back under its name
    // once that file system answers: the process waits for it before it ends.
    brisvane::platform::finish_removals();
    brisvane::lib::save_settings_at_exit();
    return status;
}
