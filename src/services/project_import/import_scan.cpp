/*
 * Connects a project to a folder and scans that folder, recording what the scan found. Both entry
 * points take the shared database handle and lock it themselves, so the caller must not already
 * hold that lock. A scan has three steps: read the connection under the lock, walk the folder on
 * the blocking pool without it, then lock again and record. Because the store can change during
 * the walk, the connection is compared with the one read at the start before anything is recorded.
 * Failures come back as results, including exceptions thrown by the scan task.
 */
#include "services/project_import/import_scan.hpp"

#include <fmt/format.h>

#include "core/blocking_pool.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/projects.hpp"
#include "db/schema/worktree_paths.hpp"
#include "integrations/digest/digest_writer.hpp"
#include "services/monitor/artifact_purge.hpp"
#include "services/project_import/scan_recording.hpp"
#include "services/repo_connections/project_folder.hpp"

namespace kestrune::services::project_import {

namespace {

constexpr const char* kConnectHolder = "project_import::connect_repo";
constexpr const char* kScanHolder = "project_import::start_scan";

// Two spellings of one folder are the same connection; a stored folder that is gone is only
// equal to itself.
bool same_folder(const std::string& stored, std::string_view given) {
    if (stored == given) return true;
    std::error_code error;
    // The canonical form resolves symbolic links and "." or ".." parts, so "/w/app" and
    // "/w/lib/../app" compare equal when both exist. It needs an existing path, hence the plain
    // string comparison before it.
    const auto stored_canonical = std::filesystem::canonical(stored, error);
    if (error) return false;
    const auto given_canonical = std::filesystem::canonical(std::filesystem::path(given), error);
    return !error && stored_canonical == given_canonical;
}

// Uses the overload with an error code, so an unreadable or missing path gives false instead of an
// exception.
bool is_directory(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error) && !error;
}

// What the walk needs from the store, copied out so that it can run after the lock is given up.
struct ScanInputs {
    std::string connection_id;
    std::string root;
    monitor::EffectiveAgentArtifactPaths artifact_paths;
};

// The lock lasts only for this function. A project without a connection is reported as not found,
// apart from a failed query, which passes on its own error.
Result<ScanInputs> read_scan_inputs(const std::shared_ptr<db::DbMutex>& db, const std::string& project_id) {
    auto connection = db::lock_db(db, kScanHolder);
    if (!connection) return fail(connection.error());
    auto repo = db::queries::repo_connection_for_project(**connection, project_id);
    if (!repo) return fail(repo.error());
    if (!*repo) return fail(AppError::not_found(fmt::format("no repo_connection for project: {}", project_id)));
    auto paths = monitor::effective_agent_artifact_paths(**connection, project_id, {});
    if (!paths) return fail(paths.error());
    return ScanInputs{(*repo)->id, (*repo)->path, std::move(*paths)};
}

// The walk runs without the lock, so a deletion, a rollback or a new connection may have taken the
// project or its folder away meanwhile: its rows would then belong to nothing.
Result<void> check_still_connected(db::Connection& connection, const std::string& project_id,
                                   const ScanInputs& scanned) {
    auto repo = db::queries::repo_connection_for_project(connection, project_id);
    if (!repo) return fail(repo.error());
    if (!*repo) {
        return fail(AppError::not_found(
            fmt::format("project {} or its repo_connection was removed while its scan ran", project_id)));
    }
    // Both the id and the path must be unchanged. The id alone would miss a row whose path was
    // moved, and the path alone would miss a row that was replaced; in either case the result
    // would be recorded against a connection that was not scanned.
    if ((*repo)->id != scanned.connection_id || (*repo)->path != scanned.root) {
        return fail(AppError::conflict(fmt::format(
            "project {} was connected to another folder while its scan ran; scan again", project_id)));
    }
    return {};
}

// The exclusion list (built-in artefact paths, the linked worktrees inside the folder, the
// project's own artefact paths) and the walk, on the blocking pool.
Result<scan::ProjectScan> scan_on_pool(core::BlockingPool& pool, ScanInputs inputs, const ProjectScanner& scanner) {
    // The task owns its inputs but holds `scanner` by reference. That works because this function
    // waits on the future before it returns, so the wait must stay here. The lambda is mutable
    // because it fills in the worktree paths.
    auto future = pool.spawn([inputs = std::move(inputs), &scanner]() mutable -> Result<scan::ProjectScan> {
        inputs.artifact_paths.worktrees = db::schema::nested_worktree_paths(inputs.root);
        // The worktrees must be set before this merge, or the walk would go into linked worktrees
        // inside the folder and report their files as the project's own.
        const std::vector<std::string> excluded = monitor::merge_unique_paths(inputs.artifact_paths);
        return scanner(std::filesystem::path(inputs.root), excluded);
    });
    // A starting value that the task's result replaces; when the task throws, the handlers below
    // return their own error instead.
    Result<scan::ProjectScan> scanned = fail(AppError::internal("scan task panicked: no result"));
    try {
        scanned = future.get();
    } catch (const std::exception& failure) {
        return fail(AppError::internal(fmt::format("scan task panicked: {}", failure.what())));
    } catch (...) {
        return fail(AppError::internal("scan task panicked: unknown failure"));
    }
    // The scanner's own error is reported as an internal one whatever its kind was, with its text
    // kept in the message.
    if (!scanned) return fail(AppError::internal(fmt::format("scan failed: {}", scanned.error().to_string())));
    return scanned;
}

}  // namespace

