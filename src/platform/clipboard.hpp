#pragma once
// Clearing the clipboard of the running window. The window host owns the clipboard and registers
// a clearer (it runs on the main thread and reports its outcome); commands only call
// clear_clipboard, from any thread.
#include <functional>

namespace brisvane::platform {

// Registers the function that clears the clipboard and returns whether it worked; an empty
// function unregisters it.
void set_clipboard_clearer(std::function<bool()> clearer);
// Runs the registered clearer; false when none is registered.
bool clear_clipboard();

}  // namespace brisvane::platform
