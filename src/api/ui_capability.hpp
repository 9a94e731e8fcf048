// The UI capability check of the human-verdict routes.
//
// A request passes only when X-Kestrune-UI-Capability equals `AppState.ui_capability` (a secret
// made at every start, held in memory only, handed to the program's own page), compared byte for
// byte in constant time after the length test; the header's bytes are compared as they are.
// Otherwise a WARN record names the path and the answer is 403 with an empty body (no content
// type, no ApiErrorLog, so the request log names its code "UNCLASSIFIED").
#pragma once

#include <string_view>

#include "api/request.hpp"

namespace kestrune::api {

inline constexpr std::string_view kUiCapabilityHeader = "X-Kestrune-UI-Capability";
inline constexpr std::string_view kUiCapabilityTarget = "kestrune_lib::api::middleware::ui_capability";

Outcome require_ui_capability(Request& request, const Next& next);

// Whether the request carries the page's UI capability (the test of `require_ui_capability`,
// without its log record or answer).
bool has_ui_capability(const Request& request);

}  // namespace kestrune::api
