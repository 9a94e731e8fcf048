// The refresh policy: before a gateway call, the stored session token as it is while it is more
// than 120 seconds from its expiry, else renewed first, at most one renewal at a time in the process.
//
// A token that is not due costs one short hold of the auth database's lock and one decryption; only
// due tokens queue on the renewal lock. A caller that waited there reads again and takes the token
// the holder stored. Once an exchange has started no other starts for 30 seconds: meanwhile a still
// valid token is handed back and an expired one gives "RefreshUnavailable". Expiry texts are
// compared as text (their fixed width keeps text order equal to time order). Blocks the calling
// thread; any thread.
#pragma once

#include <memory>
#include <string>

#include "core/app_error.hpp"
#include "services/auth/refresh_exchange.hpp"

namespace kestrune::platform {
class Keystore;
}

namespace kestrune::services::auth {

inline constexpr std::string_view kRefreshTarget = "kestrune_lib::auth::refresh";

// The usable access token, or an error: the token store's and the exchange's errors unchanged, or
// Auth "No session token stored", "RefreshUnavailable", "SessionExpired", "Lock error: …",
// "Cooldown lock error: …".
Result<std::string> ensure_fresh_access_token(const RefreshInputs& inputs);

// The pre-flight of a gateway call: renews the stored session token when it is due. Succeeds
// without doing anything when there is no auth database or sign-in is not configured. Errors: Auth
// "No session token stored", "OAuth client ID is not configured", the key's errors, and those of
// `ensure_fresh_access_token`. The API edge maps them (`token_error_to_api`).
Result<void> access_token_for_gateway(const std::shared_ptr<AuthDb>& auth_db, const platform::Keystore& keystore);

}  // namespace kestrune::services::auth
