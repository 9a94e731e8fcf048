#include "api/handlers/active_project.hpp"

#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/records/active_project_responses.hpp"
#include "app/app_state.hpp"
#include "services/monitor/project_root.hpp"
#include "services/monitor/watcher_manager.hpp"
#include "services/projects/active_project.hpp"

namespace kestrune::api::handlers {

namespace {
constexpr Operation kGetActive{"kestrune_lib::api::handlers::internal", "get_active_project",
                               "internal::get_active_project"};
constexpr Operation kSetActive{"kestrune_lib::api::handlers::internal", "set_active_project",
                               "internal::set_active_project"};
}  // namespace

Endpoint get_active_project_endpoint() {
    return handle_json(kGetActive, [](Request& request) -> ApiResult<JsonBody> {
        records::ActiveProjectAnswer answer{request.state->projects->active(), std::nullopt};
        // Only the watcher of the project named here answers for its folder (an activation may be
        // switching the watchers over right now).
        const auto& watchers = request.state->watcher_manager;
        if (answer.active_project_id && watchers && watchers->active_project_id() == answer.active_project_id) {
            answer.root_reachable = watchers->active_root_reachable();
        } else if (answer.active_project_id) {
            // Activated while its folder was not there (renamed or moved away): nothing watches it,
            // and the page says why until the folder is linked again.
            answer.root_reachable = services::monitor::remembered_root_present(*answer.active_project_id);
        }
        return JsonBody::raw(records::to_json(answer));
    });
}

Endpoint set_active_project_endpoint() {
    FrameOptions options;
    options.span_params = {"project_id"};
    return handle_json(kSetActive, [](Request& request) -> ApiResult<JsonBody> {
        const std::string project_id(*request.param("project_id"));
        // The failure's kind decides: an unknown project is the caller's mistake (404), a project
        // without a folder or a failing watcher the program's.
        if (auto activated = into_api(request.state->projects->activate(project_id)); !activated) {
            return std::unexpected(std::move(activated.error()));
        }
        return JsonBody::raw(R"({"ok":true})");
    }, std::move(options));
}

}  // namespace kestrune::api::handlers
