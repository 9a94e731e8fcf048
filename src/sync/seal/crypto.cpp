/*
 * Wraps OpenSSL handles in owning types and turns its return codes into results. Sealing and
 * opening share `gcm_context`, which sets the key and nonce and feeds the associated data before
 * the text itself passes through. Signing and verifying keep a parsed key in a shared handle and
 * make a fresh digest context per call. The curve check works on big numbers, with constants
 * computed at its first use. `SecretBytes` and a failed opening both clear their buffers through
 * `wipe_string`.
 */
#include "sync/seal/crypto.hpp"

#include <memory>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

namespace kestrune::sync::seal {

namespace {

constexpr std::string_view kEncryptFailed = "sync envelope: encrypt failed";
constexpr std::string_view kDecryptFailed = "sync envelope: decrypt failed (tag or AAD mismatch)";

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct DigestFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BnCtxFree {
    void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;
using DigestCtx = std::unique_ptr<EVP_MD_CTX, DigestFree>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }
unsigned char* bytes_of(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

// The GCM context for one call, keyed and with the associated data fed; null on any failure.
CipherCtx gcm_context(bool encrypt, std::string_view key, std::string_view nonce, std::string_view aad) {
    // OpenSSL receives bare pointers below and reads as many bytes as the cipher needs, so wrong
    // sizes have to be turned away first.
    if (key.size() != kDataKeyBytes || nonce.size() != kNonceBytes) return nullptr;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return nullptr;
    const auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
    // Initialisation takes two steps: the cipher is chosen first, so that the nonce length can be
    // set before the key and nonce are handed over.
    if (init(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1) return nullptr;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) != 1) {
        return nullptr;
    }
    if (init(ctx.get(), nullptr, nullptr, bytes_of(key), bytes_of(nonce)) != 1) return nullptr;
    int ignored = 0;
    const auto update = encrypt ? EVP_EncryptUpdate : EVP_DecryptUpdate;
    // A null output pointer is what marks the input as associated data rather than text.
    if (!aad.empty() && update(ctx.get(), nullptr, &ignored, bytes_of(aad), static_cast<int>(aad.size())) != 1) {
        return nullptr;
    }
    return ctx;
}

// Ed25519 field constants (RFC 8032 5.1): p = 2^255 - 19, d = -121665 / 121666 mod p.
struct Curve {
    BIGNUM* p = BN_new();
    BIGNUM* d = BN_new();
    bool ok = false;
    Curve() {
        std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
        BIGNUM* denominator = BN_new();
        // p is 1 shifted left by 255, less 19. d is 121665 times the inverse of 121666, then
        // subtracted from p to negate it. The first failing step leaves `ok` false, and the curve
        // check then rejects its input.
        ok = ctx && p && d && denominator && BN_set_word(p, 1) && BN_lshift(p, p, 255) && BN_sub_word(p, 19) &&
             BN_set_word(denominator, 121666) && BN_mod_inverse(denominator, denominator, p, ctx.get()) &&
             BN_set_word(d, 121665) && BN_mod_mul(d, d, denominator, p, ctx.get()) && BN_sub(d, p, d);
        BN_free(denominator);
    }
    ~Curve() {
        BN_free(p);
        BN_free(d);
    }
};

}  // namespace

// Moving a short string copies its characters and can leave them in the source's inline buffer, so
// the source is wiped too.
SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.wipe(); }

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
    // Without this test, self-assignment would wipe the only copy before reading it.
    if (this != &other) {
        // Wiped before the assignment, which could otherwise release the old buffer uncleared, or
        // overwrite only its first bytes when the new value is shorter.
        wipe();
        bytes_ = other.bytes_;
    }
    return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        wipe();
        bytes_ = std::move(other.bytes_);
        other.wipe();
    }
    return *this;
}

void SecretBytes::wipe() { wipe_string(bytes_); }

void wipe_string(std::string& bytes) {
    // A plain memset ahead of a release may be optimised away; OPENSSL_cleanse is not.
    if (bytes.capacity() > 0) OPENSSL_cleanse(bytes.data(), bytes.capacity());
    bytes.clear();
}

