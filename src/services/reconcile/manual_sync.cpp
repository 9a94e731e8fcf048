/*
 * Collects a project's commits as observed changes and stores them as one batch. run_manual_sync
 * finds the folder, lets collect_commits_since read the repository with commit_recorded as its
 * test, then locks once and passes the result to store_batch. commit_recorded takes the main lock
 * itself, so the run must not hold that lock while collecting.
 */
#include "services/reconcile/manual_sync.hpp"

#include <fmt/format.h>

#include "db/lock_guard.hpp"
#include "db/queries/change_events.hpp"
#include "db/row_id.hpp"
#include "db/savepoint.hpp"
#include "services/reconcile/batch_ingest.hpp"
#include "services/vcs/commit_ingest.hpp"

namespace kestrune::services::reconcile {

namespace {
constexpr std::string_view kSavepoint = "manual_sync_batch";

// A test that cannot tell answers "not recorded": the commit is then diffed and captured, and the
// batch's own file-level check keeps an already stored row out.
bool commit_recorded(db::DbMutex& db, const char* holder, const std::string& project_id, const vcs::CommitId& commit) {
    auto locked = db::lock_db(db, holder);
    if (!locked) return false;
    auto recorded = db::queries::commit_recorded(**locked, project_id, commit.hex());
    return recorded && *recorded;
}

Result<ManualSync> store_batch(db::Connection& connection, const std::vector<monitor::WatchedChange>& captured) {
    auto savepoint = db::Savepoint::begin(connection, kSavepoint);
    if (!savepoint) return fail(std::move(savepoint.error()));
    auto batch_id = db::new_row_id(connection);
    if (!batch_id) return fail(std::move(batch_id.error()));
    auto stored = ingest_change_batch(connection, captured, *batch_id);
    // An ingestion that fails on its third change has already inserted rows for the first two; the
    // rollback takes them out before the error is returned.
    if (!stored) {
        (void)savepoint->rollback();
        return fail(AppError::internal(fmt::format("ingest failed: {}", stored.error().to_string())));
    }
    if (auto kept = savepoint->release(); !kept) {
        return fail(AppError::internal(fmt::format("ingest failed: {}", kept.error().to_string())));
    }
    // The count is of rows stored, not of changes captured; with nothing new to record the caller
    // still gets a batch id, with 0.
    return ManualSync{std::move(*batch_id), *stored};
}
// The caller's mistake and a folder the developer has to make a repository are told apart from
// a repository that cannot be read, which is the program's own failure.
AppError capture_failure(const AppError& error) {
    std::string text = fmt::format("git sync failed: {}", error.to_string());
    switch (error.kind()) {
        case AppError::Kind::Invalid: return AppError::invalid(std::move(text));
        case AppError::Kind::Conflict:
            return AppError::conflict(
                fmt::format("{}: nothing to sync until the first commit; commit in the project's folder, then sync again",
                            text));
        // Recast as Conflict so that it is not taken for run_manual_sync's own NotFound, which
        // means that the project has no folder at all.
        case AppError::Kind::NotFound:
            return AppError::conflict(fmt::format(
                "{}: the project's folder is no git repository; run `git init` in it, or link the project to its "
                "repository's folder",
                text));
        default: return AppError::internal(std::move(text));
    }
}
}  // namespace

Result<ManualSync> run_manual_sync(const std::shared_ptr<db::DbMutex>& db, const monitor::RegistryHandle& registry,
                                   const char* holder, const std::string& project_id,
                                   const std::optional<std::string>& since_commit) {
    // Must come first: the pointer is dereferenced from the next step on.
    if (!db) return fail(AppError::unavailable("the main database is not open"));
    auto root = monitor::resolve_project_root(*db, registry, project_id);
    if (!root) return fail(std::move(root.error()));
    // Finding no folder is a successful lookup with an empty value, so it needs its own check
    // before `**root` is used.
    if (!*root) return fail(AppError::not_found(fmt::format("project {} has no folder to sync", project_id)));

    // The view points into the caller's `since_commit`, which outlives this call.
    auto captured = vcs::collect_commits_since(
        **root, project_id, since_commit ? std::optional<std::string_view>(*since_commit) : std::nullopt,
        [&](const vcs::CommitId& commit) { return commit_recorded(*db, holder, project_id, commit); });
    if (!captured) return fail(capture_failure(captured.error()));

    // Another sync may have stored the same commits since they were tested; the ingestion's check
    // per commit and file, made under this hold, skips those rows.
    auto locked = db::lock_db(*db, holder);
    if (!locked) return fail(std::move(locked.error()));
    return store_batch(**locked, *captured);
}

}  // namespace kestrune::services::reconcile
