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
// A 4xx or 5xx gateway status answers "gateway returned <status> <reason>: <body>" as 401, 403,
// 503 (429 and 5xx) or 502 (any other); a status that is neither 2xx, 4xx nor 5xx (a redirect, 999)
// and a 2xx body that is not JSON are 502 "gateway answer unusable: …". No gateway address: 503
// "gateway URL is not configured — cannot look up current user".
//
// GET /account/usage asks "{gateway}/v1/account/usage" with the stored session token only and
// relays the gateway's 2xx, 4xx or 5xx status and JSON (zerk_eval.hpp's `gateway_passthrough`):
// anything else is 502 "gateway answer unusable: …". No gateway address: 503 "gateway URL not
// configured".
//
// Both give the exchange the common gateway bound (30 s; 504 "gateway stalled: …" past it); the
// bearer sequence's own failures keep their kind (401 "no session token stored", 401
// "SessionExpired" with the page told, …).
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint get_account_endpoint();
Endpoint get_me_endpoint();
Endpoint get_usage_endpoint();

}  // namespace kestrune::api::handlers
