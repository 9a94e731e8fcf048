/*
 * Creates, in one batch, indexes on the columns by which other tables name a task, phase, receipt
 * or verdict. IF NOT EXISTS goes by the index name alone, so a changed definition needs a new name
 * or a drop first.
 */
#include "db/schema/plan_reference_indexes.hpp"

#include "db/connection.hpp"

namespace kestrune::db::schema {

// IF NOT EXISTS covers the index, not its table: a missing table fails the batch. Running after
// add_receipt_verdict_not_mine matters as well, because that rebuild drops receipt_verdict
// together with its indexes.
Result<void> create_plan_reference_indexes(db::Connection& conn) {
    // The partial indexes still serve a lookup such as task_id = ?, since an equality can never
    // match NULL and SQLite knows it.
    return conn.execute_batch(R"sql(
CREATE INDEX IF NOT EXISTS idx_write_ledger_task ON write_ledger(task_id_at_call) WHERE task_id_at_call IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_session_utterance_task ON session_utterance(task_id_at_call) WHERE task_id_at_call IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_risk_scan_note_task ON risk_scan_note(task_id_at_call) WHERE task_id_at_call IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_hook_trigger_task ON hook_trigger(task_id_at_call) WHERE task_id_at_call IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_change_event_matched_task ON change_event(matched_task_id) WHERE matched_task_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_context_node_task ON context_node(task_id) WHERE task_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_context_node_phase ON context_node(phase_id) WHERE phase_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_flag_action_to_task ON flag_action(to_task_id) WHERE to_task_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_claim_labels_ticket ON claim_labels(ticket_id);
CREATE INDEX IF NOT EXISTS idx_pending_move_from_task ON pending_move(from_task_id);
CREATE INDEX IF NOT EXISTS idx_pending_move_to_task ON pending_move(to_task_id);
CREATE INDEX IF NOT EXISTS idx_canary_receipt ON canary(receipt_id);
CREATE INDEX IF NOT EXISTS idx_pending_move_receipt ON pending_move(receipt_id);
CREATE INDEX IF NOT EXISTS idx_receipt_verdict_carried_from ON receipt_verdict(carried_from) WHERE carried_from IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_flag_action_receipt ON flag_action(receipt_id) WHERE receipt_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_flag_action_verdict ON flag_action(verdict_id) WHERE verdict_id IS NOT NULL;
)sql");
}

}  // namespace kestrune::db::schema
