#include "sync/received.hpp"

#include "db/queries/sync_ops.hpp"
#include "logging/log.hpp"
#include "sync/conflicts.hpp"

namespace kestrune::sync {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::sync::received";

// SQLite's primary result codes for a refused value: a constraint (CHECK, NOT NULL, UNIQUE,
// foreign key) and a datatype mismatch.
constexpr int kSqliteConstraint = 19;
constexpr int kSqliteMismatch = 20;

Result<void> keep_failure(db::Connection& connection, const LocalOp& op, const AppError& failure) {
    auto transaction = db::queries::ApplyTransaction::begin(connection);
    if (!transaction) return fail(transaction.error());
    if (auto kept = record_apply_failure(connection, op, failure.to_string()); !kept) return kept;
    return transaction->commit();
}

}  // namespace

bool is_content_failure(const AppError& error) {
    const core::DbError* db = error.database();
    if (!db) return true;
    return db->code == kSqliteConstraint || db->code == kSqliteMismatch;
}

Result<ReceivedOutcome> apply_received_op(const ApplyContext& context, const LocalOp& op) {
    auto applied = apply_local_op(context, op, true);
    if (applied) {
        switch (*applied) {
            case ApplyOutcome::Applied: return ReceivedOutcome::Applied;
            case ApplyOutcome::Skipped: return ReceivedOutcome::Skipped;
            case ApplyOutcome::DeleteNoop: return ReceivedOutcome::DeleteNoop;
        }
    }
    if (!is_content_failure(applied.error())) return fail(applied.error());
    logging::warn(kTarget, "received operation could not be applied; kept as an integrity conflict",
                  {{"op_id", op.op_id}, {"entity", op.entity}, {"entity_id", op.entity_id},
                   {"error", applied.error().to_string()}});
    if (auto kept = keep_failure(context.db, op, applied.error()); !kept) return fail(kept.error());
    return ReceivedOutcome::IntegrityConflict;
}

}  // namespace kestrune::sync
