#include "core/perfect_hash.hpp"

#include <algorithm>
#include <bit>

namespace brisvane::core {

std::uint64_t seeded_hash(std::string_view key, std::uint64_t seed) {
    std::uint64_t h = 0xcbf29ce484222325ULL ^ seed;
    for (const char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    // Final mixer of splitmix64: FNV alone leaves the low bits (the slot) poorly spread.
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebULL;
    h ^= h >> 31;
    return h;
}

PerfectHash build_perfect_hash(std::span<const std::string> keys) {
    // Twice the key count keeps the expected number of tries small (a few thousand for a hundred
    // keys); a failing size is doubled after this many seeds.
    constexpr std::uint64_t kSeedsPerSize = 200000;
    std::size_t size = std::bit_ceil(std::max<std::size_t>(2 * keys.size(), 1));
    for (;; size *= 2) {
        std::vector<std::int32_t> slots(size);
        for (std::uint64_t seed = 0; seed < kSeedsPerSize; ++seed) {
            std::fill(slots.begin(), slots.end(), -1);
            bool clash = false;
            for (std::size_t i = 0; i < keys.size() && !clash; ++i) {
                auto& slot = slots[perfect_hash_slot(keys[i], seed, size)];
                if (slot >= 0) clash = true;
                else slot = static_cast<std::int32_t>(i);
            }
            if (!clash) return {seed, std::move(slots)};
        }
    }
}

}  // namespace brisvane::core
