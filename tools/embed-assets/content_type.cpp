/*
 * Picks the content type of an asset from its key and its bytes. content_type_for settles .html by
 * the key, sends .svg straight to the extension table, and for other keys tries sniff_signature
 * first, which compares fixed byte marks and then looks for an opening HTML tag. The extension
 * decides only when none of these fits. The views returned point at string literals, so they stay
 * valid after key and bytes are gone.
 */
#include "content_type.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace kestrune::embed_assets {

namespace {

struct Signature {
    // Marks that hold a zero byte are given with their length, since a view made from a bare
    // literal ends at the first zero.
    std::string_view magic;
    std::size_t offset;
    std::string_view type;
};

// Binary signatures at fixed offsets. WebP is "RIFF" then four size bytes then "WEBP"; the RIFF
// part alone also starts WAV and AVI files, so only the "WEBP" mark at offset 8 counts.
constexpr std::array<Signature, 13> kSignatures{{
    {"\xFF\xD8\xFF", 0, "image/jpeg"},
    {"\x89PNG\r\n\x1A\n", 0, "image/png"},
    {"GIF87a", 0, "image/gif"},
    {"GIF89a", 0, "image/gif"},
    {"WEBP", 8, "image/webp"},
    {std::string_view("\x00\x00\x01\x00", 4), 0, "image/x-icon"},
    {std::string_view("\x00\x01\x00\x00\x00", 5), 0, "application/font-sfnt"},
    {"OTTO", 0, "font/otf"},
    {"wOFF", 0, "font/woff"},
    {"wOF2", 0, "font/woff2"},
    {std::string_view("\x00" "asm", 4), 0, "application/wasm"},
    {"%PDF-", 0, "application/pdf"},
    {"\x1F\x8B\x08", 0, "application/gzip"},
}};

// Markup openings that make a text HTML when they come first (after white space) and are followed
// by a blank or ">"; letters compare without case.
constexpr std::array<std::string_view, 17> kHtmlOpenings{
    "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
    "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--",
};

bool starts_with_html(std::string_view bytes) {
    const auto first = bytes.find_first_not_of(" \t\n\f\r");
    if (first == std::string_view::npos) return false;
    bytes.remove_prefix(first);
    for (std::string_view opening : kHtmlOpenings) {
        // One byte more than the opening is needed, as the byte after it decides: for an opening
        // body tag the entry "<B" is followed by o and fails, then "<BODY" is followed by '>' and
        // fits.
        if (bytes.size() <= opening.size()) continue;
        const bool same = std::equal(opening.begin(), opening.end(), bytes.begin(), [](char want, char got) {
            // Only the input is folded, so the openings in the table must be written in capitals.
            return want == std::toupper(static_cast<unsigned char>(got));
        });
        const char after = bytes[opening.size()];
        if (same && (after == ' ' || after == '>')) return true;
    }
    return false;
}

struct ExtensionType {
    std::string_view extension;
    std::string_view type;
};

constexpr std::array<ExtensionType, 20> kExtensions{{
    {"css", "text/css"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"html", "text/html"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"svg", "image/svg+xml"},
    {"txt", "text/plain"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"ttf", "application/font-sfnt"},
    {"otf", "font/otf"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"wasm", "application/wasm"},
}};

constexpr std::string_view kOctetStream = "application/octet-stream";

}  // namespace

std::optional<std::string_view> sniff_signature(std::string_view bytes) {
    for (const Signature& s : kSignatures) {
        // The length test comes first because substr throws when the offset lies past the end; the
        // WebP mark needs 8 + 4 = 12 bytes.
        if (bytes.size() >= s.offset + s.magic.size() && bytes.substr(s.offset, s.magic.size()) == s.magic) return s.type;
    }
    if (starts_with_html(bytes)) return "text/html";
    return std::nullopt;
}

std::string_view type_by_extension(std::string_view key) {
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole key.
    const std::string_view name = key.substr(key.find_last_of('/') + 1);
    const auto dot = name.rfind('.');
    // A leading dot starts a name, not an extension, so "/.css" gives octet-stream. Only the last
    // dot counts: a.js.map is looked up as "map".
    if (dot == std::string_view::npos || dot == 0) return kOctetStream;
    const std::string_view extension = name.substr(dot + 1);
    for (const ExtensionType& e : kExtensions) {
        if (e.extension == extension) return e.type;
    }
    return kOctetStream;
}

std::string_view content_type_for(std::string_view key, std::string_view bytes) {
    if (key.ends_with(".html")) return "text/html";
    // An SVG that opens with a comment could match the HTML openings and be typed as text/html, so
    // its bytes are not looked at.
    if (!key.ends_with(".svg")) {
        if (auto sniffed = sniff_signature(bytes)) return *sniffed;
    }
    return type_by_extension(key);
}

}  // namespace kestrune::embed_assets
