// The UI capability check of the human-verdict routes.
//
// A request passes only when X-Kestrune-UI-Capability equals `AppState.ui_capability` (a secret
// made at every start, held in memory only, handed to the program's own page), compared byte for
// byte in constant time after the length test; the header's bytes are compared as they are.
// Otherwise a WARN record names the path and the answer is 403 FORBIDDEN with the fixed message
// `kUiCapabilityRefused`, which says what to do; the page recognises that message as its cue to
// fetch a fresh capability (the program makes a new one at every start) and send the request again.
#pragma once

#include <string_view>

#include "api/request.hpp"

namespace kestrune::api {

inline constexpr std::string_view kUiCapabilityHeader = "X-Kestrune-UI-Capability";
inline constexpr std::string_view kUiCapabilityTarget = "kestrune_lib::api::middleware::ui_capability";
inline constexpr std::string_view kUiCapabilityRefused =
    "This action is the developer's and is accepted only from the Kestrune window: the request carries no "
    "current UI capability. Reload the page (the program makes a new capability at every start), or send the "
    "one the window's get_ui_capability command answers in the X-Kestrune-UI-Capability header.";

Outcome require_ui_capability(Request& request, const Next& next);

// Whether the request carries the page's UI capability (the test of `require_ui_capability`,
// without its log record or answer).
bool has_ui_capability(const Request& request);

}  // namespace kestrune::api
