/*
 * Backs the agents' task routes with two lookups that report their errors to the caller and one
 * recorder that does not. The phase check and the intent recorder use the main database, and the
 * viewer lookup uses only the registry database. No method calls another, so no lock taken here is
 * held while a second one is requested.
 */
#include "services/agent_tasks/agent_tasks.hpp"

#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/sync_domain.hpp"
#include "db/registry/registry_identity.hpp"
#include "logging/log.hpp"
#include "services/work_intents/work_intents.hpp"
#include "util/text.hpp"

namespace kestrune::services::agent_tasks {

namespace {
constexpr std::string_view kTarget = "kestrune_lib::api::handlers::task::task_mcp";

}  // namespace

AgentTaskService::AgentTaskService(std::shared_ptr<db::DbMutex> db, std::shared_ptr<Registry> registry)
    : db_(std::move(db)), registry_(std::move(registry)) {}

Result<void> AgentTaskService::require_phase_in_project(const char* holder, const std::string& project_id,
                                                        const std::string& phase_id) const {
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    auto owner = db::queries::phase_project_id(**connection, phase_id);
    if (!owner) return fail(owner.error());
    // A phase that does not exist and one owned by another project give the same error, so an
    // agent cannot tell from it that the other project's phase exists.
    if (!*owner || **owner != project_id) return fail(AppError::not_found("phase " + util::text::quoted_value(phase_id) + " not found"));
    return {};
}

Result<std::optional<std::string>> AgentTaskService::viewer_user_id() const {
    if (!registry_) return std::optional<std::string>();
    auto guard = registry_->lock();
    if (!guard) return fail(AppError::internal(std::string(core::kPoisonedLockText)));
    db::Connection* connection = guard->operator*().get();
    // The registry object can exist while its connection is null. That counts as no account,
    // whereas a poisoned registry lock is an error.
    if (connection == nullptr) return std::optional<std::string>();
    return db::registry::get_clerk_user_id(*connection);
}

void AgentTaskService::record_status_change(const char* holder, const std::string& project_id,
                                            const std::string& task_id, const std::string& task_name,
                                            const std::string& session_id,
                                            const std::optional<std::string>& cwd) const {
    auto connection = db::lock_db(db_, holder);
    if (!connection) {
        logging::warn(kTarget, "could not record status_change work intent",
                      {{"error", connection.error().to_string()}});
        // Returns void, so the caller sees no sign of the failure and a status change is not
        // failed by its missing intent.
        return;
    }
    work_intents::record_work_intent(**connection, project_id, task_id, task_name, session_id, "status_change", cwd);
}

}  // namespace kestrune::services::agent_tasks
