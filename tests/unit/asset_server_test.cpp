/*
 * Builds an asset table the way the embedder builds it: brotli-compressed file bodies, a perfect
 * hash over their keys and a list of script digests. Then it checks what the server answers for
 * request URIs. The fixture owns the keys, streams and records the table is made from, and
 * corrupt() edits them in place; the tests expect the server to see that change. The cases cover
 * lookup and content types, per-load style nonces and policy extension, and damaged streams. They
 * also check that the decompressor rejects truncated or padded input.
 */
#include "lib/asset_server.hpp"

#include <map>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "core/perfect_hash.hpp"

namespace lib = brisvane::lib;

namespace {

// Compresses at quality 5 with the default window. The buffer is sized to the encoder's worst-case
// bound plus slack, then shrunk to the size the encoder reports. A failed compression fails the
// calling test through EXPECT_TRUE.
std::vector<std::uint8_t> compress(std::string_view plain) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                      reinterpret_cast<const std::uint8_t*>(plain.data()), &size, out.data()));
    out.resize(size);
    return out;
}

const std::string kIndex =
    "<!doctype html><html><head><style nonce=\"__TAVRINHOLM_STYLE_NONCE__\">body{}</style>"
    "<script defer src=\"./static/js/main.1a2b3c4d.js\"></script></head><body><div id=\"root\"></div></body></html>";
// The base policy the server extends on HTML pages; later expectations show its directives in this
// order, with digests and a nonce appended.
const std::string kPolicy = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

// A table laid out like the front-end build's output, built the way the embedder builds it.
class Fixture {
public:
    // Keys are taken from the ordered map, so m_keys, m_stored and m_assets share one index per
    // file, and the hash's slots hold those indexes.
    Fixture(std::map<std::string, std::string> files, std::vector<std::string_view> digests) : m_files(std::move(files)) {
        for (const auto& [key, plain] : m_files) {
            m_keys.push_back(key);
            m_stored.push_back(compress(plain));
        }
        // Records are made in a second loop, after m_keys and m_stored have stopped growing, so no
        // reallocation can move the elements they are made from.
        for (std::size_t i = 0; i < m_keys.size(); ++i) m_assets.push_back({m_keys[i], m_stored[i]});
        m_hash = brisvane::core::build_perfect_hash(m_keys);
        m_digests = std::move(digests);
        // The table gets the fixture's records, slots, seed and digests; the last field is left
        // empty.
        m_table = lib::AssetTable({m_assets, m_hash.slots, m_hash.seed, m_digests, {}});
    }
    const lib::AssetTable& table() const { return m_table; }
    // Returns the uncompressed text for a key; map::at throws for an unknown one.
    const std::string& plain(const std::string& key) { return m_files.at(key); }
    // Replaces a stored stream by bytes that are not brotli.
    void corrupt(std::string_view key) {
        for (std::size_t i = 0; i < m_keys.size(); ++i) {
            if (m_keys[i] == key) {
                m_stored[i] = {0xff, 0xff, 0xff, 0xff};
                // The record is reassigned too, so it refers to the four new bytes rather than the
                // old stream.
                m_assets[i].stored = m_stored[i];
            }
        }
    }

private:
    std::map<std::string, std::string> m_files;
    std::vector<std::string> m_keys;
    std::vector<std::vector<std::uint8_t>> m_stored;
    std::vector<lib::EmbeddedAsset> m_assets;
    brisvane::core::PerfectHash m_hash;
    std::vector<std::string_view> m_digests;
    lib::AssetTable m_table;
};

