#include "sync/engine/pending_updates.hpp"

#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/queries/sync_conflicts.hpp"
#include "db/queries/sync_intake.hpp"
#include "db/queries/sync_outbox.hpp"
#include "db/savepoint.hpp"
#include "logging/log.hpp"
#include "sync/entities.hpp"
#include "sync/op_kinds.hpp"
#include "sync/post_effects.hpp"

namespace kestrune::sync::engine {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::sync::engine::pending_updates";

const nlohmann::json* patch_of(const nlohmann::json& payload) {
    if (!payload.is_object()) return nullptr;
    auto found = payload.find("patch");
    if (found == payload.end() || !found->is_object()) return nullptr;
    return &*found;
}

Result<void> quarantine(db::Connection& connection, const db::queries::PendingUpdateRow& row, std::string_view entity,
                        std::string_view entity_id, const std::string& error, const EventEmitter* emitter) {
    auto recorded = db::queries::integrity_conflict_recorded(connection, row.project_id, row.op_id);
    if (!recorded) return fail(recorded.error());
    if (!*recorded) {
        db::queries::ConflictRow conflict{row.project_id, row.op_id, "integrity", entity, entity_id,
                                          std::string(kUnreadableField), error, std::nullopt, "local", "remote"};
        if (auto inserted = db::queries::insert_conflict(connection, conflict); !inserted) return inserted;
    }
    auto dead = db::queries::dead_letter_unsent(connection, row.op_id);
    if (!dead) return fail(dead.error());
    logging::warn(kTarget, "sync engine: unreadable pending update dead-lettered; it will not reach the room",
                  {{"project_id", row.project_id}, {"op_id", row.op_id}, {"error", error}});
    if (emitter) {
        (*emitter)("sync-applied", nlohmann::json{{"entities", {std::string(entity)}}, {"project_id", row.project_id}}.dump());
    }
    return {};
}

}  // namespace

Result<std::vector<LocalOp>> load_pending_updates(db::Connection& connection, std::string_view entity,
                                                  std::string_view entity_id, const EventEmitter* emitter) {
    auto rows = db::queries::pending_updates_of(connection, entity, entity_id);
    if (!rows) return fail(rows.error());
    std::vector<LocalOp> updates;
    for (auto& row : *rows) {
        nlohmann::json payload;
        try {
            payload = nlohmann::json::parse(row.payload);
        } catch (const nlohmann::json::exception& error) {
            if (auto held = quarantine(connection, row, entity, entity_id, std::string("serialization error: ") + error.what(),
                                       emitter);
                !held) {
                return fail(held.error());
            }
            continue;
        }
        LocalOp op;
        op.op_id = std::move(row.op_id);
        op.project_id = std::move(row.project_id);
        op.device_id = std::move(row.device_id);
        op.counter = row.counter;
        op.kind = OpKind::Update;
        op.entity = std::string(entity);
        op.entity_id = std::string(entity_id);
        op.payload = std::move(payload);
        op.actor = std::move(row.actor);
        op.actor_detail = std::move(row.actor_detail);
        op.created_at = std::move(row.created_at);
        updates.push_back(std::move(op));
    }
    return updates;
}

Result<std::size_t> settle_pending_updates(const ApplyContext& context, const LocalOp& remote, const EventEmitter* emitter) {
    if (remote.kind != OpKind::Update) return std::size_t{0};
    const nlohmann::json* remote_patch = patch_of(remote.payload);
    const RowSpec* spec = row_spec_for(remote.entity);
    if (!remote_patch || !spec) return std::size_t{0};

    struct Settled {
        std::size_t written = 0;
        std::optional<LocalOp> last;  // the newest update laid over
        std::optional<nlohmann::json> before;
    };
    // Most received updates meet none: those are answered without the write lock.
    auto any = db::queries::pending_updates_of(context.db, remote.entity, remote.entity_id);
    if (!any) return fail(any.error());
    if (any->empty()) return std::size_t{0};
    // The unsent updates are read again and laid over in one write transaction: the engine writes
    // on a connection of its own, and a local write committed between the read and the patch
    // would be overwritten with the older unsent values read before it.
    auto settled = db::in_savepoint(context.db, "sync_pending_updates", {kTarget, "sync engine: laying unsent updates over failed"},
                                    [&]() -> Result<Settled> {
        Settled out;
        auto pending = load_pending_updates(context.db, remote.entity, remote.entity_id, emitter);
        if (!pending) return fail(pending.error());
        if (pending->empty()) return out;
        auto before = read_row_json(context.db, *spec, remote.entity_id);
        if (!before) return fail(before.error());
        out.before = std::move(*before);
        for (const auto& update : *pending) {
            const nlohmann::json* patch = patch_of(update.payload);
            if (!patch) continue;
            nlohmann::json repatch = nlohmann::json::object();
            for (const auto& [name, value] : patch->items()) {
                if (remote_patch->contains(name) && spec->has_column(name)) repatch[name] = value;
            }
            if (repatch.empty()) continue;
            // The unsent value stands here and reaches the room after the remote one, so it wins there
            // too: the field conflict the remote update recorded for it names a loss that did not
            // happen. The member whose value is overwritten in the room records its own conflict.
            for (const auto& member : repatch.items()) {
                if (auto dropped = db::queries::drop_field_conflict(context.db, remote.project_id, remote.op_id,
                                                                    remote.entity_id, member.key());
                    !dropped) {
                    return fail(dropped.error());
                }
            }
            // The row reads as the room will once the unsent updates are pushed: stamped by the newest
            // of them, whichever fields it changed (a later one of other fields is laid over nothing).
            repatch = stamp_updated_at(*spec, repatch, pending->back().created_at);
            if (auto patched = db::queries::patch_row(context.db, *spec, remote.entity_id, repatch); !patched) {
                return fail(patched.error());
            }
            out.written += repatch.size();
            out.last = update;
        }
        return out;
    });
    if (!settled) return fail(settled.error());
    if (settled->last) {
        run_post_commit_effects({context.db, context.version_db, context.data_dir, false}, *settled->last, settled->before);
    }
    return settled->written;
}

