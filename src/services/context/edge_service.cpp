/*
 * Reads, creates and deletes context edges, holding the main database lock from an operation's
 * first query to its last. Both writes take the same path: find the project through the edge's
 * source node, hand the change to the road under that project, then request a snapshot. Listing
 * does not use the road, while create and remove need it to be non-null. Errors travel as values,
 * and the first one ends the operation.
 */
#include "services/context/edge_service.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/constraint_failure.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/context_nodes.hpp"
#include "db/queries/entity_projects.hpp"
#include "db/row_id.hpp"

namespace kestrune::services::context {

namespace {

constexpr std::string_view kEntity = "context_edge";
constexpr std::string_view kTargetOfAnotherProject = "invalid target_node_id: node belongs to another project";

// The target must be a node of the source's project.
Result<void> check_target_project(db::Connection& held, const std::string& project_id, const std::string& target_id) {
    // The lookup has three outcomes: a database error, no such node, or the owning project.
    // Absence must be ruled out before the comparison, which dereferences the optional.
    auto owner = db::queries::project_id_of_entity(held, "context_node", target_id);
    if (!owner) return fail(owner.error());
    if (!*owner) return fail(AppError::not_found("context_node not found: " + target_id));
    if (**owner != project_id) return fail(AppError::invalid(std::string(kTargetOfAnotherProject)));
    return {};
}

// The table keeps one edge per source, target and relationship.
AppError already_linked(const NewManualEdge& edge) {
    return AppError::conflict(fmt::format(
        "a {} edge from context node {} to {} already exists; it stands as it is (delete it first to add it anew)",
        edge.relationship, edge.source_node_id, edge.target_node_id));
}

}  // namespace

ContextEdgeService::ContextEdgeService(std::shared_ptr<db::DbMutex> db, std::shared_ptr<const sync::LocalWriteRoad> road)
    : db_(std::move(db)), road_(std::move(road)) {}

Result<std::vector<ContextEdge>> ContextEdgeService::list_for_node(const char* holder, const std::string& node_id) const {
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    return db::queries::list_node_context_edges(**connection, node_id);
}

Result<ContextEdge> ContextEdgeService::create(const char* holder, const NewManualEdge& edge,
                                               sync::WriteActor actor) const {
    // These two checks need only the request itself, so a malformed edge is refused without
    // waiting for the lock.
    if (auto ok = db::queries::validate_edge_relationship(edge.relationship); !ok) return fail(ok.error());
    if (auto ok = db::queries::refuse_self_edge(edge.source_node_id, edge.target_node_id); !ok) return fail(ok.error());
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    db::Connection& held = **connection;
    auto source = db::queries::load_context_node(held, edge.source_node_id);
    if (!source) return fail(source.error());
    // The source has to be loaded by now: its project is the one the target is compared with and
    // the one the operation is filed under.
    if (auto ok = check_target_project(held, source->project_id, edge.target_node_id); !ok) return fail(ok.error());
    auto id = db::new_row_id(held);
    if (!id) return fail(id.error());
    // No confidence, last_verified_at or created_at: the table's defaults make a manual edge.
    nlohmann::json row = nlohmann::json::object();
    row["id"] = *id;
    row["source_node_id"] = edge.source_node_id;
    row["target_node_id"] = edge.target_node_id;
    row["relationship"] = edge.relationship;
    row["origin"] = "manual";
    row["signals_json"] = "{}";
    // Duplicates are not looked up beforehand: the table's unique constraint refuses them and that
    // failure becomes a Conflict below, while other failures keep their own error. `row` is moved
    // away here, so the read-back relies on the separate `id`.
    auto written = road_->create(held, source->project_id, kEntity, std::move(row), actor);
    if (!written) {
        if (db::constraint_failure(written.error()) == db::ConstraintFailure::Unique) return fail(already_linked(edge));
        return fail(written.error());
    }
    road_->auto_snapshot_best_effort(held);
    // The read-back picks up the columns that were left to the table's defaults.
    return db::queries::load_context_edge(held, *id);
}

Result<void> ContextEdgeService::remove(const char* holder, const std::string& id, sync::WriteActor actor) const {
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    db::Connection& held = **connection;
    auto edge = db::queries::load_context_edge(held, id);
    if (!edge) return fail(edge.error());
    // The project comes from the source node, as in create, so adding and deleting an edge are
    // filed by the same rule.
    auto source = db::queries::load_context_node(held, edge->source_node_id);
    if (!source) return fail(source.error());
    auto written = road_->remove(held, source->project_id, kEntity, id, actor);
    if (!written) return fail(written.error());
    road_->auto_snapshot_best_effort(held);
    return {};
}

}  // namespace kestrune::services::context
