/*
 * Resolves an agent's stated intent to a project's context pointers, running the checks that need
 * no lock first and returning early at the first failure.
 */
#include "services/agents/agent_map.hpp"

#include <fmt/format.h>

#include "db/lock_guard.hpp"
#include "db/queries/projects.hpp"

namespace kestrune::services::agents {

namespace {
constexpr const char* kMapHolder = "agent_map::get_agent_map";
}

Result<context::AgentMap> build_agent_map(const std::shared_ptr<db::DbMutex>& db, const std::string& project_id,
                                          std::string_view intent, bool include_hidden) {
    // Counts bytes, not characters: 4000 pass, 4001 fail, and two-byte UTF-8 characters reach the
    // limit at 2000. An empty intent passes.
    if (intent.size() > kMaxIntentBytes) {
        return fail(AppError::invalid(fmt::format("intent is over {} bytes", kMaxIntentBytes)));
    }
    if (!db) return fail(AppError::unavailable("the main database is not open"));
    // One hold from the existence check through the resolution: the project cannot vanish between.
    auto held = db::db_lock_guard(*db, kMapHolder);
    if (held.poisoned) return fail(AppError::internal(std::string(core::kPoisonedLockText)));
    auto exists = db::queries::project_exists(*held.guard, project_id);
    // The outer result tells whether the lookup ran, the inner bool whether the project exists, so
    // a database failure isn't reported as a missing project.
    if (!exists) return fail(AppError::internal(exists.error().to_string()));
    if (!*exists) return fail(AppError::not_found(fmt::format("project not found: {}", project_id)));
    return context::resolve_context_pointers(*held.guard, project_id, intent, {}, include_hidden);
}

}  // namespace kestrune::services::agents
