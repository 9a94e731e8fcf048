// Base64 with the standard alphabet ("+" and "/") and "=" padding, for byte values that travel in
// JSON records between devices (nonces, ciphertexts, hashes, signatures, keys).
//
// Decoding is strict so that each byte string has exactly one accepted text: the length must be a
// multiple of four, padding is only the one or two "=" a writer would put, every other byte is in
// the alphabet, and the unused low bits of the last character are zero. This is not the unpadded
// URL-safe form of util/base64url.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::util::base64 {

// What a refused text is told apart by, for messages that quote the decoder.
inline constexpr std::string_view kDecodeRefusal =
    "not canonical base64 (standard alphabet, = padding to a multiple of four, zero trailing bits)";

std::string encode(std::string_view bytes);
// The decoded bytes, or none when `text` is not the canonical padded text of some byte string.
std::optional<std::string> decode(std::string_view text);

}  // namespace kestrune::util::base64
