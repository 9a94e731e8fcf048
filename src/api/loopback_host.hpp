// The loopback-host checks of the local API.
//
// `require_loopback_host`, the hook routes' check: a request without a Host header, with a Host
// value holding a byte outside visible ASCII (tab allowed), or with one that names anything but
// the loopback host, is refused: a WARN record (event "hook.host_rejected") and 403 FORBIDDEN
// "hook routes only accept loopback requests".
// `refuse_foreign_host`, every other route's check: a request whose Host names another host (a
// page of another site whose name was rebound to 127.0.0.1 sends its own name) is refused with a
// WARN record (event "api.host_rejected") and 403 FORBIDDEN `kForeignHostRefused`. A request
// without a Host names no other host and passes: a browser always sends one.
#pragma once

#include <string_view>

#include "api/request.hpp"

namespace kestrune::api {

inline constexpr std::string_view kLoopbackHostTarget = "kestrune_lib::api::middleware::loopback_host";

// "127.0.0.1", "localhost" in any letter case, or "[::1]", each optionally followed by ':' and one
// to five decimal digits.
bool is_loopback_host(std::string_view host);

// True when every byte is visible ASCII (0x20-0x7E) or a horizontal tab.
bool is_visible_ascii_header(std::string_view value);

Outcome require_loopback_host(Request& request, const Next& next);

inline constexpr std::string_view kForeignHostRefused =
    "the local API only answers requests addressed to this machine's loopback host (Host 127.0.0.1, localhost "
    "or [::1], with the API's port)";

Outcome refuse_foreign_host(Request& request, const Next& next);

}  // namespace kestrune::api
