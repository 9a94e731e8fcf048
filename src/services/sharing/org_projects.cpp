/*
 * Adds the ids of local copies to a project list from the gateway. `lists_projects` tests the
 * shape that `mark_local_copies` needs, and the ids come from one database read that returns a map
 * of its own, so marking runs without the lock.
 */
#include "services/sharing/org_projects.hpp"

#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/sync_join.hpp"

namespace kestrune::services::sharing {

bool lists_projects(const nlohmann::json& answer) {
    if (!answer.is_object()) return false;
    auto projects = answer.find("projects");
    return projects != answer.end() && projects->is_array();
}

Result<std::map<std::string, std::string>> read_local_project_ids_by_cloud_id(const std::shared_ptr<db::DbMutex>& db) {
    auto held = db::lock_db(db, kLocalCopiesLockLabel);
    if (!held) return fail(std::move(held.error()));
    auto copies = db::queries::local_project_ids_by_cloud_id(**held);
    if (!copies) return fail(AppError::internal(copies.error().payload_text()));
    return std::move(*copies);
}

void mark_local_copies(nlohmann::json& answer, const std::map<std::string, std::string>& copies) {
    for (auto& project : answer["projects"]) {
        if (!project.is_object()) continue;
        // Starts as null and is written back even when no copy matches, so a value already in the
        // answer never survives. A `cloud_project_id` of 7, not being a string, is not looked up
        // and yields null.
        nlohmann::json local = nullptr;
        if (auto cloud_id = project.find("cloud_project_id"); cloud_id != project.end() && cloud_id->is_string()) {
            if (auto copy = copies.find(cloud_id->get<std::string>()); copy != copies.end()) local = copy->second;
        }
        project["local_project_id"] = std::move(local);
    }
}

}  // namespace kestrune::services::sharing
