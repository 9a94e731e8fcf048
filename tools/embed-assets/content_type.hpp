// The content type an embedded web asset is served with, decided once when the table is built.
//
// A page (key ending in ".html") is "text/html". Any other asset is typed by the signature of its
// bytes (JPEG, PNG, GIF, WebP, icon, TrueType and other fonts, WebAssembly, PDF, HTML), except a
// ".svg" asset, whose XML text has no reliable signature; when no signature fits, the extension
// decides, and an unknown or missing extension gives "application/octet-stream".
#pragma once

#include <optional>
#include <string_view>

namespace kestrune::embed_assets {

// The type a signature at the start of `bytes` names, or none.
std::optional<std::string_view> sniff_signature(std::string_view bytes);

// The type of the extension of the key's last segment (".css", ".js", ...), or octet-stream.
std::string_view type_by_extension(std::string_view key);

// The served type of the asset stored under `key` with these unpacked bytes.
std::string_view content_type_for(std::string_view key, std::string_view bytes);

}  // namespace kestrune::embed_assets
