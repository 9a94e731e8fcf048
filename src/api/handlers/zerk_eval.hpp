// The two routes through which the page asks the outside judgement service directly, and what
// they share: the developer's bearer sent through the gateway's bearer sequence, and the
// gateway's answer handed back as it came.
//
// POST /receipts/zerk-eval (internal set): a JSON object of the caller's making, at most 300,000
// bytes (413 PAYLOAD_TOO_LARGE "request body over 300000 bytes", checked before parsing; anything
// but an object is 400 "body must be a JSON object"), forwarded byte for byte to
// "{gateway}/v1/receipts/zerk-eval" unless a string or member name of it holds characters a
// reader cannot see (api/unseen_answer.hpp): the judging model reads it, so those are taken out
// and the document is written out again. Because it leaves the machine with the developer's bearer, a
// body in which a secret-redaction or upload rule fires on a decoded string, a decoded member name
// or the decoded document is refused 400 and nothing is sent: JSON escapes hide no secret.
//
// Both routes read KESTRUNE_GATEWAY_URL anew (untrusted or unset: 503 "gateway URL not
// configured"), take the stored session bearer (the request's own "Authorization: Bearer …" only
// when none is stored), and give the whole exchange the common gateway bound (30 s,
// services/gateway/gateway_answer.hpp): a gateway that took the request and then did not answer
// in time is 504 "gateway stalled: …".
// The answer is the gateway's 2xx, 4xx or 5xx status with its JSON value. Any other status (a
// redirect, which is never followed, or 999), a body that is not JSON (an empty one, HTML, JSON
// nested beyond the reader's limit), an answer over the size cap, a head over the header limit or
// an answer cut short is 502 "gateway answer unusable: …". Bearer-sequence failures keep their kind: 401 "no session token stored",
// 401 "SessionExpired", 503 "gateway unreachable: … Check that the gateway is running …" for a
// gateway out of reach, 500 "worker request failed: …" for a request that could not be sent.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "api/api_error.hpp"
#include "api/router.hpp"

namespace kestrune::app {
struct AppState;
}
namespace kestrune::net {
struct HttpClientRequest;
struct HttpClientResponse;
}
namespace kestrune::services::gateway {
struct GatewayError;
}
namespace kestrune::util::json {
struct AnswerFault;
}

namespace kestrune::api::handlers {

inline constexpr std::size_t kZerkEvalBodyCap = 300'000;

Endpoint zerk_eval_endpoint();

using GatewayRequestBuilder = net::HttpClientRequest (*)(std::string_view url, std::string_view body,
                                                         std::string_view token);

// The bearer sequence to `url` with `body`, under the route limit, on the state's blocking pool
// (here when it has none). Past the limit: ServiceUnavailable "no response within …".
ApiResult<net::HttpClientResponse> call_gateway(app::AppState& state, const std::string& url, const std::string& body,
                                                const std::optional<std::string>& fallback, GatewayRequestBuilder build);

// The error of the same kind and message.
ApiError api_error_from_gateway(const services::gateway::GatewayError& error);

// How a gateway's JSON answer is handed on: as the gateway wrote it, or read and written out again
// (compact, object members in ascending byte order of their keys, a repeated key's last value).
enum class PassedJson { AsSent, Rewritten };

// The route's answer to the gateway's response (see the file comment).
Response gateway_passthrough(const net::HttpClientResponse& response, PassedJson form = PassedJson::AsSent);

// 502 "gateway answer unusable: <reader's message>" for an answer the outside reader refused.
ApiError gateway_answer_unusable(const util::json::AnswerFault& fault);

// {"error":{"code":…,"message":…}} as a response of the given status, for the two answers that
// are not an ApiError (PAYLOAD_TOO_LARGE).
Response error_body_response(int status, std::string_view code, std::string_view message);


}  // namespace kestrune::api::handlers
