/*
 * Table-driven checks of the pure helpers that turn a webview request into an asset key, list
 * candidate keys, pick a content type, edit a content policy, fill nonce placeholders, build a
 * perfect hash over keys, compare origins and clean download names. Each test lists input and
 * expected output pairs, then loops over them. The input is streamed into the failure message, so
 * a failing row names itself. The only state a test carries is the nonce counter its own lambda
 * captures.
 */
#include "core/asset_rules.hpp"
#include "core/content_policy.hpp"
#include "core/download_name.hpp"
#include "core/perfect_hash.hpp"

#include <set>

#include <gtest/gtest.h>

namespace core = brisvane::core;

// asset_key always yields a leading "/". Runs of "/" and "\" fold to one, and "." segments and
// trailing slashes are removed, so the empty path and "/." both become "/". Example:
// "./static/./js/a.js" loses both "." segments and gains the root slash, giving "/static/js/a.js".
TEST(asset_rules, asset_key) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", "/"},
        {"/", "/"},
        {"index.html", "/index.html"},
        {"/index.html", "/index.html"},
        {"/index.html/", "/index.html"},
        {"static//js///main.js", "/static/js/main.js"},
        {"static\\css\\main.css", "/static/css/main.css"},
        {"./static/./js/a.js", "/static/js/a.js"},
        {"/a/../index.html", "/a/../index.html"},  // ".." is kept, never resolved
        {"..", "/.."},
        {"/.", "/"},
    };
    for (const auto& [path, key] : cases) EXPECT_EQ(core::asset_key(path), key) << path;
}

// request_path keeps only the path after the origin and stops at whichever of "?" or "#" comes
// first, so "/a#b?c" ends at "#". An origin with no path gives the empty string, even when its
// query holds a "/".
TEST(asset_rules, request_path_cuts_origin_query_and_fragment) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"tavrinholm://localhost", ""},
        {"tavrinholm://localhost/", "/"},
        {"tavrinholm://localhost/static/js/main.js?v=1#top", "/static/js/main.js"},
        {"tavrinholm://localhost/a#b?c", "/a"},
        {"tavrinholm://localhost?x=/y", ""},
        {"/plain/path?q", "/plain/path"},
    };
    for (const auto& [uri, path] : cases) EXPECT_EQ(core::request_path(uri), path) << uri;
}

// Hex case does not matter ("%2F" and "%2f" both decode). A "%" not followed by two hex digits
// stays literal, so in "%%41" the first "%" is kept and "%41" becomes "A".
TEST(asset_rules, percent_decoding) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"static%2Fcss%2fmain.css", "static/css/main.css"},
        {"a%20b", "a b"},
        {"%E6%97%A5", "日"},
        {"%FF", "\xEF\xBF\xBD"},          // invalid UTF-8 becomes U+FFFD
        {"%E6%97", "\xEF\xBF\xBD"},       // truncated sequence: one replacement (maximal subpart)
        {"100%", "100%"},                 // not an escape: kept as written
        {"%zz%4", "%zz%4"},
        {"%%41", "%A"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(core::percent_decode_lossy(in), out) << in;
}

// lookup_path gives the stored name without its leading slash and with escapes decoded; the empty
// path and the root both map to "index.html".
TEST(asset_rules, lookup_path_and_candidates) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", "index.html"},
        {"/", "index.html"},
        {"/index.html/", "index.html"},
        {"/settings", "settings"},
        {"//x", "/x"},  // one leading "/" is removed, the key rules fold the rest
        {"/static%2Fcss%2Fmain.css", "static/css/main.css"},
    };
    for (const auto& [req, path] : cases) EXPECT_EQ(core::lookup_path(req), path) << req;

    // Candidates come in this order: the exact key, the key with ".html", the key as a folder's
    // index page, and last the site index, which is the fallback for client-side routes.
    const auto c = core::asset_candidates("docs");
    EXPECT_EQ(c[0], "/docs");
    EXPECT_EQ(c[1], "/docs.html");
    EXPECT_EQ(c[2], "/docs/index.html");
    EXPECT_EQ(c[3], "/index.html");
}