// The caller must never use a nonce twice under one key: GCM then loses both secrecy and
// authenticity. A 100-byte plaintext gives 116 bytes, the last 16 being the tag.
Result<std::string> seal_envelope(std::string_view key, std::string_view nonce, std::string_view aad,
                                  std::string_view plaintext) {
    auto ctx = gcm_context(true, key, nonce, aad);
    if (!ctx) return fail(AppError::internal(std::string(kEncryptFailed)));
    std::string out(plaintext.size() + kTagBytes, '\0');
    int written = 0;
    int tail = 0;
    // The tag exists only once the final step has run, so it is fetched last and written right
    // behind the ciphertext.
    if (EVP_EncryptUpdate(ctx.get(), bytes_of(out), &written, bytes_of(plaintext), static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), bytes_of(out) + written, &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                            bytes_of(out) + written + tail) != 1) {
        return fail(AppError::internal(std::string(kEncryptFailed)));
    }
    return out;
}

Result<std::string> open_envelope(std::string_view key, std::string_view nonce, std::string_view aad,
                                  std::string_view ciphertext_with_tag) {
    // Keeps the subtraction below from wrapping around. Exactly 16 bytes is allowed and stands for
    // an empty plaintext.
    if (ciphertext_with_tag.size() < kTagBytes) return fail(AppError::invalid(std::string(kDecryptFailed)));
    auto ctx = gcm_context(false, key, nonce, aad);
    if (!ctx) return fail(AppError::invalid(std::string(kDecryptFailed)));
    const std::string_view body = ciphertext_with_tag.substr(0, ciphertext_with_tag.size() - kTagBytes);
    // Copied because the control call takes a pointer to non-const data.
    std::string tag(ciphertext_with_tag.substr(body.size()));
    std::string out(body.size(), '\0');
    int written = 0;
    int tail = 0;
    // The decrypted bytes are already in `out` before the tag is checked, which happens in the
    // final step. The expected tag must therefore be set before that step.
    if (EVP_DecryptUpdate(ctx.get(), bytes_of(out), &written, bytes_of(body), static_cast<int>(body.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), bytes_of(out) + written, &tail) != 1) {
        // What was decrypted so far is unauthenticated and must not reach the caller or linger in
        // memory.
        wipe_string(out);
        return fail(AppError::invalid(std::string(kDecryptFailed)));
    }
    out.resize(static_cast<std::size_t>(written + tail));
    return out;
}

namespace {

// A null key, as in a default-made `PublicKey`, verifies nothing. The digest argument is null
// because Ed25519 does its own hashing and takes the message in one call.
bool verify_with(EVP_PKEY* key, std::string_view message, std::string_view signature) {
    if (!key || signature.size() != kSignatureBytes) return false;
    DigestCtx ctx(EVP_MD_CTX_new());
    const bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) == 1 &&
                    EVP_DigestVerify(ctx.get(), bytes_of(signature), signature.size(), bytes_of(message), message.size()) == 1;
    // A refused signature is an ordinary outcome; its entries must not stay in the thread's error
    // queue and be taken for a later call's failure.
    if (!ok) ERR_clear_error();
    return ok;
}

}  // namespace

Result<PublicKey> PublicKey::from_bytes(std::string_view bytes) {
    if (bytes.size() != kPublicKeyBytes) return fail(AppError::invalid("sync public key: must be 32 bytes"));
    EVP_PKEY* raw = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes_of(bytes), bytes.size());
    if (!raw) {
        ERR_clear_error();
        return fail(AppError::invalid("sync public key: not an Ed25519 public key"));
    }
    PublicKey key;
    // Copies of the key share this handle, while the raw bytes kept beside it serve comparison
    // without asking OpenSSL.
    key.key_ = std::shared_ptr<EVP_PKEY>(raw, KeyFree{});
    key.bytes_ = std::string(bytes);
    return key;
}

bool PublicKey::verifies(std::string_view message, std::string_view signature) const {
    return verify_with(key_.get(), message, signature);
}

Result<SigningKey> SigningKey::from_seed(std::string_view seed) {
    if (seed.size() != kSecretKeyBytes) return fail(AppError::invalid("sync signing key: the seed must be 32 bytes"));
    EVP_PKEY* raw = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes_of(seed), seed.size());
    if (!raw) return fail(AppError::internal("sync signing key: cannot make an Ed25519 key from the seed"));
    SigningKey key;
    // Owned before the next call, so an early return frees it. The verifier shares this handle, so
    // the key lives until the last copy of either is gone.
    key.key_ = std::shared_ptr<EVP_PKEY>(raw, KeyFree{});
    std::string public_key(kPublicKeyBytes, '\0');
    // Goes in as the room in the buffer and comes back as the bytes written.
    std::size_t length = kPublicKeyBytes;
    if (EVP_PKEY_get_raw_public_key(raw, bytes_of(public_key), &length) != 1 || length != kPublicKeyBytes) {
        return fail(AppError::internal("sync signing key: cannot derive the Ed25519 public key"));
    }
    // The key pair verifies with its public half.
    key.verifier_.key_ = key.key_;
    key.verifier_.bytes_ = std::move(public_key);
    return key;
}

