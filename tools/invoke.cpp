// tavrinholm-invoke: runs one command from the shell through the app's dispatcher, for tests and
// benchmarks.
//   tavrinholm-invoke NAME [ARGS_JSON]
// Prints the resolved JSON text on stdout (exit 0) or the rejection text on stderr (exit 1).
// Like the app, it saves the open settings store when it ends.
#include <cstdio>
#include <future>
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
    explicit PromiseResponder(std::promise<Answer>& promise) : m_promise(promise) {}
    void resolve(std::string json_text) override { m_promise.set_value({true, std::move(json_text)}); }
    void reject(std::string message) override { m_promise.set_value({false, std::move(message)}); }

private:
    std::promise<Answer>& m_promise;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: tavrinholm-invoke NAME [ARGS_JSON]\n");
        return 2;
    }
    const std::string name = argv[1];
    std::promise<Answer> promise;
    auto answered = promise.get_future();
    Answer answer;
    {
        brisvane::lib::Dispatcher dispatcher;
        if (!dispatcher.invoke(name, argc > 2 ? argv[2] : "{}", std::make_unique<PromiseResponder>(promise))) {
            answer = {false, "Command " + name + " not found"};
        } else {
            answer = answered.get();
        }
    }
    brisvane::lib::save_settings_at_exit();
    std::FILE* out = answer.resolved ? stdout : stderr;
    std::fwrite(answer.text.data(), 1, answer.text.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
    return answer.resolved ? 0 : 1;
}
