// SHA-256 of a byte text, as the 64 lower-case hexadecimal characters that stored keys and content
// hashes use (two per byte, most significant nibble first).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace kestrune::util {

// Hashing a buffer in memory fails only on memory exhaustion; the result is then empty, which
// equals no stored 64-character key.
std::string sha256_hex(std::string_view bytes);
// The same digest as its 32 raw bytes, for encodings of their own (PKCE challenges); empty on the
// same failure.
std::string sha256_bytes(std::string_view bytes);

// The same digest fed piece by piece, for content too large to hold at once (a file read in
// chunks). A failure of the digest library makes `finish_hex` give the empty text, as above.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // The digest of everything fed so far; the hasher is spent afterwards.
    std::string finish_hex();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kestrune::util
