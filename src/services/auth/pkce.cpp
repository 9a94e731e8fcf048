/*
 * Draws the secrets of one sign-in and encodes them as text; generate_pkce_material returns at the
 * first failed draw, so a caller gets a full set or an error.
 */
#include "services/auth/pkce.hpp"

#include "util/base64url.hpp"
#include "util/random.hpp"
#include "util/sha256.hpp"

namespace kestrune::services::auth {

namespace {

// A verifier must have at least 43 characters: 32 bytes are 256 bits, which at 6 bits a character
// make exactly 43, so fewer bytes would break the protocol.
constexpr std::size_t kVerifierBytes = 32;
constexpr std::size_t kStateBytes = 16;
constexpr std::size_t kNonceBytes = 16;

}  // namespace

Result<std::string> random_urlsafe_token(std::size_t byte_count) {
    auto bytes = util::random::random_bytes(byte_count);
    if (!bytes) return fail(AppError::internal("the system's random generator failed"));
    return util::base64url::encode(*bytes);
}

std::string code_challenge_of(const std::string& code_verifier) {
    return util::base64url::encode(util::sha256_bytes(code_verifier));
}

Result<PkceMaterial> generate_pkce_material() {
    auto verifier = random_urlsafe_token(kVerifierBytes);
    if (!verifier) return fail(std::move(verifier.error()));
    auto state = random_urlsafe_token(kStateBytes);
    if (!state) return fail(std::move(state.error()));
    auto nonce = random_urlsafe_token(kNonceBytes);
    if (!nonce) return fail(std::move(nonce.error()));
    PkceMaterial material;
    // The challenge has to be taken before the next line moves the verifier's text away.
    material.code_challenge = code_challenge_of(*verifier);
    material.code_verifier = std::move(*verifier);
    material.state = std::move(*state);
    material.nonce = std::move(*nonce);
    return material;
}

}  // namespace kestrune::services::auth