// Ed25519 signatures are deterministic: the same seed and message give the same 64 bytes. A
// default-made key has no handle and fails here.
Result<std::string> SigningKey::sign(std::string_view message) const {
    DigestCtx ctx(EVP_MD_CTX_new());
    std::string signature(kSignatureBytes, '\0');
    std::size_t length = kSignatureBytes;
    if (!ctx || !key_ || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), bytes_of(signature), &length, bytes_of(message), message.size()) != 1 ||
        length != kSignatureBytes) {
        return fail(AppError::internal("sync signing key: Ed25519 signing failed"));
    }
    return signature;
}

// RFC 8032 5.1.3: y below p, and (y^2 - 1) / (d y^2 + 1) a square whose root may carry the sign
// bit (a zero root may not).
bool is_ed25519_public_key(std::string_view public_key) {
    if (public_key.size() != kPublicKeyBytes) return false;
    static const Curve curve;
    if (!curve.ok) return false;
    std::string encoded(public_key);
    // The encoding is little-endian, so the top bit of the last byte is the sign of x and not part
    // of y. A last byte of 0x81 means an odd x and leaves 0x01 for y.
    const bool x_odd = (static_cast<unsigned char>(encoded.back()) & 0x80) != 0;
    encoded.back() = static_cast<char>(static_cast<unsigned char>(encoded.back()) & 0x7F);
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    if (!ctx) return false;
    BN_CTX_start(ctx.get());
    // These numbers belong to the context and are released with it, so they are not freed one by
    // one.
    BIGNUM* y = BN_CTX_get(ctx.get());
    BIGNUM* y2 = BN_CTX_get(ctx.get());
    BIGNUM* u = BN_CTX_get(ctx.get());
    BIGNUM* v = BN_CTX_get(ctx.get());
    BIGNUM* x2 = BN_CTX_get(ctx.get());
    bool valid = false;
    // u is y^2 - 1, v is d y^2 + 1 and x2 is u / v. The inverse exists for every y, as -1/d is not
    // a square mod p. With y = 1, u and x2 are 0, so the point is accepted only when the sign bit
    // is clear.
    if (BN_lebin2bn(bytes_of(encoded), static_cast<int>(encoded.size()), y) && BN_cmp(y, curve.p) < 0 &&
        BN_mod_sqr(y2, y, curve.p, ctx.get()) && BN_copy(u, y2) && BN_sub_word(u, 1) &&
        BN_mod(u, u, curve.p, ctx.get()) && BN_mod_mul(v, curve.d, y2, curve.p, ctx.get()) && BN_add_word(v, 1) &&
        BN_mod(v, v, curve.p, ctx.get()) && BN_mod_inverse(v, v, curve.p, ctx.get()) &&
        BN_mod_mul(x2, u, v, curve.p, ctx.get())) {
        if (BN_is_zero(x2)) {
            valid = !x_odd;
        } else {
            // Null means x2 is not a square, so no point has this y. The root's own parity does
            // not matter: r and p - r are both roots, and one of them is odd. The result is newly
            // allocated and freed here.
            BIGNUM* root = BN_mod_sqrt(nullptr, x2, curve.p, ctx.get());
            valid = root != nullptr;
            BN_free(root);
        }
    }
    BN_CTX_end(ctx.get());
    // A non-square leaves an entry in the error queue even though it is a normal answer.
    ERR_clear_error();
    return valid;
}

Result<std::string> x25519_public_key(std::string_view secret) {
    if (secret.size() != kSecretKeyBytes) return fail(AppError::invalid("sync key exchange: the secret must be 32 bytes"));
    Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes_of(secret), secret.size()));
    std::string public_key(kPublicKeyBytes, '\0');
    std::size_t length = kPublicKeyBytes;
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), bytes_of(public_key), &length) != 1 || length != kPublicKeyBytes) {
        return fail(AppError::internal("sync key exchange: cannot derive the X25519 public key"));
    }
    return public_key;
}

// Returns an empty string when the digest fails, which a caller can tell from a real one by its
// size.
std::string sha256(std::string_view bytes) {
    std::string digest(kHashBytes, '\0');
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), bytes_of(digest), &length, EVP_sha256(), nullptr) != 1) return {};
    return digest;
}

// The lengths are compared first because CRYPTO_memcmp reads the same count from both sides. A
// length mismatch returns early, so only the contents are hidden from timing.
bool equal_bytes(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kestrune::sync::seal
