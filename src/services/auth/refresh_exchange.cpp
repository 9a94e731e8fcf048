/*
 * Trades the stored refresh token for a new session token and applies the answer to the auth
 * database. exchange_refresh_token reads the token and the epoch, sends the request and passes the
 * result to apply_refresh_outcome, which stores, keeps, wipes or discards. It expects the renewal
 * lock to be held, whereas force_refresh_after_rejection takes that lock itself. The RefreshState
 * in the inputs carries the cooldown, the last failure and the exchange count between these
 * functions and the refresh policy.
 */
#include "services/auth/refresh_exchange.hpp"

#include <fmt/format.h>

#include "db/auth_db.hpp"
#include "db/connection.hpp"
#include "db/queries/auth_tokens.hpp"
#include "logging/log.hpp"
#include "services/auth/refresh_policy.hpp"
#include "services/auth/session_expired.hpp"

namespace kestrune::services::auth {

namespace {

// The session is over, its tokens deleted: the page hears it whichever road asked for the renewal
// (a gateway call, the start's bearer check, the page's own refresh_session_token).
AppError session_ended() {
    signal_session_expired();
    return AppError::auth(std::string(kSessionExpiredText));
}
// Gives the same error as session_ended but sends no signal; used where the epoch had already
// moved, so this exchange did not end the session.
AppError session_expired() { return AppError::auth(std::string(kSessionExpiredText)); }
AppError refresh_unavailable() { return AppError::auth(std::string(kRefreshUnavailable)); }

// A clock set back gives 0 instead of wrapping round: now 100 and then 130 count as no time
// passed, not as a huge span that would end a cooldown.
std::uint64_t seconds_since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

// The answer that a sign-out overtook: stored nowhere; a refresh token it carried is told to the
// provider as unwanted.
RefreshAnswer discard_overtaken(const RefreshInputs& inputs, db::Connection& connection, const TokenRequestResult& result) {
    logging::info(kExchangeTarget, "session ended during the refresh exchange; discarding its result");
    if (result && result->refresh_token) {
        revoke_in_background(inputs.frontend_api, inputs.client_id, *result->refresh_token, kExchangeTarget,
                             "best-effort revocation of a discarded refresh token failed (ignored)");
    }
    // Runs under the database lock that apply_refresh_outcome holds, so the session found here
    // cannot be one that is half replaced.
    auto session = load_token(connection, kSessionToken, inputs.token_key);
    if (session && *session) return fail(refresh_unavailable());
    return fail(session_expired());
}

RefreshAnswer store_renewal(const RefreshInputs& inputs, db::Connection& connection, const TokenResponse& response) {
    RefreshState& state = *inputs.state;
    std::optional<std::string> expires_at;
    // A negative lifetime is raised to 0, so the token counts as expired at once. Without a
    // lifetime the expiry stays empty, and the policy then never renews the token ahead of time.
    if (response.expires_in) expires_at = expiry_after(state.now(), std::max<std::int64_t>(*response.expires_in, 0));
    if (auto stored = store_token(connection, kSessionToken, response.access_token, expires_at, inputs.token_key,
                                  inputs.expected_issuer);
        !stored) {
        return fail(stored.error());
    }
    // Without a new refresh token the provider keeps the old one valid: it stays for next time.
    if (response.refresh_token) {
        if (auto stored = store_token(connection, kRefreshToken, *response.refresh_token, std::nullopt, inputs.token_key,
                                      inputs.expected_issuer);
            !stored) {
            return fail(stored.error());
        }
    }
    *state.last_failure.lock_ignoring_poison() = std::nullopt;
    logging::info(kExchangeTarget, "access token refreshed via OAuth refresh_token grant");
    return std::optional<std::string>{response.access_token};
}

}  // namespace

RefreshState& process_refresh_state() {
    static RefreshState state;
    return state;
}

RefreshAnswer exchange_refresh_token(const RefreshInputs& inputs) {
    RefreshState& state = *inputs.state;
    // Counted before anything can fail, so a caller waiting on the renewal lock sees that an
    // exchange ran even if it ended early.
    state.exchange_count.fetch_add(1);

    // Both values outlive the block below, whose end releases the database lock;
    // apply_refresh_outcome takes that lock again after the request.
    std::string refresh_token;
    std::uint64_t captured_epoch = 0;
    {
        auto held = lock_auth_mutex(inputs.auth_db);
        if (!held) return fail(held.error());
        db::Connection& connection = held->connection();
        auto stored = load_token_for_issuer(connection, kRefreshToken, inputs.token_key, inputs.expected_issuer);
        if (!stored) return fail(stored.error());
        if (!*stored) {
            // A session that cannot be renewed is over: nothing of it may linger.
            if (auto wiped = db::queries::delete_all_auth_tokens(connection); !wiped) return fail(wiped.error());
            return fail(session_ended());
        }
        refresh_token = std::move((*stored)->token);
        // Read while the lock is still held, so token and epoch belong to the same session.
        captured_epoch = SESSION_EPOCH.load();
    }

    auto result = post_token_request(inputs.frontend_api, refresh_grant_form(refresh_token, inputs.client_id));
    return apply_refresh_outcome(inputs, captured_epoch, result);
}

RefreshAnswer apply_refresh_outcome(const RefreshInputs& inputs, std::uint64_t captured_epoch,
                                    const TokenRequestResult& result) {
    auto held = lock_auth_mutex(inputs.auth_db);
    if (!held) return fail(held.error());
    db::Connection& connection = held->connection();

    // Must come before any look at the result: even a refusal may not wipe the tokens once the
    // epoch has moved, as they could belong to a newer sign-in.
    if (SESSION_EPOCH.load() != captured_epoch) return discard_overtaken(inputs, connection, result);
    if (!result) {
        const TokenRequestError& error = result.error();
        // Answers with an empty success, not an error: the policy can then fall back on the old
        // token, while force_refresh_after_rejection turns it into "RefreshUnavailable".
        if (error.transient) {
            logging::warn(kExchangeTarget, "transient token refresh failure; keeping tokens", {{"error", error.message}});
            *inputs.state->last_failure.lock_ignoring_poison() = inputs.state->now();
            return std::optional<std::string>{};
        }
        logging::warn(kExchangeTarget, "refresh token rejected by endpoint, clearing tokens", {{"error", error.message}});
        if (auto wiped = db::queries::delete_all_auth_tokens(connection); !wiped) return fail(wiped.error());
        return fail(session_ended());
    }
    return store_renewal(inputs, connection, *result);
}

Result<void> start_refresh_cooldown(RefreshState& state) {
    auto stamp = state.last_attempt.lock();
    if (!stamp) return fail(AppError::auth(fmt::format("Cooldown lock error: {}", core::kPoisonedLockText)));
    **stamp = state.now();
    return {};
}

bool refresh_failed_recently(RefreshState& state) {
    // A failure at 1000 still counts at 1029 and no longer at 1030; with no failure recorded the
    // answer is false.
    const auto failed_at = *state.last_failure.lock_ignoring_poison();
    return failed_at && seconds_since(state.now(), *failed_at) < kRefreshCooldownSecs;
}

Result<std::string> force_refresh_after_rejection(const RefreshInputs& inputs, std::string_view refused) {
    RefreshState& state = *inputs.state;
    // Read before waiting for the lock; read after it, an exchange run by the earlier holder would
    // go unnoticed.
    const std::uint64_t exchanges_before = state.exchange_count.load();
    auto renewal = state.lock.lock();

    auto stored = read_session_for_issuer(inputs.auth_db, inputs.token_key, inputs.expected_issuer);
    if (!stored) return fail(stored.error());
    if (!*stored) return fail(AppError::auth(std::string(kNoSessionTokenStored)));
    // The renewal lock is not re-entrant and ensure_fresh_access_token may take it, so the guard
    // is moved into a scope that ends before the call.
    if ((*stored)->token != refused) {
        // Someone replaced the refused token already; the policy decides whether it is usable.
        { auto released = std::move(renewal); }
        return ensure_fresh_access_token(inputs);
    }
    // The refused token is still stored, so an exchange that raised the count from 7 to 8
    // meanwhile brought no new one. One already under way at the first reading leaves the count
    // equal, but its transient failure shows in last_failure.
    if (state.exchange_count.load() != exchanges_before || refresh_failed_recently(state)) {
        logging::debug(kExchangeTarget, "a refresh just failed; not repeating the exchange");
        return fail(refresh_unavailable());
    }
    // The cooldown is set here but not consulted, since the gateway has refused the token whatever
    // its expiry says; the stamp then holds back the policy.
    if (auto started = start_refresh_cooldown(state); !started) return fail(started.error());
    auto renewed = exchange_refresh_token(inputs);
    if (!renewed) return fail(renewed.error());
    if (!*renewed) return fail(refresh_unavailable());
    return std::move(**renewed);
}

}  // namespace kestrune::services::auth
