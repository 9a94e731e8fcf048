/*
 * Holds the active project's id in one locked slot and mirrors it to an optional file, which is
 * all that carries over to the next run. An activation goes to the installed callback if there is
 * one, otherwise to a database check that ends in `set_active`. The slot and the callback have
 * separate locks, and the callback runs under neither. File trouble is logged and never fails a
 * set or a clear.
 */
#include "services/projects/active_project.hpp"

#include <fmt/format.h>

#include "db/lock_guard.hpp"
#include "db/queries/projects.hpp"
#include "logging/log.hpp"
#include "platform/fs.hpp"
#include "util/text.hpp"

namespace kestrune::services::projects {

namespace {
constexpr const char* kActivateHolder = "internal::set_active_project";
constexpr std::string_view kTarget = "kestrune_lib::services::projects::active_project";
}

ActiveProjectService::ActiveProjectService(std::shared_ptr<db::DbMutex> db,
                                           std::optional<std::filesystem::path> remembered_file)
    : db_(std::move(db)), remembered_file_(std::move(remembered_file)) {}

// The temporary guard lives until the id has been copied, so the caller gets a value of its own
// that later sets do not change.
std::optional<std::string> ActiveProjectService::active() const { return *active_.lock_ignoring_poison(); }

std::optional<std::string> ActiveProjectService::remembered() const {
    if (!remembered_file_) return std::nullopt;
    std::error_code missing;
    // With the error code overload a failed lookup does not throw; it reads as false, the same as
    // a missing file, and nothing is logged.
    if (!std::filesystem::exists(*remembered_file_, missing)) return std::nullopt;
    auto text = platform::read_file(*remembered_file_);
    if (!text) {
        logging::warn(kTarget, "the active project of the last run could not be read", {{"error", text.error().to_string()}});
        return std::nullopt;
    }
    // Surrounding whitespace is dropped, so a file holding "p1" and a newline gives "p1", and a
    // blank file counts as nothing remembered.
    const std::string_view id = util::text::trim_ascii(*text);
    if (id.empty()) return std::nullopt;
    return std::string(id);
}

// Under the slot's lock, so that the file follows the order of the sets and clears.
void ActiveProjectService::remember(const std::optional<std::string>& project_id) const {
    if (!remembered_file_) return;
    if (project_id) {
        if (auto written = platform::write_file_atomic(*remembered_file_, *project_id); !written) {
            logging::warn(kTarget, "the active project is not remembered for the next start",
                          {{"error", written.error().to_string()}, {"project_id", *project_id}});
        }
        return;
    }
    std::error_code error;
    // A file that is already gone sets no error here, so clearing twice logs nothing.
    std::filesystem::remove(*remembered_file_, error);
    if (error) {
        logging::warn(kTarget, "the remembered active project could not be forgotten", {{"error", error.message()}});
    }
}

void ActiveProjectService::set_active(std::string project_id) {
    auto active = active_.lock_ignoring_poison();
    // Compared and written before the move below empties `project_id`. With "a" active, setting
    // "a" again leaves the file alone, while "b" rewrites it; the first set after a start writes
    // too, as the slot is still empty.
    if (*active != project_id) remember(project_id);
    *active = std::move(project_id);
}

void ActiveProjectService::install_activation(Activation activation) {
    *activation_.lock_ignoring_poison() = std::move(activation);
}

void ActiveProjectService::clear_active() {
    auto active = active_.lock_ignoring_poison();
    active->reset();
    remember(std::nullopt);
}

Result<void> ActiveProjectService::activate(const std::string& project_id, const WindowEvents& events) {
    // A copy, so that a long activation never holds the slot.
    Activation installed = *activation_.lock_ignoring_poison();
    // An empty std::function tests false, which selects the fallback. The fallback sends no window
    // events.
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
    // The block above has released the database lock, so the slot's lock and the file write never
    // happen under it.
    set_active(project_id);
    return {};
}

}  // namespace kestrune::services::projects
