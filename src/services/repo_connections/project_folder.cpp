/*
 * Reads and changes the folder a project is linked to, and keeps one folder from serving two
 * projects. A change first checks the named folder on disk without the database lock. Then, under
 * a single hold of that lock, it looks for another owner, notes the folder being left, stores the
 * new one, and brings digests and exported markdown into line. The ownership test takes an open
 * connection, so it works both inside that hold and in the separate early check. Reading a
 * connection and describing nested folders each take the lock for themselves.
 */
#include "services/repo_connections/project_folder.hpp"

#include <fmt/format.h>

#include "db/lock_guard.hpp"
#include "integrations/digest/digest_writer.hpp"
#include "platform/paths.hpp"
#include "services/markdown_export/markdown_export.hpp"
#include "services/monitor/project_root.hpp"
#include "util/text.hpp"

namespace kestrune::services::repo_connections {

namespace {

// Labels passed with each lock request: the first for the two plain reads, the second for the
// early ownership check and the change itself.
constexpr const char* kGetHolder = "project_import::get_repo_connection_by_project";
constexpr const char* kUpdateHolder = "sync_local_path::update_local_path";

AppError main_db_closed() { return AppError::unavailable("the main database is not open"); }

// Expects a resolved path and resolves the profile folder too, since that may itself be reached
// through a link. When the home folder is unknown or cannot be resolved the answer is no, and only
// the root is refused.
bool is_home_folder(const std::filesystem::path& canonical) {
    const auto home = platform::profile_dir();
    if (!home) return false;
    std::error_code error;
    const auto resolved = std::filesystem::canonical(*home, error);
    return !error && resolved == canonical;
}

// A stored path may be spelled otherwise than the canonical one it is compared with.
bool same_folder(const std::filesystem::path& stored, const std::filesystem::path& canonical) {
    std::error_code error;
    // Equal text settles it without the disk; otherwise the file system is asked whether both
    // names lead to one folder. A failed lookup, as for a stored folder that is gone, counts as
    // different.
    return stored == canonical || std::filesystem::equivalent(stored, canonical, error);
}

// Whether `inner` lies below `outer`, compared by their names' parts as stored.
bool lies_inside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    // Comparing part by part keeps `/work/app2` from counting as inside `/work/app`, which a text
    // prefix test would get wrong. Nothing is looked up on disk, so links are not followed.
    const auto inner_normal = inner.lexically_normal();
    const auto outer_normal = outer.lexically_normal();
    auto at = inner_normal.begin();
    for (const auto& part : outer_normal) {
        if (part.empty()) continue;  // a trailing separator
        // Running out of inner parts first means the inner path is the shorter one and cannot lie
        // below.
        if (at == inner_normal.end() || *at != part) return false;
        ++at;
    }
    while (at != inner_normal.end() && at->empty()) ++at;
    // At least one part must remain, so a folder is not inside itself: `/work/app/ui` against
    // `/work/app/` leaves "ui" and gives true.
    return at != inner_normal.end();
}

}  // namespace

Result<db::queries::RepoConnection> project_repo_connection(const std::shared_ptr<db::DbMutex>& db,
                                                            const std::string& project_id) {
    if (!db) return fail(main_db_closed());
    auto connection = db::lock_db(*db, kGetHolder);
    if (!connection) return fail(connection.error());
    auto found = db::queries::repo_connection_for_project(**connection, project_id);
    if (!found) return fail(found.error());
    // The query itself succeeded here; an empty answer means the project has no connection, which
    // is reported apart from a database error.
    if (!*found) return fail(AppError::not_found(fmt::format("no repo_connection for project: {}", project_id)));
    return std::move(**found);
}

Result<std::filesystem::path> checked_project_folder(std::string_view local_path, const FolderWords& words) {
    const auto refused = [&] { return fail(AppError::invalid(fmt::format("{}{}", words.missing, local_path))); };
    // An empty path gets the "missing" wording here, before the absolute test could report it
    // differently.
    if (local_path.empty()) return refused();
    // The system calls end a path at its first NUL: what they would resolve is another folder.
    if (local_path.find('\0') != std::string_view::npos) {
        return fail(AppError::invalid(fmt::format("{} must not contain a NUL character", words.member)));
    }
    // The folder is shown and stored as text; bytes that are no text would be shown as another name.
    if (!util::text::is_valid_utf8(local_path)) {
        // Like the NUL refusal, this message leaves out the path, which could not be shown
        // faithfully as text.
        return fail(AppError::invalid(fmt::format("{} must be valid UTF-8", words.member)));
    }
    // A relative path would be resolved against the program's own working folder.
    if (!std::filesystem::path(local_path).is_absolute()) {
        return fail(AppError::invalid(fmt::format("{} must be an absolute path: {}", words.member, local_path)));
    }
    std::error_code error;
    // Follows links and fails when the folder does not exist; the error-code overload turns that
    // into a refusal instead of an exception.
    const auto canonical = std::filesystem::canonical(std::filesystem::path(local_path), error);
    if (error || !std::filesystem::is_directory(canonical, error) || error) return refused();
    // Tested on the resolved path, so a link to the home folder or a spelling such as `/tmp/..` is
    // refused as well.
    if (canonical == canonical.root_path() || is_home_folder(canonical)) {
        return fail(AppError::invalid(
            fmt::format("refusing {} as a project folder: it is the root or the home folder", canonical.string())));
    }
    return canonical;
}

