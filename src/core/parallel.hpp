#pragma once
// Work spread over threads that the caller starts for it. Never use this to wait on the task
// pool the caller runs on: work that waits for tasks of its own pool can wait forever once
// every worker does the same.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace brisvane::core {

// The number of logical processors (at least 1).
inline std::size_t core_count() { return std::max(1u, std::thread::hardware_concurrency()); }

// Runs on up to `max_threads` threads, the calling thread being one of them. Each thread calls
// `make_worker()` once and then the worker it returns with indices below `count`, taking `batch`
// consecutive ones at a time, until all are taken. Returns when every index is done. Fewer
// threads start when there are fewer batches.
template <class MakeWorker>
void run_in_parallel(std::size_t count, std::size_t batch, std::size_t max_threads, const MakeWorker& make_worker) {
    if (count == 0) return;
    batch = std::max<std::size_t>(batch, 1);
    const std::size_t threads = std::clamp<std::size_t>((count + batch - 1) / batch, 1, std::max<std::size_t>(max_threads, 1));
    std::atomic<std::size_t> next{0};
    const auto run = [&] {
        auto worker = make_worker();
        for (;;) {
            const std::size_t start = next.fetch_add(batch, std::memory_order_relaxed);
            if (start >= count) return;
            const std::size_t end = std::min(count, start + batch);
            for (std::size_t i = start; i < end; ++i) worker(i);
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(run);
    run();
    for (auto& t : helpers) t.join();
}

}  // namespace brisvane::core
