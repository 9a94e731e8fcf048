/*
 * Answers a project's repository connection and changes its local folder. A change runs in a fixed
 * order: the old folder's agents are released, the folder is switched, the agents follow if the
 * path differs, and the watchers restart if the project is the active one. A failed release or
 * change is answered as an error. A failed manifest sync or folder comparison is only logged, and
 * the watcher restart runs on its own thread without touching the answer. Both routes write the
 * row through one helper.
 */
#include "api/handlers/repo_connections.hpp"

#include "api/body_reader.hpp"
#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/records/local_path_bodies.hpp"
#include "api/records/repo_connection_responses.hpp"
#include "api/request_log.hpp"
#include "app/app_state.hpp"
#include "core/thread.hpp"
#include "logging/log.hpp"
#include "manifest/manifest_sync.hpp"
#include "services/agents/agents_service.hpp"
#include "services/projects/active_project.hpp"
#include "services/repo_connections/project_folder.hpp"

namespace kestrune::api::handlers {

namespace {

constexpr const char* kImportTarget = "kestrune_lib::api::handlers::project_import";
constexpr const char* kLocalPathTarget = "kestrune_lib::api::handlers::sync_local_path";
constexpr Operation kGetConnection{kImportTarget, "get_repo_connection_by_project",
                                   "project_import::get_repo_connection_by_project"};
constexpr Operation kUpdateLocalPath{kLocalPathTarget, "update_local_path", "sync_local_path::update_local_path"};

// Consumes the result: on success the row's strings are moved into the record, on failure the
// error is mapped and the note is dropped. The read route passes no note, so its `folder_note`
// stays empty.
ApiResult<JsonBody> connection_answer(Result<db::queries::RepoConnection>&& result,
                                      std::optional<std::string> folder_note = std::nullopt) {
    auto row = into_api(std::move(result));
    if (!row) return api_fail(std::move(row.error()));
    return JsonBody::raw(records::to_json(records::RepoConnection{
        std::move(row->id), std::move(row->project_id), std::move(row->path), std::move(row->last_scanned_at),
        std::move(row->scan_status), std::move(row->last_observed_head), std::move(row->last_observed_at),
        std::move(row->created_at), std::move(row->updated_at), std::move(folder_note)}));
}

// What the link answers beside the row: a word when the folder and another project's nest.
std::optional<std::string> folder_note_of(app::AppState& state, const Result<db::queries::RepoConnection>& linked) {
    // A failed change has no folder to compare; `connection_answer` reports its error.
    if (!linked) return std::nullopt;
    auto note = services::repo_connections::nested_folder_note(state.db, linked->project_id, linked->path);
    // Two layers: the outer result says whether the comparison worked, the inner optional whether
    // there is anything to tell. A failed comparison is logged and gives no note, because the
    // folder has already been changed by then and the request must not be answered as failed.
    if (!note) {
        logging::warn(kLocalPathTarget, "folders of other projects not compared with the linked one",
                      {{"error", note.error().to_string()}, {"project_id", linked->project_id}});
        return std::nullopt;
    }
    return std::move(*note);
}

// Activation resolves the new root and restarts the watchers there; nothing retries a failure.
void restart_after_local_path_change(const std::shared_ptr<services::projects::ActiveProjectService>& projects,
                                     const std::string& project_id) {
    const auto report = [&](const std::string& error) {
        logging::warn(kLocalPathTarget, "failed to restart watcher after local-path change",
                      {{"error", error}, {"project_id", project_id}});
    };
    auto started = core::spawn_detached_thread("local-path-restart", core::default_thread_stack_bytes(),
                                               [projects, project_id, report] {
                                                   if (auto done = projects->activate(project_id); !done) {
                                                       report(done.error().to_string());
                                                   }
                                               });
    if (!started) report(started.error().to_string());
}

// A project that moves to another folder first gives the old folder's agent files back: the agents
// connected there would otherwise keep its hooks and token for good. A folder the move would
// refuse, or the same folder again, releases nothing (the change answers for it).
ApiResult<void> release_old_folder(app::AppState& state, const std::string& project_id, std::string_view local_path) {
    // Without an agents service there is nothing to release, and the folder change goes on alone.
    if (!state.agents) return {};
    auto target = services::repo_connections::checked_project_folder(local_path);
    auto current = services::repo_connections::project_repo_connection(state.db, project_id);
    // `current` is without a value both when the project has no connection and when reading it
    // failed; either way this ends as success and the change that follows meets the problem
    // itself. The last test compares the stored path with the checked form of the new one: stored
    // /work/a and a target of /work/a release nothing.
    if (!target || !current || std::filesystem::path(current->path) == *target) return {};
    // Asked before anything is released. If the new folder is not free, the request ends here with
    // the old folder's agents still connected; with the two steps swapped, a refused move would
    // already have disconnected them.
    auto free = into_api(services::repo_connections::check_folder_free(state.db, project_id, *target, local_path));
    if (!free) return api_fail(std::move(free.error()));
    if (auto released = into_api(state.agents->release_folder(project_id, *target)); !released) {
        return api_fail(std::move(released.error()));
    }
    // The agents are already disconnected at this point, so a failed sync is logged and the move
    // continues.
    if (auto synced = manifest::sync_from_state(state); !synced) {
        logging::warn(kLocalPathTarget, "manifest sync after the old folder's agents were disconnected failed (non-fatal)",
                      {{"error", synced.error().to_string()}, {"project_id", project_id}});
    }
    return {};
}

}  // namespace

Endpoint get_repo_connection_by_project_endpoint() {
    return handle_json(kGetConnection, [](Request& request) -> ApiResult<JsonBody> {
        const std::string project_id(request.param("project_id").value_or(""));
        return connection_answer(services::repo_connections::project_repo_connection(request.state->db, project_id));
    }, {.span_params = {"project_id"}});
}

Endpoint update_local_path_endpoint() {
    return handle_json(kUpdateLocalPath, [](Request& request) -> ApiResult<JsonBody> {
        const std::string project_id(request.param("id").value_or(""));
        request.span->record({"project_id", truncate_for_log(project_id)});
        const auto& body = json_body<records::UpdateLocalPathRequest>(request);
        // Has to run before the change. Once the row holds the new path, the old folder can no
        // longer be read from it, and the comparison inside would find the same folder and release
        // nothing.
        if (auto released = release_old_folder(*request.state, project_id, body.local_path); !released) {
            return api_fail(std::move(released.error()));
        }
        // Kept from before the change to tell afterwards whether the path really moved. If this
        // read fails, the path counts as moved and the agents are still told to follow.
        const auto left = services::repo_connections::project_repo_connection(request.state->db, project_id);
        auto changed = services::repo_connections::change_project_folder(
            request.state->db, request.state->app_data_dir / ".kestrune", project_id, body.local_path);
        // The agents' commands there (a folder renamed outside the program brought them) still
        // read their context from the folder they were written for.
        if (changed && request.state->agents && (!left || left->path != changed->path)) {
            request.state->agents->follow_linked_folder(project_id, request.state->mcp_http_port.load());
        }
        // Unlike the agents' test above, this one does not compare paths: storing the active
        // project's present folder again also starts a restart.
        if (changed && request.state->projects && request.state->projects->active() == project_id) {
            restart_after_local_path_change(request.state->projects, project_id);
        }
        // Must come before the return below, which moves `changed` away; the note is worked out
        // from the row's project id and path.
        auto note = folder_note_of(*request.state, changed);
        return connection_answer(std::move(changed), std::move(note));
    }, with_json_body<records::UpdateLocalPathRequest>());
}

}  // namespace kestrune::api::handlers
