#pragma once

namespace brisvane::lib::ui {

// The whole life of the process: the log, the command dispatcher, the application context
// (built on a thread of its own with an 8 MiB stack), then GTK and the window's event loop on
// this thread. When the window closes the settings are saved once more (failures ignored) and the
// process exits at once: calls still running are abandoned unanswered. Arguments: --automation
// lets a WebDriver session drive the window (end-to-end tests); GTK's own options are accepted.
[[noreturn]] void run(int argc, char** argv);

}  // namespace brisvane::lib::ui
