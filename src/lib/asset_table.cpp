/*
 * Looks up an asset by key through the table's perfect hash, checks that the key really matches,
 * and Brotli-decodes the stored bytes on every call. Script digests combine a global list with
 * per-page lists.
 */
#include "lib/asset_table.hpp"

#include <algorithm>
#include <memory>

#include <brotli/decode.h>

#include "core/perfect_hash.hpp"

namespace brisvane::lib {

// Feeds the input to the decoder in 4096-byte chunks and appends whatever output each step
// produces, so the result can be any size.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stored) {
    constexpr std::size_t kChunk = 4096;
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;
    std::string out;
    out.reserve(stored.size());
    std::uint8_t input[kChunk];
    std::uint8_t output[kChunk];
    std::size_t fed = 0;
    std::size_t avail_in = 0;
    const std::uint8_t* next_in = input;
    for (;;) {
        // A new chunk is copied in only once the decoder has used up the previous one, so unread
        // input is never overwritten.
        if (avail_in == 0 && fed < stored.size()) {
            avail_in = std::min(kChunk, stored.size() - fed);
            std::copy_n(stored.data() + fed, avail_in, input);
            fed += avail_in;
            next_in = input;
        }
        std::size_t avail_out = kChunk;
        std::uint8_t* next_out = output;
        const auto result =
            BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(output), kChunk - avail_out);
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // Bytes after the end of the stream make it corrupt.
                if (avail_in != 0 || fed != stored.size()) return std::nullopt;
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                if (fed == stored.size() && avail_in == 0) return std::nullopt;  // truncated
                break;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                break;
            case BROTLI_DECODER_RESULT_ERROR:
                return std::nullopt;
        }
    }
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
    // An empty table returns here. This also keeps slots.size() - 1 from wrapping around inside
    // perfect_hash_slot.
    if (m_data.slots.empty()) return std::nullopt;
    const auto index = m_data.slots[core::perfect_hash_slot(key, m_data.seed, m_data.slots.size())];
    if (index < 0) return std::nullopt;
    const auto& asset = m_data.assets[static_cast<std::size_t>(index)];
    // Each slot holds one candidate, so any other text that hashes to it is rejected here.
    if (asset.key != key) return std::nullopt;
    return brotli_decompress(asset.stored);
}

std::vector<std::string> AssetTable::script_digests_for(std::string_view key) const {
    // The global digests come first, followed by those of every page entry whose key equals the
    // requested key.
    std::vector<std::string> digests(m_data.script_digests.begin(), m_data.script_digests.end());
    for (const auto& page : m_data.page_digests) {
        if (page.key == key) digests.insert(digests.end(), page.digests.begin(), page.digests.end());
    }
    return digests;
}

}  // namespace brisvane::lib