Result<void> refuse_folder_of_another_project(db::Connection& connection, const std::string& project_id,
                                              const std::filesystem::path& folder, std::string_view as_given) {
    // Another project may be stored under either spelling. If `/link` leads to `/work/app`, both
    // names are looked up, and the first one that has another owner decides.
    for (const std::string& path : {folder.string(), std::string(as_given)}) {
        auto other = db::queries::other_project_on_folder(connection, path, project_id);
        if (!other) return fail(other.error());
        if (!*other) continue;
        return fail(AppError::conflict(fmt::format(
            "{} is already the folder of project \"{}\" ({}): one folder belongs to one project, so link this project "
            "to another folder, or delete or move that project first",
            folder.string(), (*other)->name, (*other)->id)));
    }
    return {};
}

Result<void> check_folder_free(const std::shared_ptr<db::DbMutex>& db, const std::string& project_id,
                               const std::filesystem::path& folder, std::string_view as_given) {
    if (!db) return fail(main_db_closed());
    auto connection = db::lock_db(*db, kUpdateHolder);
    if (!connection) return fail(connection.error());
    // The answer holds only while the lock does, and it is released on return.
    // `change_project_folder` therefore repeats this test under the hold in which it writes.
    return refuse_folder_of_another_project(**connection, project_id, folder, as_given);
}

Result<std::optional<std::string>> nested_folder_note(const std::shared_ptr<db::DbMutex>& db, const std::string& project_id,
                                                      const std::filesystem::path& folder) {
    if (!db) return fail(main_db_closed());
    auto connection = db::lock_db(*db, kGetHolder);
    if (!connection) return fail(connection.error());
    auto others = db::queries::other_project_folders(**connection, project_id);
    if (!others) return fail(others.error());
    std::string note;
    // Joins the sentences with one space, so several related projects read as one paragraph.
    const auto add = [&](std::string sentence) {
        if (!note.empty()) note += ' ';
        note += sentence;
    };
    // Each other project adds at most one sentence. For the folder `/repo/ui`, projects at `/repo`
    // and `/repo/ui/kit` give one of each kind; a project at `/repo/ui` itself gives none.
    for (const auto& other : *others) {
        const std::filesystem::path path(other.path);
        if (lies_inside(folder, path)) {
            add(fmt::format("This folder is inside the folder of project \"{}\" ({}): while that project is active, "
                            "Kestrune watches this folder as part of it, and the changes made here are recorded as "
                            "that project's.",
                            other.owner.name, other.path));
        } else if (lies_inside(path, folder)) {
            add(fmt::format("The folder of project \"{}\" ({}) is inside this folder: while this project is active, "
                            "Kestrune watches that folder as part of it, and the changes made there are recorded as "
                            "this project's.",
                            other.owner.name, other.path));
        }
    }
    // No overlap is a success with an empty value, distinct from a failed read.
    if (note.empty()) return std::optional<std::string>{};
    return std::optional<std::string>{std::move(note)};
}

Result<db::queries::RepoConnection> change_project_folder(const std::shared_ptr<db::DbMutex>& db,
                                                          const std::filesystem::path& data_dir,
                                                          const std::string& project_id, std::string_view local_path) {
    // Done before the lock is taken, so a slow disk does not hold up other users of the database.
    auto folder = checked_project_folder(local_path);
    if (!folder) return fail(folder.error());
    if (!db) return fail(main_db_closed());
    auto connection = db::lock_db(*db, kUpdateHolder);
    if (!connection) return fail(connection.error());
    // Shares one hold of the lock with the write below, so no other holder can link the folder
    // between the test and the change.
    if (auto mine = refuse_folder_of_another_project(**connection, project_id, *folder, local_path); !mine) {
        return fail(mine.error());
    }
    // Must be read before the new path is stored and remembered; asked later, it could name the
    // new folder, and the old one would keep its exported plan.
    auto left = monitor::connected_or_remembered_root(**connection, project_id);
    if (!left) return fail(left.error());
    auto changed = db::queries::set_project_local_path(**connection, project_id, folder->string());
    if (!changed) return fail(changed.error());
    // The related projects show this one's folder, whether or not it was found.
    integrations::digest::rebuild_related_project_digests(**connection, data_dir, project_id);
    // An empty answer means no such project. Stopping here keeps an unknown id from being
    // remembered or exported into the folder.
    if (!*changed) return fail(AppError::not_found(fmt::format("project not found: {}", project_id)));
    monitor::remember_project_root(project_id, *folder);
    // The export comes before the old folder is cleared, so the `same_folder` test below matters:
    // relinking to the same folder under another spelling would otherwise remove what was just
    // written.
    markdown_export::export_into_linked_folder(**connection, data_dir, project_id);
    // The folder it left keeps no plan of a project that is no longer there.
    if (*left && !same_folder(**left, *folder)) markdown_export::remove_from_left_folder(project_id, **left);
    return std::move(**changed);
}

}  // namespace kestrune::services::repo_connections
