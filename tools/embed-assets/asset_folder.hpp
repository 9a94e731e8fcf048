// Packs a built web page folder into table entries: every regular file under the folder, keyed
// by "/" and its relative path, compressed as one brotli stream, typed, and hashed for the
// content-security policy (scripts as a whole, pages by their inline scripts).
//
// Entries come back sorted by key in byte order, which the program's lookup relies on. Each
// stream is decoded again and compared before it is accepted, so a table never holds bytes that
// do not give back the file.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::embed_assets {

struct PackedAsset {
    std::string key;            // "/assets/index-abc.js"
    std::string stored;         // one complete brotli stream of the file
    std::size_t unpacked_size = 0;
    std::string content_type;
    std::string script_hash;    // "'sha256-<base64>'" for keys ending in ".js", else empty
    std::vector<std::string> inline_script_hashes;  // pages only, in document order
};

struct PackOptions {
    int quality = 11;      // brotli quality, 0..11
    unsigned workers = 2;  // files compressed at once
};

// "'sha256-" + base64 of the SHA-256 digest + "'", ready for a policy's source list.
std::string hash_source(std::string_view bytes);

std::expected<std::string, std::string> brotli_compress(std::string_view bytes, std::string_view content_type, int quality);

// Fails with a message naming the folder or file: a missing folder, an unreadable file, a folder
// without "index.html", or a stream that does not decode back.
std::expected<std::vector<PackedAsset>, std::string> pack_folder(const std::filesystem::path& folder, const PackOptions& options);

}  // namespace kestrune::embed_assets
