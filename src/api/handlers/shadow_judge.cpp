/*
 * Sends a receipt's shadow packet to the gateway and passes the gateway's answer back. The address
 * is settled first, then the packet's input is read from the database, then the call is made, and
 * a failure at any step ends the request there.
 */
#include "api/handlers/shadow_judge.hpp"

#include <fmt/format.h>

#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/handlers/zerk_eval.hpp"
#include "api/request_headers.hpp"
#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "net/http_client.hpp"
#include "services/gateway/bearer.hpp"
#include "services/gateway/gateway_address.hpp"
#include "services/judgement/shadow.hpp"
#include "services/receipt/packet_forms.hpp"
#include "util/time.hpp"

namespace kestrune::api::handlers {

namespace {

namespace gw = services::gateway;
namespace judgement = services::judgement;

constexpr Operation kShadowJudge{"kestrune_lib::api::handlers::receipt_shadow", "shadow_judge",
                                 "receipt_shadow::shadow_judge"};

ApiResult<Response> shadow_judge(Request& request) {
    // The dereference relies on the route's path declaring `:id`; registered under a path without
    // it, there would be no value to read.
    const std::string receipt_id(*request.param("id"));
    if (request.span) request.span->record({"receipt_id", receipt_id});
    // Checked before the database is read: without a gateway nothing is gathered.
    auto gateway = gw::gateway_address();
    if (!gateway) return api_fail(ApiError::service_unavailable(std::string(gw::kGatewayUrlMissing)));

    // The clock is read here and handed in, and its milliseconds end the turn id: receipt r1 at
    // 1700000000000 gives "shadow-r1-1700000000000".
    auto input = into_api(judgement::shadow_input_for(request.state->db, receipt_id, util::time::unix_millis_now(),
                                                      kShadowJudge.label));
    // Two separate outcomes follow: an error means the input could not be gathered, while success
    // with an empty optional means there is no such receipt and becomes the 404.
    if (!input) return api_fail(std::move(input.error()));
    if (!*input) return api_fail(ApiError::not_found(fmt::format("receipt {} not found", receipt_id)));
    const std::string packet = services::receipt::serialize_shadow_packet(**input);

    auto response = call_gateway(*request.state, fmt::format("{}{}", *gateway, judgement::kShadowRoute), packet,
                                 bearer_from_headers(request.http.headers), gw::request_for_judge);
    if (!response) return api_fail(std::move(response.error()));
    return gateway_passthrough(*response);
}

}  // namespace

Endpoint shadow_judge_endpoint() {
    FrameOptions options;
    options.span_params = {"id"};
    return handle_response(kShadowJudge, shadow_judge, options);
}

}  // namespace kestrune::api::handlers
