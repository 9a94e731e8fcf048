// POST /account/logout: the page's sign-out. In one pass: the session's tokens are wiped under a
// new session epoch (a renewal in flight is waited for at most 5 s), every sync engine is stopped
// and joined, the cached identity and organisation context are cleared, and the refresh token read
// before the wipe is revoked at the sign-in provider on a detached thread (a failure only logs
// WARN "best-effort Clerk refresh-token revocation failed (ignored)"). Answers 204 once the local
// steps are done.
//
// The engines stop and both identity caches clear whatever the wipe gave, also without an auth
// database: the developer asked to sign out, so nothing keeps running under the old identity. The
// wipe's failure is then the answer: 500 "auth database not configured", or the error's text.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint logout_endpoint();

}  // namespace kestrune::api::handlers
