/*
 * Parses a policy text into directives, writes directives back as header text, replaces nonce
 * placeholders in a page with fresh decimal nonces, and adds nonce and digest sources to one
 * directive. The nonces that replace_nonce_placeholders returns have the form that
 * extend_directive takes, so the values placed in a page can be listed in the policy.
 * write_content_policy then turns the completed policy into the header value.
 */
#include "core/content_policy.hpp"

#include <algorithm>

namespace brisvane::core {

namespace {

constexpr std::string_view kBlanks = " \t\n\f\r";

// Splits on runs of space, tab, newline, form feed and carriage return, so leading, trailing or
// repeated blanks give no empty words: "  a  b " gives {"a", "b"}.
std::vector<std::string> split_blanks(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (true) {
        i = text.find_first_not_of(kBlanks, i);
        if (i == std::string_view::npos) break;
        // For the last word find_first_of returns npos, and min clamps that to the end of the
        // text.
        const auto end = std::min(text.find_first_of(kBlanks, i), text.size());
        words.emplace_back(text.substr(i, end - i));
        i = end;
    }
    return words;
}

}  // namespace

ContentPolicy parse_content_policy(std::string_view text) {
    ContentPolicy policy;
    std::size_t start = 0;
    // The <= lets the piece after the last ';' be read. For "a;b" the pieces are "a" and then "b",
    // after which start is 4 and the loop stops. Empty text is read once as one empty piece.
    while (start <= text.size()) {
        const auto end = std::min(text.find(';', start), text.size());
        auto words = split_blanks(text.substr(start, end - start));
        start = end + 1;
        // Pieces holding only blanks, such as the one between ";;" or after a trailing ';', are
        // dropped.
        if (words.empty()) continue;
        const auto known = std::find_if(policy.begin(), policy.end(),
                                        [&](const PolicyDirective& d) { return d.name == words.front(); });
        // Names are compared byte for byte, so "Script-Src" and "script-src" count as different
        // directives.
        if (known != policy.end()) continue;
        PolicyDirective directive{std::move(words.front()), {}};
        directive.sources.assign(std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));
        policy.push_back(std::move(directive));
    }
    return policy;
}

std::string write_content_policy(const ContentPolicy& policy) {
    std::string out;
    for (const auto& directive : policy) {
        if (!out.empty()) out += "; ";
        out += directive.name;
        for (const auto& source : directive.sources) {
            out += ' ';
            out += source;
        }
    }
    return out;
}

std::vector<std::uint64_t> replace_nonce_placeholders(std::string& page, std::string_view placeholder,
                                                       const std::function<std::uint64_t()>& next_nonce) {
    std::vector<std::uint64_t> nonces;
    // An empty placeholder would match at every position, so the page is returned untouched with
    // no nonces.
    if (placeholder.empty()) return nonces;
    std::string out;
    std::size_t from = 0;
    // The search runs over the original page, not the output, so an inserted nonce is never
    // rescanned. Matches do not overlap: "xx" in "xxx" is replaced once.
    for (auto at = page.find(placeholder); at != std::string::npos; at = page.find(placeholder, from)) {
        out.append(page, from, at - from);
        nonces.push_back(next_nonce());
        out += std::to_string(nonces.back());
        from = at + placeholder.size();
    }
    // With no match the page keeps its text and nothing is copied.
    if (nonces.empty()) return nonces;
    out.append(page, from);
    page = std::move(out);
    return nonces;
}

void extend_directive(ContentPolicy& policy, std::string_view directive, std::span<const std::uint64_t> nonces,
                      std::span<const std::string> digests) {
    if (nonces.empty() && digests.empty()) return;
    auto found = std::find_if(policy.begin(), policy.end(), [&](const PolicyDirective& d) { return d.name == directive; });
    if (found == policy.end()) {
        policy.push_back({std::string(directive), {}});
        found = policy.end() - 1;
    }
    auto& sources = found->sources;
    // The check keeps repeated calls, or a parsed policy that already holds 'self', from adding it
    // twice. Nonce and digest sources are added without any such check.
    if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.emplace_back("'self'");
    for (const auto nonce : nonces) sources.push_back("'nonce-" + std::to_string(nonce) + "'");
    sources.insert(sources.end(), digests.begin(), digests.end());
}

}  // namespace brisvane::core
