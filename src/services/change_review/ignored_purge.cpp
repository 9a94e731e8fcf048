#include "services/change_review/ignored_purge.hpp"

#include <algorithm>

#include "db/lock_guard.hpp"
#include "db/queries/projects.hpp"
#include "services/change_review/nested_worktrees.hpp"

namespace kestrune::services::change_review {

namespace {
enum class Purge { Count, Delete };

Result<std::int64_t> run(const std::shared_ptr<db::DbMutex>& db, const monitor::RegistryHandle& registry,
                         const char* holder, const std::string& project_id, Purge purge) {
    if (!db) return fail(AppError::unavailable("the main database is not open"));
    {
        auto locked = db::lock_db(*db, holder);
        if (!locked) return fail(std::move(locked.error()));
        if (auto project = db::queries::get_project_row(**locked, project_id); !project) {
            return fail(std::move(project.error()));
        }
    }
    auto root = monitor::resolve_project_root(*db, registry, project_id);
    if (!root) return fail(std::move(root.error()));
    std::vector<std::string> worktrees = *root ? nested_worktree_paths(**root) : std::vector<std::string>{};

    auto locked = db::lock_db(*db, holder);
    if (!locked) return fail(std::move(locked.error()));
    db::Connection& connection = **locked;
    if (auto project = db::queries::get_project_row(connection, project_id); !project) {
        return fail(std::move(project.error()));
    }
    auto effective = monitor::effective_agent_artifact_paths(connection, project_id, std::move(worktrees));
    if (!effective) return fail(std::move(effective.error()));
    const std::vector<std::string> paths = merged_artifact_paths(*effective);
    if (purge == Purge::Delete) return monitor::purge_ignored_pending_changes(connection, project_id, paths);
    auto ids = monitor::collect_ignored_pending_change_ids(connection, project_id,
                                                           monitor::build_agent_artifact_matcher(paths));
    if (!ids) return fail(std::move(ids.error()));
    return static_cast<std::int64_t>(ids->size());
}
}  // namespace

std::vector<std::string> merged_artifact_paths(const monitor::EffectiveAgentArtifactPaths& effective) {
    std::vector<std::string> paths;
    for (const auto* list : {&effective.builtin, &effective.worktrees, &effective.extra}) {
        for (const auto& path : *list) {
            if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
        }
    }
    return paths;
}

Result<std::int64_t> count_ignored_pending(const std::shared_ptr<db::DbMutex>& db,
                                           const monitor::RegistryHandle& registry, const char* holder,
                                           const std::string& project_id) {
    return run(db, registry, holder, project_id, Purge::Count);
}

Result<std::int64_t> purge_ignored_pending(const std::shared_ptr<db::DbMutex>& db,
                                           const monitor::RegistryHandle& registry, const char* holder,
                                           const std::string& project_id) {
    return run(db, registry, holder, project_id, Purge::Delete);
}

}  // namespace kestrune::services::change_review
