// What every organisation-admin route shares: who calls for which organisation at which gateway
// (`proxy_context`), the one gateway call made for it (`proxied_gateway_call`), and the gateway's
// answer handed back (`proxied_answer`).
//
// The call is the bearer sequence (services/gateway/bearer.hpp) with the caller's `Authorization`
// value, a leading "Bearer " removed, as the fallback of the stored session token: at most two
// requests, each bounded by `proxy_attempt_limit()`; a request that gets no answer is never retried and
// fails 500 "worker request failed: …". It blocks the calling thread until the gateway answered.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "api/api_error.hpp"
#include "api/request.hpp"
#include "db/registry/registry_identity.hpp"

namespace kestrune::app {
struct AppState;
}
namespace kestrune::net {
class HttpHeaders;
struct HttpClientRequest;
struct HttpClientResponse;
}  // namespace kestrune::net

namespace kestrune::api::handlers {

// The organisation-admin calls' limit for each request to the gateway: the common gateway bound
// (services/gateway/gateway_answer.hpp), unless KESTRUNE_ORG_CALL_LIMIT_MS, a positive number of
// milliseconds, replaces it (tests); read at each call.
inline constexpr std::string_view kProxyCallLimitVariable = "KESTRUNE_ORG_CALL_LIMIT_MS";
std::chrono::milliseconds proxy_attempt_limit();

struct ProxyContext {
    std::string org_id;       // the active organisation, as the registry caches it
    std::string bearer;       // the caller's Authorization value as sent, scheme word included
    std::string gateway_url;  // the trusted gateway address of this moment
};

// The first Authorization value when every byte is visible ASCII or a tab (an empty value is
// kept); else 401 "missing or invalid Authorization header".
ApiResult<std::string> bearer_from_request(const net::HttpHeaders& headers);

// In this order: the caller's Authorization (401), the registry (503 "registry database not
// configured"; 500 for a poisoned lock), the active organisation (403 "no active organization"),
// the gateway address (503 "gateway URL not configured"). The registry's lock is held only for the
// one read.
ApiResult<ProxyContext> proxy_context(db::registry::RegistryHandle* registry, const net::HttpHeaders& headers);

// Whether `org_id` is the active organisation, byte for byte: 503 "registry database not
// configured", 500 for a poisoned lock, 403 "no active organization", 403 "organization mismatch".
// Sharing and joining check it before they act for an organisation; the registry's lock is held
// only for the one read.
ApiResult<void> active_org_context(db::registry::RegistryHandle* registry, std::string_view org_id);

// The fallback bearer of a proxied call: the Authorization value without a leading "Bearer ".
std::string proxy_fallback_bearer(const ProxyContext& context);

// One attempt's gateway request for the given token. It is built anew for each attempt, so a retry
// sends the same method, address and body again.
using ProxyRequestBuilder = std::function<net::HttpClientRequest(std::string_view token)>;

// The gateway's answer, whatever its status, or the call's own failure: 401 "SessionExpired" (the
// session-ended signal raised), 500 "worker request failed: …", or the token store's failures.
ApiResult<net::HttpClientResponse> proxied_gateway_call(app::AppState& state, const ProxyContext& context,
                                                        ProxyRequestBuilder build);

// The gateway's 2xx, 4xx or 5xx status with its JSON written out again, compact and with object
// members in ascending order of their keys; any other status (a redirect is never passed on) and a
// body that is not JSON (an empty one included) are 502 "gateway answer unusable: …".
Response proxied_answer(const net::HttpClientResponse& response);

}  // namespace kestrune::api::handlers
