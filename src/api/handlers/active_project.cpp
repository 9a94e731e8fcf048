#include "api/handlers/active_project.hpp"

#include <fmt/format.h>

#include "api/handler_frame.hpp"
#include "db/lock_guard.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {
constexpr Operation kGetActive{"kestrune_lib::api::handlers::internal", "get_active_project",
                               "internal::get_active_project"};
constexpr Operation kSetActive{"kestrune_lib::api::handlers::internal", "set_active_project",
                               "internal::set_active_project"};

Result<void> record_known_project(app::AppState& state, const std::string& project_id) {
    if (!state.db) return fail(AppError::other("the main database is not open"));
    {
        auto connection = db::lock_db(*state.db, kSetActive.label);
        if (!connection) return fail(connection.error());
        auto found = (*connection)->query_value("SELECT 1 FROM project WHERE id = ?1", project_id);
        if (!found) return fail(found.error());
        if (!found->has_value()) return fail(AppError::other(fmt::format("project not found: {}", project_id)));
    }
    *state.active_project_id.lock_ignoring_poison() = project_id;
    return {};
}
}  // namespace

Result<void> activate_project(app::AppState& state, const std::string& project_id) {
    if (state.project_activation) return state.project_activation(state, project_id);
    return record_known_project(state, project_id);
}

Endpoint get_active_project_endpoint() {
    return handle_json(kGetActive, [](Request& request) -> ApiResult<JsonBody> {
        std::optional<std::string> active = *request.state->active_project_id.lock_ignoring_poison();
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
        if (auto activated = activate_project(*request.state, project_id); !activated) {
            // Every activation failure is a server-side failure, whatever its words.
            return api_fail(ApiError::internal(activated.error().to_string()));
        }
        return JsonBody::raw(R"({"ok":true})");
    }, std::move(options));
}

void add_active_project_routes(Router& group) {
    group.post("/active-project/:project_id", set_active_project_endpoint());
    group.get("/active-project", get_active_project_endpoint());
}

}  // namespace kestrune::api::handlers
