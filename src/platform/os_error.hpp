#pragma once
#include <string>

namespace brisvane::platform {

// The system's message for `code` followed by " (os error {code})",
// e.g. "Permission denied (os error 13)". Capture errno at once and pass it here.
std::string os_error_text(int code);

}  // namespace brisvane::platform
