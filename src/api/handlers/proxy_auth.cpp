#include "api/handlers/proxy_auth.hpp"

#include "api/errors_from.hpp"
#include "api/handlers/registry_read.hpp"
#include "api/handlers/zerk_eval.hpp"
#include "app/app_state.hpp"
#include "core/env_settings.hpp"
#include "db/connection.hpp"
#include "db/registry/registry_queries.hpp"
#include "net/http_headers.hpp"
#include "services/gateway/bearer.hpp"
#include "services/gateway/gateway_address.hpp"
#include "services/gateway/gateway_answer.hpp"

namespace kestrune::api::handlers {

namespace {
namespace gw = services::gateway;

constexpr std::string_view kBearerScheme = "Bearer ";

bool header_byte_ok(char c) { return c == '\t' || (c >= ' ' && c <= '~'); }

// The active organisation's id under the registry's lock, held for this one read.
ApiResult<std::string> active_org_id(db::registry::RegistryHandle* registry) {
    std::string org_id;
    auto read = read_registry(registry, [&](db::Connection& conn) -> ApiResult<void> {
        auto row = into_api(db::registry::read_org_context(conn));
        if (!row) return api_fail(std::move(row.error()));
        if (!*row) return api_fail(ApiError::forbidden("no active organization"));
        org_id = std::move((*row)->org_id);
        return {};
    });
    if (!read) return api_fail(std::move(read.error()));
    return org_id;
}
}  // namespace

ApiResult<std::string> bearer_from_request(const net::HttpHeaders& headers) {
    const std::string* value = headers.find("Authorization");
    if (value == nullptr) return api_fail(ApiError::unauthorized("missing or invalid Authorization header"));
    for (char c : *value) {
        if (!header_byte_ok(c)) return api_fail(ApiError::unauthorized("missing or invalid Authorization header"));
    }
    return *value;
}

ApiResult<ProxyContext> proxy_context(db::registry::RegistryHandle* registry, const net::HttpHeaders& headers) {
    auto bearer = bearer_from_request(headers);
    if (!bearer) return api_fail(std::move(bearer.error()));
    auto org_id = active_org_id(registry);
    if (!org_id) return api_fail(std::move(org_id.error()));
    auto gateway = services::gateway::gateway_address();
    if (!gateway) return api_fail(ApiError::service_unavailable(std::string(services::gateway::kGatewayUrlMissing)));
    return ProxyContext{std::move(*org_id), std::move(*bearer), std::move(*gateway)};
}

ApiResult<void> active_org_context(db::registry::RegistryHandle* registry, std::string_view org_id) {
    auto active = active_org_id(registry);
    if (!active) return api_fail(std::move(active.error()));
    if (*active != org_id) return api_fail(ApiError::forbidden("organization mismatch"));
    return {};
}

std::string proxy_fallback_bearer(const ProxyContext& context) {
    std::string_view bearer = context.bearer;
    if (bearer.starts_with(kBearerScheme)) bearer.remove_prefix(kBearerScheme.size());
    return std::string(bearer);
}

std::chrono::milliseconds proxy_attempt_limit() {
    // The common bound of every gateway call unless the organisation calls are given their own.
    return core::positive_milliseconds_setting(kProxyCallLimitVariable, gw::gateway_call_limit());
}

ApiResult<net::HttpClientResponse> proxied_gateway_call(app::AppState& state, const ProxyContext& context,
                                                        ProxyRequestBuilder build) {
    // Runs on the request's own thread, which the server lets block: on the shared blocking pool
    // the calls beyond its few threads would queue behind unrelated work, and calls meeting one
    // expired token together would no longer share its renewal.
    const gw::BearerStore store = gw::auth_store_settings(state.auth_db);
    // No deadline for the whole: each of the at most two attempts has its own limit.
    const gw::BearerLimits limits{std::chrono::steady_clock::time_point::max(), {}, proxy_attempt_limit(),
                                  gw::UnansweredAttempt::RequestFailed};
    auto result = gw::send_with_bearer_retry(store, proxy_fallback_bearer(context), build, limits);
    if (!result) return api_fail(api_error_from_gateway(result.error()));
    return std::move(*result);
}

Response proxied_answer(const net::HttpClientResponse& response) {
    return gateway_passthrough(response, PassedJson::Rewritten);
}

}  // namespace kestrune::api::handlers
