#include "api/handlers/project_import.hpp"

#include "api/body_reader.hpp"
#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/query_record.hpp"
#include "api/records/import_bodies.hpp"
#include "api/records/apply_result_form.hpp"
#include "api/records/import_queries.hpp"
#include "api/records/ingestion_form.hpp"
#include "api/records/repo_connection_responses.hpp"
#include "api/request_log.hpp"
#include "app/app_state.hpp"
#include "core/blocking_pool.hpp"
#include "logging/log.hpp"
#include "services/project_import/apply_items.hpp"
#include "services/project_import/item_review.hpp"
#include "services/repo_connections/project_folder.hpp"

namespace kestrune::api::handlers {

namespace {

namespace project_import = services::project_import;

constexpr const char* kTarget = "kestrune_lib::api::handlers::project_import";
constexpr Operation kConnect{kTarget, "connect_repo", "project_import::connect_repo"};
constexpr Operation kStartScan{kTarget, "start_scan", "project_import::start_scan"};
constexpr Operation kListItems{kTarget, "list_items", "project_import::list_items"};
constexpr Operation kUpdateStatus{kTarget, "update_item_status", "project_import::update_item_status"};
constexpr Operation kUpdateScope{kTarget, "update_item_scope", "project_import::update_item_scope"};
constexpr Operation kListGaps{kTarget, "list_gaps", "project_import::list_gaps"};
constexpr Operation kSelectGaps{kTarget, "select_gaps", "project_import::select_gaps"};
constexpr Operation kApply{kTarget, "apply_items", "project_import::apply_items"};

// A change that answers nothing: 200, no content type, no body.
ApiResult<Response> changed(Result<void>&& result) {
    auto done = into_api(std::move(result));
    if (!done) return api_fail(std::move(done.error()));
    return Response::empty(200);
}

// The item id of the path, on the span as `id` (from the frame) and as `item_id`.
std::string item_id_of(Request& request) {
    std::string id(request.param("id").value_or(""));
    request.span->record({"item_id", truncate_for_log(id)});
    return id;
}

FrameOptions item_body_options(FrameOptions options) {
    options.span_params = {"id"};
    return options;
}

}  // namespace

Endpoint connect_repo_endpoint() {
    return handle_response(kConnect, [](Request& request) -> ApiResult<Response> {
        const auto& body = json_body<records::ConnectRepoRequest>(request);
        auto row = into_api(project_import::connect_repo(request.state->db, request.state->app_data_dir / ".kestrune",
                                                 body.project_id, body.path));
        if (!row) return api_fail(std::move(row.error()));
        // A folder that nests with another project's is linked all the same, with a word.
        auto note = services::repo_connections::nested_folder_note(request.state->db, row->project_id, row->path);
        if (!note) {
            logging::warn(kTarget, "folders of other projects not compared with the connected one",
                          {{"error", note.error().to_string()}, {"project_id", row->project_id}});
        }
        return records::repo_connection_json_response(
            records::RepoConnection{std::move(row->id), std::move(row->project_id), std::move(row->path),
                                    std::move(row->last_scanned_at), std::move(row->scan_status),
                                    std::move(row->last_observed_head), std::move(row->last_observed_at),
                                    std::move(row->created_at), std::move(row->updated_at),
                                    note ? std::move(*note) : std::nullopt},
            201);
    }, with_json_body<records::ConnectRepoRequest>());
}

Endpoint start_scan_endpoint(project_import::ProjectScanner scanner) {
    return handle_response(kStartScan, [scanner = std::move(scanner)](Request& request) -> ApiResult<Response> {
        const auto& body = json_body<records::StartScanRequest>(request);
        auto started = into_api(
            project_import::start_scan(request.state->db, request.state->blocking_pool.get(), body.project_id, scanner));
        if (!started) return api_fail(std::move(started.error()));
        return Response::json(201, records::start_scan_response_json(records::StartScanResponse{
                                       std::move(started->scan_id), started->items_count, started->gaps_count,
                                       started->is_rescan}));
    }, with_json_body<records::StartScanRequest>());
}

Endpoint list_import_items_endpoint() {
    return handle_json(kListItems, [](Request& request) -> ApiResult<JsonBody> {
        const auto& query = query_of<records::ListItemsQuery>(request);
        request.span->record({"query", truncate_for_log(query_debug_form(query))});
        std::optional<std::string_view> status;
        if (query.status) status = *query.status;
        auto items = into_api(project_import::list_items(request.state->db, query.scan_id, status));
        if (!items) return api_fail(std::move(items.error()));
        return JsonBody::raw(records::ingestion_items_json(*items));
    }, with_query<records::ListItemsQuery>());
}

Endpoint update_import_item_status_endpoint() {
    return handle_response(kUpdateStatus, [](Request& request) -> ApiResult<Response> {
        const std::string id = item_id_of(request);
        const auto& body = json_body<records::UpdateItemStatusRequest>(request);
        std::optional<std::string_view> content;
        if (body.edited_content) content = *body.edited_content;
        return changed(project_import::set_item_status(request.state->db, id, body.status, content));
    }, item_body_options(with_json_body<records::UpdateItemStatusRequest>()));
}

Endpoint update_import_item_scope_endpoint() {
    return handle_response(kUpdateScope, [](Request& request) -> ApiResult<Response> {
        const std::string id = item_id_of(request);
        const auto& body = json_body<records::UpdateItemScopeRequest>(request);
        return changed(project_import::set_item_scope(request.state->db, id, body.scope_level, body.scope_name));
    }, item_body_options(with_json_body<records::UpdateItemScopeRequest>()));
}

Endpoint list_import_gaps_endpoint() {
    return handle_json(kListGaps, [](Request& request) -> ApiResult<JsonBody> {
        const auto& query = query_of<records::ListGapsQuery>(request);
        request.span->record({"query", truncate_for_log(query_debug_form(query))});
        auto gaps = into_api(project_import::list_gaps(request.state->db, query.scan_id));
        if (!gaps) return api_fail(std::move(gaps.error()));
        return JsonBody::raw(records::ingestion_gaps_json(*gaps));
    }, with_query<records::ListGapsQuery>());
}

Endpoint select_import_gaps_endpoint() {
    return handle_response(kSelectGaps, [](Request& request) -> ApiResult<Response> {
        const auto& body = json_body<records::SelectGapsRequest>(request);
        return changed(project_import::select_gaps(request.state->db, body.scan_id, body.gap_ids));
    }, with_json_body<records::SelectGapsRequest>());
}

Endpoint apply_import_endpoint() {
    return handle_json(kApply, [](Request& request) -> ApiResult<JsonBody> {
        const auto& body = json_body<records::ApplyItemsRequest>(request);
        app::AppState& state = *request.state;
        if (!state.write_road) return api_fail(ApiError::internal("local-write road not configured"));
        const project_import::DocumentImports documents = project_import::document_imports();
        auto applied = into_api(project_import::apply_items(state.db, *state.write_road, state.change_channels.get(),
                                                            documents, body.scan_id, body.project_id));
        if (!applied) return api_fail(std::move(applied.error()));
        return JsonBody::raw(records::apply_result_json(*applied));
    }, with_json_body<records::ApplyItemsRequest>());
}

}  // namespace kestrune::api::handlers
