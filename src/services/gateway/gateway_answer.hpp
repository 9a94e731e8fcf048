// What every road that calls the gateway makes of its answer, so that each says the same thing
// for the same fault:
//   - an answer that is not usable JSON (malformed, HTML, empty, nested past the reader's limit),
//     a status the road does not expect (no 2xx, 4xx or 5xx: a 1xx as the final answer, any
//     redirect, 999) or a success missing what the road reads is Unusable
//     "gateway answer unusable: …" (502 at the API edge). Redirects are never followed and never
//     handed on: the page would be sent to an address of the gateway's choosing;
//   - a gateway that took the request and then did not answer in time is Stalled (504);
//   - one bound for every non-streaming call (`gateway_call_limit`), so no road waits minutes.
// Any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "services/gateway/bearer.hpp"

namespace kestrune::services::gateway {

// The bound of one non-streaming gateway call: KESTRUNE_GATEWAY_CALL_LIMIT_MS when set to a
// positive number of milliseconds (tests), else 30 s. Read at each call.
inline constexpr std::string_view kGatewayCallLimitVariable = "KESTRUNE_GATEWAY_CALL_LIMIT_MS";
inline constexpr std::chrono::seconds kGatewayCallLimit{30};
std::chrono::milliseconds gateway_call_limit();

// True for the statuses a road may read as the gateway's answer: 2xx, and 4xx or 5xx refusals.
bool is_expected_gateway_status(int status);

// Unusable "gateway answer unusable: status 302 Found (a redirect to <Location>, not followed)",
// "… status 999 (no HTTP status)", and so on: a status outside `is_expected_gateway_status`.
GatewayError unexpected_status(const net::HttpClientResponse& response);

// The answer's body as JSON, or Unusable naming why it is not ("empty body", the reader's message
// with its position, "recursion limit exceeded").
GatewayResult<nlohmann::json> usable_json(std::string_view body);

// Unusable "gateway answer unusable: <why>" for a success without what the road reads.
GatewayError unusable_shape(std::string_view why);

// Stalled "gateway stalled: …": the gateway took the request and then sent no complete answer in
// time; `transport` is the client's own account of the wait.
GatewayError stalled(std::string_view transport);

}  // namespace kestrune::services::gateway
