// The request log: one record for every answer with a status from 400 to 599, nothing otherwise.
//
// Server errors are written at ERROR ("request failed {method} {route} {status} {code}"); client
// errors, and server errors carrying one of the gateway's expected refusal codes, at WARN
// ("request rejected …"). Fields, in order: message, method, path, route, status, code, error.
// The path's secret-looking parameters are hidden (`target_for_log`) and every value taken from
// the request is cut by `truncate_for_log`, so a huge request cannot make a huge record. The
// layer never changes the request or the answer.
#pragma once

#include <string>
#include <string_view>

#include "api/request.hpp"
#include "logging/field_values.hpp"

namespace kestrune::api {

inline constexpr std::string_view kRequestLogTarget = "kestrune_lib::api::request_log";
using logging::kLogTextMaxChars;

// The router's outermost-but-two layer (see router.hpp).
Outcome request_log_layer(Request& request, const Next& next);

// The log's own text cut (logging/field_values.hpp), under the name every handler uses.
using logging::truncate_for_log;

// A request target or URL as records carry it: each parameter of its query and fragment passed
// through the secret rules (services/redaction), secret-looking parameters hidden
// (util/url_redact.hpp), then cut by `truncate_for_log`. Hiding comes first so that a cut never
// leaves part of a secret behind a name the redaction could no longer see.
std::string target_for_log(std::string_view target);

// True exactly for MODEL_REFUSED, RESPONSE_TRUNCATED, UPSTREAM_RATE_LIMITED and GLOBAL_CIRCUIT_BREAKER.
bool is_expected_upstream_code(std::string_view code);

}  // namespace kestrune::api