// The type comes from the first bytes when they carry a known signature: PNG, WOFF or WOFF2, or an
// HTML doctype or tag, even after leading whitespace. Otherwise it comes from the extension, with
// case ignored (".MJS"). Both font forms report the same type. A name with no extension, even one
// under a dotted folder, falls back to octet-stream.
TEST(asset_rules, content_type_by_signature_then_extension) {
    // Eight signature bytes plus " rest" make the 13 bytes passed.
    const std::string png("\x89PNG\r\n\x1a\n rest", 13);
    struct Case {
        std::string_view bytes, path, type;
    } cases[] = {
        {png, "static/media/logo.png", "image/png"},
        {png, "logo.bin", "image/png"},  // the signature wins over the name
        {"wOF2....", "static/media/Inter-400.woff2", "application/font-woff"},
        {"wOFF....", "font.woff", "application/font-woff"},
        {"<!doctype html><html>", "index.html", "text/html"},
        {"\n  <!DOCTYPE HTML>", "settings", "text/html"},
        {"<!doctype html><html>", "static/css/missing.css", "text/html"},  // index page served for a missing file
        {"<html>", "page.svg", "image/svg+xml"},                              // ".svg" skips sniffing
        {"<htmlx", "a.css", "text/css"},                                      // no tag end after the name
        {"body{}", "static/css/main.css", "text/css"},
        {"/*! licence */ x()", "static/js/main.js", "text/javascript"},
        {"export{}", "m.MJS", "text/javascript"},
        {"{}", "asset-manifest.json", "application/json"},
        {"MIT", "static/js/main.js.LICENSE.txt", "text/plain"},
        {"data", "noext", "application/octet-stream"},
        {"data", "dir.d/noext", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(core::content_type_for(c.bytes, c.path), c.type) << c.path;
}

// Parsing and then writing a well-formed policy gives back the exact text, with directives joined
// by "; " and sources by single spaces. The messy input shows three rules: spaces and tabs both
// split sources, the empty directive between ";;" vanishes, and the later "a" directive is dropped
// whole, so "z" never appears.
TEST(content_policy, parse_and_write_round_trip) {
    const std::string_view text =
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; "
        "img-src 'self' data:; connect-src 'self' ipc: ipc://localhost ws://localhost:3000";
    EXPECT_EQ(core::write_content_policy(core::parse_content_policy(text)), text);

    const auto messy = core::parse_content_policy("  a  x\ty ;; b ;a z; ");
    ASSERT_EQ(messy.size(), 2u);
    EXPECT_EQ(core::write_content_policy(messy), "a x y; b");  // a repeated directive keeps its first sources
}

// extend_directive appends nonces as 'nonce-N' in decimal, up to the 64-bit maximum, and appends
// digests exactly as given. It adds 'self' once, before the new sources, when the directive lacks
// it, and does not repeat it when it is present. A directive that is missing is appended at the
// end, but only when there is something to add.
TEST(content_policy, extend_directive) {
    auto policy = core::parse_content_policy("script-src 'self'; style-src 'unsafe-inline'");
    const std::uint64_t nonces[] = {7, 18446744073709551615ULL};
    const std::string digests[] = {"'sha256-AA=='", "'sha256-BB=='"};
    core::extend_directive(policy, "script-src", {}, digests);
    core::extend_directive(policy, "style-src", nonces, {});
    core::extend_directive(policy, "img-src", {}, {});  // nothing to add: the directive is not created
    EXPECT_EQ(core::write_content_policy(policy),
              "script-src 'self' 'sha256-AA==' 'sha256-BB=='; "
              "style-src 'unsafe-inline' 'self' 'nonce-7' 'nonce-18446744073709551615'");

    core::extend_directive(policy, "frame-src", nonces, {});
    EXPECT_EQ(policy.back().name, "frame-src");
    EXPECT_EQ(policy.back().sources.front(), "'self'");
}

// Every occurrence of the placeholder, whether inside an attribute or in bare text, is replaced
// left to right by the next counter value. The returned list holds those nonces in the same order:
// from 41, the four placeholders get 42 to 45. A page without the placeholder is left unchanged.
TEST(content_policy, every_placeholder_gets_its_own_nonce) {
    std::uint64_t counter = 41;
    const auto next = [&] { return ++counter; };
    std::string page = "<style nonce=\"P\">a</style><style nonce=\"P\"></style>PP";
    const auto nonces = core::replace_nonce_placeholders(page, "P", next);
    EXPECT_EQ(page, "<style nonce=\"42\">a</style><style nonce=\"43\"></style>4445");
    EXPECT_EQ(nonces, (std::vector<std::uint64_t>{42, 43, 44, 45}));

    std::string none = "no placeholder";
    EXPECT_TRUE(core::replace_nonce_placeholders(none, "P", next).empty());
    EXPECT_EQ(none, "no placeholder");
}

// For each key count, including zero, the table gets a power-of-two slot count of at least twice
// the key count. Each key's slot, recomputed from the seed, holds that key's index, and the set of
// used slots shows no two keys share one.
TEST(perfect_hash, every_key_has_a_slot_of_its_own) {
    for (const std::size_t count : {0u, 1u, 12u, 150u}) {
        std::vector<std::string> keys;
        for (std::size_t i = 0; i < count; ++i) keys.push_back("/static/media/file-" + std::to_string(i) + ".woff2");
        const auto hash = core::build_perfect_hash(keys);
        ASSERT_GE(hash.slots.size(), 2 * count);
        // x & (x - 1) clears the lowest set bit, so it is zero only for a power of two, or for
        // zero itself.
        ASSERT_EQ(hash.slots.size() & (hash.slots.size() - 1), 0u);
        std::set<std::size_t> used;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const auto slot = core::perfect_hash_slot(keys[i], hash.seed, hash.slots.size());
            EXPECT_EQ(hash.slots[slot], static_cast<std::int32_t>(i));
            used.insert(slot);
        }
        EXPECT_EQ(used.size(), count);
    }
}

// Same-origin means the exact scheme and host with nothing after them, or followed by "/", "?" or
// "#". A blob: URL counts when the URL inside it is same-origin. A longer host, a "@" or a ":port"
// after "localhost" fails, as do other schemes and the empty string.
TEST(asset_rules, same_origin) {
    const std::pair<std::string_view, bool> cases[] = {
        {"tavrinholm://localhost", true},
        {"tavrinholm://localhost/", true},
        {"tavrinholm://localhost/index.html?x#y", true},
        {"tavrinholm://localhost#top", true},
        {"blob:tavrinholm://localhost/5f0c-11", true},
        {"tavrinholm://localhost.evil/", false},
        {"tavrinholm://localhost@evil.example/", false},
        {"tavrinholm://localhost:8080/", false},
        {"https://example.invalid/", false},
        {"about:blank", false},
        {"data:text/html,hi", false},
        {"blob:https://example.invalid/1", false},
        {"", false},
    };
    for (const auto& [uri, same] : cases) EXPECT_EQ(core::is_same_origin(uri, "tavrinholm://localhost"), same) << uri;
}

// download_file_name keeps only the last segment after "/" or "\", so "../../.bashrc" becomes
// ".bashrc"; an empty last segment or ".." becomes "download". numbered_file_name puts " (n)"
// before the last extension only. A name whose only dot leads it counts as having no extension.
TEST(download_name, plain_and_numbered_names) {
    const std::pair<std::string_view, std::string_view> plain[] = {
        {"tavrinholm-logs-1700000000000.json", "tavrinholm-logs-1700000000000.json"},
        {"../../.bashrc", ".bashrc"},
        {"a\\b\\c.txt", "c.txt"},
        {"dir/", "download"},
        {"..", "download"},
        {"", "download"},
    };
    for (const auto& [in, out] : plain) EXPECT_EQ(core::download_file_name(in), out) << in;
    EXPECT_EQ(core::numbered_file_name("logs.json", 1), "logs (1).json");
    EXPECT_EQ(core::numbered_file_name("archive.tar.gz", 2), "archive.tar (2).gz");
    EXPECT_EQ(core::numbered_file_name("README", 3), "README (3)");
    EXPECT_EQ(core::numbered_file_name(".profile", 1), ".profile (1)");
}
