#pragma once
// Small owners for GLib handles and a way to run work on the main thread.
#include <functional>
#include <utility>

#include <glib-object.h>

namespace brisvane::lib::ui {

// Holds one reference to a GObject and drops it when destroyed.
template <class T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    // Takes over a reference the caller owns (a "transfer full" result).
    explicit GObjectPtr(T* owned) : m_ptr(owned) {}
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
    GObjectPtr(GObjectPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr&& other) noexcept {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }
    ~GObjectPtr() {
        if (m_ptr) g_object_unref(m_ptr);
    }
    T* get() const { return m_ptr; }
    T* release() { return std::exchange(m_ptr, nullptr); }

private:
    T* m_ptr = nullptr;
};

// Queues `fn` to run on the GTK main thread at default priority, from any thread, the main thread
// included (it then runs on a later turn of the loop). The closure lives on the heap until it has
// run. Always queued, never run in place: g_main_context_invoke would run it on the calling
// thread whenever no loop holds the context, for instance after the window has closed.
inline void post_to_main(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// True on the thread that runs the GTK main loop.
inline bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

}  // namespace brisvane::lib::ui
