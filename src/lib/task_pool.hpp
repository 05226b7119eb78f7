#pragma once
// The process-wide task pool: one worker per logical processor, created on first use and never
// torn down, so work still running when the process ends is abandoned, not awaited. Tasks are
// detached: nothing can await or cancel one. Work inside a task must not wait on other tasks of
// this pool (every worker could end up waiting).
#include <chrono>
#include <cstddef>
#include <functional>

namespace brisvane::lib {

// Runs `task` on a worker as soon as one is free. An exception leaving a task is dropped.
void spawn_task(std::function<void()> task);

// Runs `task` on a worker once `delay` has passed. No worker is held while it waits.
void spawn_task_after(std::chrono::milliseconds delay, std::function<void()> task);

// The number of workers.
std::size_t task_pool_size();

}  // namespace brisvane::lib
