#pragma once
// The embedded front end: every file of the front-end build stored as a brotli stream under its
// asset key, found through a perfect hash fixed at build time, plus the SHA-256 digests of the
// script files for the content policy. Read-only after construction; any thread may read it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brisvane::lib {

struct EmbeddedAsset {
    std::string_view key;                   // "/static/js/main.0123abcd.js"
    std::span<const std::uint8_t> stored;  // a complete brotli stream
};

// Policy sources a page adds to the shared script digests (its inline scripts; none so far).
struct PageDigests {
    std::string_view key;
    std::span<const std::string_view> digests;
};

// The static data the build writes (see tools/embed_assets), or a test's own.
struct AssetTableData {
    std::span<const EmbeddedAsset> assets;
    std::span<const std::int32_t> slots;  // perfect-hash slots: index into `assets` or -1
    std::uint64_t seed = 0;
    std::span<const std::string_view> script_digests;  // "'sha256-<base64>'" per script file
    std::span<const PageDigests> page_digests;
};

class AssetTable {
public:
    AssetTable() = default;
    explicit AssetTable(const AssetTableData& data) : m_data(data) {}

    // The plain bytes stored under `key`, decompressed anew; nullopt when there is no such key
    // or its stream does not decompress.
    std::optional<std::string> get(std::string_view key) const;

    // The script digests followed by the page's own ones.
    std::vector<std::string> script_digests_for(std::string_view key) const;

    std::size_t size() const { return m_data.assets.size(); }

private:
    AssetTableData m_data;
};

// Decompresses a complete brotli stream through 4,096-byte input and output buffers into a
// buffer whose first capacity is the stored size; nullopt on a corrupt or truncated stream.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stored);

}  // namespace brisvane::lib
