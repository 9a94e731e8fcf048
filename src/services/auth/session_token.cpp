/*
 * Adds the key lookup, the locking and the session check around `load_token` and `store_token`,
 * which do the sealing and the row work. Both calls settle the key first, then take the auth
 * database's lock and keep it until they return, so no sign-out can fall between the epoch
 * comparison and the write. A failure at one step ends the call with that step's error.
 */
#include "services/auth/session_token.hpp"

#include <fmt/format.h>

#include "db/auth_db.hpp"
#include "db/connection.hpp"
#include "logging/log.hpp"
#include "platform/keystore.hpp"
#include "services/auth/encryption_key.hpp"

namespace kestrune::services::auth {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::ipc_token_store";

AppError auth_db_unavailable() { return AppError::other("Auth DB not available"); }

}  // namespace

Result<std::optional<std::string>> read_session_token(const std::shared_ptr<AuthDb>& auth_db,
                                                      const platform::Keystore& keystore,
                                                      const std::optional<std::string>& issuer) {
    auto key = keychain_key_get_or_create(keystore, kKeyService, kTokenKeyEntry);
    if (!key) return fail(key.error());
    if (!auth_db) return fail(auth_db_unavailable());
    auto guard = auth_db->lock();
    if (!guard) return fail(AppError::other(fmt::format("failed to lock auth_db: {}", core::kPoisonedLockText)));
    if (!**guard) return fail(auth_db_unavailable());
    // The stars unwrap the Result, the lock guard and the slot that may hold no connection, in
    // that order; the two checks above must pass first.
    db::Connection& connection = ***guard;
    // Runs before the load, so a token of another issuer is gone by the time the newest row is
    // picked; if the clearing fails, no token is answered.
    if (auto cleared = db::clear_foreign_tokens(connection, issuer); !cleared) return fail(cleared.error());
    auto stored = load_token(connection, kSessionToken, *key);
    if (!stored) return fail(stored.error());
    // No stored token is a success with an empty optional, so a caller has to test the Result and
    // then the value.
    if (!*stored) return std::optional<std::string>{};
    return std::optional<std::string>{std::move((*stored)->token)};
}

std::string_view token_store_outcome_text(TokenStoreOutcome outcome) {
    return outcome == TokenStoreOutcome::Stored ? "stored" : "stale_session";
}

Result<TokenStoreOutcome> store_session_token(const std::shared_ptr<AuthDb>& auth_db, const platform::Keystore& keystore,
                                              std::string_view token, std::uint64_t captured_epoch,
                                              const std::optional<std::string>& issuer) {
    // Outside the lock: creating the key takes a lock of its own. Like a sign-in, this replaces the
    // session, so a keyring out of reach does not stop it.
    auto key = keychain_key_get_or_create(keystore, kKeyService, kTokenKeyEntry, KeyOutOfReach::KeepOneInTheFiles);
    if (!key) return fail(key.error());
    if (!auth_db) return fail(auth_db_unavailable());
    auto guard = auth_db->lock();
    if (!guard) return fail(AppError::other(fmt::format("Lock error: {}", core::kPoisonedLockText)));
    if (!**guard) return fail(auth_db_unavailable());

    // Compared under the lock that sign-out advances the epoch and deletes under.
    const std::uint64_t current = SESSION_EPOCH.load();
    // Captured 4 and current 5 means a sign-out came in between: the token belongs to the ended
    // session and is dropped.
    if (current != captured_epoch) {
        logging::info(kTarget, "session ended after this token store was issued; discarding the write",
                      {{"what", "session"}, {"captured", captured_epoch}, {"current", current}});
        return TokenStoreOutcome::StaleSession;
    }
    if (auto stored = store_token(***guard, kSessionToken, token, std::nullopt, *key, issuer); !stored) {
        return fail(stored.error());
    }
    return TokenStoreOutcome::Stored;
}

}  // namespace kestrune::services::auth
