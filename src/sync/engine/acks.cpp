/*
 * Matches the room's acknowledgements to this device's staged operations and resets the push
 * counters once one is handled. An ack that changes a row goes on to yield_to_later_updates, while
 * one that changes none is logged and dropped. Stray acks are therefore not errors; just database
 * failures are returned.
 */
#include <algorithm>

#include "db/queries/sync_outbox.hpp"
#include "db/queries/sync_state.hpp"
#include "logging/log.hpp"
#include "sync/engine/pending_updates.hpp"
#include "sync/engine/push.hpp"

namespace kestrune::sync::engine {

namespace {

constexpr std::string_view kAckTarget = "kestrune_lib::services::sync::engine::outbox";

// The stored seq as logged: its number, or "none" for a pending row.
std::string seq_field(const std::optional<std::int64_t>& seq) { return seq ? std::to_string(*seq) : "none"; }

}  // namespace

// Two levels of optional: the outer one is empty when there is no such operation, the inner one
// when it exists but is still pending.
Result<std::optional<std::optional<std::int64_t>>> lookup_op_seq(db::Connection& connection, std::string_view op_id) {
    return db::queries::read_op_seq(connection, op_id);
}

Result<void> handle_ack(db::Connection& connection, std::string_view op_id, std::int64_t seq) {
    if (seq < 1) {
        logging::warn(kAckTarget, "sync outbox: ack with a non-positive seq ignored", {{"op_id", op_id}, {"seq", seq}});
        return {};
    }
    auto changed = db::queries::acknowledge_op(connection, op_id, seq);
    if (!changed) return fail(changed.error());
    // Yielding follows a real change from pending to acknowledged. A repeated ack changes no row,
    // so it skips this and ends in a warning below.
    if (*changed == 1) {
        if (auto yielded = yield_to_later_updates(connection, op_id, seq); !yielded) return fail(yielded.error());
        return {};
    }
    auto stored = lookup_op_seq(connection, op_id);
    if (!stored) return fail(stored.error());
    if (!*stored) {
        logging::warn(kAckTarget, "sync outbox: ack for an op_id this device never staged", {{"op_id", op_id}, {"seq", seq}});
    } else {
        logging::warn(kAckTarget, "sync outbox: ack ignored, row is not pending",
                      {{"op_id", op_id}, {"seq", seq}, {"current", seq_field(**stored)}});
    }
    return {};
}

void on_ack_handled(PushState& state) {
    state.redrain_count = 0;
    state.reanswer_count = 0;
}

}  // namespace kestrune::sync::engine
