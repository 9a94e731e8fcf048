#include "api/handlers/assistant_call.hpp"

#include <fmt/format.h>

#include "api/handlers/zerk_eval.hpp"
#include "api/request_headers.hpp"
#include "api/token_preflight.hpp"
#include "app/app_state.hpp"
#include "core/blocking_pool.hpp"
#include "services/gateway/gateway_address.hpp"
#include "services/gateway/gateway_answer.hpp"

namespace kestrune::api::handlers {

namespace gw = services::gateway;

namespace {
constexpr std::string_view kWorkerFailurePrefix = "worker request failed: ";
}  // namespace

ApiResult<void> assistant_session_check(app::AppState& state) {
    // The request's own bearer does not stand in for a missing session here. A renewal may wait for
    // the sign-in provider, so it runs on the blocking pool as the gateway call does.
    auto check = [auth_db = state.auth_db] { return gateway_token_preflight(auth_db, false); };
    auto refused = state.blocking_pool ? state.blocking_pool->spawn(std::move(check)).get() : check();
    if (refused) return api_fail(api_error_from_gateway(*refused));
    return {};
}

std::optional<std::string> assistant_fallback_bearer(const net::HttpHeaders& headers) {
    if (auto bearer = bearer_from_headers(headers)) return bearer;
    return gw::gateway_static_token();
}

ApiError api_error_from_invoke(const gw::InvokeError& error) {
    if (const auto* bearer = std::get_if<gw::GatewayError>(&error)) {
        // A request that reached no gateway is the invocation's own transport failure.
        if (bearer->kind == gw::GatewayError::Kind::Internal && bearer->message.starts_with(kWorkerFailurePrefix)) {
            return ApiError::internal(
                fmt::format("gateway network error: {}", bearer->message.substr(kWorkerFailurePrefix.size())));
        }
        return api_error_from_gateway(*bearer);
    }
    const auto& call = std::get<gw::InvokeCallError>(error);
    // A success without what the route reads is the gateway's fault, as an unreadable one is.
    if (call.kind != gw::InvokeCallError::Kind::Http) return api_error_from_gateway(gw::unusable_shape(call.message));
    if (gw::is_unauthorized_code(call.code)) return ApiError::unauthorized(call.display());
    // Only a 4xx or 5xx refusal reaches here (invoke.hpp); its status is the answer's.
    return ApiError::upstream(static_cast<std::uint16_t>(call.status), call.code, call.display());
}

std::expected<std::string, gw::InvokeError> invoke_text_on_pool(app::AppState& state, gw::InvokeRequest request,
                                                                std::optional<std::string> fallback) {
    const std::string gateway_url = state.gateway_url.value_or(std::string());
    // The job owns copies of what it uses: it may outlive an abandoned request.
    auto run = [auth_db = state.auth_db, gateway_url, request = std::move(request), fallback = std::move(fallback),
                limit = gw::gateway_call_limit()]() {
        const gw::BearerStore store = gw::auth_store_settings(auth_db);
        return gw::gateway_invoke_text(store, fallback, gateway_url, request,
                                        gw::BearerLimits{std::chrono::steady_clock::now() + limit, {}});
    };
    if (!state.blocking_pool) return run();
    return state.blocking_pool->spawn(std::move(run)).get();
}

}  // namespace kestrune::api::handlers
