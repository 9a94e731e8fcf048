// The renewal behind the gateway bearer sequence: when the gateway refuses a bearer as expired, the
// sign-in's forced refresh runs once (one renewal at a time for the whole process) and its answer is
// put in the sequence's terms. Installed at boot, before the first gateway call.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "services/gateway/bearer.hpp"

namespace kestrune::startup {

// The token to retry with; Unauthorized "SessionExpired" when the session ended (its tokens are
// gone), Unauthorized "no session token stored" when none is left, ServiceUnavailable for every
// failure that leaves the session in place (the sequence then hands back the gateway's refusal).
services::gateway::GatewayResult<std::optional<std::string>> renew_refused_bearer(
    const services::gateway::BearerStore& store, std::string_view refused);

// Renews the stored session token when it is due, before a background gateway call (the judgement
// worker). A session that ended raises the session-ended signal; every other outcome is left to the
// bearer sequence that follows, which reads the store again.
void renew_due_session_token(const std::shared_ptr<services::auth::AuthDb>& auth_db);

}  // namespace kestrune::startup
