/*
 * Pushes a project's pending outbox to the room as a hash chain, each operation sealed on the hash
 * of the one before. A drain starts at the acknowledged head and walks the outbox page by page,
 * using the map of earlier pushes to step over operations still awaiting an answer. Rows that
 * cannot be read are dead-lettered on the way and take no place in the chain. Between drains, the
 * two functions that edit the map decide what is sent again, and a requested key refresh swaps the
 * ring that later seals use.
 */
#include "sync/engine/push.hpp"

#include <charconv>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "db/queries/sync_chain_heads.hpp"
#include "db/queries/sync_conflicts.hpp"
#include "db/queries/sync_ops.hpp"
#include "db/queries/sync_outbox.hpp"
#include "db/queries/sync_state.hpp"
#include "logging/log.hpp"
#include "net/websocket_client.hpp"
#include "sync/engine/enrolment.hpp"
#include "sync/keyring/org_keys.hpp"
#include "sync/seal/op_seal.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace kestrune::sync::engine {

namespace {

constexpr std::string_view kOutboxTarget = "kestrune_lib::services::sync::engine::outbox";

// Takes the row by value and moves its strings out, so the caller must copy what it still needs.
// The kind is checked before the payload, so a row bad in both reports the kind.
Result<LocalOp> outbox_op(db::queries::OutboxRow row) {
    auto kind = parse_op_kind(row.kind);
    if (!kind) return fail(kind.error());
    auto payload = util::json::parse(row.payload, {.last_duplicate_wins = true});
    if (!payload) return fail(AppError(std::move(payload.error())));
    LocalOp op;
    op.op_id = std::move(row.op_id);
    op.project_id = std::move(row.project_id);
    op.device_id = std::move(row.device_id);
    op.counter = row.counter;
    op.kind = *kind;
    op.entity = std::move(row.entity);
    op.entity_id = std::move(row.entity_id);
    op.payload = std::move(*payload);
    op.actor = std::move(row.actor);
    op.actor_detail = std::move(row.actor_detail);
    op.created_at = std::move(row.created_at);
    return op;
}

// "sync-applied" as the page takes it: the kinds that changed, then the project.
std::string entities_changed_payload(std::string_view project_id, std::string_view entity) {
    return nlohmann::json{{"entities", {entity}}, {"project_id", project_id}}.dump();
}

// This device's push of `op` that still waits for the room's answer, when it sits on `head` and
// was sent less than kAckWait ago; none when the operation is to be pushed (again).
std::optional<PushedOp> awaiting_answer(const PushedOps& pushed, const LocalOp& op, const std::string& head,
                                        std::chrono::steady_clock::time_point now) {
    // The head must match too: an operation sealed on another predecessor no longer fits the chain
    // and has to be sealed anew.
    const auto found = pushed.find(op.counter);
    if (found == pushed.end() || found->second.op_id != op.op_id || found->second.prev_head != head) return std::nullopt;
    if (now - found->second.pushed_at >= kAckWait) return std::nullopt;
    return found->second;
}

// The counter of one of this device's op ids ("<device id>:<counter>").
std::optional<std::int64_t> op_counter(std::string_view op_id) {
    // The last colon, so a device id may hold colons itself: "a:b:12" gives 12.
    const auto colon = op_id.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::int64_t counter = 0;
    const auto digits = op_id.substr(colon + 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), counter);
    // The whole tail must be a number in range: "dev:12x", "dev:" and an overflowing counter give
    // none.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return counter;
}

}  // namespace

// The error text travels through load_outbox_after into the conflict row, so it names the unknown
// word.
Result<OpKind> parse_op_kind(std::string_view text) {
    if (auto kind = op_kind_from_word(text)) return *kind;
    std::string quoted;
    util::json::append_quoted(quoted, text);
    return fail(AppError::other("sync outbox: unknown sync_op.kind " + quoted));
}

Result<OutboxBatch> load_outbox_after(db::Connection& connection, std::string_view project_id, std::int64_t after) {
    auto rows = db::queries::load_outbox_rows_after(connection, project_id, after, kOutboxBatch);
    if (!rows) return fail(rows.error());
    OutboxBatch batch;
    // Counts readable and unreadable rows alike. Counters 5, 6 and 7 with 7 unreadable give rows
    // 3, last_counter 7 and two ops, so the caller still pages past the bad row.
    batch.rows = static_cast<std::int64_t>(rows->size());
    if (!rows->empty()) batch.last_counter = rows->back().counter;
    for (auto& row : *rows) {
        // Copied before outbox_op moves the row's strings away.
        UnreadableOutboxRow identity{row.op_id, row.entity, row.entity_id, {}};
        auto op = outbox_op(std::move(row));
        if (op) {
            batch.ops.push_back(std::move(*op));
        } else {
            identity.error = op.error().to_string();
            batch.unreadable.push_back(std::move(identity));
        }
    }
    return batch;
}

