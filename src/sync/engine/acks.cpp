#include <algorithm>

#include "db/queries/sync_outbox.hpp"
#include "db/queries/sync_state.hpp"
#include "logging/log.hpp"
#include "sync/engine/push.hpp"

namespace kestrune::sync::engine {

namespace {

constexpr std::string_view kAckTarget = "kestrune_lib::services::sync::engine::outbox";
constexpr std::size_t kParkedLimit = 4096;

// The stored seq as logged: its number, or "none" for a pending row.
std::string seq_field(const std::optional<std::int64_t>& seq) { return seq ? std::to_string(*seq) : "none"; }

}  // namespace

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
    if (*changed == 1) return {};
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

Result<void> advance_last_seq(db::Connection& connection, SeqWatermark& watermark, std::string_view project_id,
                              std::int64_t seq) {
    if (!watermark.known) {
        auto stored = db::queries::read_last_seq(connection, project_id);
        if (!stored) return fail(stored.error());
        watermark.known = *stored;
    }
    const std::int64_t known = *watermark.known;
    if (seq <= known) return {};
    auto& parked = watermark.parked;
    if (seq > known + 1) {
        auto at = std::lower_bound(parked.begin(), parked.end(), seq);
        if ((at == parked.end() || *at != seq) && parked.size() < kParkedLimit) parked.insert(at, seq);
        return {};
    }
    // Every number at or below the new mark is settled; the run that follows it joins.
    std::int64_t mark = seq;
    auto next = std::lower_bound(parked.begin(), parked.end(), mark + 1);
    while (next != parked.end() && *next == mark + 1) {
        ++mark;
        ++next;
    }
    parked.erase(parked.begin(), next);
    watermark.known = mark;
    return db::queries::raise_last_seq(connection, project_id, mark);
}

}  // namespace kestrune::sync::engine
