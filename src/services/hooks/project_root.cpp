/*
 * Looks up a project's folder in the registry while holding its lock; a missing registry,
 * connection or entry gives an empty optional, and other failures give an error.
 */
#include "services/hooks/project_root.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/registry/registry_queries.hpp"

namespace kestrune::services::hooks {

Result<std::optional<std::string>> registry_project_root(RegistryConnection* registry, std::string_view project_id) {
    if (!registry) return std::optional<std::string>{};
    auto guard = registry->lock();
    if (!guard) return fail(AppError::other(fmt::format("db lock poisoned: {}", core::kPoisonedLockText)));
    if (!**guard) return std::optional<std::string>{};
    auto entry = db::registry::get_registry_entry(***guard, std::string(project_id));
    if (!entry) {
        // An unregistered project is an ordinary answer here, so callers see an error only when
        // the lookup itself failed.
        if (entry.error().kind() == AppError::Kind::NotFound) return std::optional<std::string>{};
        return fail(entry.error());
    }
    return std::optional<std::string>{std::move(entry->path)};
}

}  // namespace kestrune::services::hooks
