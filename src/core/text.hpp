#pragma once
// Text helpers shared by every layer.
#include <string>
#include <string_view>

namespace brisvane::core {

// Full Unicode lower-casing (not just ASCII). Invalid UTF-8 is first repaired with U+FFFD, so
// any byte string is accepted.
std::string lower_text(std::string_view text);

}  // namespace brisvane::core
