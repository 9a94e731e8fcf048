#include "api/handlers/account.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/handlers/registry_read.hpp"
#include "api/handlers/zerk_eval.hpp"
#include "api/query_record.hpp"
#include "api/records/account_queries.hpp"
#include "api/request_headers.hpp"
#include "app/app_state.hpp"
#include "core/blocking_pool.hpp"
#include "db/registry/registry_queries.hpp"
#include "net/http_client.hpp"
#include "services/account/org_context_cache.hpp"
#include "services/gateway/bearer.hpp"
#include "services/gateway/gateway_address.hpp"
#include "services/gateway/request_table.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {

namespace gw = services::gateway;

constexpr Operation kGetAccount{"kestrune_lib::api::handlers::account", "get_account", "account::get_account"};
constexpr Operation kGetMe{"kestrune_lib::api::handlers::account", "get_me", "account::get_me"};
constexpr Operation kGetUsage{"kestrune_lib::api::handlers::account", "get_usage", "account::get_usage"};
constexpr std::string_view kIdentityRoute = "/v1/auth/me";
constexpr std::string_view kUsageRoute = "/v1/account/usage";
constexpr std::string_view kIdentityUnconfigured = "gateway URL is not configured — cannot look up current user";
// The account calls' whole-request limit.
constexpr std::chrono::seconds kAccountCallLimit{130};
constexpr int kBadGateway = 502;

enum class TokenSource { RequestThenStored, StoredOnly };

// One GET through the bearer sequence, on the blocking pool (here without one).
ApiResult<net::HttpClientResponse> account_get(app::AppState& state, std::string url, TokenSource source,
                                               std::optional<std::string> request_bearer) {
    auto run = [auth_db = state.auth_db, url = std::move(url), source, request_bearer = std::move(request_bearer)]() {
        const gw::BearerStore store = gw::auth_store_settings(auth_db);
        const auto build = [&](std::string_view token) { return gw::request_for_account_get(url, token); };
        const gw::BearerLimits limits{std::chrono::steady_clock::now() + kAccountCallLimit, {}};
        if (source == TokenSource::RequestThenStored) return gw::send_with_request_bearer(store, request_bearer, build, limits);
        return gw::send_with_bearer_retry(store, std::nullopt, build, limits);
    };
    auto result = state.blocking_pool ? state.blocking_pool->spawn(std::move(run)).get() : run();
    if (!result) return api_fail(api_error_from_gateway(result.error()));
    return std::move(*result);
}

std::string status_text(int status) {
    const std::string_view reason = net::status_reason(status);
    return fmt::format("{} {}", status, reason.empty() ? std::string_view("<unknown status code>") : reason);
}

ApiError identity_refusal(int status, const std::string& body) {
    std::string message = fmt::format("gateway returned {}: {}", status_text(status), body);
    if (status == 401) return ApiError::unauthorized(std::move(message));
    if (status == 403) return ApiError::forbidden(std::move(message));
    if (status == 429 || (status >= 500 && status <= 599)) return ApiError::service_unavailable(std::move(message));
    return ApiError::internal(std::move(message));
}

ApiResult<JsonBody> get_account(Request& request) {
    const auto& query = query_of<records::AccountQuery>(request);
    std::optional<db::registry::RegistryAccount> account;
    auto read = read_registry(request.state->registry.get(), [&](db::Connection& conn) -> ApiResult<void> {
        auto found = into_api(db::registry::get_account(conn, query.account_id));
        if (!found) return api_fail(std::move(found.error()));
        account = std::move(*found);
        return {};
    });
    if (!read) return api_fail(std::move(read.error()));
    util::json::Writer writer;
    writer.begin_object();
    writer.member("id", account->id);
    writer.member("email", account->email);
    writer.member("created_at", account->created_at);
    writer.end_object();
    return JsonBody::from(std::move(writer));
}

ApiResult<JsonBody> get_me(Request& request) {
    app::AppState& state = *request.state;
    auto base = gw::gateway_address();
    if (!base) return api_fail(ApiError::service_unavailable(std::string(kIdentityUnconfigured)));
    auto response = account_get(state, *base + std::string(kIdentityRoute), TokenSource::RequestThenStored,
                                bearer_from_headers(request.http.headers));
    if (!response) return api_fail(std::move(response.error()));
    if (response->status < 200 || response->status > 299) {
        return api_fail(identity_refusal(response->status, response->body));
    }
    nlohmann::json identity;
    try {
        identity = nlohmann::json::parse(response->body);
    } catch (const nlohmann::json::exception& e) {
        return api_fail(ApiError::internal(fmt::format("invalid JSON from gateway: {}", e.what())));
    }
    services::account::cache_org_context(state.registry.get(), identity);
    return JsonBody::raw(identity.dump());
}

ApiResult<Response> get_usage(Request& request) {
    app::AppState& state = *request.state;
    auto base = gw::gateway_address();
    if (!base) return api_fail(ApiError::service_unavailable(std::string(gw::kGatewayUrlMissing)));
    auto response = account_get(state, *base + std::string(kUsageRoute), TokenSource::StoredOnly, std::nullopt);
    if (!response) return api_fail(std::move(response.error()));
    const int status = response->status >= 100 && response->status <= 999 ? response->status : kBadGateway;
    const auto usage = nlohmann::json::parse(response->body, nullptr, false);
    if (usage.is_discarded()) return error_body_response(status, "UPSTREAM_ERROR", "non-JSON response from gateway");
    return Response::json(status, usage.dump());
}

}  // namespace

Endpoint get_account_endpoint() {
    return handle_json(kGetAccount, get_account, with_query<records::AccountQuery>());
}

Endpoint get_me_endpoint() { return handle_json(kGetMe, get_me); }
Endpoint get_usage_endpoint() { return handle_response(kGetUsage, get_usage); }

}  // namespace kestrune::api::handlers
