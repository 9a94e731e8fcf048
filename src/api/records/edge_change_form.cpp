/*
 * Turns proposed edge changes into JSON through one Writer: edge_changes_json opens the array and
 * passes the same writer to serialize_edge_change for each event. The latter writes one complete
 * object, so it also serves a caller that has its own writer open.
 */
#include "api/records/edge_change_form.hpp"

#include "util/json/writer.hpp"

namespace kestrune::api::records {

void serialize_edge_change(util::json::Writer& writer, const db::queries::EdgeChangeEvent& event) {
    writer.begin_object();
    writer.member("id", event.id);
    writer.member("project_id", event.project_id);
    writer.member("derive_run_id", event.derive_run_id);
    writer.member("source_node_id", event.source_node_id);
    writer.member("target_node_id", event.target_node_id);
    writer.member("relationship", event.relationship);
    writer.member("action", event.action);
    writer.member("confidence", event.confidence);
    // Written as text, not spliced in as JSON, so a stored {"a":1} reaches the client as a string
    // it must parse again.
    writer.member("signals_json", event.signals_json);
    writer.member("prior_edge_id", event.prior_edge_id);
    writer.member("timestamp", event.timestamp);
    writer.member("user_action", event.user_action);
    writer.member("reviewed_at", event.reviewed_at);
    writer.member("reviewer", event.reviewer);
    writer.end_object();
}

// An empty list gives [], since the brackets are written outside the loop.
std::string edge_changes_json(const std::vector<db::queries::EdgeChangeEvent>& events) {
    util::json::Writer writer;
    writer.begin_array();
    for (const auto& event : events) serialize_edge_change(writer, event);
    writer.end_array();
    return writer.take();
}

}  // namespace kestrune::api::records
