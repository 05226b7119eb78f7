#include "platform/clipboard.hpp"

#include <mutex>

namespace brisvane::platform {

namespace {

std::mutex g_mutex;
std::function<bool()> g_clearer;

}  // namespace

void set_clipboard_clearer(std::function<bool()> clearer) {
    std::lock_guard lock(g_mutex);
    g_clearer = std::move(clearer);
}

bool clear_clipboard() {
    std::function<bool()> clearer;
    {
        // Copied out so a slow clearer never holds the lock (it may wait for the main thread).
        std::lock_guard lock(g_mutex);
        clearer = g_clearer;
    }
    return clearer ? clearer() : false;
}

}  // namespace brisvane::platform
