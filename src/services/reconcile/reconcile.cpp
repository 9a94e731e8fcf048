#include "services/reconcile/reconcile.hpp"

#include <functional>

#include <fmt/format.h>

#include "db/lock_guard.hpp"
#include "db/queries/change_events.hpp"
#include "db/queries/reconcile_marks.hpp"
#include "db/queries/repo_connections.hpp"
#include "db/queries/repo_cursor.hpp"
#include "db/row_id.hpp"
#include "db/savepoint.hpp"
#include "logging/log.hpp"
#include "services/monitor/ignore_set.hpp"
#include "services/reconcile/batch_ingest.hpp"
#include "services/reconcile/fs_reconcile.hpp"
#include "services/reconcile/ignore_purge.hpp"
#include "services/reconcile/tree_snapshot.hpp"
#include "services/vcs/commit_ingest.hpp"
#include "services/vcs/commit_range.hpp"
#include "services/vcs/git_support.hpp"
#include "services/vcs/reconcile_inflight.hpp"
#include "util/time.hpp"

namespace kestrune::services::reconcile {

namespace {
constexpr std::string_view kTarget = "kestrune_lib::services::startup_reconciler";
constexpr std::string_view kSavepoint = "git_reconcile";

// The git path's answer: an outcome, or none to fall back to the snapshot.
using GitStep = std::optional<ReconcileOutcome>;

Result<db::DbLockGuard> hold(db::DbMutex& db) {
    auto locked = db::db_lock_guard(db, kReconcileHolder);
    if (locked.poisoned) return fail(AppError::other("db lock poisoned: poisoned lock: another task failed inside"));
    return std::move(locked.guard);
}

// (row exists, its mark)
Result<std::pair<bool, std::optional<std::string>>> read_connection(db::DbMutex& db, const std::string& project_id) {
    auto connection = hold(db);
    if (!connection) return fail(std::move(connection.error()));
    auto path = db::queries::first_repo_connection_path(**connection, project_id);
    if (!path) return fail(std::move(path.error()));
    if (!*path) return std::pair<bool, std::optional<std::string>>{false, std::nullopt};
    auto head = db::queries::observed_head(**connection, project_id);
    if (!head) return fail(std::move(head.error()));
    return std::pair<bool, std::optional<std::string>>{true, std::move(*head)};
}

Result<std::string> read_head(const std::filesystem::path& root) {
    auto repo = vcs::git::open_exact(root);
    if (!repo) return fail(AppError::other("git open: " + repo.error()));
    auto head = vcs::read_head(repo->get());
    if (!head) return fail(std::move(head.error()));
    return head->hex();
}

Result<void> with_lock(db::DbMutex& db, const std::function<Result<void>(db::Connection&)>& step) {
    auto connection = hold(db);
    if (!connection) return fail(std::move(connection.error()));
    return step(**connection);
}

Result<void> advance_mark(db::DbMutex& db, const std::string& project_id, const std::string& head) {
    return with_lock(db, [&](db::Connection& c) { return db::queries::save_observed_head(c, project_id, head); });
}

Result<ReconcileOutcome> ingest_commits(db::DbMutex& db, const std::string& project_id, const std::string& head,
                                        const std::vector<monitor::WatchedChange>& found) {
    auto connection = hold(db);
    if (!connection) return fail(std::move(connection.error()));
    auto savepoint = db::Savepoint::begin(**connection, kSavepoint);
    if (!savepoint) return fail(std::move(savepoint.error()));
    auto batch_id = db::new_row_id(**connection);
    if (!batch_id) return fail(std::move(batch_id.error()));
    auto stored = ingest_change_batch(**connection, found, *batch_id);
    if (!stored) return fail(std::move(stored.error()));
    if (auto moved = db::queries::save_observed_head(**connection, project_id, head); !moved) {
        return fail(std::move(moved.error()));
    }
    if (auto kept = savepoint->release(); !kept) return fail(std::move(kept.error()));
    return ReconcileOutcome{ReconcileSource::Git, std::move(*batch_id), *stored};
}

bool commit_recorded(db::DbMutex& db, const std::string& project_id, const vcs::CommitId& commit) {
    auto connection = hold(db);
    if (!connection) return false;
    auto recorded = db::queries::commit_recorded(**connection, project_id, commit.hex());
    return recorded && *recorded;
}

Result<ReconcileOutcome> from_prior(db::DbMutex& db, const std::string& project_id, const std::filesystem::path& root,
                                    const std::optional<std::string>& prior, const std::string& head) {
    if (!prior) {
        if (auto moved = advance_mark(db, project_id, head); !moved) return fail(std::move(moved.error()));
        logging::info(kTarget, "git cursor seeded (first observation)", {{"head", head}});
        return ReconcileOutcome{ReconcileSource::Seed, std::nullopt, 0};
    }
    if (*prior == head) return ReconcileOutcome{};
    auto found = vcs::collect_commits_since(root, project_id, std::string_view(*prior),
                                            [&](const vcs::CommitId& c) { return commit_recorded(db, project_id, c); });
    if (!found) {
        logging::warn(kTarget, "prior HEAD unresolvable; re-seeding",
                      {{"error", found.error().to_string()}, {"prior", *prior}});
        if (auto moved = advance_mark(db, project_id, head); !moved) return fail(std::move(moved.error()));
        return ReconcileOutcome{ReconcileSource::Seed, std::nullopt, 0};
    }
    if (found->empty()) {
        if (auto moved = advance_mark(db, project_id, head); !moved) return fail(std::move(moved.error()));
        return ReconcileOutcome{};
    }
    auto outcome = ingest_commits(db, project_id, head, *found);
    if (outcome) {
        logging::info(kTarget, "git reconciliation completed",
                      {{"project_id", project_id}, {"changes", outcome->total}, {"head", head}});
    }
    return outcome;
}

// None: reconcile through the snapshot instead.
GitStep reconcile_git(db::DbMutex& db, const std::string& project_id, const std::filesystem::path& root) {
    std::error_code error;
    if (!std::filesystem::exists(root / ".git", error)) return std::nullopt;
    auto connection = read_connection(db, project_id);
    if (!connection) {
        logging::warn(kTarget, "git reconciliation failed; falling back to fs snapshot",
                      {{"error", connection.error().to_string()}});
        return std::nullopt;
    }
    if (!connection->first) return std::nullopt;
    auto head = read_head(root);
    if (!head) {
        logging::warn(kTarget, "read HEAD failed; treating as non-git", {{"error", head.error().to_string()}});
        return std::nullopt;
    }
    auto outcome = [&]() -> Result<ReconcileOutcome> {
        if (auto marked = with_lock(db, [&](db::Connection& c) { return db::queries::mark_reconciled_by_git(c, project_id); });
            !marked) {
            return fail(std::move(marked.error()));
        }
        return from_prior(db, project_id, root, connection->second, *head);
    }();
    if (!outcome) {
        logging::warn(kTarget, "git reconciliation failed; falling back to fs snapshot",
                      {{"error", outcome.error().to_string()}});
        return std::nullopt;
    }
    return std::move(*outcome);
}
// The snapshot of a git project is what a rescan after lost events compares with; it follows the
// folder without recording anything here (what changed while nobody watched a git project is
// recorded through its commits). A failure leaves an older snapshot, which later rescans and
// activations bring up to date.
void refresh_git_snapshot(db::DbMutex& db, const std::string& project_id, const std::filesystem::path& root,
                          const monitor::IgnoreSet& ignore) {
    auto refreshed = refresh_snapshot(db, kReconcileHolder, project_id, root, ignore);
    if (!refreshed) {
        logging::warn(kTarget, "fs snapshot refresh of a git project failed; continuing",
                      {{"project_id", project_id}, {"error", refreshed.error().to_string()}});
        return;
    }
    if (refreshed->differences == 0) return;
    logging::info(kTarget, "fs snapshot refreshed",
                  {{"project_id", project_id},
                   {"files", refreshed->walked},
                   {"differences", refreshed->differences},
                   {"chunks", refreshed->chunks.chunks},
                   {"longest_hold_ms", static_cast<std::int64_t>(refreshed->chunks.longest_hold.count())}});
}
}  // namespace

Result<ReconcileOutcome> reconcile_project(db::DbMutex& db, const std::string& project_id,
                                           const std::filesystem::path& root) {
    const monitor::IgnoreSet ignore = monitor::build_ignore_set(root);
    // Rows the policy excludes go first, so that neither path below diffs or reports them.
    if (auto purged = purge_ignored_rows(db, kReconcileHolder, project_id, ignore, util::time::now_rfc3339_millis());
        !purged) {
        logging::warn(kTarget, "purge of ignored rows failed; continuing",
                      {{"project_id", project_id}, {"error", purged.error().to_string()}});
    }
    if (auto outcome = reconcile_git(db, project_id, root)) {
        refresh_git_snapshot(db, project_id, root, ignore);
        return std::move(*outcome);
    }
    return reconcile_fs_snapshot(db, kReconcileHolder, project_id, root, ignore);
}

Result<ReconcileOutcome> reconcile_project_once(const std::shared_ptr<db::DbMutex>& db, const std::string& project_id,
                                                const std::filesystem::path& root) {
    if (!db) return fail(AppError::unavailable("the main database is not open"));
    auto flight = vcs::begin_inflight_reconcile(db.get(), project_id);
    if (!flight.guard) return ReconcileOutcome{};
    return reconcile_project(*db, project_id, root);
}

}  // namespace kestrune::services::reconcile