// The files mirror the front-end build: hashed names under static/, a licence file, a manifest, a
// folder index page and a top-level .html page. The font and image bodies begin with their format
// signatures. They are built with explicit lengths because the font's signature holds NUL bytes.
// The digests appear in script-src in the order given here.
Fixture make_fixture() {
    return Fixture(
        {
            {"/index.html", kIndex},
            {"/asset-manifest.json", "{\"files\":{}}"},
            {"/static/js/main.1a2b3c4d.js", "/*! See main.1a2b3c4d.js.LICENSE.txt */ console.log(1)"},
            {"/static/js/command.5e6f7a8b.chunk.js", "export async function invoke(){}"},
            {"/static/js/main.1a2b3c4d.js.LICENSE.txt", "/*! MIT */"},
            {"/static/css/main.0badf00d.css", "body{color:red}"},
            {"/static/media/Inter-400.0123456789abcdef0123.woff2", std::string("wOF2\0\1\0\0", 8) + std::string(3000, 'f')},
            {"/static/media/brisvane-source.0123456789abcdef0123.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(9000, 'p')},
            {"/docs/index.html", "<html><body>docs</body></html>"},
            {"/about.html", "<html><body>about</body></html>"},
        },
        {"'sha256-CHUNK='", "'sha256-MAIN='"});
}

std::string header(const lib::AssetResponse& r, std::string_view name) {
    for (const auto& [n, v] : r.headers) {
        if (n == name) return v;
    }
    return "<none>";
}

// The nonce source increments the caller's counter by reference, so the counter must outlive the
// server. With the counter at N, the next page load gets nonce N+1.
lib::AssetServer server_for(const lib::AssetTable& table, std::uint64_t& counter) {
    return {table, "tavrinholm://localhost", kPolicy, [&counter] { return ++counter; }};
}

}  // namespace

// Every URI must be found. The rows show query and fragment dropped, and %2F and backslashes read
// as slashes. A missing file and an unknown route fall back to the index. "/about" finds
// about.html and "/docs/" its folder's index page. Every response carries the origin in
// Access-Control-Allow-Origin, whatever its type.
TEST(asset_server, finds_the_file_for_each_request) {
    auto fixture = make_fixture();
    std::uint64_t counter = 0;
    const auto server = server_for(fixture.table(), counter);
    struct Case {
        std::string_view uri, served_key, type;
    } cases[] = {
        {"tavrinholm://localhost", "/index.html", "text/html"},
        {"tavrinholm://localhost/", "/index.html", "text/html"},
        {"tavrinholm://localhost/index.html", "/index.html", "text/html"},
        {"tavrinholm://localhost/index.html/", "/index.html", "text/html"},
        {"tavrinholm://localhost/static/js/main.1a2b3c4d.js?v=2#frag", "/static/js/main.1a2b3c4d.js", "text/javascript"},
        {"tavrinholm://localhost/static%2Fcss%2Fmain.0badf00d.css", "/static/css/main.0badf00d.css", "text/css"},
        {"tavrinholm://localhost/static/css/main.0badf00d.css", "/static/css/main.0badf00d.css", "text/css"},
        {"tavrinholm://localhost/static/css/main.gone.css", "/index.html", "text/html"},
        {"tavrinholm://localhost/settings", "/index.html", "text/html"},
        {"tavrinholm://localhost/about", "/about.html", "text/html"},
        {"tavrinholm://localhost/docs/", "/docs/index.html", "text/html"},
        {"tavrinholm://localhost/static/media/Inter-400.0123456789abcdef0123.woff2", "/static/media/Inter-400.0123456789abcdef0123.woff2", "application/font-woff"},
        {"tavrinholm://localhost/static/media/brisvane-source.0123456789abcdef0123.png", "/static/media/brisvane-source.0123456789abcdef0123.png", "image/png"},
        {"tavrinholm://localhost/static/js/main.1a2b3c4d.js.LICENSE.txt", "/static/js/main.1a2b3c4d.js.LICENSE.txt", "text/plain"},
        {"tavrinholm://localhost/asset-manifest.json", "/asset-manifest.json", "application/json"},
        {"tavrinholm://localhost/static\\js\\command.5e6f7a8b.chunk.js", "/static/js/command.5e6f7a8b.chunk.js", "text/javascript"},
    };
    for (const auto& c : cases) {
        const auto r = server.serve(c.uri);
        ASSERT_TRUE(r.found) << c.uri;
        EXPECT_EQ(header(r, "Content-Type"), c.type) << c.uri;
        EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "tavrinholm://localhost") << c.uri;
        // Nonce filling changes the index page, so it is checked by a marker it keeps rather than
        // byte for byte.
        if (c.served_key != "/index.html") EXPECT_EQ(r.body, fixture.plain(std::string(c.served_key))) << c.uri;
        else EXPECT_NE(r.body.find("<div id=\"root\">"), std::string::npos) << c.uri;
        // Only HTML pages carry a policy.
        EXPECT_EQ(header(r, "Content-Security-Policy") != "<none>", c.served_key.ends_with(".html")) << c.uri;
    }
}