// The settling and its conflict row share one transaction, so the operation does not leave the
// outbox without a record of why.
Result<bool> dead_letter_unreadable(db::Connection& connection, std::string_view project_id,
                                    const UnreadableOutboxRow& row) {
    auto transaction = db::queries::ApplyTransaction::begin(connection);
    if (!transaction) return fail(transaction.error());
    auto settled = db::queries::settle_pending_op(connection, row.op_id, db::queries::kSeqRejected);
    if (!settled) return fail(settled.error());
    // The row was no longer pending: no conflict is written, and the caller sends no event.
    if (*settled != 1) return false;
    auto recorded = db::queries::integrity_conflict_recorded(connection, project_id, row.op_id);
    if (!recorded) return fail(recorded.error());
    if (!*recorded) {
        const db::queries::ConflictRow conflict{project_id,   row.op_id,   "integrity", row.entity, row.entity_id,
                                                "UNREADABLE", row.error,   std::nullopt, "local",   "remote"};
        if (auto inserted = db::queries::insert_conflict(connection, conflict); !inserted) return fail(inserted.error());
    }
    if (auto committed = transaction->commit(); !committed) return fail(committed.error());
    return true;
}

Result<void> drain_outbox(const FrameSink& send, const DrainContext& context) {
    auto head = db::queries::acked_head(context.db, context.project_id, context.keys.device_id);
    if (!head) return fail(head.error());
    // One instant for the whole walk, used both to judge old pushes and to stamp new ones.
    const auto now = std::chrono::steady_clock::now();
    // The pushes of the operations still pending; the others' answers came (or the row left the
    // outbox another way) and are forgotten once the whole outbox was walked.
    PushedOps still_pending;
    std::int64_t cursor = std::numeric_limits<std::int64_t>::min();
    while (true) {
        auto batch = load_outbox_after(context.db, context.project_id, cursor);
        if (!batch) return fail(batch.error());
        // Ends an empty outbox, and one whose last page was exactly full.
        if (batch->rows == 0) break;
        // Pushed rows stay pending until answered, so without this step the same page would load
        // again.
        cursor = batch->last_counter;
        for (const auto& unreadable : batch->unreadable) {
            // The change never reaches the other members; the conflict row tells the user so.
            logging::warn(kOutboxTarget, "sync outbox: unreadable op dead-lettered",
                          {{"project_id", context.project_id}, {"op_id", unreadable.op_id}, {"error", unreadable.error}});
            auto settled = dead_letter_unreadable(context.db, context.project_id, unreadable);
            if (!settled) return fail(settled.error());
            if (*settled && context.emitter) {
                (*context.emitter)("sync-applied", entities_changed_payload(context.project_id, "sync_conflict"));
            }
        }
        std::vector<wire::WireOp> frame;
        std::vector<std::pair<std::int64_t, PushedOp>> sent;
        for (const auto& op : batch->ops) {
            // With head H0 and operations 1 and 2 pushed as H1 and H2, the head moves to H1, then
            // H2, and a new operation 3 is sealed on H2. If 1 has waited too long and its new seal
            // has another hash, 2 no longer matches the head and goes out again as well.
            if (auto pushed = awaiting_answer(context.pushed, op, *head, now)) {
                *head = pushed->op_hash;
                // Keeps the original pushed_at, so repeated drains do not extend the wait.
                still_pending.insert_or_assign(op.counter, *pushed);
                continue;
            }
            auto sealed = seal::seal_op(context.db, context.keys, op, *head);
            if (!sealed) return fail(sealed.error());
            // Must come before the head moves on, since it records the head this operation was
            // sealed on.
            sent.push_back({op.counter, PushedOp{op.op_id, *head, sealed->op_hash, now}});
            *head = std::move(sealed->op_hash);
            frame.push_back(std::move(sealed->op));
        }
        if (!frame.empty()) {
            // Pushes are remembered only after the sink took the frame; a failed send must not
            // look like one awaiting its answer.
            if (auto delivered = send(Push{std::move(frame)}); !delivered) return fail(delivered.error());
            for (auto& [counter, pushed] : sent) still_pending.insert_or_assign(counter, std::move(pushed));
        }
        if (batch->rows < kOutboxBatch) break;
    }
    // Failures return earlier and leave the old map in place, so operations first sent by a drain
    // that fails later are not remembered and are pushed again if still pending.
    context.pushed = std::move(still_pending);
    return {};
}

// An id without a readable counter, or one not in the map, changes nothing.
void forget_pushed(PushState& state, std::string_view op_id) {
    if (auto counter = op_counter(op_id)) state.pushed.erase(*counter);
}

// Later pushes chain on this one, so they go too: with 4, 5 and 6 in the map, the id of 5 leaves
// only 4. The counter itself need not be present.
void push_again_from(PushState& state, std::string_view op_id) {
    if (auto counter = op_counter(op_id)) state.pushed.erase(state.pushed.lower_bound(*counter), state.pushed.end());
}

void refresh_org_keys_if_requested(PushState& state, db::Connection& connection, std::string_view project_id,
                                   seal::CryptoContext& keys, const KeyRefreshSource& source) {
    if (!state.key_refresh_requested) return;
    // Cleared before the work, so a refresh that fails is not tried again until it is requested
    // anew.
    state.key_refresh_requested = false;
    auto org = db::queries::read_sync_org_id(connection, project_id);
    if (!org || !*org) return;
    // The source may have no bearer function; that, like an empty answer, ends the refresh with
    // the old ring kept.
    auto bearer = source.bearer ? source.bearer() : std::nullopt;
    if (!bearer) return;
    const keyring::GatewayCall call{source.gateway_url, *bearer, {},
                                    std::chrono::duration_cast<std::chrono::milliseconds>(kRestCallLimit), source.stop};
    // A failed fetch keeps the old ring: the next seal uses its current version again.
    if (auto ring = keyring::fetch_org_keys(call, **org)) keys.key_ring = std::move(*ring);
}

}  // namespace kestrune::sync::engine
