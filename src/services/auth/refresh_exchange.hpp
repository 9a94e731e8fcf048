// Renewal of the session token through the OAuth refresh-token grant, and what its answer does to
// the stored tokens: a new token is stored; a refusal ends the session (every token is deleted,
// Auth "SessionExpired"); a transient failure keeps everything (the answer is "no token"); an
// answer that a sign-out overtook is thrown away and a refresh token it carried is revoked in the
// background.
//
// Every exchange runs while its caller holds the state's `RefreshLock`, so at most one runs in the
// process. The auth database's lock is taken only for the read before the request and for applying
// the answer, never across the request; the session epoch is captured under it with the read and
// compared under it with the write, which is what keeps a sign-out's wipe from being undone.
// Error texts are a contract that callers compare exactly (inside the Auth error): "SessionExpired",
// "RefreshUnavailable", "No session token stored". Nothing here logs a token. Blocks the calling
// thread; any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/poison_mutex.hpp"
#include "services/auth/oauth_requests.hpp"
#include "services/auth/refresh_lock.hpp"
#include "services/auth/token_store.hpp"

namespace kestrune::services::auth {

inline constexpr std::string_view kNoSessionTokenStored = "No session token stored";
inline constexpr std::string_view kSessionExpiredText = "SessionExpired";
inline constexpr std::string_view kRefreshUnavailable = "RefreshUnavailable";
inline constexpr std::uint64_t kRefreshMarginSecs = 120;
inline constexpr std::uint64_t kRefreshCooldownSecs = 30;
inline constexpr std::string_view kExchangeTarget = "kestrune_lib::auth::refresh::exchange";

// The process-wide renewal state: the single-flight lock, the cooldown stamp (set before every
// exchange, whatever its outcome), the last transient failure, and the number of exchanges started.
// One instance serves the program (`process_refresh_state`); tests make their own.
struct RefreshState {
    RefreshLock lock;
    core::PoisonMutex<std::optional<std::uint64_t>> last_attempt;
    core::PoisonMutex<std::optional<std::uint64_t>> last_failure;
    std::atomic<std::uint64_t> exchange_count{0};
    std::function<std::uint64_t()> now = now_unix_secs;
};
RefreshState& process_refresh_state();

// What a renewal works with; every member but `expected_issuer` is required.
struct RefreshInputs {
    std::shared_ptr<AuthDb> auth_db;
    std::string frontend_api;
    std::string client_id;
    std::optional<std::string> expected_issuer;  // also the issuer of the rows written
    std::string token_key;
    RefreshState* state = &process_refresh_state();
};

// A new access token, none (a transient failure: the stored tokens are as they were), or an error.
using RefreshAnswer = Result<std::optional<std::string>>;
using TokenRequestResult = std::expected<TokenResponse, TokenRequestError>;

// The whole exchange; the caller holds `inputs.state->lock`.
RefreshAnswer exchange_refresh_token(const RefreshInputs& inputs);

// Applies a token request's result under the auth database's lock, unless the session epoch moved
// since `captured_epoch`: then nothing is stored and the answer is "RefreshUnavailable" when a new
// sign-in already stored a session, else "SessionExpired".
RefreshAnswer apply_refresh_outcome(const RefreshInputs& inputs, std::uint64_t captured_epoch,
                                    const TokenRequestResult& result);

// Sets the cooldown stamp to now. Auth "Cooldown lock error: …" when its lock is poisoned.
Result<void> start_refresh_cooldown(RefreshState& state);
// True within 30 seconds after a transient failure.
bool refresh_failed_recently(RefreshState& state);

// The renewal the gateway client runs after the gateway refused `refused` as expired: the token to
// retry with, or an error. When the stored token is no longer the refused one, the refresh policy
// answers; when an exchange ran while this call waited, or one failed within 30 seconds, it gives
// "RefreshUnavailable" rather than asking the provider again.
Result<std::string> force_refresh_after_rejection(const RefreshInputs& inputs, std::string_view refused);

}  // namespace kestrune::services::auth
