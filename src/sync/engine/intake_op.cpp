#include "sync/engine/intake_op.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/constraint_failure.hpp"
#include "db/queries/sync_conflicts.hpp"
#include "db/queries/sync_held_ops.hpp"
#include "db/queries/sync_rows.hpp"
#include "db/queries/sync_intake.hpp"
#include "db/queries/sync_ops.hpp"
#include "db/queries/sync_snapshot_rows.hpp"
#include "db/queries/sync_state.hpp"
#include "logging/log.hpp"
#include "sync/apply.hpp"
#include "sync/conflicts.hpp"
#include "sync/engine/adoption.hpp"
#include "sync/engine/pending_updates.hpp"
#include "sync/json_values.hpp"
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
    if (!*repaired) return {};
    logging::info(kTarget, "lost ack repaired from own-op redelivery", {{"op_id", op.op_id}, {"seq", *op.seq}});
    if (auto yielded = yield_to_later_updates(connection, op.op_id, *op.seq); !yielded) return fail(yielded.error());
    return {};
}

Result<void> stamp_verified(db::Connection& connection, const wire::WireOp& op, const seal::VerifiedOp& opened) {
    const db::queries::VerifiedSeal seal{op.enc.dek_v, op.enc.nonce, op.prev_hash, util::base64::encode(opened.op_hash), op.sig};
    auto stamped = db::queries::stamp_verified_seal(connection, op.op_id, op.project_id, op.device_id, seal);
    if (!stamped) return fail(stamped.error());
    if (*stamped) return {};
    return record_unseal_conflict(connection, op, {seal::ConflictKind::StampMiss, {}});
}

// The verified head of another device's chain names the newest of its operations taken in.
Result<void> advance_chain_head(db::Connection& connection, const wire::WireOp& op, const seal::VerifiedOp& opened,
                                std::string_view own_device) {
    if (opened.known || op.device_id == own_device) return {};
    auto advanced = db::queries::upsert_chain_head(connection, op.project_id, op.device_id, util::base64::encode(opened.op_hash), op.seq);
    if (!advanced) return fail(advanced.error());
    return {};
}

// The id of a row the operation names (a parent, a target) that was here once and is gone now:
// an operation of the log names it and its table no longer holds it.
Result<std::optional<std::string>> deleted_row_named(db::Connection& connection, const LocalOp& op) {
    std::vector<std::string> named;
    const auto collect = [&](const nlohmann::json& object) {
        if (!object.is_object()) return;
        for (const auto& [key, value] : object.items()) {
            if (value.is_string() && value.get_ref<const std::string&>() != op.entity_id) named.push_back(value.get<std::string>());
        }
    };
    collect(op.payload);
    if (op.payload.is_object()) {
        for (const auto& [key, value] : op.payload.items()) collect(value);
    }
    for (const auto& id : named) {
        auto entity = db::queries::entity_of_logged_row(connection, id);
        if (!entity) return fail(entity.error());
        if (!*entity) continue;
        const auto* spec = db::queries::row_spec_for(**entity);
        if (!spec) continue;
        auto row = db::queries::read_row_json(connection, *spec, id);
        if (!row) return fail(row.error());
        if (!*row) return std::optional<std::string>{id};
    }
    return std::optional<std::string>{};
}

// A parent row the operation refers to that nothing will bring: this member has taken in every
// operation of the room below this one (the room sequences a row's create before what refers to
// it), none of them made the row or waits with it, and it is not here: it was deleted at or below
// the floor of a snapshot this member took (a newcomer never held it).
Result<std::optional<std::string>> unmade_parent_named(SessionContext& session, const LocalOp& op) {
    if (!op.seq || !op.payload.is_object()) return std::optional<std::string>{};
    auto last_seq = db::queries::read_last_seq(session.db, session.project_id);
    if (!last_seq) return fail(last_seq.error());
    if (*last_seq < *op.seq - 1) return std::optional<std::string>{};
    const auto* spec = db::queries::row_spec_for(op.entity);
    if (!spec) return std::optional<std::string>{};
    auto references = db::queries::row_references(session.db, spec->table);
    if (!references) return fail(references.error());
    const auto row = op.payload.find("row");
    const auto patch = op.payload.find("patch");
    for (const auto& [column, parent] : *references) {
        const nlohmann::json* value = nullptr;
        if (row != op.payload.end() && row->is_object() && row->contains(column)) value = &(*row)[column];
        if (!value && patch != op.payload.end() && patch->is_object() && patch->contains(column)) value = &(*patch)[column];
        if (!value || !value->is_string()) continue;
        const std::string id = value->get<std::string>();
        auto logged = db::queries::entity_of_logged_row(session.db, id);
        if (!logged) return fail(logged.error());
        if (*logged) continue;  // the log's own operations decide (deleted_row_named)
        auto waiting = db::queries::row_has_earlier_held_op(session.db, session.config.cloud_project_id, id, *op.seq);
        if (!waiting) return fail(waiting.error());
        if (*waiting) continue;
        auto here = db::queries::table_holds_row(session.db, parent, id);
        if (!here) return fail(here.error());
        if (!*here) return std::optional<std::string>{id};
    }
    return std::optional<std::string>{};
}


