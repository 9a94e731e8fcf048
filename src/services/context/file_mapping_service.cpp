#include "services/context/file_mapping_service.hpp"

#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/row_id.hpp"

namespace kestrune::services::context {

namespace {

constexpr std::string_view kEntity = "file_mapping";
constexpr std::string_view kNodeOfAnotherProject = "invalid context_node_id: node belongs to another project";

// A node of another project is refused here; a node that does not exist is left to the foreign key.
Result<void> check_node_project(db::Connection& held, const NewFileMapping& mapping) {
    auto project = db::queries::mapped_node_project(held, mapping.context_node_id);
    if (!project) return fail(project.error());
    if (*project && **project != mapping.project_id) return fail(AppError::invalid(std::string(kNodeOfAnotherProject)));
    return {};
}

}  // namespace

FileMappingService::FileMappingService(std::shared_ptr<db::DbMutex> db, std::shared_ptr<const sync::LocalWriteRoad> road)
    : db_(std::move(db)), road_(std::move(road)) {}

Result<FileMappingPage> FileMappingService::list(const char* holder, const std::string& project_id,
                                                 std::uint32_t page_size, const std::optional<std::string>& after) const {
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    auto rows = db::queries::list_file_mappings_page(**connection, project_id, static_cast<std::int32_t>(page_size), after);
    if (!rows) return fail(rows.error());
    FileMappingPage page;
    page.data = std::move(*rows);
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
    nlohmann::json row{
        {"id", *id},
        {"project_id", mapping.project_id},
        {"glob_pattern", mapping.glob_pattern},
        {"context_node_id", mapping.context_node_id},
    };
    auto written = road_->create(held, mapping.project_id, kEntity, std::move(row), actor);
    if (!written) return fail(written.error());
    road_->auto_snapshot_best_effort(held);
    return db::queries::load_file_mapping(held, *id);
}

Result<void> FileMappingService::remove(const char* holder, const std::string& id, sync::WriteActor actor) const {
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    db::Connection& held = **connection;
    auto stored = db::queries::load_file_mapping(held, id);
    if (!stored) return fail(stored.error());
    auto written = road_->remove(held, stored->project_id, kEntity, id, actor);
    if (!written) return fail(written.error());
    road_->auto_snapshot_best_effort(held);
    return {};
}

}  // namespace kestrune::services::context
