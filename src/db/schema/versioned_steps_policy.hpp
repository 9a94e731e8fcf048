// Versioned migration steps for the receipt policy, canaries and judgement checks: the policy
// ledger/week/calibration tables, canaries, the sequence-range triggers of sync_op, the attempt,
// freeze and outcome columns, and the canary slots. `schema_v28` and `schema_v29` probe first and
// then run their body inside a savepoint, leaving nothing behind when it fails.
#pragma once

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::schema {

Result<void> ensure_policy_tables(db::Connection& conn);
Result<void> ensure_canary_table(db::Connection& conn);
// sync_op.seq may be NULL, above 0, or one of the reserved -1 and -2; anything else aborts with
// 'sync_op.seq out of range'.
Result<void> ensure_sync_op_seq_triggers(db::Connection& conn);
Result<void> ensure_zerk_check_attempts_column(db::Connection& conn);
Result<void> ensure_calibration_freeze_columns(db::Connection& conn);
// canary_slots with one seeded row per existing project (savepoint schema_v28_canary_slots).
Result<void> schema_v28(db::Connection& conn);
// receipt_zerk_check.outcome, filled for finished checks from their error code (savepoint
// schema_v29_outcome).
Result<void> schema_v29(db::Connection& conn);

}  // namespace kestrune::db::schema
