#pragma once
// How often something that keeps dying is started again. A web process that dies as soon as
// the page loads would otherwise be replaced for ever, each time taking the page down again:
// after `limit` restarts within `window`, the next death ends the restarts for good.
#include <chrono>
#include <cstddef>
#include <deque>

namespace brisvane::lib {

class RestartBudget {
public:
    using Clock = std::chrono::steady_clock;

    RestartBudget(std::size_t limit, Clock::duration window);

    // Records a death at `now`; true when a restart may follow. Once it has answered false it
    // answers false for good.
    bool allow(Clock::time_point now);

    std::size_t limit() const { return m_limit; }
    Clock::duration window() const { return m_window; }

private:
    const std::size_t m_limit;
    const Clock::duration m_window;
    std::deque<Clock::time_point> m_restarts;  // those within the window, oldest first
    bool m_spent = false;
};

}  // namespace brisvane::lib
