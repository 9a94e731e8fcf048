/*
 * Gates a route on the page's capability: has_ui_capability decides, and require_ui_capability
 * either runs the rest of the chain or answers itself without calling next.
 */
#include "api/ui_capability.hpp"

#include "api/api_error.hpp"
#include "api/request_log.hpp"
#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "util/text.hpp"

namespace kestrune::api {

bool has_ui_capability(const Request& request) {
    const std::string* presented = request.header(kUiCapabilityHeader);
    // The null tests guard the dereferences after them, and an empty stored capability refuses
    // everyone, as an empty header would otherwise equal it.
    return presented != nullptr && request.state != nullptr && !request.state->ui_capability.empty() &&
           util::text::constant_time_equals(*presented, request.state->ui_capability);
}

Outcome require_ui_capability(Request& request, const Next& next) {
    if (has_ui_capability(request)) return next(request);
    logging::warn(kUiCapabilityTarget, "human-verdict route refused: missing or wrong UI capability",
                  {{"path", truncate_for_log(request.path)}});
    return error_into_response(ApiError::forbidden(std::string(kUiCapabilityRefused)));
}

}  // namespace kestrune::api
