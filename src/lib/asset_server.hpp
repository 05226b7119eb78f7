#pragma once
// Answers a request of the page under the app's own origin from the asset table. No GTK here:
// the window host turns the answer into a web-view response.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/asset_table.hpp"

namespace brisvane::lib {

// Written by the front-end build into inline style elements and remote script elements; each
// occurrence becomes a fresh nonce of its own in every served page.
inline constexpr std::string_view kStyleNoncePlaceholder = "__TAVRINHOLM_STYLE_NONCE__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__TAVRINHOLM_SCRIPT_NONCE__";

struct AssetResponse {
    bool found = false;
    std::string body;
    // Header name and value pairs, Content-Type among them (the web view does not derive it).
    std::vector<std::pair<std::string, std::string>> headers;
    std::string error;  // "asset not found: {path}" when nothing was found
};

struct AssetServer {
    const AssetTable& table;
    std::string_view origin;          // "tavrinholm://localhost", sent as the allowed origin
    std::string_view content_policy;  // the configured policy; empty: HTML goes without one
    std::function<std::uint64_t()> next_nonce;

    // Finds the file for a request address: query and fragment cut, one trailing "/" dropped,
    // escapes decoded; then the path, path.html, path/index.html and finally the index page are
    // tried. HTML pages get the policy completed with the script digests and fresh nonces.
    AssetResponse serve(std::string_view uri) const;
};

}  // namespace brisvane::lib
