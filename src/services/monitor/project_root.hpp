// Where a project's folder is on disk, the roots seen in this run, linking a newly chosen folder,
// and whether a project's folder can still be reached.
//
// A project's folder is its repository connection's path (main database) or else its registry
// row's path (registry database, consulted only after the main lock is released). Remembered
// roots and the once-per-run unreachable notices are process-wide and never cleared. A folder
// whose name is not valid UTF-8 cannot be stored as text without corrupting it, so linking one
// is refused. Any thread may call these.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/poison_mutex.hpp"

namespace kestrune::db {
class Connection;
class DbMutex;
}  // namespace kestrune::db

namespace kestrune::services::monitor {

// The registry database behind its own mutex; null when there is none.
using RegistryHandle = std::shared_ptr<core::PoisonMutex<std::unique_ptr<db::Connection>>>;

void remember_project_root(const std::string& project_id, std::filesystem::path root);
std::optional<std::filesystem::path> remembered_project_root(const std::string& project_id);
std::vector<std::filesystem::path> remembered_project_roots();
// Whether the folder last remembered for the project is a folder now; none when none is remembered.
std::optional<bool> remembered_root_present(const std::string& project_id);

// Under the main lock (`main` held): the repository connection's path, else the root remembered in
// this run, else none. The registry is not consulted, so no second lock is taken.
Result<std::optional<std::filesystem::path>> connected_or_remembered_root(db::Connection& main,
                                                                         const std::string& project_id);

// The repository connection's path, else the registry's, else none.
Result<std::optional<std::filesystem::path>> resolve_project_root(db::DbMutex& main, const RegistryHandle& registry,
                                                                  const std::string& project_id);

// Stores `folder` as the project's folder: in its registry row when the registry lists it,
// otherwise in its repository connection and sync state. Remembers the root on success.
// Refused (Invalid) for a folder name that is not valid UTF-8; NotFound "project not found: <id>"
// for a project in neither database.
Result<void> link_folder(db::DbMutex& main, db::Connection& registry, const std::string& project_id,
                         const std::filesystem::path& folder);

enum class ProjectReach { Registered, Unreachable, Orphan };
std::string_view reach_name(ProjectReach reach);

struct FolderState {
    ProjectReach reach;
    std::optional<std::filesystem::path> root;  // none for Orphan
};

Result<FolderState> project_folder_state(db::DbMutex& main, const RegistryHandle& registry, const std::string& project_id);

// True when the caller should skip the project (folder missing or unreachable), logging that once
// per project and run; a resolution error answers false without a log.
bool skip_unreachable_project(db::DbMutex& main, const RegistryHandle& registry, const std::string& project_id,
                              std::string_view task);

// Logs the once-per-run notice; true when it logged.
bool warn_unreachable_once(const std::string& project_id, const FolderState& state, std::string_view task);

}  // namespace kestrune::services::monitor
