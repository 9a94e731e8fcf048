#include "sync/received.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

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

Result<ReceivedOutcome> keep_as_conflict(const ApplyContext& context, const LocalOp& op, const AppError& failure) {
    logging::warn(kTarget, "received operation could not be applied; kept as an integrity conflict",
                  {{"op_id", op.op_id}, {"entity", op.entity}, {"entity_id", op.entity_id},
                   {"error", failure.to_string()}});
    if (auto kept = keep_failure(context.db, op, failure); !kept) return fail(kept.error());
    return ReceivedOutcome::IntegrityConflict;
}

// The domain operations that settle an enforcement proposal, by the name the apply dispatches on.
std::optional<std::string> proposal_settlement_name(const LocalOp& op) {
    if (op.kind != OpKind::Domain || !op.payload.is_object()) return std::nullopt;
    const auto name = op.payload.find("name");
    if (name == op.payload.end() || !name->is_string()) return std::nullopt;
    const auto& text = name->get_ref<const std::string&>();
    if (text != "accept_proposal" && text != "reject_proposal") return std::nullopt;
    return text;
}

// Why the operation may not be applied: it settles a proposal and its signer is not known as a
// maintainer. None for every other operation, and for a settlement recorded before (its
// redelivery is skipped as it was, whatever the roles are now).
Result<std::optional<AppError>> unpermitted_settlement(const ApplyContext& context, const LocalOp& op,
                                                       const SignerRole& signer_role) {
    const auto name = proposal_settlement_name(op);
    if (!name) return std::optional<AppError>{};
    auto recorded = db::queries::sync_op_recorded(context.db, op.op_id);
    if (!recorded) return fail(recorded.error());
    if (*recorded) return std::optional<AppError>{};
    std::optional<MemberRole> role;
    if (signer_role) {
        auto known = signer_role(context.db, op);
        if (!known) return fail(known.error());
        role = *known;
    }
    if (role == MemberRole::Maintainer) return std::optional<AppError>{};
    return std::optional<AppError>{AppError::forbidden(
        fmt::format("{}: signed by device {}, which is not known to belong to a maintainer of project {}", *name,
                    op.device_id, op.project_id))};
}

}  // namespace

bool is_content_failure(const AppError& error) {
    const core::DbError* db = error.database();
    if (!db) return true;
    return db->code == kSqliteConstraint || db->code == kSqliteMismatch;
}

Result<ReceivedOutcome> apply_received_op(const ApplyContext& context, const LocalOp& op,
                                          const SignerRole& signer_role) {
    auto refusal = unpermitted_settlement(context, op, signer_role);
    if (!refusal) return fail(refusal.error());
    if (*refusal) return keep_as_conflict(context, op, **refusal);
    auto applied = apply_local_op(context, op, true);
    if (applied) {
        switch (*applied) {
            case ApplyOutcome::Applied: return ReceivedOutcome::Applied;
            case ApplyOutcome::Skipped: return ReceivedOutcome::Skipped;
            case ApplyOutcome::DeleteNoop: return ReceivedOutcome::DeleteNoop;
        }
    }
    if (!is_content_failure(applied.error())) return fail(applied.error());
    return keep_as_conflict(context, op, applied.error());
}

}  // namespace kestrune::sync
