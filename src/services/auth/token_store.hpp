// The session tokens of the signed-in developer in "auth.db", sealed with AES-256-GCM, and the
// guarded write that a finished sign-in makes.
//
// A token reaches the disk only as ciphertext under the 32-byte key of the credential store
// (services/auth/encryption_key.hpp); its expiry and issuer are stored in clear. `store_token` and
// `load_token` expect the caller to hold the auth database's lock; `store_oauth_tokens` takes it.
//
// Sign-in runs for a while outside any lock. Every sign-out advances `SESSION_EPOCH` before it
// deletes the stored tokens under the auth database's lock; a sign-in captures the epoch when it
// starts and `store_oauth_tokens` compares it under that same lock, so a write that began before a
// sign-out is discarded instead of undoing the sign-out.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/app_error.hpp"
#include "core/poison_mutex.hpp"

namespace kestrune::db {
class Connection;
}
namespace kestrune::platform {
class Keystore;
}

namespace kestrune::services::auth {

// Process-wide; starts at 0, never stored, only sign-out advances it (an atomic add). Readers
// use a plain atomic load.
inline std::atomic<std::uint64_t> SESSION_EPOCH{0};

// The auth database as `AppState` holds it: one connection behind a poisonable lock.
using AuthDb = core::PoisonMutex<std::unique_ptr<db::Connection>>;

// Values of `auth_token.token_type` that the program writes.
inline constexpr std::string_view kSessionToken = "session";
inline constexpr std::string_view kRefreshToken = "refresh";
// The cipher's part of "decryption failed: {}" for a stored token that the key this run has did
// not seal, where the store cannot tell which key did (a key replaced or removed from outside);
// a key kept in the other store is named instead (`sealing_key_whereabouts_text`). Said for the
// developer to read. Said once per run in the log as a WARN too; the tokens
// are kept for the run that has their key.
inline constexpr std::string_view kSessionKeyMissingText =
    "the key your session was sealed with is not available here; sign in again";

struct StoredToken {
    std::string token;
    std::optional<std::string> expires_at;
    std::optional<std::string> issuer;
};

// "YYYY-MM-DDTHH:MM:SS.000Z" of a whole Unix second, UTC; later instants are clamped to the last
// second of year 9999 so that the width stays fixed and
// text order is time order.
std::string iso8601_from_unix(std::uint64_t seconds);
// Whole seconds since the Unix epoch; 0 when the clock reads earlier.
std::uint64_t now_unix_secs();
// The expiry text of a token that lives `lifetime_seconds` from `now`: the sum saturates at the
// limits of a signed 64-bit value and a sum below 1 counts as 0.
std::string expiry_after(std::uint64_t now, std::int64_t lifetime_seconds);

// Longer tokens are refused: an issued session or refresh token is a few kilobytes at most.
inline constexpr std::size_t kMaxTokenBytes = 8192;

// Replaces the row of `token_type` (all-or-nothing) with `token` sealed under `key` with a fresh
// nonce. A token that could not go out as a bearer (empty, over `kMaxTokenBytes`, or holding a byte
// that is not visible ASCII 0x21-0x7E) is refused with Invalid, its bytes not in the text, and
// nothing stored. Fails otherwise with Auth "encryption failed: …" or a database error.
Result<void> store_token(db::Connection& connection, std::string_view token_type, std::string_view token,
                         const std::optional<std::string>& expires_at, std::string_view key,
                         const std::optional<std::string>& issuer);

// The newest token of `token_type`, opened with `key`; none when there is no row. Auth errors:
// "stored nonce has invalid length", "decryption failed: …".
Result<std::optional<StoredToken>> load_token(db::Connection& connection, std::string_view token_type,
                                              std::string_view key);

// One hold of the auth database's lock with its connection.
class AuthDbHold {
public:
    explicit AuthDbHold(AuthDb::Guard guard) : guard_(std::move(guard)) {}
    db::Connection& connection() { return **guard_; }

private:
    AuthDb::Guard guard_;
};

// Takes the auth database's lock. Auth "Lock error: …" when it is poisoned, "Auth DB not
// available" without an auth database.
Result<AuthDbHold> lock_auth_mutex(const std::shared_ptr<AuthDb>& auth_db);

// Whether a session token is stored; takes the lock itself. Neither decrypts nor checks the issuer.
Result<bool> has_session_token(const std::shared_ptr<AuthDb>& auth_db);

// Drops the tokens of another sign-in instance, then reads the newest token of `token_type`; the
// caller holds the lock.
Result<std::optional<StoredToken>> load_token_for_issuer(db::Connection& connection, std::string_view token_type,
                                                         std::string_view key, const std::optional<std::string>& issuer);

// `load_token_for_issuer` of the session token under one hold of the lock.
Result<std::optional<StoredToken>> read_session_for_issuer(const std::shared_ptr<AuthDb>& auth_db, std::string_view key,
                                                           const std::optional<std::string>& issuer);

// The answer of a finished sign-in.
struct OAuthTokens {
    std::string access_token;
    std::optional<std::int64_t> expires_in;  // seconds
    std::optional<std::string> refresh_token;
};

// Writes a finished sign-in's tokens unless a sign-out happened since `captured_epoch`: then
// nothing is written and the answer is true (discarded). The key is fetched (or created) before
// the lock, in the file store where the keyring holds one out of this run's reach (a new sign-in
// replaces the session that one sealed, and leaves it in the keyring); the epoch check and both rows happen under the lock in one transaction, so a failure
// leaves the previous rows as they were. An answer without a refresh token removes the stored
// one: a refresh token of the previous account must not outlive its sign-in. `issuer` is the
// sign-in issuer configured at this moment (none when not configured). Auth errors: "Auth DB not
// available", "Lock error: …"; otherwise the key's or the database's error.
Result<bool> store_oauth_tokens(const std::shared_ptr<AuthDb>& auth_db, const platform::Keystore& keystore,
                                const OAuthTokens& tokens, std::uint64_t captured_epoch,
                                const std::optional<std::string>& issuer);

}  // namespace kestrune::services::auth
