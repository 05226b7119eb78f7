/*
 * Parses semantic version text into a SemVer whose pre-release and build parts are views into the
 * input text. The build is split off at the first '+' and the pre-release at the first '-' of what
 * remains. The core is then split at its first two dots. valid_identifiers checks each suffix and
 * number checks each numeric part.
 */
#include "core/semver.hpp"

#include <algorithm>
#include <charconv>

namespace brisvane::core {

namespace {

// Fails on empty text, on an empty identifier ("a..b", ".a", "a.") and on any character outside
// [0-9A-Za-z-].
bool valid_identifiers(std::string_view text) {
    if (text.empty()) return false;
    std::size_t start = 0;
    while (true) {
        const auto end = std::min(text.find('.', start), text.size());
        if (end == start) return false;
        for (auto i = start; i < end; ++i) {
            const char c = text[i];
            const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
            if (!ok) return false;
        }
        if (end == text.size()) return true;
        start = end + 1;
    }
}

std::optional<std::uint64_t> number(std::string_view text) {
    // Rejects leading zeros ("01") but accepts "0". from_chars rejects a sign and any value above
    // 2^64-1.
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    // The '+' is split off first because a build may contain '-': in "1.0.0+a-b" the dash belongs
    // to the build.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        v.build = text.substr(plus + 1);
        if (!valid_identifiers(v.build)) return std::nullopt;
        text = text.substr(0, plus);
    }
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        v.pre = text.substr(dash + 1);
        if (!valid_identifiers(v.pre)) return std::nullopt;
        text = text.substr(0, dash);
    }
    const auto dot1 = text.find('.');
    const auto dot2 = dot1 == std::string_view::npos ? dot1 : text.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos) return std::nullopt;
    const auto major = number(text.substr(0, dot1));
    const auto minor = number(text.substr(dot1 + 1, dot2 - dot1 - 1));
    const auto patch = number(text.substr(dot2 + 1));
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

}  // namespace brisvane::core
