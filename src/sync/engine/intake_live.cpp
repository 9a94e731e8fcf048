/*
 * Takes in sequenced operations in the room's order and keeps the watermark, the seq up to which
 * the order has no gap. An operation next in line is taken in first and the watermark moves after
 * it; one beyond a gap waits in memory until the gap closes. The ordering functions reach the
 * actual intake only through a callback, and the live phase passes one that opens with its keys
 * and retries held operations. The position in memory can run ahead of the stored one while stores
 * are batched.
 */
#include "sync/engine/intake_live.hpp"

#include <nlohmann/json.hpp>

#include "db/queries/sync_state.hpp"
#include "sync/engine/epoch_reset.hpp"
#include "sync/engine/held_ops.hpp"
#include "sync/engine/intake_frames.hpp"
#include "sync/engine/intake_op.hpp"
#include "sync/engine/keyring_refresh.hpp"

namespace kestrune::sync::engine {

namespace {

bool refresh_may_help(const seal::UnsealError& failure) {
    return failure.kind == seal::ConflictKind::UnknownDevice || failure.kind == seal::ConflictKind::UnknownKey;
}

UnsealOutcome open_live_op(LiveContext& live, const wire::WireOp& op) {
    SessionContext& s = live.session;
    auto opened = seal::unseal_op(s.db, live.keys, op);
    if (opened) return std::move(*opened);
    if (!refresh_may_help(opened.error())) return std::move(opened.error());
    // A failed read counts like a missing id: the caller gets the unseal error, which decides what
    // becomes of the operation, and not the database error.
    auto org = db::queries::read_sync_org_id(s.db, s.project_id);
    if (!org || !*org) return std::move(opened.error());
    auto bearer = s.environment.bearer ? s.environment.bearer() : std::nullopt;
    if (!bearer) return std::move(opened.error());
    RefreshFlags flags;
    return unseal_with_refresh(s.db, live.keys, engine_gateway_call(s, *bearer), **org, op, flags);
}

// One operation whose turn in the room's order has come; the watermark moves after it.
Result<void> take_in_turn(LiveContext& live, const wire::WireOp& op) {
    SessionContext& s = live.session;
    // Taken before the intake because opening may refresh the keys in place; a different size or
    // version afterwards counts as a refresh.
    const std::size_t roster_before = live.keys.roster.size();
    const auto ring_before = live.keys.key_ring.current_v();
    auto taken = take_in_sequenced_op(s, op, [&] { return open_live_op(live, op); });
    if (!taken) return fail(taken.error());
    if (*taken == SequencedResult::Applied || *taken == SequencedResult::Skipped) {
        if (const auto* emitter = s.environment.emitter.get()) {
            (*emitter)(kSyncApplied, nlohmann::json{{"entities", {op.entity}}, {"project_id", s.project_id}}.dump());
        }
    }
    if (*taken == SequencedResult::Held) live.held_waiting = true;
    // What was held may now follow: the operation it waited for arrived, or a refresh for this
    // one brought the device or key it lacked.
    const bool refreshed = live.keys.roster.size() != roster_before || live.keys.key_ring.current_v() != ring_before;
    // An operation that is itself held still leads to a retry when its refresh changed the keys.
    // The flag is then read back from the table, so later operations skip the retry once nothing
    // is held.
    if (live.held_waiting && (*taken == SequencedResult::Applied || refreshed)) {
        if (auto retried = retry_held_ops(s, live.keys); !retried) return fail(retried.error());
        auto needs = held_needs(s.db, s.config.cloud_project_id);
        if (!needs) return fail(needs.error());
        live.held_waiting = needs->any;
    }
    return {};
}

// Holds the context by reference, so it must not outlive it; the ordering functions call it before
// they return.
TakeInOrder in_turn(LiveContext& live) {
    return [&live](const wire::WireOp& op) { return take_in_turn(live, op); };
}

}  // namespace

Result<void> take_in_remote_op(LiveContext& live, const wire::WireOp& op) {
    SessionContext& s = live.session;
    if (auto guarded = check_remote_op_seq(op, s.config.cloud_project_id, s.project_id); !guarded) return guarded;
    return offer_in_room_order(live.db(), live.project_id(), live.watermark, op, in_turn(live));
}

// The flag is set from what is left after the retry, so operations held in an earlier session are
// tried again during this phase too.
Result<void> retry_held_at_phase_start(LiveContext& live) {
    SessionContext& s = live.session;
    if (auto retried = retry_held_ops(s, live.keys); !retried) return fail(retried.error());
    auto needs = held_needs(s.db, s.config.cloud_project_id);
    if (!needs) return fail(needs.error());
    live.held_waiting = needs->any;
    return {};
}

Result<void> advance_last_seq(LiveContext& live, std::int64_t seq) {
    return advance_in_room_order(live.db(), live.project_id(), live.watermark, seq, in_turn(live));
}

// With batched stores the last stretch may be in memory only, so the caller has to end with
// `store_last_seq`.
Watermark backfill_watermark() {
    Watermark watermark;
    watermark.batch_stores = true;
    return watermark;
}

Result<void> load_known_last_seq(db::Connection& connection, std::string_view project_id, Watermark& watermark) {
    if (watermark.known_last_seq) return {};
    auto stored = db::queries::read_last_seq(connection, project_id);
    if (!stored) return fail(stored.error());
    watermark.known_last_seq = *stored;
    watermark.stored_last_seq = *stored;
    return {};
}

Result<void> store_last_seq(db::Connection& connection, std::string_view project_id, Watermark& watermark) {
    if (!watermark.known_last_seq || *watermark.known_last_seq <= watermark.stored_last_seq) return {};
    if (auto raised = db::queries::raise_last_seq(connection, project_id, *watermark.known_last_seq); !raised) return raised;
    watermark.stored_last_seq = *watermark.known_last_seq;
    return {};
}

// With 7 known and a room head of 10 the answer is 8; with both at 10, or nothing loaded yet,
// there is none.
std::optional<std::int64_t> first_missing_seq(const Watermark& watermark) {
    if (!watermark.known_last_seq || watermark.room_head <= *watermark.known_last_seq) return std::nullopt;
    return *watermark.known_last_seq + 1;
}

void note_room_seq(Watermark& watermark, std::int64_t seq) {
    if (seq <= watermark.room_head) return;
    // Must run before the head is raised. With 5 known and a head of 5, seq 8 opens a gap and
    // starts the clock; seq 9 after it leaves the clock alone.
    if (!first_missing_seq(watermark)) watermark.waiting_since = std::chrono::steady_clock::now();
    watermark.room_head = seq;
}

Result<void> offer_in_room_order(db::Connection& connection, std::string_view project_id, Watermark& watermark,
                                 const wire::WireOp& op, const TakeInOrder& take) {
    if (auto loaded = load_known_last_seq(connection, project_id, watermark); !loaded) return loaded;
    const std::int64_t seq = op.seq.value_or(0);
    note_room_seq(watermark, seq);
    // With 5 known, seq 6 goes straight through and 8 waits. A parked seq is already counted by
    // the watermark, so its operation is taken in at once.
    if (seq > *watermark.known_last_seq + 1 && !watermark.parked_seqs.contains(seq)) {
        // A redelivery above the gap replaces nothing; past the bound it is sent again in the
        // next session's backfill.
        if (watermark.waiting_ops.size() < kMaxParkedSeqs) watermark.waiting_ops.try_emplace(seq, op);
        return {};
    }
    // Taken in before the watermark moves, so a failure does not count this seq as done.
    if (auto taken = take(op); !taken) return taken;
    return advance_in_room_order(connection, project_id, watermark, seq, take);
}

Result<void> advance_in_room_order(db::Connection& connection, std::string_view project_id, Watermark& watermark,
                                   std::int64_t seq, const TakeInOrder& take) {
    if (auto loaded = load_known_last_seq(connection, project_id, watermark); !loaded) return loaded;
    note_room_seq(watermark, seq);
    if (auto moved = advance_watermark(connection, project_id, watermark, seq); !moved) return moved;
    auto& waiting = watermark.waiting_ops;
    // With 5 known and 7 and 8 waiting, the arrival of 6 releases 7, and taking in 7 releases 8.
    while (!waiting.empty() && watermark.known_last_seq) {
        auto next = waiting.begin();
        if (next->first > *watermark.known_last_seq + 1) break;
        // Moved out and erased first, so the callback does not work on an entry of the container.
        const wire::WireOp op = std::move(next->second);
        waiting.erase(next);
        if (auto taken = take(op); !taken) return taken;
        if (auto moved = advance_watermark(connection, project_id, watermark, op.seq.value_or(0)); !moved) return moved;
    }
    return {};
}

// Moves upwards only, and only without gaps: with 5 known and 7 and 8 parked, seq 6 reaches 8,
// while seq 9 would be parked as well.
Result<void> advance_watermark(db::Connection& connection, std::string_view project_id, Watermark& watermark,
                               std::int64_t seq) {
    if (auto loaded = load_known_last_seq(connection, project_id, watermark); !loaded) return loaded;
    const std::int64_t known = *watermark.known_last_seq;
    if (seq <= known) return {};
    auto& parked = watermark.parked_seqs;
    if (seq > known + 1) {
        // Past the bound the seq is not remembered, and the watermark stays below it until it is
        // offered again.
        if (parked.size() < kMaxParkedSeqs) parked.insert(seq);
        return {};
    }
    std::int64_t reached = seq;
    while (parked.erase(reached + 1) == 1) ++reached;
    watermark.known_last_seq = reached;
    // The gap narrowed: its wait starts again.
    watermark.waiting_since = std::chrono::steady_clock::now();
    // Writes only when a batch boundary is crossed. Were the batch 100, going from a stored 120 to
    // 180 would write nothing, and reaching 203 would.
    if (watermark.batch_stores && reached / kBatchedStoreEvery == watermark.stored_last_seq / kBatchedStoreEvery) return {};
    return store_last_seq(connection, project_id, watermark);
}

}  // namespace kestrune::sync::engine
