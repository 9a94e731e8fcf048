#include "services/reconcile/reconcile.hpp"

#include <functional>
#include <map>

#include <fmt/format.h>

#include "db/lock_guard.hpp"
#include "db/queries/change_events.hpp"
#include "db/queries/fs_snapshot.hpp"
#include "db/queries/reconcile_marks.hpp"
#include "db/queries/repo_connections.hpp"
#include "db/queries/repo_cursor.hpp"
#include "db/row_id.hpp"
#include "db/savepoint.hpp"
#include "logging/log.hpp"
#include "services/changes/provenance_rules.hpp"
#include "services/changes/unchanged_rewrite.hpp"
#include "services/monitor/ignore_set.hpp"
#include "services/reconcile/batch_ingest.hpp"
#include "services/reconcile/fs_reconcile.hpp"
#include "services/reconcile/ignore_purge.hpp"
#include "services/reconcile/tree_rescan.hpp"
#include "services/reconcile/tree_snapshot.hpp"
#include "services/vcs/commit_ingest.hpp"
#include "services/vcs/commit_range.hpp"
#include "services/vcs/file_patch.hpp"
#include "services/vcs/git_support.hpp"
#include "services/vcs/reconcile_inflight.hpp"
#include "util/time.hpp"

namespace kestrune::services::reconcile {

namespace {
constexpr std::string_view kTarget = "kestrune_lib::services::startup_reconciler";
constexpr std::string_view kSavepoint = "git_reconcile";

// The git path's answer: an outcome, or none to fall back to the snapshot.
using GitStep = std::optional<ReconcileOutcome>;

// The state the ingested commits left each path they touched in: its content, or none when the
// newest of them deleted it (or moved it away).
using CommittedPaths = std::map<std::string, std::optional<std::string>>;

CommittedPaths committed_paths(const std::vector<monitor::WatchedChange>& commits) {
    CommittedPaths paths;
    for (const auto& change : commits) {  // oldest commit first: the newest state stays
        if (change.change_type == monitor::ChangeType::FileRename && change.old_file_path) {
            paths.insert_or_assign(*change.old_file_path, std::nullopt);
        }
        if (change.change_type == monitor::ChangeType::FileDelete) {
            paths.insert_or_assign(change.file_path, std::nullopt);
        } else {
            paths.insert_or_assign(change.file_path, change.blob_oid);
        }
    }
    return paths;
}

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
    if (!repo) return fail(AppError::other("git open: " + repo.error().payload_text()));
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
                                    const std::optional<std::string>& prior, const std::string& head,
                                    CommittedPaths& committed) {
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
        committed = committed_paths(*found);
        logging::info(kTarget, "git reconciliation completed",
                      {{"project_id", project_id}, {"changes", outcome->total}, {"head", head}});
    }
    return outcome;
}

// None: reconcile through the snapshot instead.
GitStep reconcile_git(db::DbMutex& db, const std::string& project_id, const std::filesystem::path& root,
                      CommittedPaths& committed) {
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
        return from_prior(db, project_id, root, connection->second, *head, committed);
    }();
    if (!outcome) {
        logging::warn(kTarget, "git reconciliation failed; falling back to fs snapshot",
                      {{"error", outcome.error().to_string()}});
        return std::nullopt;
    }
    return std::move(*outcome);
}

// A git project watched before has a snapshot of its folder, the state differences are told against.
Result<bool> snapshot_seeded(db::DbMutex& db, const std::string& project_id) {
    auto connection = hold(db);
    if (!connection) return fail(std::move(connection.error()));
    auto first = db::queries::fs_snapshot_page(**connection, project_id, "", std::nullopt, 1);
    if (!first) return fail(std::move(first.error()));
    return !first->empty();
}

// The first watching of a git project only takes its folder as the snapshot, the state later
// differences are told against.
void seed_git_snapshot(db::DbMutex& db, const std::string& project_id, const std::filesystem::path& root,
                       const monitor::IgnoreSet& ignore) {
    auto refreshed = refresh_snapshot(db, kReconcileHolder, project_id, root, ignore);
    if (!refreshed) {
        logging::warn(kTarget, "fs snapshot seeding of a git project failed; continuing",
                      {{"project_id", project_id}, {"error", refreshed.error().to_string()}});
        return;
    }
    logging::info(kTarget, "fs snapshot seeded", {{"project_id", project_id}, {"files", refreshed->walked}});
}

