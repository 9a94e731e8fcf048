/*
 * Deletes a project in separate stages: leaving its shared room, removing the row with its traces
 * in the databases, and removing its export folders. The stages do not call each other, so the
 * caller keeps the order and stops when an earlier one fails. The first two work through the main
 * database lock; the last touches only the file system. In the row stage, failures before the
 * deletion are returned and later ones are not.
 */
#include "services/projects/project_delete.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>

#include <fmt/format.h>

#include "db/lock_guard.hpp"
#include "db/queries/project_digest.hpp"
#include "db/queries/projects.hpp"
#include "db/queries/sync_spec_events.hpp"
#include "logging/log.hpp"
#include "services/markdown_export/markdown_export.hpp"
#include "services/monitor/project_root.hpp"
#include "sync/effect_seams.hpp"
#include "sync/unlink.hpp"

namespace kestrune::services::projects {

namespace {

constexpr const char* kTarget = "kestrune_lib::api::handlers::project";
constexpr std::array<std::string_view, 2> kExportFolders = {"exports", "exports-md"};

// The id becomes a path component, so this keeps out "..", "a/b" and the empty string, which would
// make the target the whole export folder. The lambda takes unsigned char because std::isalnum is
// undefined for negative values.
bool plain_id(const std::string& id) {
    return !id.empty() && std::all_of(id.begin(), id.end(), [](unsigned char c) {
        return std::isalnum(c) != 0 || c == '_' || c == '-';
    });
}

// Best-effort: the row is already gone, so a failure here is logged, never answered.
void log_delete_event(VersionDb* version_db, const std::string& project_id, sync::WriteActor actor) {
    if (!version_db) return;
    const auto report = [&](const std::string& error) {
        logging::warn(kTarget, "version event of project delete not written (the project is deleted)",
                      {{"project_id", project_id}, {"error", error}});
    };
    auto held = version_db->lock();
    if (!held) return report(std::string(core::kPoisonedLockText));
    // A null connection means there is no version history to write to, so it is skipped without a
    // warning, like a null `version_db`.
    if (!**held) return;
    db::queries::SpecEventRow row{"project", project_id, "delete", std::nullopt, std::nullopt, std::nullopt,
                                  actor.kind, actor.detail, ""};
    if (auto written = db::queries::log_spec_event(***held, row); !written) report(written.error().to_string());
}

}  // namespace

Result<void> unlink_if_synced(db::DbMutex& db, sync::EngineRegistry* registry, const sync::engine::EventEmitter* emitter,
                              const char* holder, const std::string& project_id) {
    {
        auto held = db::lock_db(db, holder);
        if (!held) return fail(std::move(held.error()));
        auto synced = sync::is_project_synced(**held, project_id);
        if (!synced) return fail(std::move(synced.error()));
        // The lock's block ends before the unlink because `unlink_local` is given the mutex
        // itself, not this connection.
        if (!*synced) return {};
    }
    auto unlinked = sync::unlink_local(db, registry, project_id);
    if (!unlinked) return fail(std::move(unlinked.error()));
    // Sent only after the unlink succeeded, so the page is not told of a change that failed.
    sync::emit_unshared_status(emitter, project_id);
    return {};
}

Result<void> delete_project_row_and_log(db::DbMutex& db, VersionDb* version_db, const std::filesystem::path& data_dir,
                                        const char* holder, const std::string& project_id, sync::WriteActor actor) {
    // Held until the function returns, so the digests and the search entry are updated before
    // another holder of this lock can see the row gone.
    auto connection = db::lock_db(db, holder);
    if (!connection) return fail(connection.error());
    db::Connection& held = **connection;
    // The linking projects and the folder are read before the deletion, since the data that names
    // them can go with the row. A failure in either read leaves the project untouched.
    auto linking = db::queries::projects_linking_to(held, project_id);
    if (!linking) return fail(linking.error());
    auto folder = monitor::connected_or_remembered_root(held, project_id);
    if (!folder) return fail(folder.error());
    if (auto deleted = db::queries::delete_project_row(held, project_id); !deleted) return fail(deleted.error());
    // Agents in the folder would otherwise keep reading the plan of a project that is gone.
    if (*folder) markdown_export::remove_from_left_folder(project_id, **folder);

    const auto seams = sync::post_commit_seams();
    for (const auto& other : *linking) seams->rebuild_session_digest(held, data_dir, other);
    (void)seams->remove_index(held, "project", project_id);  // no entry is no problem
    log_delete_event(version_db, project_id, actor);  // main before version, as every writer takes them
    return {};
}

Result<void> remove_project_export_folders(const std::filesystem::path& data_dir, const std::string& project_id) {
    // A relative data folder would make the deletion depend on the process's working directory.
    if (!plain_id(project_id) || !data_dir.is_absolute()) {
        return fail(AppError::invalid(fmt::format(
            "export folder not removed: unusable project id or data directory for {}", project_id)));
    }
    // Keeps the first failure while the loop goes on. If "exports/p1" is a link and
    // "exports-md/p1" a folder, the second is still removed and the error names the first.
    std::optional<AppError> first;
    for (auto folder_name : kExportFolders) {
        const auto target = data_dir / folder_name / project_id;
        std::error_code error;
        // Looks at the entry itself: a link to a folder has the type symlink, not directory, and
        // is refused below.
        const auto status = std::filesystem::symlink_status(target, error);
        if (error || status.type() == std::filesystem::file_type::not_found) continue;
        if (status.type() != std::filesystem::file_type::directory) {
            if (!first) {
                first = AppError::invalid(
                    fmt::format("export folder not removed: {} is not a plain folder", target.string()));
            }
            continue;
        }
        // Links inside the folder are removed as links and their targets stay. The error code
        // overload reports trouble in `error`, so the next folder still gets its turn.
        std::filesystem::remove_all(target, error);
        if (error && !first) {
            first = AppError::internal(fmt::format("export folder not removed: {}: {}", target.string(), error.message()));
        }
    }
    if (first) return fail(std::move(*first));
    return {};
}

}  // namespace kestrune::services::projects