// Whether the update sets a reference its row cannot stand without (its phase, its task) to a row
// the room deleted after it in its order: that deletion took the row along with it.
Result<bool> taken_along_by_later_deletion(db::Connection& connection, const LocalOp& op) {
    if (op.kind != OpKind::Update || !op.seq) return false;
    auto parents = required_parents_named(connection, op);
    if (!parents) return fail(parents.error());
    for (const auto& parent : *parents) {
        auto here = db::queries::table_holds_row(connection, parent.table, parent.id);
        if (!here) return fail(here.error());
        if (*here) continue;
        auto later = db::queries::row_deleted_in_log_after(connection, parent.id, *op.seq);
        if (!later || *later) return later;
    }
    return false;
}

// One `delete` conflict per operation, naming the gone row and holding what the operation carried.
Result<void> settle_on_deleted_row(db::Connection& connection, const LocalOp& op, const std::string& gone) {
    auto recorded = db::queries::op_has_conflict(connection, op.project_id, op.op_id);
    if (!recorded) return fail(recorded.error());
    if (*recorded) return {};
    if (auto conflict = record_missing_target_conflict(connection, op, gone, compact_json(op.payload)); !conflict) {
        return fail(conflict.error());
    }
    logging::info(kTarget, "sync engine: operation about a row the room deleted earlier settled as a delete conflict",
                  {{"op_id", op.op_id}, {"entity", op.entity}, {"row", gone}});
    return {};
}

}  // namespace

Result<std::vector<std::string>> references_to_clear(db::Connection& db, std::string_view room_id, const LocalOp& op) {
    std::vector<std::string> cleared;
    const char* values_member = op.kind == OpKind::Create ? "row" : op.kind == OpKind::Update ? "patch" : nullptr;
    if (!values_member || !op.payload.is_object()) return cleared;
    const auto row = op.payload.find(values_member);
    const auto* spec = db::queries::row_spec_for(op.entity);
    if (row == op.payload.end() || !row->is_object() || !spec) return cleared;
    auto references = db::queries::optional_row_references(db, spec->table);
    if (!references) return fail(references.error());
    for (const auto& [column, parent] : *references) {
        const auto value = row->find(column);
        if (value == row->end() || !value->is_string()) continue;
        const std::string id = value->get<std::string>();
        auto here = db::queries::table_holds_row(db, parent, id);
        if (!here) return fail(here.error());
        if (*here) continue;
        // A row the room's log deleted stays deleted, whatever of it is held (an edit by a device
        // not listed yet): waiting for it would settle the operation as a delete conflict, lost whole.
        auto deleted = db::queries::row_deleted_in_log(db, id);
        if (!deleted) return fail(deleted.error());
        if (*deleted) {
            cleared.push_back(column);
            continue;
        }
        auto waiting = db::queries::row_has_earlier_held_op(db, room_id, id, op.seq.value_or(0));
        if (!waiting) return fail(waiting.error());
        if (!*waiting) cleared.push_back(column);
    }
    return cleared;
}

Result<std::vector<RequiredParent>> required_parents_named(db::Connection& db, const LocalOp& op) {
    std::vector<RequiredParent> named;
    const char* values_member = op.kind == OpKind::Create ? "row" : op.kind == OpKind::Update ? "patch" : nullptr;
    const auto* spec = db::queries::row_spec_for(op.entity);
    if (!values_member || !spec || !op.payload.is_object()) return named;
    const auto values = op.payload.find(values_member);
    if (values == op.payload.end() || !values->is_object()) return named;
    auto references = db::queries::row_references(db, spec->table);
    if (!references) return fail(references.error());
    auto optional = db::queries::optional_row_references(db, spec->table);
    if (!optional) return fail(optional.error());
    for (const auto& reference : *references) {
        const auto value = values->find(reference.first);
        if (value == values->end() || !value->is_string()) continue;
        if (std::find(optional->begin(), optional->end(), reference) != optional->end()) continue;
        named.push_back({reference.second, value->get<std::string>()});
    }
    return named;
}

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

