/*
 * Parses minisign key and signature files into fixed-size arrays and checks a signature against a
 * digest. The caller hashes the data with `Blake2b512`, or `blake2b512` for data in memory, and
 * hands the digest to `verify_minisign` with the parsed key and signature. The parsers check each
 * decoded length before copying, so verification needs no length checks of its own. Both algorithm
 * tags parse; a legacy signature is turned away only when it is verified.
 */
#include "updater/minisign.hpp"

#include <cstring>
#include <vector>

#include <openssl/evp.h>

#include "util/base64.hpp"
#include "util/text.hpp"

namespace kestrune::updater {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
// The space at the end belongs to the prefix. Exactly this much is cut from the line, and what
// remains has to match the signed comment byte for byte.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// The two-byte algorithm tags: "Ed" signs the data itself (legacy), "ED" its BLAKE2b-512 digest.
constexpr std::string_view kLegacyAlgorithm = "Ed";
constexpr std::string_view kPrehashedAlgorithm = "ED";
// The decoded lines hold the tag, the key id and then the key or the signature: 42 and 74 bytes.
// The offsets 2 and 10 in the parsers follow from this layout.
constexpr std::size_t kKeyLineBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureLineBytes = 2 + 8 + 64;

AppError bad_encoding() { return AppError::invalid(std::string(kMinisignBadEncoding)); }

// The lines are views into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b": a final
// newline adds no empty line, but blank lines in between are kept and shift the positions the
// parsers rely on.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Reads `N` bytes whatever the length of `from`, so the caller must have checked the size first.
template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& out, std::string_view from) {
    std::memcpy(out.data(), from.data(), N);
}

// Checks one Ed25519 signature in a single call. The digest argument stays null because Ed25519
// does its own hashing. A failure inside OpenSSL gives false, just like a signature that does not
// match.
bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 64>& signature,
                    const unsigned char* message, std::size_t length) {
    EVP_PKEY* pkey = ::EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
    if (!pkey) return false;
    EVP_MD_CTX* ctx = ::EVP_MD_CTX_new();
    // Compared with 1 because these calls can also return negative values, which would count as
    // true.
    bool ok = ctx && ::EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
              ::EVP_DigestVerify(ctx, signature.data(), signature.size(), message, length) == 1;
    ::EVP_MD_CTX_free(ctx);
    ::EVP_PKEY_free(pkey);
    return ok;
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text) {
    const auto lines = lines_of(file_text);
    if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) return fail(bad_encoding());
    auto raw = util::base64::decode(util::text::trim_ascii(lines[1]));
    if (!raw || raw->size() != kKeyLineBytes) return fail(bad_encoding());
    // A key line carries "Ed" even when the key checks prehashed signatures; "ED" is a tag for
    // signatures only and is refused here.
    if (std::string_view(*raw).substr(0, 2) != kLegacyAlgorithm) {
        return fail(AppError::invalid(std::string(kMinisignUnsupported)));
    }
    MinisignPublicKey key;
    copy_bytes(key.key_id, std::string_view(*raw).substr(2, 8));
    copy_bytes(key.key, std::string_view(*raw).substr(10, 32));
    return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
    const auto lines = lines_of(file_text);
    if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
        return fail(bad_encoding());
    }
    auto raw = util::base64::decode(util::text::trim_ascii(lines[1]));
    if (!raw || raw->size() != kSignatureLineBytes) return fail(bad_encoding());
    auto global = util::base64::decode(util::text::trim_ascii(lines[3]));
    if (!global || global->size() != 64) return fail(bad_encoding());
    const std::string_view algorithm = std::string_view(*raw).substr(0, 2);
    if (algorithm != kLegacyAlgorithm && algorithm != kPrehashedAlgorithm) {
        return fail(AppError::invalid(std::string(kMinisignUnsupported)));
    }
    MinisignSignature signature;
    signature.prehashed = algorithm == kPrehashedAlgorithm;
    copy_bytes(signature.key_id, std::string_view(*raw).substr(2, 8));
    copy_bytes(signature.signature, std::string_view(*raw).substr(10, 64));
    // Taken from the untrimmed line, since spaces at its end are part of what the global signature
    // covers.
    signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    copy_bytes(signature.global_signature, *global);
    return signature;
}

// The key id only selects a clearer message for a wrong key; acceptance rests on the two Ed25519
// checks that follow. The first is made over the 64 digest bytes, not over the data.
Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature, const Blake2bDigest& digest) {
    if (!signature.prehashed) return fail(AppError::invalid(std::string(kMinisignLegacy)));
    if (signature.key_id != key.key_id) return fail(AppError::invalid(std::string(kMinisignDifferentKey)));
    if (!ed25519_verify(key.key, signature.signature, digest.data(), digest.size())) {
        return fail(AppError::invalid(std::string(kMinisignVerifyFailed)));
    }
    // The trusted comment is bound to the signature by the global signature over both.
    std::string global_message(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
    // The signed message is the 64 raw signature bytes followed directly by the comment, without
    // prefix or separator: a 10-byte comment gives 74 bytes.
    global_message += signature.trusted_comment;
    if (!ed25519_verify(key.key, signature.global_signature, reinterpret_cast<const unsigned char*>(global_message.data()),
                        global_message.size())) {
        return fail(AppError::invalid(std::string(kMinisignVerifyFailed)));
    }
    return {};
}

struct Blake2b512::State {
    EVP_MD_CTX* ctx = nullptr;
    ~State() { ::EVP_MD_CTX_free(ctx); }
};

Blake2b512::Blake2b512() : state_(std::make_unique<State>()) {
    state_->ctx = ::EVP_MD_CTX_new();
    ::EVP_DigestInit_ex(state_->ctx, ::EVP_blake2b512(), nullptr);
}

// Defined here because `unique_ptr` needs the complete `State` to delete it.
Blake2b512::~Blake2b512() = default;

// How the data is split does not matter: "ab" then "c" gives the digest of "abc".
void Blake2b512::update(std::string_view bytes) { ::EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()); }

// Call it once, after the last `update`; further data needs a new object.
Blake2bDigest Blake2b512::finish() {
    Blake2bDigest digest{};
    unsigned int length = 0;
    ::EVP_DigestFinal_ex(state_->ctx, digest.data(), &length);
    return digest;
}

Blake2bDigest blake2b512(std::string_view bytes) {
    Blake2b512 hasher;
    hasher.update(bytes);
    return hasher.finish();
}

}  // namespace kestrune::updater
