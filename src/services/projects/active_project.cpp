#include "services/projects/active_project.hpp"

#include <fmt/format.h>

#include "db/lock_guard.hpp"
#include "db/queries/projects.hpp"

namespace kestrune::services::projects {

namespace {
constexpr const char* kActivateHolder = "internal::set_active_project";
}

ActiveProjectService::ActiveProjectService(std::shared_ptr<db::DbMutex> db) : db_(std::move(db)) {}

std::optional<std::string> ActiveProjectService::active() const { return *active_.lock_ignoring_poison(); }

void ActiveProjectService::set_active(std::string project_id) { *active_.lock_ignoring_poison() = std::move(project_id); }

void ActiveProjectService::install_activation(Activation activation) {
    *activation_.lock_ignoring_poison() = std::move(activation);
}

void ActiveProjectService::clear_active() { active_.lock_ignoring_poison()->reset(); }

Result<void> ActiveProjectService::activate(const std::string& project_id, const WindowEvents& events) {
    // A copy, so that a long activation never holds the slot.
    Activation installed = *activation_.lock_ignoring_poison();
    if (installed) return installed(project_id, events);
    return record_known_project(project_id);
}

Result<void> ActiveProjectService::record_known_project(const std::string& project_id) {
    if (!db_) return fail(AppError::unavailable("the main database is not open"));
    {
        auto connection = db::lock_db(*db_, kActivateHolder);
        if (!connection) return fail(connection.error());
        auto exists = db::queries::project_exists(**connection, project_id);
        if (!exists) return fail(exists.error());
        if (!*exists) return fail(AppError::not_found(fmt::format("project not found: {}", project_id)));
    }
    set_active(project_id);
    return {};
}

}  // namespace kestrune::services::projects
