/*
 * Decides whether the stored session token can be used as it is or has to be renewed first.
 * ensure_fresh_access_token checks the expiry without the renewal lock, then takes the lock, reads
 * and checks again, and only then starts an exchange. access_token_for_gateway gathers the
 * configuration and the key for it. The cooldown stamp and the lock live in the RefreshState
 * shared with the forced renewal.
 */
#include "services/auth/refresh_policy.hpp"

#include <fmt/format.h>

#include "logging/log.hpp"
#include "platform/keystore.hpp"
#include "services/auth/clerk_config.hpp"
#include "services/auth/encryption_key.hpp"

namespace kestrune::services::auth {

namespace {

// Expiry texts have a fixed width, so text order is time order.
bool later_than(const std::string& expires_at, std::uint64_t instant) { return expires_at > iso8601_from_unix(instant); }

std::uint64_t seconds_since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

}  // namespace

Result<std::string> ensure_fresh_access_token(const RefreshInputs& inputs) {
    RefreshState& state = *inputs.state;
    auto first = read_session_for_issuer(inputs.auth_db, inputs.token_key, inputs.expected_issuer);
    if (!first) return fail(first.error());
    if (!*first) return fail(AppError::auth(std::string(kNoSessionTokenStored)));
    if (!(*first)->expires_at) {
        logging::debug(kRefreshTarget, "session has no expires_at; skipping proactive refresh");
        return std::move((*first)->token);
    }
    // With an expiry at 1000 the token passes at 879, as 1000 is later than 999, and is due at
    // 880, where both sides are equal.
    if (later_than(*(*first)->expires_at, state.now() + kRefreshMarginSecs)) {
        logging::debug(kRefreshTarget, "access token still valid, skipping refresh", {{"expires_at", *(*first)->expires_at}});
        return std::move((*first)->token);
    }
    logging::debug(kRefreshTarget, "access token expiring soon, attempting refresh", {{"expires_at", *(*first)->expires_at}});

    auto renewal = state.lock.lock();
    // The first reading may be stale after the wait: the session may have been renewed, replaced
    // or deleted, so every check is made again on this one.
    auto current = read_session_for_issuer(inputs.auth_db, inputs.token_key, inputs.expected_issuer);
    if (!current) return fail(current.error());
    if (!*current) return fail(AppError::auth(std::string(kNoSessionTokenStored)));
    StoredToken& token = **current;
    if (!token.expires_at) return std::move(token.token);
    if (later_than(*token.expires_at, state.now() + kRefreshMarginSecs)) {
        logging::debug(kRefreshTarget, "token was refreshed by a concurrent caller; using it");
        return std::move(token.token);
    }
    {
        // The block lets go of the stamp's mutex before start_refresh_cooldown locks it again. The
        // renewal lock, held throughout, keeps other renewals from slipping in between.
        auto stamp = state.last_attempt.lock();
        if (!stamp) return fail(AppError::auth(fmt::format("Cooldown lock error: {}", core::kPoisonedLockText)));
        const std::uint64_t now = state.now();
        if (**stamp && seconds_since(now, ***stamp) < kRefreshCooldownSecs) {
            // Compared with the plain time, without the margin: a token with 60 seconds left is
            // due for renewal but still works.
            if (later_than(*token.expires_at, now)) {
                logging::debug(kRefreshTarget, "refresh cooldown active; current token still valid");
                return std::move(token.token);
            }
            logging::debug(kRefreshTarget, "refresh cooldown active but token expired; returning retryable error");
            return fail(AppError::auth(std::string(kRefreshUnavailable)));
        }
    }
    if (auto started = start_refresh_cooldown(state); !started) return fail(started.error());

    auto renewed = exchange_refresh_token(inputs);
    if (!renewed) return fail(renewed.error());
    if (*renewed) return std::move(**renewed);
    // A transient failure: the old token serves while it lasts.
    if (later_than(*token.expires_at, state.now())) return std::move(token.token);
    return fail(AppError::auth(std::string(kRefreshUnavailable)));
}

Result<void> access_token_for_gateway(const std::shared_ptr<AuthDb>& auth_db, const platform::Keystore& keystore) {
    if (!auth_db) return {};
    auto frontend_api = clerk_frontend_api();
    if (!frontend_api) return {};
    // Asked before the client ID and the key, so a signed-out caller gets its answer without the
    // keystore being used.
    auto has_session = has_session_token(auth_db);
    if (!has_session) return fail(has_session.error());
    if (!*has_session) return fail(AppError::auth(std::string(kNoSessionTokenStored)));
    auto client_id = clerk_oauth_client_id();
    if (!client_id) return fail(AppError::auth("OAuth client ID is not configured"));
    auto key = keychain_key_get_or_create(keystore, kKeyService, kTokenKeyEntry);
    if (!key) return fail(key.error());
    // The frontend API address is passed twice, as the place to send the request and as the
    // expected issuer. The state member keeps its default, the process-wide one.
    RefreshInputs inputs{auth_db, *frontend_api, *client_id, frontend_api, std::move(*key)};
    auto token = ensure_fresh_access_token(inputs);
    if (!token) return fail(token.error());
    // The token is dropped here; what lasts is the renewed one that the exchange stored.
    return {};
}

}  // namespace kestrune::services::auth
