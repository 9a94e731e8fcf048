/*
 * Runs the store and baseline operations under the main database lock. Each request goes through
 * under_lock, which takes the lock, refuses a poisoned one and gives the guarded connection to a
 * single step. Listing and acknowledging need one such step. Setting a baseline needs two, with
 * the folder read between them so that other users of the database are not held up meanwhile.
 */
#include "services/drift/drift_requests.hpp"

#include "db/lock_guard.hpp"
#include "db/queries/projects.hpp"
#include "db/queries/repo_connections.hpp"
#include "services/drift/drift_baseline.hpp"
#include "services/drift/drift_report_store.hpp"
#include "services/drift/drift_scan.hpp"

namespace kestrune::services::drift {

namespace {

AppError poisoned_lock() { return AppError::internal("db lock poisoned: poisoned lock: another task failed inside"); }

// Runs `step` on the connection under the lock; the guard goes before the result is returned.
template <typename Step>
auto under_lock(db::DbMutex& db, const char* holder, Step&& step) -> decltype(step(std::declval<db::Connection&>())) {
    // The step's result is built while `held` still owns the lock, so a step must return values
    // that do not point into the connection.
    auto held = db::db_lock_guard(db, holder);
    if (held.poisoned) return fail(poisoned_lock());
    return step(*held.guard);
}

}  // namespace

Result<std::size_t> set_drift_baseline(db::DbMutex& db, const char* holder, const std::string& project_id) {
    auto root = under_lock(db, holder, [&](db::Connection& connection) -> Result<std::string> {
        // Checked first so that an unknown project is reported as NotFound and not as one without
        // a folder.
        if (auto known = db::queries::require_project(connection, project_id); !known) return fail(known.error());
        auto repo = db::queries::repo_connection_for_project(connection, project_id);
        if (!repo) return fail(std::move(repo.error()));
        if (!*repo) return fail(project_without_folder(project_id));
        return std::move((*repo)->path);
    });
    if (!root) return fail(std::move(root.error()));
    // The root is a string of its own by now, so no connection is needed here. A failure returns
    // before the second lock is taken, with no stored baseline touched.
    auto entries = capture_drift_baseline(*root);
    if (!entries) return fail(std::move(entries.error()));
    return under_lock(db, holder, [&](db::Connection& connection) -> Result<std::size_t> {
        if (auto replaced = replace_drift_baseline(connection, project_id, *entries); !replaced)
            return fail(std::move(replaced.error()));
        return entries->size();
    });
}

Result<std::vector<DriftReport>> list_project_drift_reports(db::DbMutex& db, const char* holder,
                                                            const std::string& project_id, std::uint32_t limit) {
    return under_lock(db, holder, [&](db::Connection& connection) { return list_drift_reports(connection, project_id, limit); });
}

Result<void> acknowledge_project_drift_report(db::DbMutex& db, const char* holder, const std::string& id) {
    return under_lock(db, holder, [&](db::Connection& connection) { return acknowledge_drift_report(connection, id); });
}

}  // namespace kestrune::services::drift
