#pragma once
// A perfect hash over a fixed set of texts, found when the program is built: one seed for which
// every key falls into a slot of its own in a power-of-two table. A lookup hashes once and
// compares with the one key of its slot.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brisvane::core {

// 64-bit FNV-1a over the bytes, started from the seed and finished with a 64-bit mixer, so that
// different seeds spread the same keys independently.
std::uint64_t seeded_hash(std::string_view key, std::uint64_t seed);

struct PerfectHash {
    std::uint64_t seed = 0;
    // One entry per slot: the index of the key stored there, or -1. The size is a power of two.
    std::vector<std::int32_t> slots;
};

// Searches seeds for a table of at least twice the key count, doubling the table when many
// seeds fail. `keys` must be distinct.
PerfectHash build_perfect_hash(std::span<const std::string> keys);

inline std::size_t perfect_hash_slot(std::string_view key, std::uint64_t seed, std::size_t slot_count) {
    return static_cast<std::size_t>(seeded_hash(key, seed) & (slot_count - 1));
}

}  // namespace brisvane::core
