/*
 * Compares a walk of the project folder with the stored snapshot rows, then either takes the walk
 * as a new baseline or turns the differences into change rows. reconcile_fs_snapshot walks the
 * folder, takes the lock and opens the savepoint; reconcile_locked reads the stored rows and state
 * and picks seed or record_differences. The inner functions only hand errors up: the rollback sits
 * in reconcile_fs_snapshot, so a new step that writes belongs below it.
 */
#include "services/reconcile/fs_reconcile.hpp"

#include "db/lock_guard.hpp"
#include "db/queries/fs_snapshot.hpp"
#include "db/queries/reconcile_marks.hpp"
#include "db/queries/reconcile_state.hpp"
#include "db/row_id.hpp"
#include "db/savepoint.hpp"
#include "logging/log.hpp"
#include "services/changes/cursors.hpp"
#include "services/reconcile/batch_ingest.hpp"
#include "services/reconcile/tree_snapshot.hpp"

namespace kestrune::services::reconcile {

namespace {
constexpr std::string_view kTarget = "kestrune_lib::services::startup_reconciler::fs";
constexpr std::string_view kSavepoint = "fs_reconcile";

// The map's key is dropped here, so what is stored of a file is what its entry carries.
std::vector<db::queries::FsSnapshotEntry> entries_of(const db::queries::FsSnapshot& walked) {
    std::vector<db::queries::FsSnapshotEntry> entries;
    entries.reserve(walked.size());
    for (const auto& [path, entry] : walked) entries.push_back(entry);
    return entries;
}

// For the seeding log line only; a mode other than Git reads as "Some(Fs)".
std::string_view prior_mode_text(const std::optional<db::queries::ReconcileState>& state) {
    if (!state) return "None";
    return state->mode == db::queries::ReconcileMode::Git ? "Some(Git)" : "Some(Fs)";
}

// Whether the stored snapshot can be diffed, writing the fs state first when an older version left
// a snapshot without one (the stored rows are adopted as seeded).
Result<bool> snapshot_is_seeded(db::Connection& connection, const std::string& project_id,
                                const std::optional<db::queries::ReconcileState>& state, bool stored_empty,
                                bool has_git) {
    // A state row decides alone. After git reconciliation the mode is Git, so rows left from an
    // earlier fs run are not diffed but replaced by a new seed.
    if (state) return state->mode == db::queries::ReconcileMode::Fs && state->fs_snapshot_seeded_at.has_value();
    // Without a state, 40 stored rows and no .git are adopted and diffed; the same rows beside a
    // .git are seeded over. No stored rows means seeding too, since a diff would report each file
    // as created.
    if (stored_empty || has_git) return false;
    if (auto marked = db::queries::mark_fs_snapshot_seeded(connection, project_id); !marked) {
        return fail(std::move(marked.error()));
    }
    return true;
}

// The mark makes the next run diff instead of seeding again. The outcome has no batch id and a
// total of 0, however many files were stored.
Result<ReconcileOutcome> seed(db::Connection& connection, const std::string& project_id,
                              const std::vector<db::queries::FsSnapshotEntry>& entries, std::size_t prior_rows,
                              const std::optional<db::queries::ReconcileState>& state) {
    if (auto replaced = db::queries::replace_fs_snapshot(connection, project_id, entries); !replaced) {
        return fail(std::move(replaced.error()));
    }
    if (auto marked = db::queries::mark_fs_snapshot_seeded(connection, project_id); !marked) {
        return fail(std::move(marked.error()));
    }
    logging::info(kTarget, "fs snapshot seeded",
                  {{"project_id", project_id}, {"files", entries.size()}, {"prior_rows", prior_rows},
                   {"prior_mode", prior_mode_text(state)}});
    return ReconcileOutcome{ReconcileSource::Seed, std::nullopt, 0};
}

Result<ReconcileOutcome> record_differences(db::Connection& connection, const std::string& project_id,
                                            const std::filesystem::path& root, const db::queries::FsSnapshot& stored,
                                            const db::queries::FsSnapshot& walked) {
    const auto diffs = changes::diff_fs_snapshot(stored, walked);
    // Returns before a batch id is made or the snapshot is rewritten, so an unchanged folder costs
    // no writes here.
    if (diffs.empty()) return ReconcileOutcome{ReconcileSource::Noop, std::nullopt, 0};
    const auto entries = entries_of(walked);
    const auto found = changes::snapshot_diffs_to_changes(project_id, root, diffs);
    auto batch_id = db::new_row_id(connection);
    if (!batch_id) return fail(std::move(batch_id.error()));
    // The count can be lower than the number of differences, as the ingestion skips some changes:
    // 5 differences with 2 on agent-artefact paths give 3.
    auto stored_count = ingest_change_batch(connection, found, *batch_id);
    if (!stored_count) return fail(std::move(stored_count.error()));
    // The whole walk is stored, skipped files included; otherwise those would show up as
    // differences again on the next run.
    if (auto replaced = db::queries::replace_fs_snapshot(connection, project_id, entries); !replaced) {
        return fail(std::move(replaced.error()));
    }
    logging::info(kTarget, "fs snapshot reconciliation completed",
                  {{"project_id", project_id}, {"changes", *stored_count}, {"files", entries.size()}});
    // When the ingestion skipped every difference, this still reports FsSnapshot with a batch id,
    // and a total of 0.
    return ReconcileOutcome{ReconcileSource::FsSnapshot, std::move(*batch_id), *stored_count};
}

Result<ReconcileOutcome> reconcile_locked(db::Connection& connection, const std::string& project_id,
                                          const std::filesystem::path& root, const db::queries::FsSnapshot& walked,
                                          bool has_git) {
    auto stored = db::queries::load_fs_snapshot(connection, project_id);
    if (!stored) return fail(std::move(stored.error()));
    auto state = db::queries::read_reconcile_state(connection, project_id);
    if (!state) return fail(std::move(state.error()));
    // May write the fs state, while `state` keeps what was read before; seed therefore logs the
    // prior mode.
    auto seeded = snapshot_is_seeded(connection, project_id, *state, stored->empty(), has_git);
    if (!seeded) return fail(std::move(seeded.error()));
    if (!*seeded) return seed(connection, project_id, entries_of(walked), stored->size(), *state);
    return record_differences(connection, project_id, root, *stored, walked);
}
}  // namespace

Result<ReconcileOutcome> reconcile_fs_snapshot(db::DbMutex& db, const char* holder, const std::string& project_id,
                                               const std::filesystem::path& root, const monitor::IgnoreSet& ignore) {
    if (auto listable = check_root_listable(root); !listable) return fail(std::move(listable.error()));
    const auto walked = walk_tree_part(root, TreePart{}, ignore);
    // With the error code given, a .git that cannot be examined counts as absent instead of
    // throwing. The answer matters only for a project without a stored state.
    std::error_code error;
    const bool has_git = std::filesystem::exists(root / ".git", error);

    auto locked = db::db_lock_guard(db, holder);
    if (locked.poisoned) return fail(AppError::other("db lock poisoned: poisoned lock: another task failed inside"));
    db::Connection& connection = *locked.guard;
    auto savepoint = db::Savepoint::begin(connection, kSavepoint);
    if (!savepoint) return fail(std::move(savepoint.error()));
    auto outcome = reconcile_locked(connection, project_id, root, walked, has_git);
    // The rollback's own result is dropped so that the caller gets the error that caused it.
    if (!outcome) {
        (void)savepoint->rollback();
        return outcome;
    }
    // A failed release turns a good outcome into an error, so no batch is reported that may not
    // have been kept.
    if (auto kept = savepoint->release(); !kept) return fail(std::move(kept.error()));
    return outcome;
}

}  // namespace kestrune::services::reconcile
