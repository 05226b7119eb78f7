#include "lib/dispatcher.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "core/args.hpp"
#include "lib/task_pool.hpp"

namespace brisvane::lib {

namespace {

// Parses, decodes, runs and answers one call. Whatever happens, `responder` is used once.
void run_call(const CommandRow& row, const std::string& args_json, Responder& responder) {
    CommandOutcome outcome;
    try {
        // A row that reads its text directly goes first; what it declines is parsed and decoded
        // the ordinary way, which gives the result or the rejection text.
        std::optional<CommandOutcome> direct;
        if (row.run_text != nullptr) direct = row.run_text(args_json);
        if (direct) {
            outcome = std::move(*direct);
        } else {
            const Json args = core::parse_args_text(args_json);
            outcome = row.run(args);
        }
    } catch (const core::ArgError& e) {
        responder.reject(e.text);
        return;
    } catch (const std::exception& e) {
        // A command that throws would otherwise leave its call unanswered for good.
        responder.reject(std::string("command ") + std::string(row.name) + " failed: " + e.what());
        return;
    }
    if (outcome.resolved) responder.resolve(std::move(outcome.text));
    else responder.reject(std::move(outcome.text));
}

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

struct Call {
    const CommandRow* row;
    std::string args_json;
    std::unique_ptr<Responder> responder;
};

}  // namespace

// One thread that runs quick calls one at a time, in the order they were handed in.
// Its thread shares its ownership, so a call still running when the dispatcher goes away is
// abandoned rather than awaited: it ends on its own, and the lane with it.
class Dispatcher::QuickLane {
public:
    static std::shared_ptr<QuickLane> start() {
        auto lane = std::make_shared<QuickLane>();
        std::thread([lane] { lane->work(); }).detach();
        return lane;
    }

    // Drops the calls still queued, unanswered.
    void stop() {
        std::deque<Call> dropped;
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            dropped.swap(m_calls);
        }
        m_wake.notify_one();
    }

    void post(Call call) {
        bool sleeping;
        {
            std::lock_guard lock(m_mutex);
            m_calls.push_back(std::move(call));
            m_queued.store(true, std::memory_order_release);
            sleeping = m_sleeping;
        }
        if (sleeping) m_wake.notify_one();
    }

private:
    // Calls tend to come in bursts (a page asks for several things at once), so after a call
    // the lane watches the queue for a short while before it sleeps; a call arriving then is
    // taken up without a thread wake-up.
    static constexpr auto kWatch = std::chrono::microseconds(50);

    void work() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_calls.empty() && !m_stopping) {
                lock.unlock();
                const auto until = std::chrono::steady_clock::now() + kWatch;
                while (!m_queued.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) {
                    cpu_relax();
                }
                lock.lock();
            }
            m_sleeping = true;
            m_wake.wait(lock, [this] { return m_stopping || !m_calls.empty(); });
            m_sleeping = false;
            if (m_stopping) return;
            Call call = std::move(m_calls.front());
            m_calls.pop_front();
            m_queued.store(!m_calls.empty(), std::memory_order_relaxed);
            lock.unlock();
            run_call(*call.row, call.args_json, *call.responder);
            call.responder.reset();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Call> m_calls;
    bool m_stopping = false;
    bool m_sleeping = false;
    std::atomic<bool> m_queued{false};
};

const CommandRow* find_command(std::span<const CommandRow> table, std::string_view name) {
    for (const auto& row : table) {
        if (!row.name.empty() && row.name == name) return &row;
    }
    return nullptr;
}

Dispatcher::Dispatcher() : Dispatcher(command_table()) {}

Dispatcher::Dispatcher(std::span<const CommandRow> table)
    : m_table(table), m_quick(QuickLane::start()) {}

Dispatcher::~Dispatcher() { m_quick->stop(); }

bool Dispatcher::invoke(std::string name, std::string args_json, std::unique_ptr<Responder> responder) {
    const CommandRow* row = find_command(m_table, name);
    if (row == nullptr) return false;
    if (row->kind == CommandKind::quick) {
        m_quick->post(Call{row, std::move(args_json), std::move(responder)});
        return true;
    }
    // std::function needs a copyable callable; the shared holder keeps the call move-only.
    auto call = std::make_shared<Call>(Call{row, std::move(args_json), std::move(responder)});
    spawn_task([call] {
        run_call(*call->row, call->args_json, *call->responder);
        call->responder.reset();
    });
    return true;
}

}  // namespace brisvane::lib
