#include "sync/engine/intake_op.hpp"

#include "db/queries/sync_conflicts.hpp"
#include "db/queries/sync_intake.hpp"
#include "db/queries/sync_ops.hpp"
#include "logging/log.hpp"
#include "sync/apply.hpp"
#include "sync/conflicts.hpp"
#include "sync/engine/adoption.hpp"
#include "sync/engine/pending_updates.hpp"
#include "sync/engine_registry.hpp"
#include "sync/received.hpp"
#include "util/base64.hpp"

namespace kestrune::sync::engine {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::sync::engine::unseal_apply";

Result<void> repair_lost_ack(db::Connection& connection, const wire::WireOp& op, const seal::VerifiedOp& opened,
                             std::string_view own_device) {
    if (!opened.known || op.device_id != own_device || !op.seq || *op.seq <= 0) return {};
    auto repaired = db::queries::set_seq_of_unacked(connection, op.op_id, *op.seq);
    if (!repaired) return fail(repaired.error());
    if (*repaired) logging::info(kTarget, "lost ack repaired from own-op redelivery", {{"op_id", op.op_id}, {"seq", *op.seq}});
    return {};
}

Result<void> stamp_verified(db::Connection& connection, const wire::WireOp& op, const seal::VerifiedOp& opened) {
    const db::queries::VerifiedSeal seal{op.enc.dek_v, op.enc.nonce, op.prev_hash, util::base64::encode(opened.op_hash), op.sig};
    auto stamped = db::queries::stamp_verified_seal(connection, op.op_id, op.project_id, op.device_id, seal);
    if (!stamped) return fail(stamped.error());
    if (*stamped) return {};
    return record_unseal_conflict(connection, op, {seal::ConflictKind::StampMiss, {}});
}

void move_registry_entry(SessionContext& session, const std::string& old_id) {
    if (auto registry = session.environment.registry.lock()) registry->rename_engine_entry(old_id, session.project_id);
}

}  // namespace

std::string unseal_display_text(const seal::UnsealError& error) {
    using K = seal::ConflictKind;
    switch (error.kind) {
        case K::Malformed: return "sync unseal: malformed " + error.detail;
        case K::UnknownDevice: return "sync unseal: unknown device " + error.detail;
        case K::BadSig: return "sync unseal: signature does not verify";
        case K::WrongDevice: return "sync unseal: op_id does not belong to the signing device";
        case K::BadChain: return "sync unseal: prev_hash does not match device " + error.detail + "'s expected chain head";
        case K::UnknownKey: return "sync unseal: unknown org key version " + error.detail;
        case K::Decrypt: return "sync unseal: decrypt failed (tag or AAD mismatch)";
        case K::HdrMismatch: return "sync unseal: derived header does not match the wire header";
        case K::StampMiss: return "sync unseal: stamp_verified matched zero rows for this (op_id, project_id, device_id)";
    }
    return error.text();
}

LocalOp local_op_of(const seal::VerifiedOp& opened) {
    return LocalOp{opened.op_id,   opened.project_id, opened.device_id, opened.counter,    opened.seq,
                   opened.kind,    opened.entity,     opened.entity_id, opened.payload,    opened.actor,
                   opened.actor_detail, opened.created_at};
}

Result<void> record_unseal_conflict(db::Connection& connection, const wire::WireOp& op, const seal::UnsealError& error) {
    auto recorded = db::queries::integrity_conflict_recorded(connection, op.project_id, op.op_id);
    if (!recorded) return fail(recorded.error());
    if (*recorded) return {};
    db::queries::ConflictRow row{op.project_id, op.op_id, "integrity", op.entity, op.entity_id, std::nullopt,
                                 std::string(seal::conflict_kind_code(error.kind)), unseal_display_text(error), "", "remote"};
    return db::queries::insert_conflict(connection, row);
}

Result<IntakeResult> take_in_opened_op(SessionContext& session, const wire::WireOp& wire_op, const seal::VerifiedOp& opened) {
    db::Connection& db = session.db;
    if (!opened.known && wire_op.device_id != session.config.device_id) {
        if (auto advanced = db::queries::upsert_chain_head(db, wire_op.project_id, wire_op.device_id,
                                                           util::base64::encode(opened.op_hash), wire_op.seq);
            !advanced) {
            return fail(advanced.error());
        }
    }
    if (auto repaired = repair_lost_ack(db, wire_op, opened, session.config.device_id); !repaired) return fail(repaired.error());

    const LocalOp op = local_op_of(opened);
    auto refusal = foreign_project_refusal(db, session.project_id, session.config.cloud_project_id, op.project_id);
    if (!refusal) return fail(refusal.error());
    if (*refusal) {
        if (auto recorded = record_apply_failure(db, op, **refusal); !recorded) return fail(recorded.error());
        return IntakeResult::Refused;
    }

    auto duplicate = db::queries::sync_op_recorded(db, op.op_id);
    if (!duplicate) return fail(duplicate.error());
    const bool skipped = *duplicate;
    const ApplyContext context{session.environment.data_dir, db, session.version_db};
    auto applied = apply_local_op(context, op, true);
    if (!applied) {
        if (!is_content_failure(applied.error())) return fail(applied.error());
        if (auto recorded = record_apply_failure(db, op, applied.error().to_string()); !recorded) return fail(recorded.error());
        return IntakeResult::Refused;
    }
    if (!opened.known) {
        if (auto stamped = stamp_verified(db, wire_op, opened); !stamped) return fail(stamped.error());
    }
    if (!skipped) {
        if (auto settled = settle_pending_updates(context, op, session.environment.emitter.get()); !settled) {
            return fail(settled.error());
        }
    }
    if (op.project_id != session.project_id) {
        const std::string old_id = session.project_id;
        if (auto adopted = adopt_project_id(db, session.project_id, op.project_id); !adopted) return fail(adopted.error());
        move_registry_entry(session, old_id);
    }
    return skipped ? IntakeResult::Skipped : IntakeResult::Applied;
}

}  // namespace kestrune::sync::engine
