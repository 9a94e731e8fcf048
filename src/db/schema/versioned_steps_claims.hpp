// Versioned migration steps for risk notes, pending moves, claim labels and canary tiers.
// `schema_v35` and `schema_v36` open their savepoint on every run and probe inside it.
#pragma once

#include <string>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::schema {

// The parenthesised column list of pending_move, from "(" before `id` to ")" after its UNIQUE
// constraint, with the tight source list 'agent_justify','same_blob','user'. Shared by the table's
// creation and by the rebuild of an older table.
std::string pending_move_columns();

// Drops an old-shaped risk_scan_note (one with a `kind` column, rows discarded), then creates it.
Result<void> ensure_risk_scan_note_table(db::Connection& conn);
Result<void> ensure_zerk_check_packet_hash_column(db::Connection& conn);
Result<void> ensure_zerk_check_diffed_paths_column(db::Connection& conn);
Result<void> ensure_pending_move_table(db::Connection& conn);
Result<void> ensure_claim_belongs_to_task_column(db::Connection& conn);
// claim_labels.source (filled) and interrupt_receipt_id; canary.tier; canary_slots.next_tier;
// ticketless_risk_notice — all or nothing.
Result<void> schema_v35(db::Connection& conn);
Result<void> schema_v36(db::Connection& conn);
Result<void> ensure_receipt_attested_column(db::Connection& conn);

}  // namespace kestrune::db::schema
