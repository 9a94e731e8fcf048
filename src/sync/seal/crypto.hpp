// The cryptographic primitives sealing is built from, all through OpenSSL 3's EVP interfaces:
// AES-256-GCM envelopes (12-byte nonce, 16-byte tag appended), Ed25519 signatures, X25519 public
// keys, SHA-256 digests, and comparisons that take the same time whatever the bytes.
//
// Byte values are held in std::string (raw bytes, not text). Secret material this file owns is
// overwritten with zeros before its memory is released. Every function is thread-safe.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

struct evp_pkey_st;

namespace kestrune::sync::seal {

inline constexpr std::size_t kDataKeyBytes = 32;
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::size_t kHashBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;
inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSecretKeyBytes = 32;

// A byte buffer that is wiped (OPENSSL_cleanse) when it is replaced or released.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::string bytes) : bytes_(std::move(bytes)) {}
    SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(const SecretBytes& other);
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    ~SecretBytes() { wipe(); }

    std::string_view view() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }
    void wipe();

private:
    std::string bytes_;
};

// Overwrites the whole buffer of `bytes` (its capacity, not only its size) and empties it.
void wipe_string(std::string& bytes);

// AES-256-GCM of `plaintext` under `key` and `nonce` with `aad` bound; ciphertext then tag.
// Fails (internal) with "sync envelope: encrypt failed".
Result<std::string> seal_envelope(std::string_view key, std::string_view nonce, std::string_view aad,
                                  std::string_view plaintext);
// The plaintext, or (invalid) "sync envelope: decrypt failed (tag or AAD mismatch)" when the tag,
// key, nonce or associated data do not match.
Result<std::string> open_envelope(std::string_view key, std::string_view nonce, std::string_view aad,
                                  std::string_view ciphertext_with_tag);

// An Ed25519 public key, parsed once so that checking many signatures of one device does not
// parse it again each time.
class PublicKey {
public:
    // Any 32 bytes parse; whether they are a curve point is `is_ed25519_public_key`.
    static Result<PublicKey> from_bytes(std::string_view bytes);
    // True only for a 64-byte signature of `message` made by this key's owner.
    bool verifies(std::string_view message, std::string_view signature) const;
    const std::string& bytes() const { return bytes_; }
    bool operator==(const PublicKey& other) const { return bytes_ == other.bytes_; }

private:
    friend class SigningKey;
    std::shared_ptr<evp_pkey_st> key_;
    std::string bytes_;
};

// An Ed25519 signing key made from its 32-byte seed (RFC 8032), with its public half.
class SigningKey {
public:
    static Result<SigningKey> from_seed(std::string_view seed);
    // The 64-byte signature of `message`.
    Result<std::string> sign(std::string_view message) const;
    const std::string& public_key() const { return verifier_.bytes(); }
    // The public half, for checking this device's own operations.
    const PublicKey& verifier() const { return verifier_; }

private:
    std::shared_ptr<evp_pkey_st> key_;  // OpenSSL wipes the private half when the last holder goes
    PublicKey verifier_;
};

// True when `public_key` is 32 bytes that decode to a point of the Ed25519 curve.
bool is_ed25519_public_key(std::string_view public_key);

// The X25519 public key of a 32-byte secret (RFC 7748: clamped, times the base point).
Result<std::string> x25519_public_key(std::string_view secret);

// The 32-byte SHA-256 digest.
std::string sha256(std::string_view bytes);

// Equal length and equal bytes, compared in constant time.
bool equal_bytes(std::string_view a, std::string_view b);

}  // namespace kestrune::sync::seal
