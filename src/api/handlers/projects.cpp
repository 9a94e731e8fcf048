#include "api/handlers/projects.hpp"

#include "api/body_reader.hpp"
#include <fmt/format.h>

#include "api/errors_from.hpp"
#include "api/field_checks.hpp"
#include "api/handler_frame.hpp"
#include "api/pagination.hpp"
#include "api/project_scope.hpp"
#include "api/query_record.hpp"
#include "api/records/project_bodies.hpp"
#include "api/records/project_form.hpp"
#include "api/request_headers.hpp"
#include "api/request_log.hpp"
#include "api/ui_capability.hpp"
#include "api/write_actor.hpp"
#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "manifest/manifest_sync.hpp"
#include "services/agents/agents_service.hpp"
#include "services/monitor/watcher_manager.hpp"
#include "services/projects/active_project.hpp"
#include "services/projects/project_delete.hpp"
#include "services/projects/project_list.hpp"
#include "services/projects/project_writes.hpp"
#include "util/json/page.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {

namespace projects = services::projects;

constexpr const char* kProjectTarget = "kestrune_lib::api::handlers::project";
constexpr const char* kWriteTarget = "kestrune_lib::api::handlers::project::project_write";
constexpr const char* kTokenTarget = "kestrune_lib::api::handlers::projects_token";
constexpr Operation kList{kProjectTarget, "list_projects_handler", "project::list_projects_handler"};
constexpr Operation kGet{kProjectTarget, "get_project", "project::get_project"};
constexpr Operation kGetMcp{kProjectTarget, "get_project_mcp", "project::get_project_mcp"};
constexpr Operation kDelete{kProjectTarget, "delete_project", "project::delete_project"};
constexpr Operation kCreate{kWriteTarget, "create_project", "project_write::create_project"};
constexpr Operation kUpdate{kWriteTarget, "update_project", "project_write::update_project"};
constexpr Operation kRotate{kTokenTarget, "rotate", "projects_token::rotate"};

std::filesystem::path data_dir(const app::AppState& state) { return state.app_data_dir / ".kestrune"; }

ApiResult<void> database_open(const app::AppState& state) {
    if (!state.db || !state.write_road) return api_fail(ApiError::internal("the main database is not open"));
    return {};
}

records::Project project_form(const db::queries::ProjectRecord& p) {
    return records::Project{p.id,         p.name,       p.description,      p.goal_statement,      p.tech_stack,
                            p.constraints, p.non_goals, p.agent_adapter_id, p.active_task_id,      p.report_hook_enabled,
                            p.created_at, p.updated_at, p.mcp_token,        p.owner_id};
}

std::string project_json(const db::queries::ProjectRecord& project, records::ProjectAudience audience) {
    util::json::Writer writer;
    records::serialize_project(writer, project_form(project), audience);
    return std::move(writer).str();
}

// A project's MCP token opens its MCP routes, so only the developer's page reads it here: the
// local token alone is in agents' hands too.
records::ProjectAudience internal_audience(const Request& request) {
    return has_ui_capability(request) ? records::ProjectAudience::Page : records::ProjectAudience::LocalTokenOnly;
}

void record_project_id(Request& request, const std::string& id) {
    request.span->record({"id", truncate_for_log(query_debug(id))});
    request.span->record({"project_id", truncate_for_log(id)});
}

// The checks both writes share, in the order each names its members.
ApiResult<void> check_optional(std::string_view name, const std::optional<std::string>& text,
                               ApiResult<void> (*check)(std::string_view, std::string_view)) {
    if (!text) return {};
    return check(name, *text);
}

ApiResult<void> check_name(const std::string& name) {
    if (name.empty()) return api_fail(ApiError::bad_request("name must not be empty"));
    if (name.size() > kShortTextMaxBytes) {
        return api_fail(ApiError::bad_request(fmt::format("name exceeds maximum size of {} bytes", kShortTextMaxBytes)));
    }
    return {};
}

// tech_stack, constraints (normalised in place), non_goals, agent_adapter_id.
ApiResult<void> check_json_members(std::optional<std::string>& tech_stack, std::optional<std::string>& constraints,
                                   const std::optional<std::string>& non_goals,
                                   const std::optional<std::string>& agent_adapter_id) {
    if (auto ok = check_optional("tech_stack", tech_stack, validate_json_field); !ok) return ok;
    if (constraints) {
        auto normal = normalize_constraints(*constraints);
        if (!normal) return api_fail(std::move(normal.error()));
        constraints = std::move(*normal);
    }
    if (auto ok = check_optional("non_goals", non_goals, validate_json_field); !ok) return ok;
    return check_optional("agent_adapter_id", agent_adapter_id, validate_short_text);
}

