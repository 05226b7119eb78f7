#pragma once
// Semantic version texts: "MAJOR.MINOR.PATCH", then an optional "-pre-release" and "+build".
#include <cstdint>
#include <optional>
#include <string_view>

namespace brisvane::core {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string_view pre;    // empty: none
    std::string_view build;  // empty: none

    bool operator==(const SemVer&) const = default;
};

// nullopt when the text is not a version: three decimal numbers without leading zeros or
// signs, and non-empty dot-separated identifiers of [0-9A-Za-z-] after "-" and "+".
// The parts point into `text`.
std::optional<SemVer> parse_semver(std::string_view text);

}  // namespace brisvane::core
