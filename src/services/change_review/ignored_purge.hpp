// Counting and deleting a project's pending changes recorded under paths that are agent
// artefacts (the built-in paths, the worktrees nested in the project's folder and the project's
// own extra paths): files agents write for themselves are no work for the developer to review.
//
// Works for any project, watched or not. The worktrees are listed and the paths matched without
// the main lock; the pending rows' paths are read a page per hold and the rows are deleted 500
// per hold, so a large history never blocks hook calls for long. Each delete
// re-checks that a row is still pending: a row reviewed meanwhile is never touched.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "services/monitor/artifact_purge.hpp"
#include "services/monitor/project_root.hpp"

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::change_review {

// The three lists as one, built-in first, then worktrees, then the project's own; a path listed
// twice is kept at its first place.
std::vector<std::string> merged_artifact_paths(const monitor::EffectiveAgentArtifactPaths& effective);

// NotFound "project not found: <id>" for an unknown project.
Result<std::int64_t> count_ignored_pending(const std::shared_ptr<db::DbMutex>& db,
                                           const monitor::RegistryHandle& registry, const char* holder,
                                           const std::string& project_id);
// Chunks deleted before a failing one stay deleted.
Result<std::int64_t> purge_ignored_pending(const std::shared_ptr<db::DbMutex>& db,
                                           const monitor::RegistryHandle& registry, const char* holder,
                                           const std::string& project_id);

}  // namespace kestrune::services::change_review
