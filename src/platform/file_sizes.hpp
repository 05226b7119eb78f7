#pragma once
// The sizes of many files at once, for a walk that lists files without measuring them.
#include <cstdint>
#include <span>
#include <string_view>

namespace brisvane::platform {

// Sets sizes[i] to the size of the entry `paths[i]` names, not following it when it is a link;
// 0 when its metadata cannot be read. Each path holds a "/"; consecutive paths whose folder part
// (up to their last "/") is the same are read through one open of that folder, so a caller
// passes files folder by folder, as a walk lists them. Runs on threads of its own, up to
// `max_threads`, and returns when all are read.
void read_sizes(std::span<const std::string_view> paths, std::span<std::uint64_t> sizes, std::size_t max_threads);

}  // namespace brisvane::platform
