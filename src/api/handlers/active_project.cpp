#include "api/handlers/active_project.hpp"

#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "app/app_state.hpp"
#include "services/projects/active_project.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {
constexpr Operation kGetActive{"kestrune_lib::api::handlers::internal", "get_active_project",
                               "internal::get_active_project"};
constexpr Operation kSetActive{"kestrune_lib::api::handlers::internal", "set_active_project",
                               "internal::set_active_project"};
}  // namespace

Endpoint get_active_project_endpoint() {
    return handle_json(kGetActive, [](Request& request) -> ApiResult<JsonBody> {
        const std::optional<std::string> active = request.state->projects->active();
        util::json::Writer writer;
        writer.begin_object().key("active_project_id");
        if (active) writer.value(*active);
        else writer.null();
        writer.end_object();
        return JsonBody::from(std::move(writer));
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

void add_active_project_routes(Router& group) {
    group.post("/active-project/:project_id", set_active_project_endpoint());
    group.get("/active-project", get_active_project_endpoint());
}

}  // namespace kestrune::api::handlers
