// SHA-256 of a byte text, as the 64 lower-case hexadecimal characters that stored keys and content
// hashes use (two per byte, most significant nibble first).
#pragma once

#include <string>
#include <string_view>

namespace kestrune::util {

// Hashing a buffer in memory fails only on memory exhaustion; the result is then empty, which
// equals no stored 64-character key.
std::string sha256_hex(std::string_view bytes);

}  // namespace kestrune::util
