// What one live phase of a session shares with the steps it calls: the intake of remote
// operations, the outbox push and its acknowledgements and rejects, and the snapshot answer.
//
// The live loop builds it once per phase with every counter at 0 and every flag clear, and drops
// it when the phase ends; nothing in it outlives the socket. The project id is the engine's own
// (an adoption replaces it in place for this phase and every later session).
//
// `advance_last_seq` is the room watermark: it moves `sync_state.last_seq` only upward and only
// across an unbroken run of sequence numbers; numbers beyond a gap wait (at most 4,096) until the
// gap is filled within the phase. `last_seq` is the highest number below which every operation of
// the room was taken in: no backfill, "ready" or acknowledgement above a hole moves it over the
// hole, so every later hello asks the room again from below it.
//
// Live operations are taken in in the room's order, whatever order their frames arrive in: one
// above a gap waits in the watermark until every number below it was taken in (a member's rows are
// a function of the room's sequence alone, so no rule needs to guess from arrival whether a row
// not here yet is coming or gone). It waits in memory only: `last_seq` stays below the gap, so a
// session that ends first is sent it again in the next one's backfill.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "core/app_error.hpp"
#include "sync/engine/push.hpp"
#include "sync/engine/session.hpp"
#include "sync/seal/crypto_context.hpp"
#include "sync/wire/wire_records.hpp"

namespace kestrune::sync::engine {

inline constexpr std::size_t kMaxParkedSeqs = 4096;

// How long operations may wait above a gap before the session ends to be sent the gap in a
// backfill (a frame the room relayed reordered comes well before; one lost never comes).
inline constexpr std::chrono::seconds kGapWait{10};

// The room watermark as one session holds it, from its first backfill through its live phase.
struct Watermark {
    std::optional<std::int64_t> known_last_seq;  // as last read or written; empty until first needed
    std::set<std::int64_t> parked_seqs;          // numbers seen beyond a gap, at most kMaxParkedSeqs
    std::map<std::int64_t, wire::WireOp> waiting_ops;  // room operations above a gap, at most kMaxParkedSeqs
    // The highest number the room named in this session ("ready", an operation, an acknowledgement,
    // a snapshot request): the room's head as far as this member knows.
    std::int64_t room_head = 0;
    std::chrono::steady_clock::time_point waiting_since{};  // when the gap opened or last narrowed
    // A backfill stores `last_seq` once every kBatchedStoreEvery numbers (and at "ready"), not at
    // every operation: after a crash it is behind what was applied, never ahead, and what is sent
    // again is recognised as present.
    bool batch_stores = false;
    std::int64_t stored_last_seq = 0;  // as last read or written
};
inline constexpr std::int64_t kBatchedStoreEvery = 100;

// The watermark a session's backfill starts from: nothing known yet, its stores batched.
Watermark backfill_watermark();

// Writes the known `last_seq` when a batched store left it unwritten.
Result<void> store_last_seq(db::Connection& connection, std::string_view project_id, Watermark& watermark);

// Reads `last_seq` into the watermark when it holds none yet.
Result<void> load_known_last_seq(db::Connection& connection, std::string_view project_id, Watermark& watermark);
// The first room operation this member lacks below the room's head, if any.
std::optional<std::int64_t> first_missing_seq(const Watermark& watermark);
// Raises the known head to `seq`; a gap that opens with it starts its wait now.
void note_room_seq(Watermark& watermark, std::int64_t seq);

Result<void> advance_watermark(db::Connection& connection, std::string_view project_id, Watermark& watermark,
                               std::int64_t seq);

// Takes in one room operation in the room's order: at once when every number below it was taken
// in (then also whatever waited just above it), else it waits above the gap. `take` takes one in
// without moving the watermark.
using TakeInOrder = std::function<Result<void>(const wire::WireOp&)>;
Result<void> offer_in_room_order(db::Connection& connection, std::string_view project_id, Watermark& watermark,
                                 const wire::WireOp& op, const TakeInOrder& take);
// Moves the watermark past `seq` (an acknowledgement, an operation taken in) and takes in what
// waited just above it.
Result<void> advance_in_room_order(db::Connection& connection, std::string_view project_id, Watermark& watermark,
                                   std::int64_t seq, const TakeInOrder& take);

struct LiveContext {
    LiveContext(SessionContext& s, FrameSink sink, seal::CryptoContext& k) : session(s), send(std::move(sink)), keys(k) {}

    SessionContext& session;  // config, environment, engine connections, current project id
    FrameSink send;           // frames to the room, over the phase's socket
    seal::CryptoContext& keys;  // used by one step at a time

    std::optional<std::int64_t> pending_snapshot_upto;  // the last snapshot answer sealed in this phase
    // A snapshot request for a sequence this member has not reached yet: answered once it has,
    // with nothing waiting above a gap (a snapshot stands for the log up to what its sealer took).
    std::optional<std::int64_t> deferred_snapshot_upto;
    Watermark watermark;
    PushState push;  // the redrain and re-answer caps and what the last reject asked for
    bool held_waiting = false;  // operations of the room are held back (held_ops.hpp)

    std::string& project_id() { return session.project_id; }
    db::Connection& db() { return session.db; }
};

// The watermark of the phase, for acknowledgements and taken-in operations.
Result<void> advance_last_seq(LiveContext& live, std::int64_t seq);

}  // namespace kestrune::sync::engine
