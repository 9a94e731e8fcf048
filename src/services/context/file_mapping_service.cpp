/*
 * Lists, creates and deletes file mappings, each under one hold of the main database lock. Create
 * proves that project and node belong together, then sends a JSON row through the road and reads
 * the stored mapping back; remove first loads the mapping to learn which project to write under.
 * Listing bypasses the road, which must be non-null for the two writes. A snapshot is requested
 * only after a write has succeeded.
 */
#include "services/context/file_mapping_service.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/constraint_failure.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/projects.hpp"
#include "db/row_id.hpp"

namespace kestrune::services::context {

namespace {

constexpr std::string_view kEntity = "file_mapping";
constexpr std::string_view kNodeOfAnotherProject = "invalid context_node_id: node belongs to another project";

// The project and the node must exist, and the node must be one of the project's.
Result<void> check_node_project(db::Connection& held, const NewFileMapping& mapping) {
    // The project is checked first, so when both ids are unknown the error names the project.
    if (auto known = db::queries::require_project(held, mapping.project_id); !known) return fail(known.error());
    auto project = db::queries::mapped_node_project(held, mapping.context_node_id);
    if (!project) return fail(project.error());
    if (!*project) return fail(AppError::not_found("context_node not found: " + mapping.context_node_id));
    if (**project != mapping.project_id) return fail(AppError::invalid(std::string(kNodeOfAnotherProject)));
    return {};
}

// The table keeps one mapping per project, glob and node.
AppError already_mapped(const NewFileMapping& mapping) {
    return AppError::conflict(fmt::format(
        "the glob '{}' already maps context node {} in this project; it stands as it is (delete it first to add it anew)",
        mapping.glob_pattern, mapping.context_node_id));
}

}  // namespace

FileMappingService::FileMappingService(std::shared_ptr<db::DbMutex> db, std::shared_ptr<const sync::LocalWriteRoad> road)
    : db_(std::move(db)), road_(std::move(road)) {}

Result<FileMappingPage> FileMappingService::list(const char* holder, const std::string& project_id,
                                                 std::uint32_t page_size, const std::optional<std::string>& after) const {
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    // Within the documented range of 1 to 500 the cast cannot change the value.
    auto rows = db::queries::list_file_mappings_page(**connection, project_id, static_cast<std::int32_t>(page_size), after);
    if (!rows) return fail(rows.error());
    FileMappingPage page;
    page.data = std::move(*rows);
    // A row beyond page_size is only the sign that more follow and is not returned. With page_size
    // 2 and three rows, the third is dropped and the second's created_at becomes the cursor, which
    // the caller passes back as `after`. back() needs a row to remain after the drop, hence a
    // page_size of at least 1.
    if (page.data.size() > page_size) {
        page.data.pop_back();
        page.has_more = true;
        page.next_cursor = page.data.back().created_at;
    }
    return page;
}

Result<FileMapping> FileMappingService::create(const char* holder, const NewFileMapping& mapping,
                                               sync::WriteActor actor) const {
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    db::Connection& held = **connection;
    if (auto ok = check_node_project(held, mapping); !ok) return fail(ok.error());
    auto id = db::new_row_id(held);
    if (!id) return fail(id.error());
    // nlohmann::json builds an object from this list because each inner pair starts with a string.
    nlohmann::json row{
        {"id", *id},
        {"project_id", mapping.project_id},
        {"glob_pattern", mapping.glob_pattern},
        {"context_node_id", mapping.context_node_id},
    };
    auto written = road_->create(held, mapping.project_id, kEntity, std::move(row), actor);
    if (!written) {
        // The insert itself detects a repeated mapping; only a unique-constraint failure is
        // reworded, and any other error passes through unchanged.
        if (db::constraint_failure(written.error()) == db::ConstraintFailure::Unique) return fail(already_mapped(mapping));
        return fail(written.error());
    }
    road_->auto_snapshot_best_effort(held);
    return db::queries::load_file_mapping(held, *id);
}

Result<void> FileMappingService::remove(const char* holder, const std::string& id, sync::WriteActor actor) const {
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    db::Connection& held = **connection;
    // The row carries its own project, so no node lookup is needed here. An unknown id ends the
    // call before the road is reached.
    auto stored = db::queries::load_file_mapping(held, id);
    if (!stored) return fail(stored.error());
    auto written = road_->remove(held, stored->project_id, kEntity, id, actor);
    if (!written) return fail(written.error());
    road_->auto_snapshot_best_effort(held);
    return {};
}

}  // namespace kestrune::services::context
