/*
 * Writes the answers of the change review routes as JSON, with one write_json overload for each
 * answer type. Each overload appends one complete value to the caller's writer, so it can stand at
 * the root or follow a key, as the summary does inside a sync answer. Paths and lists go through
 * shared helpers, and the order of the calls fixes the order of the members.
 */
#include "api/records/change_review_responses.hpp"

namespace kestrune::api::records {

// The chains are split over several statements but all act on the same writer, so together they
// form one object. It stays open until the last line, and a member added in between changes the
// fixed order.
void write_json(util::json::Writer& writer, const ChangeEvent& c) {
    writer.begin_object().member("id", c.id).member("project_id", c.project_id);
    writer.member("session_id", c.session_id);
    writer.member("timestamp", c.timestamp).member("source", c.source);
    writer.member("git_commit_hash", c.git_commit_hash);
    writer.member("git_author", c.git_author);
    writer.member("change_type", c.change_type);
    // The path helpers write only a value, so the key has to come right before them. The old path
    // has a helper of its own because it may be absent.
    writer.key("file_path");
    write_path(writer, c.file_path);
    writer.key("old_file_path");
    write_optional_path(writer, c.old_file_path);
    writer.member("diff_summary", c.diff_summary);
    writer.member("diff_stat", c.diff_stat);
    writer.member("classification", c.classification)
        .member("classification_confidence", c.classification_confidence)
        .member("classification_reasons", c.classification_reasons);
    writer.member("matched_node_id", c.matched_node_id);
    writer.member("matched_task_id", c.matched_task_id);
    writer.member("matched_file_mapping_id", c.matched_file_mapping_id);
    writer.member("user_action", c.user_action);
    writer.member("suggested_placement", c.suggested_placement);
    writer.member("ingested_node_id", c.ingested_node_id);
    writer.member("sync_batch_id", c.sync_batch_id);
    writer.member("created_at", c.created_at);
    writer.member("reviewed_at", c.reviewed_at);
    // After the 24 standard members, one more: the Changes panel labels each change with who made
    // it (agent, shell, git, …). The reference behind that class is not needed there and stays out.
    writer.member("provenance_class", c.provenance_class);
    writer.end_object();
}

void write_json(util::json::Writer& writer, const std::vector<ChangeEvent>& changes) { write_list(writer, changes); }

void write_json(util::json::Writer& writer, const ChangeSummary& s) {
    writer.begin_object()
        .member("total", s.total)
        .member("expected", s.expected)
        .member("growth", s.growth)
        .member("drift", s.drift)
        .member("unknown", s.unknown)
        .member("pending_review", s.pending_review)
        .end_object();
}

// `success` is written as it stands: an outcome that holds false still gives the whole object, and
// the reader of the answer must look at the member.
void write_json(util::json::Writer& writer, const IngestOutcome& outcome) {
    writer.begin_object().member("change_event_id", outcome.change_event_id);
    writer.member("created_node_id", outcome.created_node_id);
    writer.member("success", outcome.success).end_object();
}

void write_json(util::json::Writer& writer, const ManualSyncResponse& sync) {
    writer.begin_object().member("batch_id", sync.batch_id).member("changes_detected", sync.changes_detected);
    // The key comes first, then the ChangeSummary overload writes a whole object as its value.
    // That overload closes only its own object, so the outer one is still open and is closed
    // below.
    writer.key("summary");
    write_json(writer, sync.summary);
    writer.end_object();
}

// `known`, `reason` and `base` are written independently, with no check that they agree. Whoever
// fills the record must keep them consistent, with no reason for a known diff and no base for an
// unknown one.
void write_json(util::json::Writer& writer, const ChangeDiff& diff) {
    writer.begin_object().member("change_id", diff.change_id);
    writer.key("file_path");
    write_path(writer, diff.file_path);
    writer.key("old_file_path");
    write_optional_path(writer, diff.old_file_path);
    writer.member("known", diff.known);
    writer.member("reason", diff.reason);
    // The base is turned into its text only when there is one, since reading an empty optional is
    // undefined. Both branches write exactly one value for the key.
    writer.key("base");
    if (diff.base) writer.value(services::change_review::diff_base_text(*diff.base));
    else writer.null();
    writer.member("binary", diff.binary).member("truncated", diff.truncated).member("patch", diff.patch).end_object();
}

}  // namespace kestrune::api::records
