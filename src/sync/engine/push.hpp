// The sending side of a live session: the outbox drain that seals this device's pending operations
// into push frames, and the live loop's bookkeeping around it (acknowledgements, rejects, the
// immediate-redrain cap, the key ring refresh a key reject asks for).
//
// A session pushes each operation once and then waits for the room's answer: the drain walks the
// whole outbox from the lowest pending counter (the chain is continued through every pending
// operation) but sends only what this session has not pushed yet, what waited kAckWait without an
// answer, and what no longer sits on the chain head it was sealed on. An acknowledgement settles
// the row, so no drain finds it again; a reject that keeps an operation asks for it and everything
// after it again. A new session knows nothing of the last one's pushes and pushes every pending
// operation, on the same chain and, while its stored seal still fits, with the same bytes. Without
// this, every drain (one per local write) pushed the whole backlog again, and a bulk edit reached
// the room many times over while the room's answers queued behind the copies.
//
// An outbox row that cannot be read (an unknown kind, a payload that is not JSON) is dead-lettered
// with an integrity conflict and the drain goes on: one bad row must not stop the project's sync
// for good.
//
// Runs on the engine's thread with the engine's own connection; no statement is held across a send.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "sync/engine/client_frames.hpp"
#include "sync/engine/status.hpp"
#include "sync/local_op.hpp"
#include "sync/seal/crypto_context.hpp"
#include "sync/wire/server_msg.hpp"

namespace kestrune::db {
class Connection;
}
namespace kestrune::net {
class WebSocketClient;
}

namespace kestrune::sync::engine {

inline constexpr std::int64_t kOutboxBatch = 50;
inline constexpr int kImmediateRedrainCap = 3;

// Sends one frame and waits until it is flushed.
using FrameSink = std::function<Result<void>(const ClientMsg&)>;


// "create", "update", "delete", "domain" exactly; else "sync outbox: unknown sync_op.kind \"…\"".
Result<OpKind> parse_op_kind(std::string_view text);

// An outbox row that could not be turned into an operation.
struct UnreadableOutboxRow {
    std::string op_id, entity, entity_id;
    std::string error;
};
struct OutboxBatch {
    std::vector<LocalOp> ops;
    std::vector<UnreadableOutboxRow> unreadable;
    std::int64_t rows = 0;          // rows read, readable or not; kOutboxBatch means more may follow
    std::int64_t last_counter = 0;  // the counter of the last row read
};
// At most kOutboxBatch pending rows of the project with counter above `after`, by counter.
Result<OutboxBatch> load_outbox_after(db::Connection& connection, std::string_view project_id, std::int64_t after);

// Takes an unreadable row out of the outbox (seq -2) with its 'integrity' conflict 'UNREADABLE';
// a row no longer pending is left alone. True when it was dead-lettered.
Result<bool> dead_letter_unreadable(db::Connection& connection, std::string_view project_id,
                                    const UnreadableOutboxRow& row);

// How long a pushed operation waits for the room's answer before a drain pushes it again: less
// than the refresh period, so the next tick's drain sends again what still waits.
inline constexpr std::chrono::seconds kAckWait{40};

// An operation this session pushed that the room has neither acknowledged nor refused yet.
struct PushedOp {
    std::string op_id;
    std::string prev_head;  // the chain head it was sealed on (32 bytes)
    std::string op_hash;    // its own hash, the head the next one continues (32 bytes)
    std::chrono::steady_clock::time_point pushed_at;
};
// By counter, as the outbox is ordered.
using PushedOps = std::map<std::int64_t, PushedOp>;

struct DrainContext {
    db::Connection& db;
    std::string project_id;
    const seal::CryptoContext& keys;
    PushedOps& pushed;  // this session's pushes still unanswered; the drain keeps it
    const EventEmitter* emitter = nullptr;  // told when a row is dead-lettered unread
};
// Walks every pending operation of the project on this device's acknowledged head and pushes,
// 50 to a frame at most, those not pushed and unanswered within kAckWait on the same chain head.
// Forgets the pushes of operations no longer pending.
Result<void> drain_outbox(const FrameSink& send, const DrainContext& context);

// ---- acknowledgements ----

// No row (none), or the row's seq (none inside for NULL).
Result<std::optional<std::optional<std::int64_t>>> lookup_op_seq(db::Connection& connection, std::string_view op_id);
// Writes the room's number into a pending row; every mismatch is a warning only.
Result<void> handle_ack(db::Connection& connection, std::string_view op_id, std::int64_t seq);

// ---- rejects ----

enum class RejectOutcome { NotPending, DeadLettered, KeptForRedrain, NoStagedOp };
// "BadOp", "BadChain", ...: how log records name a code (conflict rows use the wire form).
std::string_view reject_code_debug_name(wire::RejectCode code);
// BAD_CHAIN keeps the row; KEY_RETIRED clears its key version and nonce; every other code
// dead-letters it (seq -2) with a 'rejected' conflict holding the refused payload.
Result<RejectOutcome> handle_reject(db::Connection& connection, std::string_view op_id, wire::RejectCode code);

// ---- the live loop's state around the drain ----

struct PushState {
    PushedOps pushed;
    int redrain_count = 0;
    int reanswer_count = 0;
    bool redrain_requested = false;
    bool key_refresh_requested = false;
    bool reanswer_requested = false;
};

// A reject frame: a whole-frame KEY_RETIRED asks for a key refresh and a snapshot re-answer; any
// other goes through `handle_reject`, and a kept operation asks for a redrain (and a key refresh
// for KEY_RETIRED) that pushes it and every later one again: the room refused their chain.
Result<void> on_reject_frame(PushState& state, db::Connection& connection, const wire::Reject& reject);
// After an acknowledgement was handled and the watermark moved: the caps count from 0 again.
void on_ack_handled(PushState& state);
// The room answered this operation: no drain of this session waits for it any more.
void forget_pushed(PushState& state, std::string_view op_id);
// The room refused this operation's chain or key and keeps it: the next drain pushes it and every
// later one again, sealed anew where the chain moved.
void push_again_from(PushState& state, std::string_view op_id);
// The after-frame redrain: below the cap `drain` runs at once (its error is returned); at the cap
// the warning, and the operation waits for the next wake or refresh tick.
Result<void> redrain_if_requested(PushState& state, const std::function<Result<void>()>& drain);


// What a key ring refresh needs from the session.
struct KeyRefreshSource {
    std::string gateway_url;
    std::function<std::optional<std::string>()> bearer;
    std::stop_token stop;
};
// When a refresh was asked for: clear the flag and replace the ring from the gateway; any failure
// keeps the old ring, silently.
void refresh_org_keys_if_requested(PushState& state, db::Connection& connection, std::string_view project_id,
                                   seal::CryptoContext& keys, const KeyRefreshSource& source);

}  // namespace kestrune::sync::engine
