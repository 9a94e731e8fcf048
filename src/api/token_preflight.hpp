// The bearer pre-flight of the local routes that call the gateway: the stored session token is
// renewed first when it is due (services/auth/refresh_policy.hpp), and a renewal that cannot give a
// usable token becomes the route's answer before anything is sent.
//
// "SessionExpired" raises the session-ended signal and answers 401; "No session token stored"
// answers 401 unless the caller brings a bearer of its own; every other failure ("RefreshUnavailable"
// among them) keeps the session and answers 503 with the error's text, after INFO "token refresh
// unavailable; keeping the session (503)". Blocks (it may wait for the sign-in provider): run it off
// the request thread, as the gateway call itself is.
#pragma once

#include <memory>
#include <optional>

#include "services/gateway/bearer.hpp"

namespace kestrune::api {

// None when the call may go ahead; otherwise the failure to answer with.
std::optional<services::gateway::GatewayError> gateway_token_preflight(const std::shared_ptr<services::auth::AuthDb>& auth_db,
                                                                      bool has_own_bearer);

}  // namespace kestrune::api
