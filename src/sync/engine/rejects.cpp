/*
 * Settles what the room refuses. `on_reject_frame` takes the frame and `handle_reject` sorts it by
 * code: the row either stays pending for another drain or leaves the outbox through `dead_letter`.
 * What must follow is only noted as flags in `PushState`; the live loop acts on them after the
 * frame, where `redrain_if_requested` limits how often a refusal may lead straight to another
 * push.
 */
#include <fmt/format.h>

#include "db/queries/sync_conflicts.hpp"
#include "db/queries/sync_ops.hpp"
#include "db/queries/sync_outbox.hpp"
#include "logging/log.hpp"
#include "sync/engine/push.hpp"
#include "sync/engine/refused_update.hpp"
#include "sync/json_values.hpp"
#include "util/json/reader.hpp"

namespace kestrune::sync::engine {

namespace {

constexpr std::string_view kRejectTarget = "kestrune_lib::services::sync::engine::outbox::reject";
constexpr std::string_view kLiveTarget = "kestrune_lib::services::sync::engine::live";

// The stored seq as logged: its number, or "none" for a pending row.
std::string seq_field(const std::optional<std::int64_t>& seq) { return seq ? std::to_string(*seq) : "none"; }

// Reached when no pending row was found for the reject. The lookup tells an unknown op id from a
// row that already has a seq; both are normal outcomes and not errors, so a late or repeated
// reject does not end the session.
Result<RejectOutcome> reject_not_pending(db::Connection& connection, std::string_view op_id, wire::RejectCode code) {
    auto stored = lookup_op_seq(connection, op_id);
    if (!stored) return fail(stored.error());
    const std::string name(reject_code_debug_name(code));
    if (!*stored) {
        logging::warn(kRejectTarget,
                      "sync outbox: reject names no staged op (unknown op_id or a whole-frame reject), nothing to dead-letter",
                      {{"op_id", op_id}, {"code", name}});
        return RejectOutcome::NoStagedOp;
    }
    logging::warn(kRejectTarget, "sync outbox: reject ignored, row is not pending",
                  {{"op_id", op_id}, {"code", name}, {"current", seq_field(**stored)}});
    return RejectOutcome::NotPending;
}

RejectOutcome kept_for_redrain(std::string_view op_id, wire::RejectCode code) {
    logging::info(kRejectTarget, "sync outbox: chain/key reject, leaving op in outbox for redrain",
                  {{"op_id", op_id}, {"code", std::string(reject_code_debug_name(code))}});
    return RejectOutcome::KeptForRedrain;
}

// Final codes: seq -2 and the 'rejected' conflict, together or not at all.
Result<RejectOutcome> dead_letter(db::Connection& connection, std::string_view op_id, wire::RejectCode code) {
    auto transaction = db::queries::ApplyTransaction::begin(connection);
    if (!transaction) return fail(transaction.error());
    auto row = db::queries::read_op_row(connection, op_id);
    if (!row) return fail(row.error());
    if (!*row) return reject_not_pending(connection, op_id, code);
    // Both are parsed before the row is settled, so an unreadable row can still take the other way
    // out.
    auto kind = parse_op_kind((*row)->kind);
    auto payload = util::json::parse((*row)->payload, {.last_duplicate_wins = true});
    if (!kind || !payload) {
        // A row that cannot be read is taken out as unreadable, so it cannot fail every session.
        if (auto undone = transaction->rollback(); !undone) return fail(undone.error());
        // The rollback has ended this transaction, so `dead_letter_unreadable` starts on the
        // connection without it. When both parts are unreadable, the kind's error is the one
        // recorded.
        const UnreadableOutboxRow unreadable{(*row)->op_id, (*row)->entity, (*row)->entity_id,
                                             !kind ? kind.error().to_string() : AppError(payload.error()).to_string()};
        auto settled = dead_letter_unreadable(connection, (*row)->project_id, unreadable);
        if (!settled) return fail(settled.error());
        if (!*settled) return reject_not_pending(connection, op_id, code);
        return RejectOutcome::DeadLettered;
    }
    // Settling comes before the take-back, which reads the pending updates and must not find this
    // one among them. A count of 0 means the row was no longer pending, and nothing is taken back.
    auto settled = db::queries::settle_pending_op(connection, op_id, db::queries::kSeqRejected);
    if (!settled) return fail(settled.error());
    if (*settled == 0) return reject_not_pending(connection, op_id, code);
    // Its author holds what the room holds again; the conflict keeps both, the refused change and
    // the room's values written back.
    auto taken_back = take_back_refused_update(connection, **row, *payload);
    if (!taken_back) return fail(taken_back.error());
    // The conflict holds the refused payload, and beside it the values written back. An empty
    // take-back is stored as no value, not as "{}".
    const db::queries::ConflictRow conflict{(*row)->project_id,
                                            (*row)->op_id,
                                            "rejected",
                                            (*row)->entity,
                                            (*row)->entity_id,
                                            std::string(wire::reject_code_name(code)),
                                            compact_json(*payload),
                                            taken_back->empty() ? std::nullopt : std::optional(compact_json(*taken_back)),
                                            "local",
                                            "server"};
    if (auto inserted = db::queries::insert_conflict(connection, conflict); !inserted) return fail(inserted.error());
    // Reached only when the seq, the restored fields and the conflict were all written; a failure
    // in any of them returns before the commit.
    if (auto committed = transaction->commit(); !committed) return fail(committed.error());
    return RejectOutcome::DeadLettered;
}

}  // namespace

std::string_view reject_code_debug_name(wire::RejectCode code) {
    switch (code) {
        case wire::RejectCode::BadOp: return "BadOp";
        case wire::RejectCode::TooLarge: return "TooLarge";
        case wire::RejectCode::NotPermitted: return "NotPermitted";
        case wire::RejectCode::TooManyOps: return "TooManyOps";
        case wire::RejectCode::BadSig: return "BadSig";
        case wire::RejectCode::BadChain: return "BadChain";
        case wire::RejectCode::WrongDevice: return "WrongDevice";
        case wire::RejectCode::KeyRetired: return "KeyRetired";
    }
    // Reached only by a value outside the enumerators, as the switch returns for each of them.
    return "BadOp";
}

Result<RejectOutcome> handle_reject(db::Connection& connection, std::string_view op_id, wire::RejectCode code) {
    if (code == wire::RejectCode::BadChain) {
        // The next drain reseals it on the current head, reusing its seal while the chain still fits.
        auto stored = lookup_op_seq(connection, op_id);
        if (!stored) return fail(stored.error());
        // The outer optional is the row, the inner one its seq: no row, or a row with seq 12, is
        // not pending; a row whose seq is NULL is, and stays for the redrain.
        if (!*stored || **stored) return reject_not_pending(connection, op_id, code);
        return kept_for_redrain(op_id, code);
    }
    if (code == wire::RejectCode::KeyRetired) {
        // Without a key version and nonce the next seal takes the ring's current key afresh.
        auto cleared = db::queries::clear_op_key(connection, op_id);
        if (!cleared) return fail(cleared.error());
        // The number of rows changed doubles as the pending check: anything but 1 means there was
        // no pending row to keep.
        if (*cleared != 1) return reject_not_pending(connection, op_id, code);
        return kept_for_redrain(op_id, code);
    }
    return dead_letter(connection, op_id, code);
}

Result<void> on_reject_frame(PushState& state, db::Connection& connection, const wire::Reject& reject) {
    // Without an op id there is no row to change, so only the flags are set. An empty op id with
    // another code still goes through `handle_reject`.
    if (reject.op_id.empty() && reject.code == wire::RejectCode::KeyRetired) {
        state.key_refresh_requested = true;
        state.reanswer_requested = true;
        return {};
    }
    auto outcome = handle_reject(connection, reject.op_id, reject.code);
    if (!outcome) return fail(outcome.error());
    // The other outcomes leave `state` alone: a row that is no longer pending needs no new push,
    // and the next drain drops its entry from the pushed operations.
    if (*outcome == RejectOutcome::KeptForRedrain) {
        push_again_from(state, reject.op_id);
        state.redrain_requested = true;
        // The live loop's redrain refreshes the ring before it drains, so the operation can be
        // sealed under the new key. At the redrain cap this flag stays set until the next wake or
        // refresh tick.
        if (reject.code == wire::RejectCode::KeyRetired) state.key_refresh_requested = true;
    }
    return {};
}

Result<void> redrain_if_requested(PushState& state, const std::function<Result<void>()>& drain) {
    if (!state.redrain_requested) return {};
    // Cleared before the cap is checked, so one request leads to one drain at most, and a deferred
    // one does not repeat the warning after every frame.
    state.redrain_requested = false;
    // Three refusals in a row drain at once, at counts 0, 1 and 2; the fourth finds 3 and waits.
    // `on_ack_handled` starts the count again.
    if (state.redrain_count >= kImmediateRedrainCap) {
        logging::warn(kLiveTarget, "sync live: immediate-redrain cap reached, deferring to the next notify/refresh-tick drain", {});
        return {};
    }
    // Counted before the drain runs, so a drain that fails uses up one of the three as well.
    ++state.redrain_count;
    return drain();
}

}  // namespace kestrune::sync::engine