// What brings another folder in: the project is linked to one folder, which its agents and
// watchers follow, and a relink moves the connection with them.
constexpr std::string_view kOtherFolderRemedy =
    ": import from that folder (Scan), or link the project to the other folder first (Projects, Link another "
    "folder…) and scan it then";

// The checks run before any write: the folder itself, without the lock, then under it that the
// project exists, that the folder does not belong to another project and that this project has no
// different folder. The lock is kept from the first query to the digest rebuild, so another holder
// cannot add a connection between the check and the insert.
Result<db::queries::RepoConnection> connect_repo(const std::shared_ptr<db::DbMutex>& db,
                                                 const std::filesystem::path& digest_fallback,
                                                 const std::string& project_id, std::string_view path) {
    auto folder = repo_connections::checked_project_folder(path, repo_connections::kRepoPathWords);
    if (!folder) return fail(folder.error());
    auto connection = db::lock_db(db, kConnectHolder);
    if (!connection) return fail(connection.error());
    if (auto project = db::queries::get_project_row(**connection, project_id); !project) return fail(project.error());
    if (auto mine = repo_connections::refuse_folder_of_another_project(**connection, project_id, *folder, path); !mine) {
        return fail(mine.error());
    }
    // The import, the watchers and the digests all read the first connection: a second folder
    // would be accepted and then never used.
    auto existing = db::queries::repo_connection_for_project(**connection, project_id);
    if (!existing) return fail(existing.error());
    // Connecting the same folder again is not a conflict, even when it is spelled differently; it
    // goes on to the insert with the path as given.
    if (*existing && !same_folder((*existing)->path, path)) {
        return fail(AppError::conflict(
            fmt::format("project {} is already connected to {}{}", project_id, (*existing)->path, kOtherFolderRemedy)));
    }
    auto inserted = db::queries::insert_repo_connection(**connection, project_id, path);
    if (!inserted) return fail(inserted.error());
    // Comes after the insert, so that the digests are rebuilt from a store that already has the
    // connection.
    integrations::digest::rebuild_related_project_digests(**connection, digest_fallback, project_id);
    return inserted;
}

Result<StartedScan> start_scan(const std::shared_ptr<db::DbMutex>& db, core::BlockingPool* pool,
                               const std::string& project_id, const ProjectScanner& scanner) {
    auto inputs = read_scan_inputs(db, project_id);
    if (!inputs) return fail(inputs.error());
    // Checked before the pool, so a folder that is gone is reported as such even when there is no
    // worker. It may have been removed since it was connected.
    if (!is_directory(inputs->root)) {
        return fail(AppError::invalid(fmt::format("repo path does not exist or is not a directory: {}", inputs->root)));
    }
    if (pool == nullptr) return fail(AppError::unavailable("the scan has no worker to run on"));
    // Copied before `inputs` is moved into the task, because the later check still needs the id
    // and root. The artefact paths stay empty since that check does not read them.
    const ScanInputs connected{inputs->connection_id, inputs->root, {}};
    auto scanned = scan_on_pool(*pool, std::move(*inputs), scanner);
    if (!scanned) return fail(scanned.error());

    // This one lock covers both the check and the recording. If it were released between them, the
    // project could be removed or connected elsewhere just before the rows are written.
    auto connection = db::lock_db(db, kScanHolder);
    if (!connection) return fail(connection.error());
    if (auto still = check_still_connected(**connection, project_id, connected); !still) {
        return fail(still.error());
    }
    auto recorded = record_scan(**connection, project_id, connected.connection_id, *scanned);
    if (!recorded) return fail(recorded.error());
    return StartedScan{std::move(recorded->scan_id), scanned->items.size(), scanned->gaps.size(), recorded->is_rescan};
}

}  // namespace kestrune::services::project_import
