/*
 * Reads and edits the synced tables while a project is rebuilt from a room snapshot. Local rows
 * absent from the snapshot are removed unless an unsent create or a room operation speaks for
 * them, and pending deletes and update patches can then be laid over what remains. A failed query
 * returns at once and leaves earlier writes of the same call in place, so the caller has to roll
 * back. Pending operations on entities without a row description are passed over.
 */
#include "sync/engine/snapshot_rebuild.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/queries/sync_intake.hpp"
#include "sync/apply.hpp"
#include "util/json/reader.hpp"

namespace kestrune::sync::engine {

// The replay of logged operations uses this too and records a conflict for a row that gives none,
// while reapply_pending_updates just skips it.
std::optional<LocalOp> stored_op_to_local(const db::queries::StoredOpRow& row) {
    const auto kind = op_kind_from_word(row.kind);
    if (!kind) return std::nullopt;
    auto payload = util::json::parse(row.payload);
    if (!payload) return std::nullopt;
    return LocalOp{row.op_id,  row.project_id, row.device_id, row.counter,      row.seq,      *kind, row.entity,
                   row.entity_id, std::move(*payload), row.actor, row.actor_detail, row.created_at};
}

Result<RowCapture> capture_synced_rows(db::Connection& connection, std::string_view project_id) {
    RowCapture capture;
    const auto specs = row_specs();
    for (std::size_t position = 0; position < specs.size(); ++position) {
        auto rows = db::queries::read_scoped_rows(connection, specs[position], project_id);
        if (!rows) return fail(rows.error());
        for (auto& row : *rows) {
            // A row without a string id cannot be keyed, so it is left out of the capture and of
            // any diff made from it.
            if (!row.is_object()) continue;
            auto id = row.find("id");
            if (id == row.end() || !id->is_string()) continue;
            std::string key = id->get<std::string>();
            capture[{position, std::move(key)}] = std::move(row);
        }
    }
    return capture;
}

Result<EntityKeySet> unsent_row_keys(db::Connection& connection, std::string_view rebuild_id,
                                     std::string_view engine_id) {
    EntityKeySet keys;
    auto add = [&](std::string_view project_id) -> Result<void> {
        auto found = db::queries::unsent_create_keys(connection, project_id);
        if (!found) return fail(found.error());
        keys.insert(found->begin(), found->end());
        return {};
    };
    if (auto added = add(rebuild_id); !added) return fail(added.error());
    if (engine_id != rebuild_id) {
        if (auto added = add(engine_id); !added) return fail(added.error());
    }
    return keys;
}

Result<std::size_t> delete_rows_missing_from_snapshot(db::Connection& connection, const RowSpec& spec,
                                                      std::string_view rebuild_id,
                                                      const std::unordered_set<std::string>& snapshot_ids,
                                                      const EntityKeySet& protected_keys, const EntityKeySet& room_rows,
                                                      std::vector<std::pair<std::string, std::string>>& withheld) {
    auto ids = db::queries::read_scoped_ids(connection, spec, rebuild_id);
    if (!ids) return fail(ids.error());
    std::size_t deleted = 0;
    const std::string entity(spec.entity);
    for (const std::string& id : *ids) {
        // The order of the two tests matters: a row in the snapshot or under protection is kept
        // without being reported, even if `room_rows` names it too. With ids a, b, c, d, snapshot
        // {a}, protected {b} and room rows {b, c}, b stays unreported, c goes to `withheld` and d
        // is deleted, giving 1.
        if (snapshot_ids.contains(id) || protected_keys.contains({entity, id})) continue;
        if (room_rows.contains({entity, id})) {
            withheld.emplace_back(entity, id);
            continue;
        }
        if (auto removed = db::queries::delete_row(connection, spec, id); !removed) return fail(removed.error());
        // Counts the id whatever delete_row reports, unlike reapply_pending_deletes, which adds
        // only rows really removed.
        ++deleted;
    }
    return deleted;
}

namespace {

// The members of an update's patch that name columns of the kind, stamped with the operation's
// time when the kind keeps one and the patch does not (a context node keeps its own, as on every
// road); none when nothing is left to lay back.
std::optional<nlohmann::json> repatch_of(const RowSpec& spec, const LocalOp& op) {
    if (!op.payload.is_object()) return std::nullopt;
    auto patch = op.payload.find("patch");
    if (patch == op.payload.end() || !patch->is_object()) return std::nullopt;
    nlohmann::json kept = nlohmann::json::object();
    for (const auto& [name, value] : patch->items()) {
        if (spec.has_column(name)) kept[name] = value;
    }
    // Tested before stamping, so a patch naming no known column does not turn into a write of the
    // time alone.
    if (kept.empty()) return std::nullopt;
    return stamp_updated_at(spec, kept, op.created_at);
}

}  // namespace

Result<std::size_t> reapply_pending_deletes(db::Connection& connection, std::string_view rebuild_id,
                                            std::string_view engine_id) {
    auto keys = db::queries::pending_delete_keys(connection, rebuild_id, engine_id);
    if (!keys) return fail(keys.error());
    std::size_t deleted = 0;
    for (const auto& [entity, id] : *keys) {
        const RowSpec* spec = row_spec_for(entity);
        if (!spec) continue;
        auto removed = db::queries::delete_row(connection, *spec, id);
        if (!removed) return fail(removed.error());
        deleted += *removed ? 1 : 0;
    }
    return deleted;
}

Result<std::vector<RepatchRecord>> reapply_pending_updates(db::Connection& connection, std::string_view rebuild_id,
                                                           std::string_view engine_id) {
    auto pairs = db::queries::pending_update_keys(connection, rebuild_id, engine_id);
    if (!pairs) return fail(pairs.error());
    std::vector<RepatchRecord> records;
    for (const auto& [entity, id] : *pairs) {
        const RowSpec* spec = row_spec_for(entity);
        if (!spec) continue;
        auto present = read_row_json(connection, *spec, id);
        if (!present) return fail(present.error());
        // A row missing from the rebuilt tables is not made again by its pending edits.
        if (!*present) continue;
        auto stored = db::queries::pending_updates_of(connection, spec->entity, id);
        if (!stored) return fail(stored.error());
        if (stored->empty()) continue;
        // Read before the first patch, since the record must carry the row without this device's
        // pending edits.
        auto before = read_row_json(connection, *spec, id);
        if (!before) return fail(before.error());
        std::optional<LocalOp> last;
        for (const auto& row : *stored) {
            // The kind, entity and id are the ones the query was made for, so they are filled in
            // here; the sequence is empty because the operation is unsent.
            auto op = stored_op_to_local({row.op_id, row.project_id, row.device_id, row.counter, std::nullopt, "update",
                                          std::string(spec->entity), id, row.payload, row.actor, row.actor_detail,
                                          row.created_at});
            if (!op) continue;
            auto patch = repatch_of(*spec, *op);
            if (!patch) continue;
            if (auto patched = db::queries::patch_row(connection, *spec, id, *patch); !patched) return fail(patched.error());
            // Each patch that reaches the table replaces `last`. If three patches set a title to
            // A, B and C, the row ends with C and the record holds the third operation with the
            // row from before A. When no patch is usable, `last` stays empty and no record is
            // made.
            last = std::move(*op);
        }
        if (last && *before) records.push_back({std::move(*last), std::move(**before)});
    }
    return records;
}

}  // namespace kestrune::sync::engine
