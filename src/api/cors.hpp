// The CORS layer of the local API, the outermost layer of every request.
//
// Every OPTIONS request is answered here as a preflight (200, empty body), before any route or
// check. Other requests pass on and their answers get the origin and Vary headers. An Origin
// outside the allowed list is not refused; its answers simply carry no
// Access-Control-Allow-Origin. No credentials, no exposed headers, no max age. A Release build
// (NDEBUG) allows no development origin.
#pragma once

#include <array>
#include <string_view>

#include "api/request.hpp"

namespace kestrune::api {

// The window shell's three origins of the embedded web interface; compared as whole header values.
inline constexpr std::array<std::string_view, 3> kShellOrigins = {
    "kestrune://localhost",
    "http://kestrune.localhost",
    "https://kestrune.localhost",
};
// The web interface's development server: allowed only in a build made for development, since any
// local process can serve a page there.
inline constexpr std::string_view kDevelopmentOrigin = "http://localhost:1420";

#ifdef NDEBUG
inline constexpr bool kDevelopmentBuild = false;
#else
inline constexpr bool kDevelopmentBuild = true;
#endif

// Whether `origin` gets Access-Control-Allow-Origin: a shell origin, or in a development build also
// the development server's.
constexpr bool origin_allowed(std::string_view origin, bool development_build = kDevelopmentBuild) {
    for (std::string_view allowed : kShellOrigins) {
        if (origin == allowed) return true;
    }
    return development_build && origin == kDevelopmentOrigin;
}

inline constexpr std::string_view kAllowedRequestHeaders =
    "content-type,authorization,x-kestrune-local-token,x-kestrune-project-token,x-kestrune-actor,"
    "x-kestrune-ui-capability,sentry-trace,baggage";

inline constexpr std::string_view kCorsVary = "origin, access-control-request-method, access-control-request-headers";

Outcome cors_layer(Request& request, const Next& next);

}  // namespace kestrune::api
