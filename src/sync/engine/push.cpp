#include "sync/engine/push.hpp"

#include <limits>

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

}  // namespace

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
    batch.rows = static_cast<std::int64_t>(rows->size());
    if (!rows->empty()) batch.last_counter = rows->back().counter;
    for (auto& row : *rows) {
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

Result<bool> dead_letter_unreadable(db::Connection& connection, std::string_view project_id,
                                    const UnreadableOutboxRow& row) {
    auto transaction = db::queries::ApplyTransaction::begin(connection);
    if (!transaction) return fail(transaction.error());
    auto settled = db::queries::settle_pending_op(connection, row.op_id, db::queries::kSeqRejected);
    if (!settled) return fail(settled.error());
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
    std::int64_t cursor = std::numeric_limits<std::int64_t>::min();
    while (true) {
        auto batch = load_outbox_after(context.db, context.project_id, cursor);
        if (!batch) return fail(batch.error());
        if (batch->rows == 0) return {};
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
        if (!batch->ops.empty()) {
            auto sealed = seal::seal_ops(context.db, context.keys, batch->ops, *head);
            if (!sealed) return fail(sealed.error());
            if (auto sent = send(Push{std::move(*sealed)}); !sent) return fail(sent.error());
        }
        if (batch->rows < kOutboxBatch) return {};
    }
}

void refresh_org_keys_if_requested(PushState& state, db::Connection& connection, std::string_view project_id,
                                   seal::CryptoContext& keys, const KeyRefreshSource& source) {
    if (!state.key_refresh_requested) return;
    state.key_refresh_requested = false;
    auto org = db::queries::read_sync_org_id(connection, project_id);
    if (!org || !*org) return;
    auto bearer = source.bearer ? source.bearer() : std::nullopt;
    if (!bearer) return;
    const keyring::GatewayCall call{source.gateway_url, *bearer, {},
                                    std::chrono::duration_cast<std::chrono::milliseconds>(kRestCallLimit), source.stop};
    // A failed fetch keeps the old ring: the next seal uses its current version again.
    if (auto ring = keyring::fetch_org_keys(call, **org)) keys.key_ring = std::move(*ring);
}

}  // namespace kestrune::sync::engine
