// The session-token fetch's result as the gateway-calling handlers need it.
//
// Only two `Auth` texts, compared whole and exactly, mean something here: "No session token
// stored" (no session) and "SessionExpired". Every other failure (a refresh that cannot run now,
// a keychain or database failure) is 503 SERVICE_UNAVAILABLE with the error's display text
// ("auth error: …"), and the stored session is kept.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/api_error.hpp"
#include "core/app_error.hpp"

namespace kestrune::api {

inline constexpr std::string_view kNoSessionTokenText = "No session token stored";
inline constexpr std::string_view kSessionExpiredText = "SessionExpired";
inline constexpr std::string_view kStateTokenTarget = "kestrune_lib::api::state::state_token";

// For callers that can work without a session: no session gives none, not an error.
ApiResult<std::optional<std::string>> map_optional_token_result(Result<std::string> fetched);

// For callers that need a session. "SessionExpired" calls `signal_session_expired` (which keeps
// its own guard against bursts) on every such call; another failure logs INFO
// "token refresh unavailable; keeping the session (503)".
ApiResult<std::string> map_token_result(Result<std::string> fetched, const std::function<void()>& signal_session_expired);

}  // namespace kestrune::api
