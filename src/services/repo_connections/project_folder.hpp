// A project's local folder as its repository connection holds it: reading it, and pointing the
// project at another folder on this machine.
//
// The folder a caller names is resolved (links followed) and stored in that form; the file
// system's root and the user's home folder are refused, since every file under them would become
// the project's. Each operation takes the main database lock for its own short work.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "db/queries/repo_connections.hpp"

namespace kestrune::db {
class Connection;
class DbMutex;
}

namespace kestrune::services::repo_connections {

// The project's first connection; not found "no repo_connection for project: <id>".
Result<db::queries::RepoConnection> project_repo_connection(const std::shared_ptr<db::DbMutex>& db,
                                                            const std::string& project_id);

// How a refusal names the request's member and a folder that is not there.
struct FolderWords {
    std::string_view member;   // "local_path"
    std::string_view missing;  // "path does not exist or is not a directory: "
};
inline constexpr FolderWords kLocalPathWords{"local_path", "path does not exist or is not a directory: "};
// The import's connect route names the folder `path`.
inline constexpr FolderWords kRepoPathWords{"path", "repo path does not exist or is not a directory: "};

// The folder's canonical form. Invalid "local_path must not contain a NUL character",
// "local_path must be valid UTF-8", "local_path must be an absolute path: <path as given>",
// "path does not exist or is not a directory: <path as given>" or "refusing <canonical> as a
// project folder: it is the root or the home folder" (with `words`' member and missing text).
Result<std::filesystem::path> checked_project_folder(std::string_view local_path,
                                                     const FolderWords& words = kLocalPathWords);

// One folder is one project's: its agent files hold one project's hooks and token, and a second
// project connecting there would take the first one's connection away. Conflict "<folder> is
// already the folder of project "<name>" (<id>): …" when another project is linked to `folder`
// (canonical) or to `as_given`. The caller holds the main lock.
Result<void> refuse_folder_of_another_project(db::Connection& connection, const std::string& project_id,
                                              const std::filesystem::path& folder, std::string_view as_given);

// The same refusal under its own hold of the main lock, for a caller that acts before the change
// (a move that first disconnects the old folder's agents must not do so for a refused folder).
Result<void> check_folder_free(const std::shared_ptr<db::DbMutex>& db, const std::string& project_id,
                               const std::filesystem::path& folder, std::string_view as_given);

// The words for another project's folder that holds `folder` (canonical) or lies inside it, or
// none. Linking there is allowed, as one package of a larger repository may be a project of its
// own; but the watcher of whichever of the two is active takes the other's files for its own, so
// the caller says so. Takes the main lock.
Result<std::optional<std::string>> nested_folder_note(const std::shared_ptr<db::DbMutex>& db, const std::string& project_id,
                                                      const std::filesystem::path& folder);

// Points the project (connections and sync state) at the checked folder, rebuilds the session
// digests of the projects that relate to it and writes the plan's markdown into the folder's
// `.kestrune/` (`data_dir` as for the markdown export). Not found "project not found: <id>"; the
// refusal above.
Result<db::queries::RepoConnection> change_project_folder(const std::shared_ptr<db::DbMutex>& db,
                                                          const std::filesystem::path& data_dir,
                                                          const std::string& project_id, std::string_view local_path);

}  // namespace kestrune::services::repo_connections
