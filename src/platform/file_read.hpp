#pragma once
// Reading a whole small file that anyone may have put in place of the expected one.
#include <cstddef>
#include <optional>
#include <string>

namespace brisvane::platform {

// The content of `path` (a link is followed) when it is a regular file of at most `max_bytes`
// bytes; nullopt when it is missing, unreadable, larger, or not a regular file at all. A FIFO or
// a device in its place is never read: it could block forever or never end. The file is opened
// without blocking and checked on the open descriptor before anything is read.
std::optional<std::string> read_regular_file(const std::string& path, std::size_t max_bytes);

}  // namespace brisvane::platform
