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
// Like the app, it saves the open settings store when it ends.
#include <cstdio>
#include <future>
#include <iostream>
#include <string>

#include "lib/dispatcher.hpp"
#include "lib/settings_store.hpp"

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

int run_session(brisvane::lib::Dispatcher& dispatcher) {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        const auto space = line.find(' ');
        const std::string name = line.substr(0, space);
        std::string args = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (args.find_first_not_of(" \t") == std::string::npos) args = "{}";
        const Answer answer = call(dispatcher, name, std::move(args));
        write_line(stdout, answer.resolved ? answer.text : "error: " + answer.text);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A call's line can be megabytes long (a hundred thousand items to clean): read it in blocks,
    // not a character at a time through C's stdio.
    std::ios::sync_with_stdio(false);
    const bool session = argc == 2 && std::string_view(argv[1]) == "-";
    if (argc < 2 || argc > 3 || (argc == 3 && std::string_view(argv[1]) == "-")) {
        std::fprintf(stderr, "usage: tavrinholm-invoke NAME [ARGS_JSON] | tavrinholm-invoke -\n");
        return 2;
    }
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
    brisvane::lib::save_settings_at_exit();
    return status;
}
