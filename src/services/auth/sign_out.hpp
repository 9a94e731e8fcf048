// The wipe of a sign-out: every stored token deleted and the session epoch raised in one hold of
// the auth database's lock, so that every token write that began before it is discarded.
//
// A renewal in flight is waited for at most `wait`; past that the wipe goes ahead without the
// renewal lock (WARN "sign-out timed out waiting for an in-flight token refresh; wiping under the
// session epoch") and the renewal's late answer is thrown away by the epoch check. With a token key
// the refresh token stored before the wipe is handed back (for its revocation at the provider);
// a failure to read it only costs that. The token-encryption key stays. Errors: Auth "Lock
// error: …" (nothing deleted, epoch unchanged), "Auth DB not available", or the database's error
// of the delete (the epoch stays raised). Blocks the calling thread; any thread.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "services/auth/refresh_exchange.hpp"

namespace kestrune::services::auth {

inline constexpr std::chrono::milliseconds kSignOutRefreshWait{5000};
inline constexpr std::string_view kSignOutTarget = "kestrune_lib::auth::signout";

Result<std::optional<std::string>> sign_out(const std::shared_ptr<AuthDb>& auth_db,
                                            const std::optional<std::string>& token_key,
                                            const std::optional<std::string>& expected_issuer,
                                            std::chrono::milliseconds wait = kSignOutRefreshWait,
                                            RefreshState& state = process_refresh_state());

}  // namespace kestrune::services::auth
