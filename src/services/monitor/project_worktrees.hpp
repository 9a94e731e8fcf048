// The nested worktrees of a project's repository, the second list of its effective agent-artifact
// paths. Detection opens the repository, so it runs without the main database lock held (the
// root lookup takes and releases the lock itself).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "services/monitor/project_root.hpp"

namespace kestrune::services::monitor {

// Root-relative, "/"-terminated paths of the repository's linked worktrees inside `root`, sorted
// byte by byte without repeats; empty when `root` is not a repository.
std::vector<std::string> nested_worktrees(const std::filesystem::path& root);

// `nested_worktrees` of the project's folder; empty when no folder is known. Fails only when the
// folder cannot be looked up (poisoned lock, database error).
Result<std::vector<std::string>> detect_project_worktrees(db::DbMutex& main, const RegistryHandle& registry,
                                                          const std::string& project_id);

}  // namespace kestrune::services::monitor
