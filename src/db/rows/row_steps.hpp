// The shared row steps of list queries: each reads its columns by position, in the order its
// query's SELECT list delivers them, and yields one item per row (see collect.hpp).
//
// Conventions: *kept* steps fail with the `DbError` itself, *wrapped* ones with `AppError`
// Database. `next_hook_trigger_row` also fails with `AppError` Other on an unknown kind;
// `next_change_event_text_error` style API conversion is left to the API layer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "db/rows/collect.hpp"

namespace kestrune::db::rows {

struct TextPair { std::string first, second; };
struct TextTriple { std::string first, second, third; };
struct TextCount { std::string text; std::int64_t count = 0; };
struct TextCountPair { std::string text; std::int64_t first = 0, second = 0; };
struct OptionalTextTriple { std::optional<std::string> first, second, third; };
struct SearchHit { std::string node_id; double score = 0; };
struct EdgeTarget { std::string target_node_id; std::optional<double> confidence; };
struct DriftReportRef { std::string id, generated_at; std::optional<std::string> source; };
struct SpecEventRef { std::int64_t id = 0; std::string entity_type, entity_id; };
struct RelatedProject { std::string related_project_id, name; };
struct ZerkPacketRef { std::string packet_hash; std::int64_t bytes = 0; std::string last_used_at; };
struct AlertJustification { std::string receipt_id, justification_json; std::optional<std::string> files_json; };
struct TaskCandidate { std::string id, name, status; };
struct ClaimEvidence {
    std::string claim_hash;
    std::optional<std::string> receipt_id;
    std::string label, evidence_json;
    std::optional<std::string> packet_hash;
};

// An unknown adapter id reads as no hint.

struct OutboxOp {
    std::string op_id, project_id, device_id;
    std::int64_t counter = 0;
    std::string kind, entity, entity_id, payload, actor, actor_detail, created_at;
};
struct PendingUpdateOp {
    std::string op_id, project_id, device_id;
    std::int64_t counter = 0;
    std::string payload, actor, actor_detail, created_at;
};
struct SequencedOp {
    std::string op_id, project_id, device_id;
    std::int64_t counter = 0, seq = 0;
    std::string kind, entity, entity_id, payload, actor, actor_detail, created_at;
};

enum class HookTriggerKind { TestDeleted, TestWeakened, DeclaredRiskyDelta };
struct HookTrigger {
    std::string id, project_id, session_id;
    std::optional<std::string> task_id_at_call;
    HookTriggerKind kind = HookTriggerKind::TestDeleted;
    std::string path, blob_oid, detail, ts;
    bool notified = false;
};

struct Utterance {
    std::string id, project_id, session_id;
    std::optional<std::string> task_id_at_call;
    std::string source, cls, span, paths_json, ts;
    bool span_cut = false;
};
struct SyncConflict {
    std::string id, op_id, kind, entity, entity_id;
    std::optional<std::string> field, losing_value, winning_value;
    std::string losing_actor, winning_actor, created_at;
};
struct SearchResult { std::string entity_type, entity_id, name, snippet; };
// A row of the version database's `spec_event`.
struct SpecEvent {
    std::int64_t id = 0;
    std::string timestamp, entity_type, entity_id, event_type;
    std::optional<std::string> field_changed, old_value, new_value;
    std::string actor, actor_detail;
    std::optional<std::int64_t> snapshot_id;
    std::optional<std::string> op_id;
};
struct ProvenanceChange {
    std::int64_t rowid = 0;
    std::string file_path;
    std::optional<std::string> old_file_path;
    std::string change_type;
    std::optional<std::string> git_commit_hash, commit_message;
    std::string timestamp;
    std::optional<std::int64_t> diff_insertions, diff_deletions;
};
struct ReceiptInput {
    std::string path;
    std::optional<std::string> old_path;
    std::string provenance_class;
    std::optional<std::string> matched_task_id;
};
struct ClaimLabel {
    std::string claim_hash, project_id, ticket_id;
    std::optional<std::string> receipt_id;
    std::string paths_json, label;
    std::optional<std::int64_t> ms_to_tap;
    std::string provenance_class;
    std::optional<double> posterior;
    std::string created_at;
};

// ---- wrapped ----
StepOutcome<std::string, AppError> next_text_row_wrapped(Statement& stmt);
StepOutcome<SearchHit, AppError> next_search_hit_row(Statement& stmt);
StepOutcome<SpecEventRef, AppError> next_spec_event_ref_row(Statement& stmt);
StepOutcome<DriftReportRef, AppError> next_drift_report_ref_row(Statement& stmt);
StepOutcome<EdgeTarget, AppError> next_edge_target_row(Statement& stmt);

// ---- kept ----
StepOutcome<std::string, DbError> next_text_row(Statement& stmt);
StepOutcome<std::optional<std::string>, DbError> next_optional_text_row(Statement& stmt);
StepOutcome<TextCount, DbError> next_text_count_row(Statement& stmt);
StepOutcome<TextPair, DbError> next_text_pair_row(Statement& stmt);
StepOutcome<TextTriple, DbError> next_text_triple_row(Statement& stmt);
StepOutcome<TextCountPair, DbError> next_text_count_pair_row(Statement& stmt);
StepOutcome<OptionalTextTriple, DbError> next_optional_text_triple_row(Statement& stmt);
StepOutcome<RelatedProject, DbError> next_related_project_row(Statement& stmt);
StepOutcome<ZerkPacketRef, DbError> next_zerk_packet_row(Statement& stmt);
// Position 1 (`name`) of PRAGMA table_info rows.
StepOutcome<std::string, DbError> next_table_info_name_row(Statement& stmt);
StepOutcome<ClaimEvidence, DbError> next_claim_evidence_row(Statement& stmt);
StepOutcome<AlertJustification, DbError> next_alert_justification_row(Statement& stmt);
StepOutcome<TaskCandidate, DbError> next_task_candidate_row(Statement& stmt);
StepOutcome<OutboxOp, DbError> next_outbox_op_row(Statement& stmt);
StepOutcome<PendingUpdateOp, DbError> next_pending_update_op_row(Statement& stmt);
StepOutcome<SequencedOp, DbError> next_sequenced_op_row(Statement& stmt);
StepOutcome<ReceiptInput, DbError> next_receipt_input_row(Statement& stmt);
StepOutcome<ClaimLabel, DbError> next_claim_label_row(Statement& stmt);

// One JSON object per row: each of `columns` (the query's SELECT list, same order) read at its
// position as any value; NULL, BLOB, NaN and infinities become null; members sorted by name
// (bytes); a repeated name keeps the later position's value.
StepOutcome<nlohmann::json, DbError> next_row_as_json(Statement& stmt, const std::vector<std::string>& columns);

// ---- parse ----
// An unknown kind fails with AppError Other "unknown hook trigger kind <text>".
StepOutcome<HookTrigger, AppError> next_hook_trigger_row(Statement& stmt);

// ---- mapped-row steps (kept; the caller loops) ----
StepOutcome<Utterance, DbError> next_utterance_row(Statement& stmt);
StepOutcome<SyncConflict, DbError> next_sync_conflict_row(Statement& stmt);
StepOutcome<SearchResult, DbError> next_search_result_row(Statement& stmt);
// "SELECT id, timestamp, entity_type, entity_id, event_type, field_changed, old_value, new_value,
// actor, actor_detail, snapshot_id, op_id FROM spec_event ...".
StepOutcome<SpecEvent, DbError> next_spec_event_row(Statement& stmt);
StepOutcome<ProvenanceChange, DbError> next_provenance_change_row(Statement& stmt);

// Automatic (source other than 'user') pending moves of a project counted per status, always the
// three pairs pending, confirmed, dismissed in that order. Wrapped convention.
Result<std::vector<std::pair<std::string, std::int64_t>>> next_move_status_count(Connection& conn,
                                                                               std::string_view project_id);

}  // namespace kestrune::db::rows
