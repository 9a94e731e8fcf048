/*
 * Turns the rows a project already has into create operations and queues them as pending, so that
 * a room holding nothing can be filled from this device. build_baseline_ops reads the scoped rows
 * kind by kind and drops derived nodes with their edges and mappings, and store_baseline_ops
 * writes the result to the operation log. reseed_reset_room does both in one transaction together
 * with the room's epoch, then calls back to have the new operations pushed.
 */
#include "sync/engine/baseline.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "db/queries/sync_ops.hpp"
#include "db/queries/sync_scoped_rows.hpp"
#include "db/queries/sync_state.hpp"
#include "logging/log.hpp"
#include "services/spec_nodes/mirror_names.hpp"
#include "sync/apply.hpp"
#include "sync/op_builders.hpp"

namespace kestrune::sync::engine {

namespace {

constexpr std::string_view kReseedTarget = "kestrune_lib::services::sync::engine::registry::spawn_loop::reseed";
constexpr std::string_view kArchitectureOverview = "__kestrune_architecture_overview";

using NodeSet = std::unordered_set<std::string>;

// Nodes every member derives from the project's own fields; the architecture overview is real content.
Result<NodeSet> mirror_node_ids(db::Connection& connection, std::string_view project_id) {
    auto nodes = db::queries::read_project_node_names(connection, project_id);
    if (!nodes) return fail(nodes.error());
    NodeSet ids;
    for (auto& node : *nodes) {
        // The architecture overview is let through by its exact name before the mirror test, so it
        // stays in the baseline whatever that test says of it.
        if (node.name != kArchitectureOverview && services::spec_nodes::is_spec_mirror_node_name(node.name)) {
            ids.insert(std::move(node.id));
        }
    }
    return ids;
}

// A missing or non-string member counts as not left out, so a row without a usable id stays in the
// baseline.
bool names_left_out(const nlohmann::json& row, std::string_view member, const NodeSet& left_out) {
    auto value = row.find(member);
    return value != row.end() && value->is_string() && left_out.contains(value->get<std::string>());
}

bool left_out_of_baseline(std::string_view entity, const nlohmann::json& row, const NodeSet& left_out) {
    if (entity == "context_node") return names_left_out(row, "id", left_out);
    if (entity == "context_edge") {
        // One left-out end is enough: an edge from a kept node to a mirror node would otherwise
        // name a node that the baseline does not carry.
        return names_left_out(row, "source_node_id", left_out) || names_left_out(row, "target_node_id", left_out);
    }
    if (entity == "file_mapping") return names_left_out(row, "context_node_id", left_out);
    return false;
}

// Returns the number of operations queued, which is 0 for a role that is absent or not maintainer;
// a given epoch is written in that case too. Every early return leaves the transaction
// uncommitted.
Result<std::size_t> store_reseed(db::Connection& connection, std::string_view project_id,
                                 std::optional<std::int64_t> epoch) {
    auto transaction = db::queries::ApplyTransaction::begin(connection);
    if (!transaction) return fail(transaction.error());
    std::vector<LocalOp> ops;
    // Whatever reached the reset room first (an editor's edit, say), it holds no project and no
    // phase until a maintainer seeds it: the maintainer seeds every epoch it is reset into.
    auto role = db::queries::read_role_cache(connection, project_id);
    if (!role) return fail(role.error());
    if (*role && **role == "maintainer") {
        auto built = build_baseline_ops(connection, project_id, "system", "reseed-baseline");
        if (!built) return fail(built.error());
        ops = std::move(*built);
    }
    if (auto stored = store_baseline_ops(connection, ops); !stored) return fail(stored.error());
    // Kept in the baseline's transaction so that epoch and operations are committed or lost
    // together. Without a given epoch the stored one stays as it is.
    if (epoch) {
        if (auto written = db::queries::write_room_epoch(connection, project_id, *epoch); !written) {
            return fail(written.error());
        }
    }
    if (auto committed = transaction->commit(); !committed) return fail(committed.error());
    return ops.size();
}

}  // namespace

Result<std::vector<LocalOp>> build_baseline_ops(db::Connection& connection, std::string_view project_id,
                                                std::string_view actor, std::string_view actor_detail) {
    // The left-out ids are gathered before any row is read, because edges and mappings are judged
    // by the nodes they point to.
    auto left_out = mirror_node_ids(connection, project_id);
    if (!left_out) return fail(left_out.error());
    std::vector<CreateRow> rows;
    for (const auto& spec : db::queries::row_specs()) {
        auto read = db::queries::read_scoped_rows(connection, spec, project_id);
        if (!read) return fail(read.error());
        for (auto& row : *read) {
            if (left_out_of_baseline(spec.entity, row, *left_out)) continue;
            rows.push_back(CreateRow{spec.entity, std::move(row)});
        }
    }
    return build_create_ops(connection, project_id, std::move(rows), actor, actor_detail);
}

Result<void> store_baseline_ops(db::Connection& connection, const std::vector<LocalOp>& ops) {
    std::vector<db::queries::SyncOpRow> rows;
    rows.reserve(ops.size());
    for (const auto& op : ops) rows.push_back(sync_op_row(op, false));
    return db::queries::insert_sync_ops(connection, rows);
}

bool reseed_reset_room(db::Connection& connection, std::string_view project_id, std::optional<std::int64_t> epoch,
                       const std::function<void()>& wake) {
    auto stored = store_reseed(connection, project_id, epoch);
    if (!stored) {
        logging::warn(kReseedTarget, "sync engine: re-seed after room reset failed; backing off to retry",
                      {{"project_id", project_id}, {"error", stored.error().to_string()}});
        return false;
    }
    // Nothing was queued, as for a viewer, so there is nothing to push and no wake; the
    // transaction has still been committed.
    if (*stored == 0) return true;
    logging::info(kReseedTarget, "sync engine: re-seeded the reset room with baseline ops",
                  {{"project_id", project_id}, {"ops", static_cast<std::int64_t>(*stored)}});
    // Called only after the commit, so whoever is woken finds the operations stored. An empty
    // callback is allowed.
    if (wake) wake();
    return true;
}

}  // namespace kestrune::sync::engine
