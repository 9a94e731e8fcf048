// The CONNECT phase of a session: hello with the stored position, then the room's frames until it
// says "ready". Backfill operations are opened (with at most one roster and one key-ring refresh
// per frame) and taken in; what cannot be opened or is refused becomes an integrity conflict and
// the phase goes on. Backfill operations are taken in in the room's order through the session's
// watermark (live_context.hpp): one above a hole waits for it, and `last_seq` only counts numbers
// reached across an unbroken run, never over a hole and never up to the head "ready" names merely
// because it names it. It is stored every 100 numbers and at "ready", so after a crash it is never
// ahead of what was applied and redelivered operations are recognised as present; a hole is asked
// for again by the next hello. An "epoch_reset" drops the local position of the old sequence.
// A snapshot the room points to is fetched, checked and taken (snapshot_floor.hpp).
//
// Every change is committed as it happens and stays when the phase later fails or is stopped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/app_error.hpp"
#include "sync/engine/intake_frames.hpp"
#include "sync/engine/live_context.hpp"
#include "sync/seal/crypto_context.hpp"
#include "sync/wire/server_msg.hpp"

namespace kestrune::sync::engine {

struct BootstrapInputs {
    SessionContext& session;
    net::WebSocketClient& socket;
    seal::CryptoContext& keys;
    std::string org_id;
    std::string bearer;
    std::int64_t start_seq = 0;  // the stored last_seq at session start
};

struct BootstrapReady {
    std::int64_t ready_last_seq = 0;
    std::optional<std::int64_t> ready_epoch;
    bool room_reset = false;
    Watermark watermark;  // what the live phase goes on from: the head "ready" named, what waits
};

// Takes in one backfill frame's operations in the room's order; the key refreshes it may make are
// shared by the whole frame. Ends at the first failure, with what came before committed. Those at
// or below `hello_seq`, the position the hello asked from, this member has already (taken, held,
// refused, or under a snapshot it rebuilt from): the room's backfill after a snapshot passed over
// below the hello starts at that snapshot's floor, and one covered by a snapshot, opened again,
// would wait for good behind a predecessor the snapshot took.
Result<void> take_in_backfill(SessionContext& session, seal::CryptoContext& keys, const keyring::GatewayCall& call,
                              std::string_view org_id, Watermark& watermark, const wire::Backfill& frame,
                              std::int64_t hello_seq);

// What of the CONNECT phase its "ready" step reads and keeps.
struct ReadyPhase {
    bool room_reset = false;  // the room reset its sequence in this phase: the re-seed writes the new epoch
};

// "ready": the room's epoch is written and its head noted, `last_seq` staying where the
// operations taken in brought it; rows an editor's snapshot left out wait no longer once the log
// brought them all; the local project is complete.
Result<void> take_in_ready(SessionContext& session, Watermark& watermark, const ReadyPhase& phase, const wire::Ready& frame);

// Whether the room's snapshot lies below the position the hello asked from: it brings nothing the
// member lacks, and a rebuild from it would drop what the member took above the floor from an
// earlier snapshot (only logged operations are laid back). Such a snapshot is passed over.
inline bool below_hello(std::int64_t hello_last_seq, std::int64_t floor) { return floor < hello_last_seq; }

// After a rebuild from the room's snapshot: the watermark goes on from the raised `last_seq`, and
// what waited at or below it is covered by the snapshot.
Result<void> rebase_on_snapshot(SessionContext& session, Watermark& watermark);

// Where a session's hello asks the room from: `last_seq`, or the start while rows an editor's
// snapshot left out that the room's log does not hold are missing, so that the room offers its
// snapshot (a maintainer's once there is one).
Result<std::int64_t> hello_position(db::Connection& connection, std::string_view project_id, std::int64_t last_seq);

// Ready; the socket's end or the engine's stop (as the frame wait that saw it); or a failure.
std::variant<BootstrapReady, FrameWait, AppError> bootstrap_session(BootstrapInputs& inputs);

}  // namespace kestrune::sync::engine
