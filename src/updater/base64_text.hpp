// Standard base64 (RFC 4648 alphabet, padding required) for the texts the release feed and the
// built-in configuration carry: the updater's public key and the minisign signatures.
//
// Decoding is strict: a length that is not a multiple of four, a byte outside the alphabet, "="
// anywhere but the last one or two places, and unused low bits that are not zero are refused, so
// a text decodes to exactly one byte string or fails with a reason a reader can act on.
#pragma once

#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::updater {

std::string encode_base64(std::string_view bytes);
// The decoded bytes; an `invalid` error naming what is wrong with the text.
Result<std::string> decode_base64(std::string_view text);

// Trims surrounding Unicode white space, decodes and requires UTF-8: "{label} is not base64: …"
// or "{label} is not utf-8: …".
Result<std::string> decode_base64_text(std::string_view label, std::string_view text);

}  // namespace kestrune::updater