// Two loads draw two nonces, 1001 and 1002 from a counter at 1000. Each nonce appears in both that
// page's style tag and its style-src. The table's digests follow 'self' in script-src. The unknown
// route is served the index page, so it gets the same treatment.
TEST(asset_server, index_page_gets_digests_and_a_fresh_style_nonce_per_load) {
    auto fixture = make_fixture();
    std::uint64_t counter = 1000;
    const auto server = server_for(fixture.table(), counter);
    const auto first = server.serve("tavrinholm://localhost/");
    const auto second = server.serve("tavrinholm://localhost/unknown/page");
    EXPECT_EQ(header(first, "Content-Security-Policy"),
              "default-src 'self'; script-src 'self' 'sha256-CHUNK=' 'sha256-MAIN='; "
              "style-src 'self' 'unsafe-inline' 'nonce-1001'; img-src 'self' data:");
    EXPECT_EQ(header(second, "Content-Security-Policy"),
              "default-src 'self'; script-src 'self' 'sha256-CHUNK=' 'sha256-MAIN='; "
              "style-src 'self' 'unsafe-inline' 'nonce-1002'; img-src 'self' data:");
    EXPECT_NE(first.body.find("<style nonce=\"1001\">"), std::string::npos);
    EXPECT_NE(second.body.find("<style nonce=\"1002\">"), std::string::npos);
    EXPECT_EQ(first.body.find("__TAVRINHOLM_STYLE_NONCE__"), std::string::npos);
    // The stored page keeps its placeholder for the next load.
    EXPECT_NE(fixture.table().get("/index.html")->find("__TAVRINHOLM_STYLE_NONCE__"), std::string::npos);
}

// With about.html corrupted, "/about" moves on through its candidates to the index. Once the index
// is corrupted too, nothing is left. The error then names the lookup path with its slashes removed
// and "%20" decoded, and the CORS header is still sent. An empty default-built table reports the
// root's lookup path, "index.html".
TEST(asset_server, missing_and_corrupt_files) {
    auto fixture = make_fixture();
    fixture.corrupt("/about.html");
    std::uint64_t counter = 0;
    const auto server = server_for(fixture.table(), counter);
    // A stream that does not decompress counts as absent: the next candidate (the index) wins.
    const auto about = server.serve("tavrinholm://localhost/about");
    EXPECT_TRUE(about.found);
    EXPECT_NE(about.body.find("<div id=\"root\">"), std::string::npos);

    fixture.corrupt("/index.html");
    const auto gone = server.serve("tavrinholm://localhost/no%20such/");
    EXPECT_FALSE(gone.found);
    EXPECT_EQ(gone.error, "asset not found: no such");
    EXPECT_EQ(header(gone, "Access-Control-Allow-Origin"), "tavrinholm://localhost");

    const lib::AssetTable empty;
    const lib::AssetServer bare{empty, "tavrinholm://localhost", kPolicy, [] { return 1ULL; }};
    EXPECT_EQ(bare.serve("tavrinholm://localhost").error, "asset not found: index.html");
}

// brotli_decompress returns text only for a complete stream with no bytes after its end. Half a
// stream, one extra zero byte and empty input all give nullopt.
TEST(asset_table, decompression_rejects_damaged_streams) {
    const std::string plain(100000, 'x');
    auto stored = compress(plain + "tail");
    EXPECT_EQ(lib::brotli_decompress(stored), plain + "tail");
    auto truncated = stored;
    truncated.resize(truncated.size() / 2);
    EXPECT_EQ(lib::brotli_decompress(truncated), std::nullopt);
    auto trailing = stored;
    trailing.push_back(0);
    EXPECT_EQ(lib::brotli_decompress(trailing), std::nullopt);
    EXPECT_EQ(lib::brotli_decompress({}), std::nullopt);
}
