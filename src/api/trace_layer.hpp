// The per-request trace layer: a span per request (method, URI, HTTP version; never headers;
// the URI with secret-looking parameters hidden and, like the method, cut for the log),
// DEBUG "started processing request", INFO "finished processing request" with the status and
// the latency in milliseconds, and WARN "response failed" for answers from 500 to 599.
#pragma once

#include <string_view>

#include "api/request.hpp"

namespace kestrune::api {

inline constexpr std::string_view kTraceTarget = "kestrune_lib::api::trace";

Outcome trace_layer(Request& request, const Next& next);

}  // namespace kestrune::api
