// What every organisation-admin route shares before and after its one gateway call: who calls for
// which organisation at which gateway (`proxy_context`), and the gateway's answer handed back
// (`gateway_passthrough`, zerk_eval.hpp: the status, 502 when not 100-999, with the gateway's JSON,
// or the UPSTREAM_ERROR body for anything else). The call between them is the bearer sequence with
// the caller's `Authorization` value (a leading "Bearer " removed) as fallback, a request built by
// the request table (services/gateway/request_table.hpp) and `kProxyCallLimit`.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "api/api_error.hpp"
#include "db/registry/registry_identity.hpp"

namespace kestrune::net {
class HttpHeaders;
}

namespace kestrune::api::handlers {

// The organisation-admin calls' whole-request limit.
inline constexpr std::chrono::seconds kProxyCallLimit{30};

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

}  // namespace kestrune::api::handlers
