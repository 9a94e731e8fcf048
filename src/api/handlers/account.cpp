/*
 * Answers three account reads: one from the registry database and two from the gateway. The
 * gateway reads share `account_get`, which chooses where the bearer comes from, makes the call and
 * returns the answer together with the token it was sent with. The identity read interprets the
 * gateway's status itself and, for the page, also updates what the program remembers about the
 * signed-in user. The usage read hands the answer to the common relay and keeps nothing.
 */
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
#include "api/ui_capability.hpp"
#include "app/app_state.hpp"
#include "core/blocking_pool.hpp"
#include "db/registry/registry_queries.hpp"
#include "net/http_client.hpp"
#include "services/account/org_context_cache.hpp"
#include "services/gateway/bearer.hpp"
#include "services/gateway/gateway_address.hpp"
#include "services/gateway/gateway_answer.hpp"
#include "services/gateway/request_table.hpp"
#include "util/json/reader.hpp"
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

// `StoredOnly` ignores any bearer handed to `account_get`; `RequestThenStored` prefers the
// caller's own.
enum class TokenSource { RequestThenStored, StoredOnly };

// A gateway answer and the bearer that the last attempt carried (the one the answer is to).
struct AccountAnswer {
    net::HttpClientResponse response;
    std::string bearer;
};

// One GET through the bearer sequence, on the blocking pool (here without one).
ApiResult<AccountAnswer> account_get(app::AppState& state, std::string url, TokenSource source,
                                     std::optional<std::string> request_bearer) {
    // The task owns its inputs by value, since it may run on a pool thread.
    auto run = [auth_db = state.auth_db, url = std::move(url), source,
                request_bearer = std::move(request_bearer)]() -> gw::GatewayResult<AccountAnswer> {
        const gw::BearerStore store = gw::auth_store_settings(auth_db);
        std::string sent;
        // Builds the request for an attempt and notes its token. Each call overwrites `sent`, so
        // when a first attempt with token A is followed by one with token B, the answer is paired
        // with B.
        const auto build = [&](std::string_view token) {
            sent = std::string(token);
            return gw::request_for_account_get(url, token);
        };
        // One fixed point in time, taken when the task starts: every attempt draws on the same
        // allowance, and time spent queued in the pool does not count against it.
        const gw::BearerLimits limits{std::chrono::steady_clock::now() + gw::gateway_call_limit(), {}};
        auto response = source == TokenSource::RequestThenStored
                            ? gw::send_with_request_bearer(store, request_bearer, build, limits)
                            : gw::send_with_bearer_retry(store, std::nullopt, build, limits);
        if (!response) return std::unexpected(std::move(response.error()));
        return AccountAnswer{std::move(*response), std::move(sent)};
    };
    // The caller waits for the result either way; the pool only moves the work to another thread.
    // Errors leave the gateway's own type here, so the handlers deal only in `ApiError`.
    auto result = state.blocking_pool ? state.blocking_pool->spawn(std::move(run)).get() : run();
    if (!result) return api_fail(api_error_from_gateway(result.error()));
    return std::move(*result);
}

// A code without a known reason still gives a complete phrase, such as "<code> <unknown status
// code>", so the message never ends in a bare number.
std::string status_text(int status) {
    const std::string_view reason = net::status_reason(status);
    return fmt::format("{} {}", status, reason.empty() ? std::string_view("<unknown status code>") : reason);
}

// Expects a status that is not 2xx, as `get_me` has already taken those out. A 429 or 503 becomes
// 503, while a 404 falls through to 502 with the unusable-answer prefix in front of the same
// message.
ApiError identity_refusal(int status, const std::string& body) {
    std::string message = fmt::format("gateway returned {}: {}", status_text(status), body);
    if (status == 401) return ApiError::unauthorized(std::move(message));
    if (status == 403) return ApiError::forbidden(std::move(message));
    if (status == 429 || (status >= 500 && status <= 599)) return ApiError::service_unavailable(std::move(message));
    // Any other status is no answer of who is signed in: not one the page could act on either.
    return ApiError::bad_gateway(std::string(gw::kGatewayAnswerUnusable) + message);
}

ApiResult<JsonBody> get_account(Request& request) {
    // Relies on `get_account_endpoint` installing `with_query` for the same record type, which
    // decodes the query before this runs.
    const auto& query = query_of<records::AccountQuery>(request);
    std::optional<db::registry::RegistryAccount> account;
    // The callback reports only success or failure, so the row leaves through `account`. The JSON
    // is written afterwards, once the connection is no longer in use.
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
    // The developer's own page reads the identity of the stored session and keeps the program's
    // record of who is signed in; any other caller's read, its own bearer first, changes nothing.
    const bool developer = has_ui_capability(request);
    auto answer = developer ? account_get(state, *base + std::string(kIdentityRoute), TokenSource::StoredOnly, std::nullopt)
                            : account_get(state, *base + std::string(kIdentityRoute), TokenSource::RequestThenStored,
                                          bearer_from_headers(request.http.headers));
    if (!answer) return api_fail(std::move(answer.error()));
    const net::HttpClientResponse& response = answer->response;
    // Two steps sort the status: a redirect such as 302 stops here as an unexpected answer,
    // whereas a 404 passes and is refused below with the gateway's status and body in the message.
    if (!gw::is_expected_gateway_status(response.status)) {
        return api_fail(api_error_from_gateway(gw::unexpected_status(response)));
    }
    if (response.status < 200 || response.status > 299) {
        return api_fail(identity_refusal(response.status, response.body));
    }
    // Parsed before anything is recorded, so a 2xx with an unusable body leaves the stored
    // identity as it was.
    auto identity = gw::usable_json(response.body);
    if (!identity) return api_fail(api_error_from_gateway(identity.error()));
    // Passes the bearer of the last attempt, not a fresh read of the store, so the recorded user
    // belongs to the token this answer was given for.
    if (developer) services::account::record_identity_answer(state.registry.get(), *identity, answer->bearer);
    return JsonBody::raw(util::json::write(*identity));
}

ApiResult<Response> get_usage(Request& request) {
    app::AppState& state = *request.state;
    auto base = gw::gateway_address();
    if (!base) return api_fail(ApiError::service_unavailable(std::string(gw::kGatewayUrlMissing)));
    auto answer = account_get(state, *base + std::string(kUsageRoute), TokenSource::StoredOnly, std::nullopt);
    if (!answer) return api_fail(std::move(answer.error()));
    // No status test is needed before this: the relay sorts the statuses itself, which also lets a
    // gateway 4xx or 5xx reach the page under its own code.
    return gateway_passthrough(answer->response, PassedJson::Rewritten);
}

}  // namespace

Endpoint get_account_endpoint() {
    return handle_json(kGetAccount, get_account, with_query<records::AccountQuery>());
}

Endpoint get_me_endpoint() { return handle_json(kGetMe, get_me); }
// Uses `handle_response` because `handle_json` would turn every success into a 200 and lose the
// relayed status.
Endpoint get_usage_endpoint() { return handle_response(kGetUsage, get_usage); }

}  // namespace kestrune::api::handlers