Result<IntakeResult> take_in_opened_op(SessionContext& session, const wire::WireOp& wire_op, const seal::VerifiedOp& opened,
                                       bool chain_taken) {
    db::Connection& db = session.db;
    const std::string& own_device = session.config.device_id;
    const auto take_chain = [&]() -> Result<void> {
        if (chain_taken) return {};
        return advance_chain_head(db, wire_op, opened, own_device);
    };
    // A first delivery's chain head, rows, log entry and verified seal commit together: one sync
    // to disk per operation instead of three, and a crash keeps all of them or none.
    std::optional<db::queries::ApplyTransaction> together;
    if (!opened.known) {
        auto begun = db::queries::ApplyTransaction::begin(db);
        if (!begun) return fail(begun.error());
        together.emplace(std::move(*begun));
    }
    if (auto advanced = take_chain(); !advanced) return fail(advanced.error());
    if (auto repaired = repair_lost_ack(db, wire_op, opened, own_device); !repaired) return fail(repaired.error());

    const LocalOp op = local_op_of(opened);
    auto refusal = foreign_project_refusal(db, session.project_id, session.config.cloud_project_id, op.project_id);
    if (!refusal) return fail(refusal.error());
    if (*refusal) {
        // Its device's chain still continues at the refused operation.
        if (together) {
            if (auto committed = together->commit(); !committed) return fail(committed.error());
        }
        if (auto recorded = record_apply_failure(db, op, **refusal); !recorded) return fail(recorded.error());
        return IntakeResult::Refused;
    }

    auto duplicate = db::queries::sync_op_recorded(db, op.op_id);
    if (!duplicate) return fail(duplicate.error());
    const bool skipped = *duplicate;
    ApplyContext context{session.environment.data_dir, db, session.version_db};
    if (together) {
        context.open_transaction = &*together;
        context.alongside_received = [&](db::Connection& connection) { return stamp_verified(connection, wire_op, opened); };
    }
    auto applied = apply_local_op(context, op, true);
    if (!applied && is_content_failure(applied.error()) &&
        db::constraint_failure(applied.error()) == db::ConstraintFailure::ForeignKey) {
        const bool stamp = together.has_value();
        together.reset();
        if (auto advanced = take_chain(); !advanced) return fail(advanced.error());
        auto cleared = references_to_clear(session.db, session.config.cloud_project_id, op);
        if (!cleared) return fail(cleared.error());
        auto taken_along = taken_along_by_later_deletion(session.db, op);
        if (!taken_along) return fail(taken_along.error());
        if (!cleared->empty() || *taken_along) {
            context.open_transaction = nullptr;
            if (!stamp) context.alongside_received = {};
            context.cleared_references = std::move(*cleared);
            context.row_taken_along = *taken_along;
            applied = apply_local_op(context, op, true);
            if (applied) {
                logging::info(kTarget, "sync engine: operation naming a row the room deleted applied with that reference cleared",
                              {{"op_id", op.op_id}, {"entity", op.entity}});
            }
        }
    }
    if (!applied) {
        if (!is_content_failure(applied.error())) return fail(applied.error());
        together.reset();  // whatever the refused apply left open is undone, the chain head with it
        if (auto advanced = take_chain(); !advanced) return fail(advanced.error());
        // A row it names has not arrived yet (its parent held back, or sequenced after it): it
        // waits for it instead of being passed over for good.
        if (db::constraint_failure(applied.error()) == db::ConstraintFailure::ForeignKey) {
            // Unless an earlier operation of the room deleted that row: nothing brings it back,
            // so the operation is settled as a delete conflict, as an update of a deleted row is.
            auto gone = deleted_row_named(db, op);
            if (!gone) return fail(gone.error());
            if (!*gone) gone = unmade_parent_named(session, op);
            if (!gone) return fail(gone.error());
            if (!*gone) return IntakeResult::Waiting;
            if (auto settled = settle_on_deleted_row(db, op, **gone); !settled) return fail(settled.error());
            return IntakeResult::Refused;
        }
        if (auto recorded = record_apply_failure(db, op, applied.error().to_string()); !recorded) return fail(recorded.error());
        return IntakeResult::Refused;
    }
    if (together && together->open()) {
        // Recorded before, so the apply left the transaction to us: the seal is stored alone.
        if (auto stamped = stamp_verified(db, wire_op, opened); !stamped) return fail(stamped.error());
        if (auto committed = together->commit(); !committed) return fail(committed.error());
    }
    context.open_transaction = nullptr;
    context.alongside_received = {};
    if (!skipped) {
        if (auto settled = settle_pending_updates(context, op, session.environment.emitter.get()); !settled) {
            return fail(settled.error());
        }
    }
    if (op.project_id != session.project_id) {
        if (auto adopted = adopt_session_project_id(session, op.project_id); !adopted) return fail(adopted.error());
    }
    return skipped ? IntakeResult::Skipped : IntakeResult::Applied;
}

}  // namespace kestrune::sync::engine
