#include "lib/task_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "core/parallel.hpp"

namespace brisvane::lib {

namespace {

using Clock = std::chrono::steady_clock;

class TaskPool {
public:
    explicit TaskPool(std::size_t workers) : m_size(workers) {
        for (std::size_t i = 0; i < workers; ++i) std::thread([this] { work(); }).detach();
    }

    void post(std::function<void()> task) {
        {
            std::lock_guard lock(m_mutex);
            m_ready.push_back(std::move(task));
        }
        m_wake.notify_one();
    }

    void post_at(Clock::time_point when, std::function<void()> task) {
        {
            std::lock_guard lock(m_mutex);
            m_timed.push(Timed{when, m_sequence++, std::move(task)});
        }
        // Any sleeping worker may have to shorten its wait to the new deadline.
        m_wake.notify_all();
    }

    std::size_t size() const { return m_size; }

private:
    struct Timed {
        Clock::time_point when;
        std::uint64_t sequence;  // keeps equal deadlines in the order they were posted
        mutable std::function<void()> task;
        bool operator>(const Timed& other) const {
            return when != other.when ? when > other.when : sequence > other.sequence;
        }
    };

    void work() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            const auto now = Clock::now();
            while (!m_timed.empty() && m_timed.top().when <= now) {
                m_ready.push_back(std::move(m_timed.top().task));
                m_timed.pop();
            }
            if (!m_ready.empty()) {
                auto task = std::move(m_ready.front());
                m_ready.pop_front();
                lock.unlock();
                try {
                    task();
                } catch (...) {
                    // A task answers its own call; nothing is left to tell here.
                }
                task = nullptr;
                lock.lock();
                continue;
            }
            if (m_timed.empty()) {
                m_wake.wait(lock);
            } else {
                // A copy: the queue may move its elements while the lock is released.
                const auto deadline = m_timed.top().when;
                m_wake.wait_until(lock, deadline);
            }
        }
    }

    const std::size_t m_size;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_ready;
    std::priority_queue<Timed, std::vector<Timed>, std::greater<>> m_timed;
    std::uint64_t m_sequence = 0;
};

TaskPool& pool() {
    // Never destroyed: detached workers may still run when static objects are torn down.
    static TaskPool* const instance = new TaskPool(core::core_count());
    return *instance;
}

}  // namespace

void spawn_task(std::function<void()> task) { pool().post(std::move(task)); }

void spawn_task_after(std::chrono::milliseconds delay, std::function<void()> task) {
    pool().post_at(Clock::now() + delay, std::move(task));
}

std::size_t task_pool_size() { return pool().size(); }

}  // namespace brisvane::lib
