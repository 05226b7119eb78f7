#include "lib/ui/run.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include "lib/app_context.hpp"
#include "lib/dispatcher.hpp"
#include "lib/logger.hpp"
#include "lib/settings_store.hpp"
#include "lib/ui/generated.hpp"
#include "lib/ui/window_host.hpp"
#include "platform/os_error.hpp"
#include "platform/remove.hpp"

namespace brisvane::lib::ui {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void fail(const char* what, std::string_view detail) {
    std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::exit(EXIT_FAILURE);
}

struct ContextJob {
    AssetTable assets;
    std::optional<AppContext> context;
};

// The context is built on a thread of its own whose stack is 8 MiB; the caller waits for it.
AppContext& build_context_on_thread() {
    auto* job = new ContextJob{AssetTable(generated::asset_data()), std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread{};
    if (rc == 0) {
        rc = pthread_create(
            &thread, &attr,
            [](void* p) -> void* {
                auto* j = static_cast<ContextJob*>(p);
                j->context.emplace(build_app_context(std::move(j->assets)));
                return nullptr;
            },
            job);
    }
    pthread_attr_destroy(&attr);
    if (rc != 0) fail("unable to create thread with 8MiB stack", platform::os_error_text(rc));
    pthread_join(thread, nullptr);
    // Lives as long as the process.
    return *job->context;
}

// What the process does before it ends however it ends: a file that a removal under way (or given
// up on a file system that stopped answering) moved aside goes back under its name, and the
// settings are saved.
void finish_work() {
    platform::finish_removals();
    save_settings_at_exit();
    std::fflush(stdout);
    std::fflush(stderr);
}

// SIGTERM (a service stopped, the desktop session's end), SIGINT or SIGHUP: the process ends as
// the signal asks, once its work is finished. In the main loop, not in a signal handler.
gboolean on_end_signal(gpointer sig) {
    finish_work();
    std::signal(GPOINTER_TO_INT(sig), SIG_DFL);
    raise(GPOINTER_TO_INT(sig));
    _exit(128 + GPOINTER_TO_INT(sig));
}

// The display is gone (the X server ended with the desktop session): GDK would end the process at
// once. Xlib ends it if this returns, so it never does.
int on_display_lost(Display*) {
    finish_work();
    _exit(EXIT_FAILURE);
}

}  // namespace

void run(int argc, char** argv) {
    bool automation = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--automation") automation = true;
    }
    // An inherited inspector address would open a debugging port into the page; only the
    // end-to-end tests' WebDriver, which passes --automation, may use one.
    if (!automation) {
        g_unsetenv("WEBKIT_INSPECTOR_SERVER");
        g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    }

    if (const auto error = start_app_log()) fail("running the application failed", *error);
    // Never destroyed: at exit the process ends without waiting for calls still running.
    auto* dispatcher = new Dispatcher();
    const AppContext& context = build_context_on_thread();

    g_set_prgname(std::string(context.package.package_name).c_str());
    g_set_application_name(std::string(context.config.identity.product_name).c_str());
    if (!gtk_init_check(&argc, &argv)) fail("running the application failed", "cannot open the display");
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_end_signal, GINT_TO_POINTER(sig));
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) XSetIOErrorHandler(on_display_lost);
    // Not destroyed either: the process ends right after the loop, so tearing down the web
    // view would only delay the exit.
    auto* host = new WindowHost(context, *dispatcher, WindowOptions{automation});
    host->run();
    finish_work();
    _exit(EXIT_SUCCESS);
}

}  // namespace brisvane::lib::ui
