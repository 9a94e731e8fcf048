#include "services/auth/sign_out.hpp"

#include "db/queries/auth_tokens.hpp"
#include "logging/log.hpp"
#include "services/auth/sign_in_flow.hpp"

namespace kestrune::services::auth {

Result<std::optional<std::string>> sign_out(const std::shared_ptr<AuthDb>& auth_db,
                                            const std::optional<std::string>& token_key,
                                            const std::optional<std::string>& expected_issuer,
                                            std::chrono::milliseconds wait, RefreshState& state) {
    // A sign-in waiting for its browser ends now rather than after its five minutes.
    cancel_sign_ins();
    // Held until the wipe is done, so no renewal starts in between; released after the auth lock.
    auto renewal = state.lock.lock_for(wait);
    if (!renewal) {
        logging::warn(kSignOutTarget, "sign-out timed out waiting for an in-flight token refresh; wiping under the session epoch",
                      {{"waited_ms", static_cast<std::int64_t>(wait.count())}});
    }
    auto held = lock_auth_mutex(auth_db);
    if (!held) return fail(held.error());
    db::Connection& connection = held->connection();

    std::optional<std::string> refresh_token;
    if (token_key) {
        if (auto stored = load_token_for_issuer(connection, kRefreshToken, *token_key, expected_issuer); stored && *stored) {
            refresh_token = std::move((*stored)->token);
        }
    }
    const std::uint64_t epoch = SESSION_EPOCH.fetch_add(1) + 1;
    if (auto wiped = db::queries::delete_all_auth_tokens(connection); !wiped) return fail(wiped.error());
    logging::debug(kSignOutTarget, "session ended; tokens cleared", {{"epoch", epoch}});
    return refresh_token;
}

}  // namespace kestrune::services::auth
