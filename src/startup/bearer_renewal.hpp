// The renewal a background gateway call runs first: the session token renewed when it is due.
#pragma once

#include <memory>

#include "services/gateway/bearer.hpp"

namespace kestrune::startup {

// Renews the stored session token when it is due, before a background gateway call (the judgement
// worker). A session that ended raises the session-ended signal; every other outcome is left to the
// bearer sequence that follows, which reads the store again.
void renew_due_session_token(const std::shared_ptr<services::auth::AuthDb>& auth_db);

}  // namespace kestrune::startup
