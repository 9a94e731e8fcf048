/*
 * Reads and stores a project's rescan cadence, answering both requests with the same settings
 * view. The PUT first gets a cadence out of the JSON body and only then calls the service, whose
 * returned view takes the same conversion as the one the GET reads. Failures of the body, the read
 * and the write all become API errors through `into_api`.
 */
#include "api/handlers/rescan_settings.hpp"

#include "api/body_reader.hpp"
#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/records/settings_responses.hpp"
#include "app/app_state.hpp"
#include "services/repo_rescan/rescan_settings.hpp"
#include "util/time.hpp"

namespace kestrune::api::handlers {

namespace {

namespace rescan = services::repo_rescan;

constexpr const char* kTarget = "kestrune_lib::api::handlers::rescan_settings";
// Both labels are the service's own constants, so the name used by the frame and the one used by
// the service cannot drift apart.
constexpr Operation kGetRescanSettings{kTarget, "get_rescan_settings", rescan::kGetSettingsLabel};
constexpr Operation kPutRescanSettings{kTarget, "put_rescan_settings", rescan::kPutSettingsLabel};

// An absent time stays absent instead of becoming an empty text, which lets the answer tell "no
// scan" from a scan at a known time.
std::optional<std::string> time_text(const std::optional<rescan::Clock::time_point>& when) {
    if (!when) return std::nullopt;
    return util::time::format_rfc3339_millis(*when);
}

// Takes the service's result whole, failure included, so that both routes report errors and write
// the view in one way.
ApiResult<JsonBody> settings_answer(Result<rescan::RescanSettingsView>&& result) {
    auto view = into_api(std::move(result));
    if (!view) return api_fail(std::move(view.error()));
    return JsonBody::raw(records::to_json(records::RescanSettings{std::string(rescan::rescan_cadence_text(view->cadence)),
                                                                  time_text(view->last_scan_at),
                                                                  time_text(view->next_scan_at)}));
}

}  // namespace

Endpoint get_rescan_settings_endpoint() {
    return handle_json(kGetRescanSettings, [](Request& request) -> ApiResult<JsonBody> {
        const std::string project_id(request.param("project_id").value_or(""));
        return settings_answer(rescan::get_rescan_settings(request.state->db, project_id));
    }, {.span_params = {"project_id"}});
}

Endpoint put_rescan_settings_endpoint() {
    // The body is accepted as any JSON value, not as a typed record, so a wrong shape is judged by
    // `cadence_from_body` inside the handler.
    FrameOptions options = with_json_value_body();
    options.span_params = {"project_id"};
    return handle_json(kPutRescanSettings, [](Request& request) -> ApiResult<JsonBody> {
        const std::string project_id(request.param("project_id").value_or(""));
        // Refused before the lock is taken; a refused body changes nothing.
        auto cadence = into_api(rescan::cadence_from_body(json_value_body(request)));
        if (!cadence) return api_fail(std::move(cadence.error()));
        return settings_answer(rescan::put_rescan_settings(request.state->db, project_id, *cadence));
    }, std::move(options));
}

}  // namespace kestrune::api::handlers
