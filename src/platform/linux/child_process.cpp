#include "platform/child_process.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

namespace brisvane::platform {

namespace {

// The system's own folders of programs, in the order they are searched.
constexpr const char* kSystemProgramFolders[] = {"/usr/bin", "/bin"};

// The absolute path of the system program `name`, or empty when no system folder holds it.
std::string system_program_path(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return {};
    for (const char* folder : kSystemProgramFolders) {
        std::string path = std::string(folder) + "/" + name;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

}  // namespace

ChildOutcome run_program(const std::vector<std::string>& argv) {
    ChildOutcome out;
    if (argv.empty()) return out;
    const std::string program = system_program_path(argv[0]);
    if (program.empty()) return out;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    args.push_back(const_cast<char*>(program.c_str()));
    for (std::size_t i = 1; i < argv.size(); ++i) args.push_back(const_cast<char*>(argv[i].c_str()));
    args.push_back(nullptr);

    gchar* std_out = nullptr;
    gchar* std_err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    // Arguments go straight to exec: no shell ever parses them, and no search path is used.
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_STDIN_FROM_DEV_NULL);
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
