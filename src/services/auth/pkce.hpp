// The per-sign-in secrets of the authorization-code flow with PKCE (RFC 7636): the code verifier
// with its S256 challenge, the state that ties the redirect to this sign-in, and the nonce that
// ties the ID token to it.
//
// Each value is drawn separately from the operating system's generator and kept in memory for one
// sign-in only: never stored, never logged. Any thread.
#pragma once

#include <cstddef>
#include <string>

#include "core/app_error.hpp"

namespace kestrune::services::auth {

// Every text is unpadded base64url.
struct PkceMaterial {
    std::string code_verifier;   // 32 random bytes: 43 characters
    std::string code_challenge;  // SHA-256 of the verifier's characters: 43 characters
    std::string state;           // 16 random bytes: 22 characters
    std::string nonce;           // 16 random bytes: 22 characters
};

// The base64url text of `byte_count` fresh random bytes. Fails (`internal`) only when the
// generator does: a sign-in never goes on with weaker secrets.
Result<std::string> random_urlsafe_token(std::size_t byte_count);

Result<PkceMaterial> generate_pkce_material();

// The S256 challenge of a verifier: the base64url text of the SHA-256 digest of its characters.
std::string code_challenge_of(const std::string& code_verifier);

}  // namespace kestrune::services::auth
