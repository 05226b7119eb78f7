/*
 * Stamps each allowed death and first drops stamps older than the window. Reaching the limit
 * latches a refusal for good.
 */
#include "lib/restart_budget.hpp"

namespace brisvane::lib {

RestartBudget::RestartBudget(std::size_t limit, Clock::duration window) : m_limit(limit), m_window(window) {}

bool RestartBudget::allow(Clock::time_point now) {
    if (m_spent) return false;
    while (!m_restarts.empty() && now - m_restarts.front() >= m_window) m_restarts.pop_front();
    if (m_restarts.size() >= m_limit) {
        m_spent = true;
        return false;
    }
    m_restarts.push_back(now);
    return true;
}

}  // namespace brisvane::lib
