// The account routes: the registry's account row, who is signed in as the gateway sees it, and the
// account's usage.
//
// GET /account?account_id=<id> answers the registry's account row as {"id","email","created_at"};
// 404 "account not found: <id>", 503 "registry database not configured" without a registry.
//
// GET /account/me asks "{gateway}/v1/auth/me" and answers the gateway's JSON (members sorted) with
// 200 for any 2xx. The page, with its UI capability, asks with the stored session token only, and
// its answer keeps the registry's organisation cache in step with its `org` and records the
// signed-in user (the accepted bearer's `sub`); any other caller asks with its own bearer when it
// carries one, else the stored token, and its answer changes nothing the program keeps.
// A gateway status outside 2xx answers "gateway returned <status> <reason>: <body>" as 401, 403,
// 503 (429 and 5xx) or 500 (any other); a 2xx body that is not JSON is 500 "invalid JSON from
// gateway: …", JSON nested beyond the reader's limit 502 "gateway answer unusable: …". No gateway
// address: 503 "gateway URL is not configured — cannot look up current user".
//
// GET /account/usage asks "{gateway}/v1/account/usage" with the stored session token only and
// relays the gateway's status (502 when not 200-599) and JSON, or the UPSTREAM_ERROR body
// "non-JSON response from gateway" under that status. No gateway address: 503 "gateway URL not
// configured".
//
// Both give the exchange 130 s; the bearer sequence's own failures keep their kind (401 "no session
// token stored", 401 "SessionExpired" with the page told, …).
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint get_account_endpoint();
Endpoint get_me_endpoint();
Endpoint get_usage_endpoint();

}  // namespace kestrune::api::handlers
