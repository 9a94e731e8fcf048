/*
 * Opens a session by sending a hello and then handling server frames one at a time until the room
 * says ready, the wait ends or a step fails. One Phase value carries the position, the watermark
 * and the reset mark from frame to frame. Backfill passes its operations through the watermark,
 * while an epoch reset starts it afresh and a snapshot raises it. At ready the watermark is stored
 * and moved into the result, so the live phase goes on from the same state.
 */
#include "sync/engine/bootstrap.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "db/queries/sync_awaited_rows.hpp"
#include "db/queries/sync_state.hpp"
#include "logging/log.hpp"
#include "sync/engine/adoption.hpp"
#include "sync/engine/epoch_reset.hpp"
#include "sync/engine/held_ops.hpp"
#include "sync/engine/intake_op.hpp"
#include "sync/engine/keyring_refresh.hpp"
#include "sync/engine/reconnect.hpp"
#include "sync/engine/snapshot_live.hpp"
#include "sync/post_effects.hpp"

namespace kestrune::sync::engine {

namespace {

constexpr std::string_view kSessionTarget = "kestrune_lib::services::sync::engine::session";

// State of one bootstrap_session run. start_seq is the position the last hello named, and it also
// decides which backfill operations and snapshots are passed over.
struct Phase {
    std::int64_t start_seq = 0;
    Watermark watermark;
    ReadyPhase ready;
    // Set by an epoch reset and named in a hello repeated after it, because the new epoch is
    // written only with the later re-seed.
    std::optional<std::int64_t> reset_epoch;
    std::uint32_t snapshot_retries = 0;  // fetches that did not bring the snapshot asked for
};

Result<void> send_hello(BootstrapInputs& in, const Phase& phase, std::optional<std::int64_t> epoch) {
    SessionContext& s = in.session;
    if (!epoch) {
        auto stored = db::queries::read_room_epoch(s.db, s.project_id);
        if (!stored) return fail(stored.error());
        epoch = *stored;
    }
    const Hello hello{phase.start_seq, s.config.protocol_v.value_or(wire::kProtocolV), s.config.device_id, *epoch};
    return send_client_frame(in.socket, hello, "sync session: send hello");
}

// Drops what belongs to the old sequence. If start_seq stayed at 40, say, operations 1 to 40 of
// the new sequence would be skipped by take_in_backfill as already taken, so it goes back to 0
// along with a fresh watermark.
Result<void> take_in_epoch_reset(BootstrapInputs& in, Phase& phase, const wire::EpochReset& frame) {
    SessionContext& s = in.session;
    const EventEmitter* emitter = s.environment.emitter.get();
    // A device that never held a position or an epoch in this room resets without telling the window.
    if (phase.start_seq < 1) {
        auto epoch = db::queries::read_room_epoch(s.db, s.project_id);
        if (!epoch) return fail(epoch.error());
        if (*epoch < 1) emitter = nullptr;
    }
    if (auto reset = reset_local_sync_state(s.db, emitter, s.project_id, frame.epoch); !reset) return reset;
    phase.start_seq = 0;
    phase.watermark = backfill_watermark();
    phase.ready.room_reset = true;
    phase.reset_epoch = frame.epoch;
    return {};
}

// The room's head is known; `last_seq` stays where the operations taken in brought it.
Result<void> note_ready_head(SessionContext& s, Watermark& watermark, std::int64_t head) {
    if (auto loaded = load_known_last_seq(s.db, s.project_id, watermark); !loaded) return loaded;
    note_room_seq(watermark, head);
    // The live phase stores every number it reaches.
    watermark.batch_stores = false;
    return store_last_seq(s.db, s.project_id, watermark);
}

}  // namespace

Result<void> take_in_ready(SessionContext& s, Watermark& watermark, const ReadyPhase& phase, const wire::Ready& frame) {
    // After a reset the re-seed writes the new epoch together with the baseline.
    if (frame.epoch && !phase.room_reset) {
        if (auto written = db::queries::write_room_epoch(s.db, s.project_id, *frame.epoch); !written) return written;
    }
    if (auto noted = note_ready_head(s, watermark, frame.last_seq); !noted) return noted;
    // The rows left out of an editor's snapshot that the log has brought wait no longer.
    auto missing = db::queries::count_missing_awaited_rows(s.db, s.project_id);
    if (!missing) return fail(missing.error());
    // Settled only once no row is missing. While even one is, the mark stays and hello_position
    // keeps asking the room from the start.
    if (*missing == 0) {
        if (auto settled = db::queries::settle_awaited_rows(s.db, s.project_id); !settled) return settled;
    }
    // Comes last because the project's row may only have arrived with the backfill.
    return complete_local_project(s.db, s.project_id);
}

// With last_seq 120 and two awaited rows missing the hello asks from 0; with none missing it asks
// from 120.
Result<std::int64_t> hello_position(db::Connection& connection, std::string_view project_id, std::int64_t last_seq) {
    auto awaited = db::queries::count_missing_awaited_rows(connection, project_id);
    if (!awaited) return fail(awaited.error());
    return *awaited > 0 ? 0 : last_seq;
}

// The floor is the higher of the stored position and the one already known, an unknown one
// counting as 0, so the watermark never moves back. With 50 stored, 42 known and operations
// waiting at 48 and 53, the floor becomes 50: 48 is dropped as covered and 53 goes on waiting for
// 51 and 52.
Result<void> rebase_on_snapshot(SessionContext& s, Watermark& watermark) {
    auto stored = db::queries::read_last_seq(s.db, s.project_id);
    if (!stored) return fail(stored.error());
    const std::int64_t floor = std::max(*stored, watermark.known_last_seq.value_or(0));
    watermark.known_last_seq = floor;
    watermark.stored_last_seq = std::max(watermark.stored_last_seq, *stored);
    std::erase_if(watermark.waiting_ops, [&](const auto& entry) { return entry.first <= floor; });
    std::erase_if(watermark.parked_seqs, [&](std::int64_t seq) { return seq <= floor; });
    note_room_seq(watermark, floor);
    return {};
}

Result<void> take_in_backfill(SessionContext& s, seal::CryptoContext& keys, const keyring::GatewayCall& call,
                              std::string_view org_id, Watermark& watermark, const wire::Backfill& frame,
                              std::int64_t hello_seq) {
    // A backfill brings runs of operations on one phase: its file is written once per frame.
    const GatheredMarkdownExports exports(s.db);
    // One set of flags serves every operation of the frame, so a refresh made for one is not
    // repeated for the next; the retry decision after the loop reads them too.
    RefreshFlags flags;
    bool held = false;
    bool applied = false;
    const TakeInOrder take = [&](const wire::WireOp& op) -> Result<void> {
        // Unsealing is handed over as a callable, so take_in_sequenced_op decides whether the
        // operation is opened at all.
        auto taken = take_in_sequenced_op(s, op, [&] { return unseal_with_refresh(s.db, keys, call, org_id, op, flags); });
        if (!taken) return fail(taken.error());
        held = held || *taken == SequencedResult::Held;
        applied = applied || *taken == SequencedResult::Applied;
        return {};
    };
    for (const auto& op : frame.ops) {
        // The guard comes before the skip, so an operation that fails it ends the frame even when
        // its number lies at or below the hello's position.
        if (auto guarded = check_remote_op_seq(op, s.config.cloud_project_id, s.project_id); !guarded) return guarded;
        // With hello_seq 40, operations 39 and 40 are skipped and 41 is offered. An operation
        // without a number counts as 0.
        if (op.seq.value_or(0) <= hello_seq) continue;
        if (auto offered = offer_in_room_order(s.db, s.project_id, watermark, op, take); !offered) return offered;
    }
    // Once per frame: what it brought, or a refresh it made, may be what held ones wait for.
    if (applied || ((flags.roster || flags.ring) && held)) {
        auto needs = held_needs(s.db, s.config.cloud_project_id);
        if (!needs) return fail(needs.error());
        if (needs->any) {
            if (auto retried = retry_held_ops(s, keys); !retried) return fail(retried.error());
        }
    }
    return {};
}

std::variant<BootstrapReady, FrameWait, AppError> bootstrap_session(BootstrapInputs& in) {
    Phase phase;
    phase.start_seq = in.start_seq;
    phase.watermark = backfill_watermark();
    if (auto sent = send_hello(in, phase, std::nullopt); !sent) return std::move(sent.error());
    // The watermark is moved out only after take_in_ready has stored it; the phase is not used
    // again after that.
    const auto end_with = [&](const wire::Ready& ready) -> std::variant<BootstrapReady, FrameWait, AppError> {
        if (auto done = take_in_ready(in.session, phase.watermark, phase.ready, ready); !done) return std::move(done.error());
        return BootstrapReady{ready.last_seq, ready.epoch, phase.ready.room_reset, std::move(phase.watermark)};
    };
    while (true) {
        // Waits without a deadline. A wake or a timeout brings no frame and is not acted on here;
        // the loop simply waits again.
        auto frame = next_server_frame(in.session, in.socket, std::chrono::steady_clock::time_point::max());
        if (frame.kind == FrameWait::Kind::Woken || frame.kind == FrameWait::Kind::TimedOut) continue;
        if (frame.kind == FrameWait::Kind::Failed) return AppError::other(frame.text);
        // The socket's end and the engine's stop go back unchanged, so the caller can tell them
        // apart from a failure.
        if (frame.kind != FrameWait::Kind::Message) return frame;
        const auto& message = *frame.message;
        Result<void> handled{};
        if (const auto* backfill = std::get_if<wire::Backfill>(&message)) {
            handled = take_in_backfill(in.session, in.keys, engine_gateway_call(in.session, in.bearer), in.org_id,
                                       phase.watermark, *backfill, phase.start_seq);
        } else if (const auto* ready = std::get_if<wire::Ready>(&message)) {
            return end_with(*ready);
        } else if (const auto* reset = std::get_if<wire::EpochReset>(&message)) {
            handled = take_in_epoch_reset(in, phase, *reset);
        } else if (const auto* floor = std::get_if<wire::BackfillSnapshot>(&message)) {
            // Only a floor strictly below the position is passed over: from 80, a snapshot at 79
            // is skipped and one at 80 is taken. After an epoch reset the position is 0, so the
            // new sequence's snapshot is not skipped for lying below the old position.
            if (below_hello(phase.start_seq, floor->floor)) {
                logging::info(kSessionTarget, "sync engine: room snapshot below the hello's position passed over",
                              {{"project_id", in.session.project_id}, {"floor", floor->floor}, {"last_seq", phase.start_seq}});
                continue;
            }
            auto step = take_session_snapshot(in.session, in.keys, in.bearer, in.org_id, floor->floor, phase.snapshot_retries);
            if (!step) return std::move(step.error());
            // The hello is repeated from the same position, which lets the room offer its snapshot
            // again. The retry count sits in the phase so that it outlasts the repeated hello.
            if (std::holds_alternative<SnapshotAskAgain>(*step)) {
                handled = send_hello(in, phase, phase.reset_epoch);
            } else {
                handled = rebase_on_snapshot(in.session, phase.watermark);
            }
        } else {
            logging::warn(kSessionTarget, "sync engine: unexpected frame during CONNECT phase, ignoring",
                          {{"kind", wire::server_msg_kind(message)}});
        }
        if (!handled) return std::move(handled.error());
    }
}

}  // namespace kestrune::sync::engine
