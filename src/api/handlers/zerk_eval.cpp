#include "api/handlers/zerk_eval.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/body_reader.hpp"
#include "api/handler_frame.hpp"
#include "api/request_headers.hpp"
#include "api/token_preflight.hpp"
#include "api/unseen_answer.hpp"
#include "app/app_state.hpp"
#include "core/blocking_pool.hpp"
#include "core/env_settings.hpp"
#include "logging/log.hpp"
#include "services/gateway/bearer.hpp"
#include "services/gateway/gateway_address.hpp"
#include "services/gateway/gateway_answer.hpp"
#include "services/judgement/judge_call.hpp"
#include "services/redaction/json_upload_scan.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {

namespace gw = services::gateway;

constexpr Operation kZerkEval{"kestrune_lib::api::handlers::receipt_eval", "zerk_eval", "receipt_eval::zerk_eval"};
constexpr std::string_view kEvalRoute = "/v1/receipts/zerk-eval";
constexpr int kPayloadTooLarge = 413;

// The rule names that fired, for the refusal: never the values.
std::string fired_rules(const services::redaction::Redactions& redactions) {
    std::string names;
    for (const auto& [rule, count] : redactions) {
        if (!names.empty()) names += ", ";
        names += rule;
    }
    return names;
}

}  // namespace

ApiResult<net::HttpClientResponse> call_gateway(app::AppState& state, const std::string& url, const std::string& body,
                                                const std::optional<std::string>& fallback, GatewayRequestBuilder build) {
    const auto limit = gw::gateway_call_limit();
    // The job owns copies of what it uses: it may outlive an abandoned request.
    auto run = [auth_db = state.auth_db, url, body, fallback, limit, build]() -> gw::GatewayResult<net::HttpClientResponse> {
        // A token that is due is renewed before it goes out.
        if (auto refused = gateway_token_preflight(auth_db, fallback.has_value())) {
            return std::unexpected(std::move(*refused));
        }
        const gw::BearerStore store = gw::auth_store_settings(auth_db);
        return gw::send_with_bearer_retry(
            store, fallback, [&](std::string_view token) { return build(url, body, token); },
            gw::BearerLimits{std::chrono::steady_clock::now() + limit, {}});
    };
    const auto started = std::chrono::steady_clock::now();
    gw::GatewayResult<net::HttpClientResponse> result = [&] {
        if (!state.blocking_pool) return run();
        auto future = state.blocking_pool->spawn(run);
        return future.get();
    }();
    if (result) return std::move(*result);
    const auto kind = result.error().kind;
    if (kind != gw::GatewayError::Kind::Unauthorized && kind != gw::GatewayError::Kind::Stalled &&
        std::chrono::steady_clock::now() - started >= limit) {
        return api_fail(ApiError::service_unavailable(services::judgement::no_response_message(limit)));
    }
    return api_fail(api_error_from_gateway(result.error()));
}

ApiError api_error_from_gateway(const gw::GatewayError& error) {
    switch (error.kind) {
        case gw::GatewayError::Kind::Unauthorized: return ApiError::unauthorized(error.message);
        case gw::GatewayError::Kind::ServiceUnavailable: return ApiError::service_unavailable(error.message);
        case gw::GatewayError::Kind::Unusable: return ApiError::bad_gateway(error.message);
        case gw::GatewayError::Kind::Stalled: return ApiError::gateway_timeout(error.message);
        case gw::GatewayError::Kind::Internal: break;
    }
    return ApiError::internal(error.message);
}

Response error_body_response(int status, std::string_view code, std::string_view message) {
    Response response = Response::json(status, error_body(code, message));
    // The request log classifies it as it does an ApiError's answer.
    response.error_log = ApiErrorLog{std::string(code), std::string(message)};
    return response;
}

Response gateway_passthrough(const net::HttpClientResponse& response, PassedJson form) {
    // A redirect is neither followed nor handed on: the page would go where the gateway says.
    if (!gw::is_expected_gateway_status(response.status)) {
        return error_into_response(api_error_from_gateway(gw::unexpected_status(response)));
    }
    auto value = gw::usable_json(response.body);
    if (!value) return error_into_response(api_error_from_gateway(value.error()));
    if (form == PassedJson::Rewritten) return Response::json(response.status, util::json::write(*value));
    // The gateway's JSON goes back as it came; only its validity is checked.
    return Response::json(response.status, response.body);
}

ApiError gateway_answer_unusable(const util::json::AnswerFault& fault) {
    return ApiError::bad_gateway(std::string(gw::kGatewayAnswerUnusable) + fault.error.message);
}

Endpoint zerk_eval_endpoint() {
    FrameOptions options;
    options.body = BodyUse::Raw;
    return handle_response(kZerkEval, [](Request& request) -> ApiResult<Response> {
        const std::string& body = request.http.body;
        if (request.span) request.span->record({"bytes", static_cast<std::uint64_t>(body.size())});
        if (body.size() > kZerkEvalBodyCap) {
            return error_body_response(kPayloadTooLarge, "PAYLOAD_TOO_LARGE",
                                       fmt::format("request body over {} bytes", kZerkEvalBodyCap));
        }
        // The note is read by the judging model: a string of it holding characters a reader cannot
        // see goes without them, as an agent's answers do (the document written out again); a body
        // holding none leaves the machine unchanged.
        const std::string sent = without_unseen_json_strings(body);
        // A body holding a secret is refused instead; the gateway decodes the JSON, so the secrets
        // are looked for in the decoded strings.
        const auto fired = services::redaction::upload_rules_in_json_object(sent);
        if (!fired) return api_fail(ApiError::bad_request("body must be a JSON object"));
        if (!fired->empty()) {
            return api_fail(ApiError::bad_request(
                fmt::format("body holds values that look like secrets ({}); nothing was sent", fired_rules(*fired))));
        }
        auto gateway = gw::gateway_address();
        if (!gateway) return api_fail(ApiError::service_unavailable(std::string(gw::kGatewayUrlMissing)));
        auto response = call_gateway(*request.state, fmt::format("{}{}", *gateway, kEvalRoute), sent,
                                     bearer_from_headers(request.http.headers), gw::request_for_zerk_eval);
        if (!response) return api_fail(std::move(response.error()));
        return gateway_passthrough(*response);
    }, options);
}

}  // namespace kestrune::api::handlers