// A file rewritten with its own bytes while nobody watched it (a `dos2unix` with nothing to
// convert, a formatter with nothing to do) differs from the snapshot by its time only: it holds
// what the path's last recorded working-tree change left, or HEAD's blob when none is recorded,
// as the live road asks.
bool rewritten_as_it_was(db::DbMutex& db, const std::string& project_id, const std::filesystem::path& root,
                         git_repository* repository, const changes::SnapshotDiff& diff) {
    if (diff.kind != changes::SnapshotDiffKind::Modified) return false;
    monitor::WatchedChange change;
    change.project_id = project_id;
    change.source = std::string(monitor::kSourceManualSync);
    change.change_type = monitor::ChangeType::FileModify;
    change.file_path = diff.relative_path;
    change.blob_oid = changes::hash_file_blob_id(root / diff.relative_path);
    if (!change.blob_oid) return false;
    if (repository) change.head_blob_oid = vcs::blob_id_at_head(repository, diff.relative_path);
    auto connection = hold(db);
    if (!connection) return false;
    auto unchanged = changes::rewrite_left_content_as_it_was(**connection, change);
    return unchanged && *unchanged;
}

// What changed in a git project's working tree while nobody watched it, committed or not, is
// recorded against the stored snapshot (the state the program last recorded: live changes move it
// along) as "manual_sync" changes of the run's batch, but for a file that holds just what the
// commits recorded by this run left in it, or what it held when last recorded. A failure leaves the commits recorded and the snapshot
// rows of the unrecorded files as they were, so the next activation or rescan records them.
ReconcileOutcome catch_up_working_tree(db::DbMutex& db, const std::string& project_id,
                                       const std::filesystem::path& root, const monitor::IgnoreSet& ignore,
                                       ReconcileOutcome outcome, const CommittedPaths& committed) {
    auto seeded = snapshot_seeded(db, project_id);
    if (!seeded) {
        logging::warn(kTarget, "working-tree catch-up of a git project failed; continuing",
                      {{"project_id", project_id}, {"error", seeded.error().to_string()}});
        return outcome;
    }
    if (!*seeded) {
        seed_git_snapshot(db, project_id, root, ignore);
        return outcome;
    }
    // A file as a commit just recorded left it is that commit's change: a pull or a commit made
    // meanwhile records no second change of the same content.
    // A move is so only when the commits took the file from its old path too.
    const RecordedElsewhere by_commit = [&](const changes::SnapshotDiff& diff) {
        const auto at = committed.find(diff.relative_path);
        if (at == committed.end()) return false;
        if (diff.kind == changes::SnapshotDiffKind::Deleted) return !at->second.has_value();
        if (diff.renamed_from) {
            const auto left = committed.find(*diff.renamed_from);
            if (left == committed.end() || left->second.has_value()) return false;
        }
        return at->second.has_value() && changes::hash_file_blob_id(root / diff.relative_path) == at->second;
    };
    auto opened = vcs::git::open_exact(root);
    const vcs::git::Repository repository = opened ? std::move(*opened) : vcs::git::Repository();
    const RecordedElsewhere no_change = [&](const changes::SnapshotDiff& diff) {
        return by_commit(diff) || rewritten_as_it_was(db, project_id, root, repository.get(), diff);
    };
    auto recorded = record_tree_differences(db, kReconcileHolder, project_id, root, TreePart{}, ignore,
                                            outcome.batch_id, {}, TreeChunkLimits{}, {}, no_change);
    if (!recorded) {
        logging::warn(kTarget, "working-tree catch-up of a git project failed; continuing",
                      {{"project_id", project_id}, {"error", recorded.error().to_string()}});
        return outcome;
    }
    if (recorded->stored == 0) return outcome;
    logging::info(kTarget, "working-tree catch-up completed",
                  {{"project_id", project_id}, {"files", recorded->walked}, {"changes", recorded->stored}});
    if (outcome.source != ReconcileSource::Git) {
        outcome.source = ReconcileSource::FsSnapshot;
        outcome.batch_id = recorded->batch_id;
    }
    outcome.total += recorded->stored;
    return outcome;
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
    CommittedPaths committed;
    if (auto outcome = reconcile_git(db, project_id, root, committed)) {
        return catch_up_working_tree(db, project_id, root, ignore, std::move(*outcome), committed);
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
