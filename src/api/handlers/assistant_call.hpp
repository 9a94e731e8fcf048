// What the assistant routes (spec decomposition, the coding-helper turn and its stream) share:
// the session check before any gateway call, the bearer they fall back on, and the answer a failed
// invocation gives.
#pragma once

#include <optional>
#include <string>

#include "api/api_error.hpp"
#include "services/gateway/invoke.hpp"

namespace kestrune::app {
struct AppState;
}
namespace kestrune::net {
class HttpHeaders;
}

namespace kestrune::api::handlers {

// The session check before any gateway call (sign-in's pre-flight, which renews a token about to
// expire): passes at once without an auth database or without a configured sign-in; otherwise a
// stored session must exist (401 "No session token stored", even when the request brings its own
// bearer). A session that ended is 401 "SessionExpired" with the page told; a renewal that cannot
// run now is 503 with its text (INFO "token refresh unavailable; keeping the session (503)").
ApiResult<void> assistant_session_check(app::AppState& state);

// The request's own bearer, else the configured static token (an empty one included), else none.
std::optional<std::string> assistant_fallback_bearer(const net::HttpHeaders& headers);

// A failed invocation as the route answers it: a bearer failure keeps its kind (502 for an
// unusable answer, 504 for a stalled one); a refused bearer code is 401 with the gateway error's
// text; another 4xx or 5xx refusal is its status with code INTERNAL_ERROR; a success without the
// members the route reads is 502 "gateway answer unusable: …".
ApiError api_error_from_invoke(const services::gateway::InvokeError& error);

// The invocation on the state's blocking pool (here when it has none), bounded by the common gateway
// bound; its 2xx answer as text.
std::expected<std::string, services::gateway::InvokeError> invoke_text_on_pool(
    app::AppState& state, services::gateway::InvokeRequest request, std::optional<std::string> fallback);

}  // namespace kestrune::api::handlers