ApiResult<projects::NewProject> checked_new_project(const records::CreateProjectRequest& body) {
    if (auto ok = check_name(body.name); !ok) return api_fail(std::move(ok.error()));
    if (auto ok = validate_long_text("goal_statement", body.goal_statement); !ok) return api_fail(std::move(ok.error()));
    if (auto ok = check_optional("description", body.description, validate_long_text); !ok) {
        return api_fail(std::move(ok.error()));
    }
    auto tech_stack = body.tech_stack;
    auto constraints = body.constraints;
    if (auto ok = check_json_members(tech_stack, constraints, body.non_goals, body.agent_adapter_id); !ok) {
        return api_fail(std::move(ok.error()));
    }
    projects::NewProject project;
    project.name = body.name;
    project.goal_statement = body.goal_statement;
    project.description = body.description.value_or("");
    if (tech_stack) project.tech_stack = *tech_stack;
    if (constraints) project.constraints = *constraints;
    if (body.non_goals) project.non_goals = *body.non_goals;
    if (body.agent_adapter_id) project.agent_adapter_id = *body.agent_adapter_id;
    return project;
}

ApiResult<projects::ProjectChanges> checked_changes(const records::UpdateProjectRequest& body) {
    if (body.name) {
        if (auto ok = check_name(*body.name); !ok) return api_fail(std::move(ok.error()));
    }
    if (auto ok = check_optional("description", body.description, validate_long_text); !ok) {
        return api_fail(std::move(ok.error()));
    }
    if (auto ok = check_optional("goal_statement", body.goal_statement, validate_long_text); !ok) {
        return api_fail(std::move(ok.error()));
    }
    projects::ProjectChanges changes{body.name,       body.description, body.goal_statement, body.tech_stack,
                                     body.constraints, body.non_goals,  body.agent_adapter_id};
    if (auto ok = check_json_members(changes.tech_stack, changes.constraints, changes.non_goals,
                                     changes.agent_adapter_id);
        !ok) {
        return api_fail(std::move(ok.error()));
    }
    return changes;
}

// Rewrites the manifest from the projects as they stand; a failure is the caller's WARN.
void resync_manifest(app::AppState& state, const std::string& project_id, const char* target, const char* message) {
    if (auto synced = manifest::sync_from_state(state); !synced) {
        logging::warn(target, message, {{"error", synced.error().to_string()}, {"project_id", project_id}});
    }
}

// After the row is gone, in order and whatever fails: the watchers of a deleted active project
// stop, the manifest forgets its token, its export folders go.
void after_project_deleted(app::AppState& state, const std::string& project_id) {
    if (state.watcher_manager && state.watcher_manager->active_project_id() == project_id) {
        state.watcher_manager->stop_watchers();
    }
    if (state.projects && state.projects->active() == project_id) state.projects->clear_active();
    resync_manifest(state, project_id, kProjectTarget, "manifest sync after project delete failed (non-fatal)");
    if (auto removed = projects::remove_project_export_folders(data_dir(state), project_id); !removed) {
        logging::warn(kProjectTarget, "export folders not removed after project delete (non-fatal)",
                      {{"error", removed.error().to_string()}, {"project_id", project_id}});
    }
}

}  // namespace

Endpoint list_projects_endpoint() {
    return handle_json(kList, [](Request& request) -> ApiResult<JsonBody> {
        const auto& pagination = query_of<PaginationParams>(request);
        request.span->record({"pagination", truncate_for_log(query_debug_form(pagination))});
        app::AppState& state = *request.state;
        if (auto open = database_open(state); !open) return api_fail(std::move(open.error()));
        auto owner = into_api(projects::signed_in_user_id(state.registry));
        if (!owner) return api_fail(std::move(owner.error()));
        auto page = into_api(projects::list_projects(*state.db, state.project_list_reader.get(), state.registry,
                                                     kList.label, pagination.page_size(), pagination.after, *owner));
        if (!page) return api_fail(std::move(page.error()));
        util::json::Writer writer;
        const records::ProjectAudience audience = internal_audience(request);
        util::json::write_page(writer, page->data, page->next_cursor, page->has_more,
                               [audience](util::json::Writer& w, const projects::ListedProject& item) {
                                   records::serialize_project_list_item(w, project_form(item.project), audience,
                                                                        projects::folder_reach_name(item.reach),
                                                                        item.root, item.shared);
                               });
        return JsonBody::from(std::move(writer));
    }, with_query<PaginationParams>());
}

Endpoint create_project_endpoint() {
    return handle_response(kCreate, [](Request& request) -> ApiResult<Response> {
        app::AppState& state = *request.state;
        const auto& body = json_body<records::CreateProjectRequest>(request);
        auto project = checked_new_project(body);
        if (!project) return api_fail(std::move(project.error()));
        const Actor actor = request_actor(request);
        if (auto open = database_open(state); !open) return api_fail(std::move(open.error()));
        auto owner = into_api(projects::signed_in_user_id(state.registry));
        if (!owner) return api_fail(std::move(owner.error()));
        project->owner_id = std::move(*owner);
        auto created = into_api(
            projects::create_project(*state.db, *state.write_road, kCreate.label, *project, write_actor(actor)));
        if (!created) return api_fail(std::move(created.error()));
        // The manifest lists every project's token, so the MCP server can resolve the new one.
        resync_manifest(state, created->id, kWriteTarget, "manifest sync after project create failed (non-fatal)");
        return Response::json(201, project_json(*created, internal_audience(request)));
    }, with_json_body<records::CreateProjectRequest>());
}