namespace {

// One row an acknowledged operation wrote under the room's order, with what it wrote there.
struct OwnWrite {
    std::string entity, entity_id;
    nlohmann::json patch;
};

// An update's row and patch; a reorder's tasks, each with its {"task_order": order}.
std::vector<OwnWrite> own_writes(const db::queries::OutboxRow& acked) {
    const auto payload = nlohmann::json::parse(acked.payload, nullptr, false);
    if (acked.kind == op_kind_word(OpKind::Update)) {
        const nlohmann::json* patch = patch_of(payload);
        if (!patch) return {};
        return {OwnWrite{acked.entity, acked.entity_id, *patch}};
    }
    if (acked.kind != op_kind_word(OpKind::Domain) || !payload.is_object() || payload.value("name", "") != "reorder_tasks") {
        return {};
    }
    std::vector<OwnWrite> writes;
    const auto args = payload.find("args");
    if (args == payload.end() || !args->is_object() || !args->contains("orders") || !(*args)["orders"].is_array()) return {};
    for (const auto& entry : (*args)["orders"]) {
        if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string() || !entry.contains("order")) continue;
        writes.push_back({"task", entry["id"].get<std::string>(), nlohmann::json{{"task_order", entry["order"]}}});
    }
    return writes;
}

Result<std::size_t> write_back_later_fields(db::Connection& connection, std::string_view op_id, std::int64_t seq,
                                            const OwnWrite& own) {
    const RowSpec* spec = row_spec_for(own.entity);
    if (!spec) return std::size_t{0};
    auto later = db::queries::updates_sequenced_after(connection, own.entity, own.entity_id, seq);
    if (!later) return fail(later.error());
    if (later->empty()) return std::size_t{0};
    auto unsent = db::queries::pending_updates_of(connection, own.entity, own.entity_id);
    if (!unsent) return fail(unsent.error());
    const auto still_unsent = [&](const std::string& name) {
        for (const auto& row : *unsent) {
            const auto pending = nlohmann::json::parse(row.payload, nullptr, false);
            if (const auto* patch = patch_of(pending); patch && patch->contains(name)) return true;
        }
        return false;
    };
    nlohmann::json back = nlohmann::json::object();
    std::string latest;
    for (const auto& row : *later) {
        const auto remote = nlohmann::json::parse(row.payload, nullptr, false);
        const nlohmann::json* patch = patch_of(remote);
        if (!patch) continue;
        const auto stamp = patch->find("updated_at");
        latest = stamp != patch->end() && stamp->is_string() ? stamp->get<std::string>() : row.created_at;
        for (const auto& [name, value] : patch->items()) {
            if (!own.patch.contains(name) || !spec->has_column(name) || still_unsent(name)) continue;
            back[name] = value;
        }
    }
    const std::size_t fields = back.size();
    // The row's stamp is that of the room-latest update that changed it, whichever fields that
    // one set; an update still unsent here comes later in the room and keeps its own stamp.
    if (unsent->empty() && !latest.empty()) back = stamp_updated_at(*spec, back, latest);
    if (back.empty()) return std::size_t{0};
    if (auto patched = db::queries::patch_row(connection, *spec, own.entity_id, back); !patched) {
        return fail(patched.error());
    }
    logging::info(kTarget, "sync engine: later updates of the room win back the fields of an acknowledged one",
                  {{"op_id", op_id}, {"seq", seq}, {"fields", static_cast<std::int64_t>(fields)}});
    return fields;
}

}  // namespace

Result<std::size_t> yield_to_later_updates(db::Connection& connection, std::string_view op_id, std::int64_t seq) {
    // Most acknowledged updates have no later one of their row here: those take no write lock.
    auto acked = db::queries::read_op_row(connection, op_id);
    if (!acked) return fail(acked.error());
    if (!*acked) return std::size_t{0};
    std::vector<OwnWrite> waiting;
    for (OwnWrite& own : own_writes(**acked)) {
        auto later = db::queries::updates_sequenced_after(connection, own.entity, own.entity_id, seq);
        if (!later) return fail(later.error());
        if (!later->empty()) waiting.push_back(std::move(own));
    }
    if (waiting.empty()) return std::size_t{0};
    // Read again and written in one write transaction, for the reason the laying over above is.
    return db::in_savepoint(connection, "sync_yield_later", {kTarget, "sync engine: winning fields back failed"}, [&] {
        std::size_t fields = 0;
        for (const OwnWrite& own : waiting) {
            auto written = write_back_later_fields(connection, op_id, seq, own);
            if (!written) return Result<std::size_t>(fail(written.error()));
            fields += *written;
        }
        return Result<std::size_t>(fields);
    });
}

}  // namespace kestrune::sync::engine
