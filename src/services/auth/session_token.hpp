// The session token the page keeps in "auth.db": read back decrypted, or stored sealed, racing
// sign-out safely.
//
// Both take the token-encryption key from the credential store (creating it on first use) before
// the auth database's lock (a store in a run that cannot reach the keyring holding the key seals
// with a key of that run's own in the file store, as a sign-in does), and do their database work under one hold of that lock. A store that
// began before a sign-out (the caller captured `SESSION_EPOCH` first) writes nothing: sign-out
// advances the epoch and wipes the tokens under the same lock, so such a token never outlives it.
// Error texts are the page's: "Auth DB not available", "failed to lock auth_db: …" (read),
// "Lock error: …" (store), else the key's or the database's. Any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "services/auth/token_store.hpp"

namespace kestrune::platform {
class Keystore;
}

namespace kestrune::services::auth {

// Drops the tokens of another sign-in instance (`issuer` is the configured one), then answers
// the newest session token, or none.
Result<std::optional<std::string>> read_session_token(const std::shared_ptr<AuthDb>& auth_db,
                                                      const platform::Keystore& keystore,
                                                      const std::optional<std::string>& issuer);

enum class TokenStoreOutcome { Stored, StaleSession };
// "stored" or "stale_session".
std::string_view token_store_outcome_text(TokenStoreOutcome outcome);

// Replaces the session token (no expiry, `issuer` recorded) unless a sign-out happened since
// `captured_epoch`: then nothing is written, INFO "session ended after this token store was issued;
// discarding the write" is logged and the answer is StaleSession.
Result<TokenStoreOutcome> store_session_token(const std::shared_ptr<AuthDb>& auth_db, const platform::Keystore& keystore,
                                              std::string_view token, std::uint64_t captured_epoch,
                                              const std::optional<std::string>& issuer);

}  // namespace kestrune::services::auth