Endpoint get_project_endpoint() {
    return handle_json(kGet, [](Request& request) -> ApiResult<JsonBody> {
        const std::string id(*request.param("id"));
        record_project_id(request, id);
        app::AppState& state = *request.state;
        if (auto open = database_open(state); !open) return api_fail(std::move(open.error()));
        auto project = into_api(projects::read_project(*state.db, kGet.label, id));
        if (!project) return api_fail(std::move(project.error()));
        return JsonBody::raw(project_json(*project, internal_audience(request)));
    });
}

Endpoint update_project_endpoint() {
    return handle_json(kUpdate, [](Request& request) -> ApiResult<JsonBody> {
        const std::string id(*request.param("id"));
        record_project_id(request, id);
        app::AppState& state = *request.state;
        auto changes = checked_changes(json_body<records::UpdateProjectRequest>(request));
        if (!changes) return api_fail(std::move(changes.error()));
        if (auto open = database_open(state); !open) return api_fail(std::move(open.error()));
        const Actor actor = request_actor(request);
        auto updated = into_api(
            projects::update_project(*state.db, *state.write_road, kUpdate.label, id, *changes, write_actor(actor)));
        if (!updated) return api_fail(std::move(updated.error()));
        return JsonBody::raw(project_json(*updated, internal_audience(request)));
    }, with_json_body<records::UpdateProjectRequest>());
}

Endpoint delete_project_endpoint() {
    return handle_response(kDelete, [](Request& request) -> ApiResult<Response> {
        const std::string id(*request.param("id"));
        record_project_id(request, id);
        app::AppState& state = *request.state;
        if (auto open = database_open(state); !open) return api_fail(std::move(open.error()));
        const Actor actor = request_actor(request);
        // The agents connected in the project's folder are given back first: once the row is gone
        // nothing could take the project's hooks and token out of the developer's files.
        if (state.agents) {
            if (auto released = into_api(state.agents->release_folder(id)); !released) return api_fail(std::move(released.error()));
        }
        const auto emitter = *state.sync_event_emitter.lock_ignoring_poison();
        auto unlinked = into_api(
            projects::unlink_if_synced(*state.db, state.sync_engines.get(), emitter.get(), kDelete.label, id));
        if (!unlinked) return api_fail(std::move(unlinked.error()));
        auto deleted = into_api(projects::delete_project_row_and_log(*state.db, state.version_db.get(), data_dir(state),
                                                                     kDelete.label, id, write_actor(actor)));
        if (!deleted) return api_fail(std::move(deleted.error()));
        after_project_deleted(state, id);
        return Response::empty(204);
    });
}

Endpoint rotate_mcp_token_endpoint() {
    return handle_json(kRotate, [](Request& request) -> ApiResult<JsonBody> {
        const std::string id(*request.param("id"));
        record_project_id(request, id);
        app::AppState& state = *request.state;
        if (auto open = database_open(state); !open) return api_fail(std::move(open.error()));
        auto token = into_api(projects::rotate_project_token(*state.db, kRotate.label, id));
        if (!token) return api_fail(std::move(token.error()));
        resync_manifest(state, id, kTokenTarget,
                        "token rotated, but manifest re-sync failed; sidecar may still resolve the old bearer "
                        "until next manifest write");
        std::size_t resynced = 0;
        std::size_t warnings = 0;
        if (state.agents) {
            const auto report = state.agents->resync_all(state.mcp_http_port.load(), true);
            for (const auto& warning : report.warnings) {
                logging::warn(kTokenTarget, "resync_all warning during token rotation",
                              {{"project_id", id}, {"warning", warning}});
            }
            resynced = report.resynced;
            warnings = report.warnings.size();
        }
        logging::info(kTokenTarget, "token rotated; re-synced installed agent configs to new bearer",
                      {{"project_id", id}, {"resynced", std::to_string(resynced)}, {"warnings", std::to_string(warnings)}});
        util::json::Writer writer;
        writer.begin_object().member("mcp_token", *token).end_object();
        return JsonBody::from(std::move(writer));
    });
}

Endpoint get_project_mcp_endpoint() {
    return handle_json(kGetMcp, [](Request& request) -> ApiResult<JsonBody> {
        const std::string& scope = project_scope(request).project_id;
        request.span->record({"project_id", truncate_for_log(query_debug(scope))});
        app::AppState& state = *request.state;
        if (auto open = database_open(state); !open) return api_fail(std::move(open.error()));
        auto project = into_api(projects::read_project(*state.db, kGetMcp.label, scope));
        if (!project) return api_fail(std::move(project.error()));
        return JsonBody::raw(project_json(*project, records::ProjectAudience::Mcp));
    }, with_project_scope());
}

}  // namespace kestrune::api::handlers
