/*
 * Finds embedded files by key, unpacks them with Brotli on each request, and gathers the script
 * hashes that apply to a page. Unpacked content is returned as a new string, while hashes are
 * returned as views, so the entries' texts must outlive them.
 */
#include "app/web_assets.hpp"

#include <algorithm>
#include <cstdint>

#include <brotli/decode.h>

namespace kestrune::app {

AssetTable::AssetTable(std::span<const EmbeddedAsset> entries) : entries_(entries) {
    for (const EmbeddedAsset& entry : entries_) {
        if (!entry.script_hash.empty()) script_hashes_.push_back(entry.script_hash);
    }
}

const EmbeddedAsset* AssetTable::find(std::string_view key) const {
    // Binary search, so the entries must be sorted by key in ascending order. lower_bound stops at
    // the first key not less than the wanted one, hence the equality test.
    const auto it = std::ranges::lower_bound(entries_, key, {}, &EmbeddedAsset::key);
    if (it == entries_.end() || it->key != key) return nullptr;
    return &*it;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
    const EmbeddedAsset* entry = find(key);
    if (!entry) return std::nullopt;
    return brotli_decode(entry->stored, entry->unpacked_size);
}

std::vector<std::string_view> AssetTable::page_hashes(std::string_view page_key) const {
    std::vector<std::string_view> hashes = script_hashes_;
    if (const EmbeddedAsset* page = find(page_key)) {
        std::string_view rest = page->inline_script_hashes;
        while (!rest.empty()) {
            // For "a b" the first round adds "a" and the second, finding no blank, adds "b" and
            // stops.
            const auto blank = rest.find(' ');
            hashes.push_back(rest.substr(0, blank));
            if (blank == std::string_view::npos) break;
            rest.remove_prefix(blank + 1);
        }
    }
    return hashes;
}

std::optional<std::string> brotli_decode(std::string_view stored, std::size_t unpacked_size) {
    // The exact size is known, so the buffer is allocated once and a stream that would give more
    // or fewer bytes is refused rather than trusted.
    std::string out(unpacked_size, '\0');
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    std::size_t available_in = stored.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(stored.data());
    std::size_t available_out = out.size();
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data());
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    // Freed before the result is examined, so every return below is covered.
    BrotliDecoderDestroyInstance(state);
    // Leftover input means bytes after the end of the stream, which is also refused.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_out != 0 || available_in != 0) {
        return std::nullopt;
    }
    return out;
}

}  // namespace kestrune::app
