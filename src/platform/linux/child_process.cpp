#include "platform/child_process.hpp"

#include <sys/wait.h>

#include <glib.h>

namespace brisvane::platform {

ChildOutcome run_program(const std::vector<std::string>& argv) {
    ChildOutcome out;
    if (argv.empty()) return out;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    gchar* std_out = nullptr;
    gchar* std_err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    // Arguments go straight to exec: no shell ever parses them.
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL);
    const gboolean ok = g_spawn_sync(nullptr, args.data(), nullptr, flags, nullptr, nullptr, &std_out,
                                     &std_err, &status, &error);
    if (!ok) {
        g_clear_error(&error);
        return out;
    }
    out.started = true;
    if (std_out != nullptr) out.output = std_out;
    if (std_err != nullptr) out.errors = std_err;
    g_free(std_out);
    g_free(std_err);
    out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

}  // namespace brisvane::platform
