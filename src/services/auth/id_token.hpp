// The check of the ID token that the provider's token endpoint returns at sign-in: three
// dot-separated parts, a payload of unpadded base64url holding the claims, then issuer, audience,
// expiry and nonce, in that order; the first failing step decides the error.
//
// The signature is not verified: the token comes straight from the token endpoint over a TLS
// connection whose peer and host name were verified, which OpenID Connect accepts for the
// authorization-code flow. The claims are not handed back; nothing of the token is kept. Pure
// apart from the clock; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::services::auth {

// Nothing when the token passes, else an Auth error: "id_token is not a JWT", "id_token payload
// decode failed: …", "id_token claims parse failed: …", "id_token issuer mismatch: <iss>",
// "id_token audience mismatch", "id_token expired", "id_token nonce mismatch". `now` is whole Unix
// seconds; `exp` must lie after it, with no leeway.
Result<void> verify_id_token(std::string_view id_token, std::string_view expected_issuer, std::string_view client_id,
                             std::string_view expected_nonce, std::uint64_t now);
// The same at the current second.
Result<void> verify_id_token(std::string_view id_token, std::string_view expected_issuer, std::string_view client_id,
                             std::string_view expected_nonce);

// The `sub` claim of a session bearer (a JWT), read without checking its signature: only for a
// bearer the gateway has just accepted, which vouches for it. None for a token that is no JWT or
// whose payload holds no non-empty text `sub`.
std::optional<std::string> bearer_subject(std::string_view bearer);

}  // namespace kestrune::services::auth
