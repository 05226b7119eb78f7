#pragma once
// Running a program and waiting for it, never through a shell.
#include <string>
#include <vector>

namespace brisvane::platform {

struct ChildOutcome {
    bool started = false;  // false: the program could not be started (not found, not executable)
    int exit_code = -1;    // the exit status when it exited normally, -1 when killed by a signal
    std::string output;    // standard output
    std::string errors;    // standard error
};

// Starts the system program named `argv[0]` with the rest as its arguments and no input,
// collects both outputs and waits for it to exit. The name is looked for only in the system's
// own folders, /usr/bin and then /bin, and started by its absolute path: neither PATH nor the
// working folder, which whoever starts this program controls, can put another program in its
// place. A name holding a "/" is never started.
ChildOutcome run_program(const std::vector<std::string>& argv);

}  // namespace brisvane::platform
