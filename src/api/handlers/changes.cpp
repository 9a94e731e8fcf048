#include "api/handlers/changes.hpp"

#include <nlohmann/json.hpp>

#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/query_record.hpp"
#include "api/records/change_queries.hpp"
#include "app/app_state.hpp"
#include "services/changes/change_list.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {

constexpr Operation kListChanges{"kestrune_lib::api::handlers::changes", "list_changes", "changes::list_changes"};

nlohmann::ordered_json optional_text(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json change_event_json(const db::queries::ChangeEventRow& e) {
    nlohmann::ordered_json out;
    out["id"] = e.id;
    out["project_id"] = e.project_id;
    out["session_id"] = optional_text(e.session_id);
    out["timestamp"] = e.timestamp;
    out["source"] = e.source;
    out["git_commit_hash"] = optional_text(e.git_commit_hash);
    out["git_author"] = optional_text(e.git_author);
    out["change_type"] = e.change_type;
    out["file_path"] = e.file_path;
    out["old_file_path"] = optional_text(e.old_file_path);
    out["diff_summary"] = optional_text(e.diff_summary);
    out["diff_stat"] = optional_text(e.diff_stat);
    out["classification"] = e.classification;
    out["classification_confidence"] = e.classification_confidence;
    out["classification_reasons"] = e.classification_reasons;
    out["matched_node_id"] = optional_text(e.matched_node_id);
    out["matched_task_id"] = optional_text(e.matched_task_id);
    out["matched_file_mapping_id"] = optional_text(e.matched_file_mapping_id);
    out["user_action"] = e.user_action;
    out["suggested_placement"] = optional_text(e.suggested_placement);
    out["ingested_node_id"] = optional_text(e.ingested_node_id);
    out["sync_batch_id"] = optional_text(e.sync_batch_id);
    out["created_at"] = e.created_at;
    out["reviewed_at"] = optional_text(e.reviewed_at);
    // Who made the change, for the Changes panel.
    out["provenance_class"] = e.provenance_class;
    out["provenance_ref"] = optional_text(e.provenance_ref);
    return out;
}

}  // namespace

Endpoint list_changes_endpoint() {
    FrameOptions options = with_query<records::ChangeListParams>();
    options.span_params = {"project_id"};
    return handle_json(kListChanges, [](Request& request) -> ApiResult<JsonBody> {
        const auto& query = query_of<records::ChangeListParams>(request);
        auto changes = into_api(services::changes::list_changes(request.state->db, query.project_id, query.limit, query.offset));
        if (!changes) return api_fail(std::move(changes.error()));
        auto list = nlohmann::ordered_json::array();
        for (const auto& change : *changes) list.push_back(change_event_json(change));
        return JsonBody::from(list);
    }, std::move(options));
}

}  // namespace kestrune::api::handlers
