#pragma once
// Bytes from the system's cryptographic random source.
#include <cstdint>
#include <span>

namespace brisvane::platform {

// Fills `out` completely; waits for the source rather than returning fewer bytes. Aborts the
// process if the source is unusable: no caller has a safe fallback for missing randomness.
void random_bytes(std::span<std::uint8_t> out);

// Eight random bytes as one unsigned number.
std::uint64_t random_u64();

}  // namespace brisvane::platform
