// The project's repository connections (`repo_connection`): the link of a project to its local
// folder with the state of its import scan, and the change of a project's folder together with
// the sync state's copy of it. The first connection (oldest `created_at`) is the project's folder.
// The caller holds the database lock.
#pragma once

#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

struct RepoConnection {
    std::string id;
    std::string project_id;
    std::string path;
    std::optional<std::string> last_scanned_at;
    std::string scan_status;  // "idle", "scanning", "reviewing" or "complete"
    std::optional<std::string> last_observed_head;
    std::optional<std::string> last_observed_at;
    std::string created_at;
    std::string updated_at;
};

// The folder of the project's first repository connection (oldest `created_at`), or none.
Result<std::optional<std::string>> first_repo_connection_path(Connection& connection, std::string_view project_id);

// Not found: "repo_connection not found: <id>".
Result<RepoConnection> get_repo_connection(Connection& connection, std::string_view id);
// A project other than `project_id` with a connection to the folder at `path` (stored form).
struct FolderOwner {
    std::string id;
    std::string name;
};
Result<std::optional<FolderOwner>> other_project_on_folder(Connection& connection, std::string_view path,
                                                           std::string_view project_id);
// Every other project's first folder (stored form), oldest project first.
struct FolderOwnerAt {
    FolderOwner owner;
    std::string path;
};
Result<std::vector<FolderOwnerAt>> other_project_folders(Connection& connection, std::string_view project_id);
// A new connection, "idle", read back with the database's defaults.
Result<RepoConnection> insert_repo_connection(Connection& connection, std::string_view project_id, std::string_view path);
Result<std::optional<RepoConnection>> repo_connection_for_project(Connection& connection, std::string_view project_id);
// The status is the table's to check. Not found as for `get_repo_connection`.
Result<void> set_repo_scan_status(Connection& connection, std::string_view id, std::string_view scan_status);
Result<void> touch_repo_last_scanned(Connection& connection, std::string_view id);

// Points every connection of the project at `path` (or creates the first) and the sync state's
// local path with them, all or nothing. None, with nothing written, when the project does not exist.
Result<std::optional<RepoConnection>> set_project_local_path(Connection& connection, std::string_view project_id,
                                                             std::string_view path);

}  // namespace kestrune::db::queries
