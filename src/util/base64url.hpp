// Base64 with the URL-safe alphabet ("-" and "_") and no padding, for opaque tokens that travel
// in query strings (page cursors).
//
// Decoding is strict: "=" and every byte outside the alphabet are refused, and so is a length
// that no unpadded encoding can have (one character left over) or a last character whose unused
// low bits are not zero, so that each byte string has exactly one accepted text.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::util::base64url {

std::string encode(std::string_view bytes);
// The decoded bytes, or none when `text` is not a canonical unpadded base64url text.
std::optional<std::string> decode(std::string_view text);
// The same decoding, saying why a text is refused (the first fault found, checked in this order):
// "Invalid padding" for trailing "=", "Invalid symbol B, offset I." for any other byte outside the
// alphabet, "Invalid input length: N" for one character left over, "Invalid last symbol B, offset
// I." for unused bits that are not zero (B the byte's value, I its position).
std::expected<std::string, std::string> decode_explained(std::string_view text);

}  // namespace kestrune::util::base64url
