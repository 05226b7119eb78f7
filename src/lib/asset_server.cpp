/*
 * Answers a request address from the embedded asset table. The path is normalised and the
 * candidate keys are tried in order. An HTML hit gets a Content-Security-Policy built from the
 * configured policy, the page's script digests and fresh nonces.
 */
#include "lib/asset_server.hpp"

#include "core/asset_rules.hpp"
#include "core/content_policy.hpp"

namespace brisvane::lib {

AssetResponse AssetServer::serve(std::string_view uri) const {
    AssetResponse response;
    // This header is added before the lookup, so a not-found answer carries it too.
    response.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
    const auto path = core::lookup_path(core::request_path(uri));

    std::optional<std::string> bytes;
    std::string key;
    for (auto& candidate : core::asset_candidates(path)) {
        bytes = table.get(candidate);
        if (bytes) {
            key = std::move(candidate);
            break;
        }
    }
    if (!bytes) {
        response.error = "asset not found: " + path;
        return response;
    }

    response.found = true;
    response.headers.emplace_back("Content-Type", std::string(core::content_type_for(*bytes, path)));
    // The nonces made for the placeholders go into script-src and style-src. Only script-src also
    // gets digests.
    if (key.ends_with(".html") && !content_policy.empty()) {
        auto policy = core::parse_content_policy(content_policy);
        const auto script_nonces = core::replace_nonce_placeholders(*bytes, kScriptNoncePlaceholder, next_nonce);
        const auto style_nonces = core::replace_nonce_placeholders(*bytes, kStyleNoncePlaceholder, next_nonce);
        core::extend_directive(policy, "script-src", script_nonces, table.script_digests_for(key));
        core::extend_directive(policy, "style-src", style_nonces, {});
        response.headers.emplace_back("Content-Security-Policy", core::write_content_policy(policy));
    }
    response.body = std::move(*bytes);
    return response;
}

}  // namespace brisvane::lib
