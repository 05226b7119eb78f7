#pragma once
// The content security policy sent with HTML pages: parsed from the configured text, completed
// per response with the script digests and fresh nonces, written back as the header value.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brisvane::core {

struct PolicyDirective {
    std::string name;
    std::vector<std::string> sources;
};

// Directives in the order they were written. A directive named twice keeps its first sources
// (as browsers do); empty directives are dropped.
using ContentPolicy = std::vector<PolicyDirective>;

ContentPolicy parse_content_policy(std::string_view text);

// "name source source; name source": one blank inside a directive, "; " between directives.
std::string write_content_policy(const ContentPolicy& policy);

// Replaces every occurrence of `placeholder` in `page` by a nonce of its own from `next_nonce`,
// written in decimal; returns the nonces in the order they were placed.
std::vector<std::uint64_t> replace_nonce_placeholders(std::string& page, std::string_view placeholder,
                                                       const std::function<std::uint64_t()>& next_nonce);

// When there is any nonce or digest: makes sure `directive` exists and holds 'self', then adds
// one 'nonce-N' source per nonce and the digests, in order. Otherwise leaves the policy as it is.
void extend_directive(ContentPolicy& policy, std::string_view directive, std::span<const std::uint64_t> nonces,
                      std::span<const std::string> digests);

}  // namespace brisvane::core
