// The CORS layer of the local API, the outermost layer of every request.
//
// Every OPTIONS request is answered here as a preflight (200, empty body), before any route or
// check. Other requests pass on and their answers get the origin and Vary headers. An Origin
// outside the allowed list is not refused; its answers simply carry no
// Access-Control-Allow-Origin. No credentials, no exposed headers, no max age.
#pragma once

#include <array>
#include <string_view>

#include "api/request.hpp"

namespace kestrune::api {

// The window shell's three origins of the embedded web interface and the interface's
// development server; compared as whole header values.
inline constexpr std::array<std::string_view, 4> kAllowedOrigins = {
    "kestrune://localhost",
    "http://kestrune.localhost",
    "https://kestrune.localhost",
    "http://localhost:1420",
};

inline constexpr std::string_view kAllowedRequestHeaders =
    "content-type,authorization,x-kestrune-local-token,x-kestrune-project-token,x-kestrune-actor,"
    "x-kestrune-ui-capability,sentry-trace,baggage";

inline constexpr std::string_view kCorsVary = "origin, access-control-request-method, access-control-request-headers";

Outcome cors_layer(Request& request, const Next& next);

}  // namespace kestrune::api
