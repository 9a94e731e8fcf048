#include "sync/engine/snapshot_bootstrap.hpp"

#include <algorithm>
#include <map>
#include <variant>

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/queries/sync_conflicts.hpp"
#include "db/queries/sync_held_ops.hpp"
#include "db/queries/sync_ops.hpp"
#include "db/queries/sync_snapshot_rows.hpp"
#include "db/queries/sync_state.hpp"
#include "logging/log.hpp"
#include "sync/apply.hpp"
#include "sync/engine/adoption.hpp"
#include "sync/engine/snapshot_history.hpp"
#include "sync/engine/snapshot_rebuild.hpp"
#include "sync/engine/snapshot_replay.hpp"
#include "sync/engine/snapshot_scope.hpp"
#include "sync/post_effects.hpp"
#include "util/base64.hpp"

namespace kestrune::sync::engine {

namespace {

constexpr std::string_view kScopeTarget = "kestrune_lib::services::sync::engine::snapshot::scope";
constexpr std::string_view kProjectExists = "SELECT 1 FROM project WHERE id = ?1";
constexpr std::string_view kProjectShared = "SELECT 1 FROM sync_state WHERE project_id = ?1";
constexpr std::string_view kProjectHasAgents = "SELECT 1 FROM project WHERE id = ?1 AND mcp_token != ''";

// A refusal undoes everything of the rebuild and leaves one record of it, written after the
// rollback so that it stays.
AppError refuse_snapshot(db::queries::ApplyTransaction& transaction, db::Connection& connection,
                         std::string_view engine_id, std::int64_t upto_seq, AppError refusal,
                         std::optional<std::string_view> cause = std::nullopt) {
    (void)transaction.rollback();
    return record_snapshot_refusal(connection, engine_id, upto_seq, std::move(refusal), cause);
}

AppError binding_refusal(std::string_view snapshot_id, std::string_view engine_id, std::string_view reason) {
    return AppError::other(
        fmt::format("snapshot for project {} refused for room keyed {}: {}", snapshot_id, engine_id, reason));
}

// The project id the rebuild writes under, or the refusal (a database failure included).
std::variant<std::string, AppError> bind_to_room(db::Connection& connection, std::string_view engine_id,
                                                 const std::optional<std::string>& snapshot_id) {
    if (!snapshot_id || *snapshot_id == engine_id) return std::string(engine_id);
    auto engine_exists = db::queries::row_exists(connection, kProjectExists, engine_id);
    if (!engine_exists) return std::move(engine_exists.error());
    if (*engine_exists) return binding_refusal(*snapshot_id, engine_id, "this device is already bound to a different project");
    auto exists = db::queries::row_exists(connection, kProjectExists, *snapshot_id);
    if (!exists) return std::move(exists.error());
    auto shared = db::queries::row_exists(connection, kProjectShared, *snapshot_id);
    if (!shared) return std::move(shared.error());
    bool used_by_agents = false;
    if (!*shared) {
        auto token = db::queries::row_exists(connection, kProjectHasAgents, *snapshot_id);
        if (!token) return std::move(token.error());
        used_by_agents = *token;
    }
    if (*exists && (*shared || used_by_agents)) {
        return binding_refusal(*snapshot_id, engine_id, "it names an existing local project not bound to this room");
    }
    return *snapshot_id;
}

struct Counters {
    std::uint64_t upserted = 0, deleted = 0, reapplied = 0;
};

// Writes the snapshot's rows table by table; an ownership failure is returned as `refusal`.
Result<void> write_snapshot_rows(db::Connection& connection, const wire::SnapshotState& state,
                                 std::string_view rebuild_id, SnapshotIdSets& ids, Counters& counters,
                                 std::optional<AppError>& refusal) {
    const auto specs = row_specs();
    for (std::size_t position = 0; position < specs.size(); ++position) {
        const RowSpec& spec = specs[position];
        auto table = state.tables.find(std::string(spec.entity));
        if (table == state.tables.end()) continue;
        const std::string exists_sql = fmt::format("SELECT 1 FROM {} WHERE id = ?1", spec.table);
        for (const nlohmann::json& element : table->second) {
            const auto id_member = element.is_object() ? element.find("id") : element.end();
            if (!element.is_object() || id_member == element.end() || !id_member->is_string()) {
                return fail(AppError::other(fmt::format("{}: snapshot row missing string 'id'", spec.entity)));
            }
            const std::string id = id_member->get<std::string>();
            if (auto owned = check_row_ownership(connection, spec, id, rebuild_id); !owned) {
                refusal = std::move(owned.error());
                return {};
            }
            const nlohmann::json row = inject_project_id(spec, rebuild_id, strip_local_columns(spec.entity, element));
            auto exists = db::queries::row_exists(connection, exists_sql, id);
            if (!exists) return fail(exists.error());
            auto written = *exists ? db::queries::patch_row(connection, spec, id, row)
                                   : db::queries::insert_row(connection, spec, id, row, local_only_columns(spec.entity));
            if (!written) return fail(written.error());
            ++counters.upserted;
            if (auto owned = check_row_ownership(connection, spec, id, rebuild_id); !owned) {
                refusal = std::move(owned.error());
                return {};
            }
            ids[position].insert(id);
        }
    }
    return {};
}

// The heads a snapshot carries are hints, whoever sealed it: its sealer cannot vouch for the
// operations it missed, nor this member for those it missed, so a head covered by the floor (one
// verified here at or below it) becomes a hint too, as does the zero head of a listed device this
// member holds none of (the snapshot may cover its first operations, and leave its head out), and
// a device's next signed operation above the floor supersedes a hint (held ops,
// `may_supersede_hint`). A head verified above the floor stays.
Result<void> take_chain_heads_from_snapshot(db::Connection& connection, std::string_view rebuild_id,
                                            const std::map<std::string, std::string>& heads, std::int64_t floor,
                                            const std::vector<std::string>& listed_devices) {
    if (auto loosened = db::queries::loosen_chain_heads(connection, rebuild_id, floor); !loosened) {
        return fail(loosened.error());
    }
    for (const auto& [device, hash] : heads) {
        auto decoded = util::base64::decode_explained(hash);
        if (!decoded) {
            return fail(AppError::other(fmt::format("snapshot chain_heads: device {} op_hash is not base64: {}", device,
                                                    decoded.error().payload_text())));
        }
        if (decoded->size() != 32) {
            return fail(AppError::other(
                fmt::format("snapshot chain_heads: device {} op_hash must be 32 bytes, got {}", device, decoded->size())));
        }
        // A sealer that stood behind its floor names a head older than one this member verified:
        // that device's next operation continues the verified one, so it stays.
        auto behind = db::queries::names_op_before_chain_head(connection, rebuild_id, device, hash);
        if (!behind) return fail(behind.error());
        if (*behind) continue;
        if (auto written = db::queries::write_chain_hint(connection, rebuild_id, device, hash); !written) {
            return fail(written.error());
        }
    }
    for (const std::string& device : listed_devices) {
        if (auto added = db::queries::add_zero_chain_hint(connection, rebuild_id, device); !added) return fail(added.error());
    }
    return {};
}

struct Rebuilt {
    Counters counters;
    std::vector<PostCommitItem> post_commit;
    std::vector<HistoryChange> history;
};

// Steps 3 to 11, inside the open transaction: the rebuild, or its error; a refusal comes back in
// `refusal` with success.
Result<Rebuilt> rebuild(db::Connection& connection, const wire::SnapshotState& state, std::int64_t upto_seq,
                        std::string_view engine_id, std::string_view rebuild_id, bool names_project,
                        const SnapshotBootstrapInputs& inputs, std::optional<AppError>& refusal) {
    const std::optional<std::string>& sealer_capability = inputs.sealer_capability;
    Rebuilt out;
    auto before = capture_synced_rows(connection, rebuild_id);
    if (!before) return fail(before.error());
    auto last_seq = db::queries::read_last_seq(connection, engine_id);
    if (!last_seq) return fail(last_seq.error());
    // Holding the project and every room operation up to the floor, this member holds the room
    // there; behind it (or holding nothing yet), only what no operation it missed could change.
    const bool holds_project = std::any_of(before->begin(), before->end(), [](const auto& row) { return row.first.first == 0; });
    const bool holds_floor = holds_project && *last_seq >= upto_seq;
    // Where a gateway names the sealer below a maintainer, what this member holding the room at
    // the floor sees differ from it is that sealer's doing. Not named, the genuine snapshot's word
    // stands: this member's own rows may stand on an earlier snapshot's word alone.
    const bool named_below_maintainer = sealer_capability && !sealed_by_maintainer(sealer_capability);
    const bool checks_rows = holds_floor && named_below_maintainer;
    auto created = db::queries::created_row_stamps(connection, rebuild_id, engine_id);
    if (!created) return fail(created.error());
    const CreatedStamps created_here(created->begin(), created->end());
    if (auto forged = snapshot_stamp_refusal(sealer_capability, state, *before, created_here, checks_rows, upto_seq)) {
        refusal = std::move(*forged);
        return out;
    }
    // Rows this member's verified operations hold that the snapshot lacks may be the room's
    // deletions that this member missed (it was away below the floor), which nothing here can
    // tell from a row left out: the genuine snapshot's word stands for them. Where the rows are
    // checked, a row no delete of the room's removed is withheld.
    const bool vouched_gap = !checks_rows;
    // A number below `last_seq` this member never took (an earlier snapshot covered it) may hold
    // the deletion of a row made before it: only a row made above the highest such number is
    // checked against this member's own log.
    std::int64_t checked_above = 0;
    if (!vouched_gap) {
        auto missed = db::queries::highest_missing_seq(connection, rebuild_id, engine_id, upto_seq);
        if (!missed) return fail(missed.error());
        checked_above = missed->value_or(0);
    }
    SnapshotIdSets ids(row_specs().size());
    if (auto written = write_snapshot_rows(connection, state, rebuild_id, ids, out.counters, refusal); !written || refusal) {
        if (!written) return fail(written.error());
        return out;
    }
    if (names_project) {
        auto kept = unsent_row_keys(connection, rebuild_id, engine_id);
        if (!kept) return fail(kept.error());
        auto creates = logged_create_keys(connection, rebuild_id, engine_id, upto_seq);
        if (!creates) return fail(creates.error());
        kept->insert(creates->begin(), creates->end());
        auto held = vouched_gap ? Result<std::vector<db::queries::EntityKey>>(std::vector<db::queries::EntityKey>{})
                                : db::queries::room_held_row_keys(connection, rebuild_id, engine_id, upto_seq, checked_above);
        if (!held) return fail(held.error());
        const EntityKeySet room_rows(held->begin(), held->end());
        std::vector<std::pair<std::string, std::string>> withheld;
        const auto specs = row_specs();
        for (std::size_t position = specs.size(); position-- > 0;) {
            auto deleted = delete_rows_missing_from_snapshot(connection, specs[position], rebuild_id, ids[position], *kept,
                                                             room_rows, withheld);
            if (!deleted) return fail(deleted.error());
            out.counters.deleted += *deleted;
        }
        // A snapshot may not take away what the room's own verified operations made and none
        // removed: a partial or hostile one is refused, and the rows and the watermark stay.
        if (!withheld.empty()) {
            refusal = AppError::conflict(fmt::format(
                "snapshot at seq {} leaves out {} rows that verified operations of the room hold (first: {} {})", upto_seq,
                withheld.size(), withheld.front().first, withheld.front().second));
            return out;
        }
    }
    auto replayed = replay_logged_ops(connection, rebuild_id, engine_id, upto_seq, ids);
    if (!replayed) return fail(replayed.error());
    out.counters.reapplied = replayed->reapplied;
    out.post_commit = std::move(replayed->items);
    auto repatched = reapply_pending_updates(connection, rebuild_id, engine_id);
    if (!repatched) return fail(repatched.error());
    for (auto& record : *repatched) out.post_commit.push_back({std::move(record.op), std::move(record.before)});
    auto undone = reapply_pending_deletes(connection, rebuild_id, engine_id);
    if (!undone) return fail(undone.error());
    out.counters.deleted += *undone;
    if (auto heads = take_chain_heads_from_snapshot(connection, rebuild_id, state.chain_heads, upto_seq,
                                                    inputs.listed_devices);
        !heads) {
        return fail(heads.error());
    }
    if (auto dropped = db::queries::drop_held_ops_through(connection, inputs.room_id, upto_seq); !dropped) {
        return fail(dropped.error());
    }
    if (auto raised = db::queries::raise_last_seq(connection, engine_id, upto_seq); !raised) return fail(raised.error());
    if (auto stored = db::queries::store_sync_status(connection, engine_id, sync_status_text(SyncStatus::Syncing)); !stored) {
        return fail(stored.error());
    }
    auto after = capture_synced_rows(connection, rebuild_id);
    if (!after) return fail(after.error());
    auto history = diff_synced_rows(*before, *after);
    if (!history) return fail(history.error());
    if (checks_rows) {
        if (auto beyond = snapshot_scope_refusal(sealer_capability, *history, *after, upto_seq)) {
            refusal = std::move(*beyond);
            return out;
        }
    }
    out.history = std::move(*history);
    // The room is this project's from the same commit: a page write once its rows are here is
    // this member's edit, not local history from before the membership.
    if (rebuild_id != engine_id) {
        if (auto bound = bind_room_to_project(connection, engine_id, rebuild_id); !bound) return fail(bound.error());
    }
    return out;
}

}  // namespace

AppError record_snapshot_refusal(db::Connection& connection, std::string_view engine_project_id, std::int64_t upto_seq,
                                 AppError refusal, std::optional<std::string_view> cause) {
    const std::string text = refusal.to_string();
    logging::warn(kScopeTarget, "snapshot refused", {{"event", "sync.snapshot.refused"}, {"error", text}});
    const std::string op_id = fmt::format("snapshot:{}", upto_seq);
    const std::string seq_text = std::to_string(upto_seq);
    auto recorded = db::queries::integrity_conflict_recorded(connection, engine_project_id, op_id);
    if (!recorded) return std::move(recorded.error());
    if (*recorded) return refusal;
    db::queries::ConflictRow row{engine_project_id, op_id, "integrity", "snapshot", seq_text,
                                 cause ? std::optional<std::string>(*cause) : std::nullopt, text, std::nullopt, "", "remote"};
    if (auto inserted = db::queries::insert_conflict(connection, row); !inserted) return std::move(inserted.error());
    return refusal;
}

std::optional<std::string> snapshot_project_id(const wire::SnapshotState& state) {
    auto projects = state.tables.find("project");
    if (projects == state.tables.end() || projects->second.empty()) return std::nullopt;
    const nlohmann::json& first = projects->second.front();
    if (!first.is_object()) return std::nullopt;
    auto id = first.find("id");
    if (id == first.end() || !id->is_string()) return std::nullopt;
    return id->get<std::string>();
}

Result<void> bootstrap_from_snapshot(const SnapshotBootstrapInputs& inputs, const wire::SnapshotState& state,
                                     std::int64_t upto_seq) {
    db::Connection& connection = inputs.db;
    const std::string engine_id(inputs.engine_project_id);
    // Begun immediate: a page write between the rebuild's first read and its first write would
    // otherwise fail the whole rebuild at once with "database is locked".
    auto transaction = db::queries::ApplyTransaction::begin(connection);
    if (!transaction) return fail(transaction.error());
    const auto named = snapshot_project_id(state);
    auto bound = bind_to_room(connection, engine_id, named);
    if (auto* refusal = std::get_if<AppError>(&bound)) {
        return fail(refuse_snapshot(*transaction, connection, engine_id, upto_seq, std::move(*refusal)));
    }
    const std::string rebuild_id = std::get<std::string>(bound);
    std::optional<AppError> refusal;
    auto rebuilt =
        rebuild(connection, state, upto_seq, engine_id, rebuild_id, named.has_value(), inputs, refusal);
    // What the rebuild refuses (a stamp or a change no operation made, a verified row left out)
    // any genuine snapshot of the room, or its log, would bring.
    if (refusal) return fail(refuse_snapshot(*transaction, connection, engine_id, upto_seq, std::move(*refusal)));
    if (!rebuilt) return fail(rebuilt.error());
    if (auto committed = transaction->commit(); !committed) return fail(committed.error());

    emit_sync_status(inputs.emitter, engine_id, sync_status_text(SyncStatus::Syncing));
    if (inputs.version_db) write_snapshot_history(*inputs.version_db, rebuilt->history);
    logging::info(kSnapshotLogTarget, "sync engine: local state rebuilt from room snapshot",
                  {{"project_id", engine_id},
                   {"floor", upto_seq},
                   {"upserted", rebuilt->counters.upserted},
                   {"deleted", rebuilt->counters.deleted},
                   {"reapplied", rebuilt->counters.reapplied}});
    const PostCommitContext effects{connection, inputs.version_db, inputs.data_dir, true};
    const GatheredMarkdownExports exports(connection);
    for (const PostCommitItem& item : rebuilt->post_commit) run_post_commit_effects(effects, item.op, item.row);
    return {};
}

}  // namespace kestrune::sync::engine
