// Minisign public keys and signatures, read and checked in our own code over OpenSSL (Ed25519 and
// BLAKE2b-512), for the release manifest and the release archive.
//
// Only prehashed signatures (Ed25519 over the BLAKE2b-512 digest of the data) are accepted: a
// legacy signature is refused before anything else is looked at. A signature is good when its key
// id is the key's, its signature verifies over the digest and its global signature verifies over
// the signature and the trusted comment. Failures carry the check's fixed messages, which reach
// the page unchanged. Stateless; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::updater {

inline constexpr std::string_view kMinisignDifferentKey = "The signature was created with a different key than the one provided";
inline constexpr std::string_view kMinisignLegacy = "Unexpected signature algorithm";
inline constexpr std::string_view kMinisignVerifyFailed = "The signature verification failed";
inline constexpr std::string_view kMinisignBadEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kMinisignUnsupported = "This signature algorithm is not supported by this implementation";

using Blake2bDigest = std::array<std::uint8_t, 64>;

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // without its "trusted comment: " prefix
    std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public-key file (comment line, key line).
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text);
// The text of a signature file (comment, signature, trusted comment, global signature).
Result<MinisignSignature> parse_minisign_signature(std::string_view file_text);

// Checks `signature` over data whose BLAKE2b-512 digest is `digest`.
Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature, const Blake2bDigest& digest);

// BLAKE2b-512 fed piece by piece, for data too large to hold (the release archive).
class Blake2b512 {
public:
    Blake2b512();
    ~Blake2b512();
    Blake2b512(const Blake2b512&) = delete;
    Blake2b512& operator=(const Blake2b512&) = delete;
    void update(std::string_view bytes);
    Blake2bDigest finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

Blake2bDigest blake2b512(std::string_view bytes);

}  // namespace kestrune::updater
