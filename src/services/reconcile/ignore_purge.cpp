/*
 * Deletes stored rows in rounds: read the candidate paths, match them in memory, delete the
 * matches in chunks. purge_ignored_rows arms the project's marker, runs purge_change_rows unless
 * the marker says done, then treats the snapshot rows the same way. Each database step goes
 * through locked, so other holders of the lock can write between any two steps.
 */
#include "services/reconcile/ignore_purge.hpp"

#include <algorithm>
#include <functional>
#include <span>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "db/lock_guard.hpp"
#include "db/queries/ignore_purge.hpp"
#include "db/queries/reconcile_state.hpp"
#include "logging/log.hpp"

namespace kestrune::services::reconcile {

namespace {
constexpr std::string_view kTarget = "kestrune_lib::services::ignore_purge";
constexpr std::size_t kSampleSize = 5;

// The lock is let go on return, so T must own its data: a result pointing into the connection
// would be used without the lock.
template <typename T>
Result<T> locked(db::DbMutex& db, const char* holder, const std::function<Result<T>(db::Connection&)>& step) {
    auto held = db::db_lock_guard(db, holder);
    if (held.poisoned) return fail(AppError::other("db lock poisoned: poisoned lock: another task failed inside"));
    return step(*held.guard);
}

// With chunks of 500, 1,200 paths are deleted as 500, 500 and 200, each under its own hold. An
// empty list takes no lock and gives 0. On an error the count of the earlier chunks is lost,
// though their rows are gone.
Result<std::int64_t> delete_in_chunks(db::DbMutex& db, const char* holder, std::string_view prefix,
                                      const std::vector<std::string>& fixed, const std::vector<std::string>& paths) {
    std::int64_t total = 0;
    for (std::size_t at = 0; at < paths.size(); at += db::queries::kPurgePathChunk) {
        const auto chunk = std::span(paths).subspan(at, std::min(db::queries::kPurgePathChunk, paths.size() - at));
        auto deleted = locked<std::int64_t>(db, holder, [&](db::Connection& c) {
            return db::queries::delete_under_paths(c, prefix, fixed, chunk);
        });
        if (!deleted) return fail(std::move(deleted.error()));
        total += *deleted;
    }
    return total;
}

Result<std::vector<std::string>> read_paths(db::DbMutex& db, const char* holder, std::string_view sql,
                                            const std::vector<std::string>& params) {
    return locked<std::vector<std::string>>(
        db, holder, [&](db::Connection& c) { return db::queries::query_text_column(c, sql, params); });
}

// `fixed` goes to both the read and the delete, so both work with the same project and cut-over.
Result<std::int64_t> purge_change_rows(db::DbMutex& db, const char* holder, const std::string& project_id,
                                       const monitor::IgnoreSet& ignore, const std::string& cutover) {
    const std::vector<std::string> fixed = {project_id, cutover};
    auto paths = read_paths(db, holder, db::queries::kChangedPathsBeforeCutover, fixed);
    if (!paths) return fail(std::move(paths.error()));
    // The test is inverted: erased from the list are the paths whose rows stay. A path remains for
    // deletion when the policy matches it with either value of the flag.
    std::erase_if(*paths, [&](const std::string& path) {
        return !monitor::is_ignored(ignore, path, false) && !monitor::is_ignored(ignore, path, true);
    });
    auto deleted = delete_in_chunks(db, holder, db::queries::kDeleteChangeEventsUnderPaths, fixed, *paths);
    if (!deleted) return fail(std::move(deleted.error()));
    // Runs also when no path matched, so that a project with nothing to purge is not read again.
    // After an earlier failure the next run repeats the whole step and finds only the rows still
    // left.
    auto marked = locked<void>(db, holder, [&](db::Connection& c) { return db::queries::mark_purge_done(c, project_id); });
    if (!marked) return fail(std::move(marked.error()));
    return *deleted;
}
}  // namespace

Result<void> purge_ignored_rows(db::DbMutex& db, const char* holder, const std::string& project_id,
                                const monitor::IgnoreSet& ignore, const std::string& cutover_candidate) {
    auto marker = locked<db::queries::PurgeMarker>(db, holder, [&](db::Connection& c) {
        return db::queries::arm_purge_marker(c, project_id, cutover_candidate);
    });
    if (!marker) return fail(std::move(marker.error()));
    std::int64_t change_events = 0;
    if (!marker->done) {
        // Uses the marker's cut-over, not the candidate: if a first run at 10:00 fails and is
        // repeated at 12:00, the bound stays 10:00, and changes recorded in between are kept.
        auto deleted = purge_change_rows(db, holder, project_id, ignore, marker->cutover);
        if (!deleted) return fail(std::move(deleted.error()));
        change_events = *deleted;
    }
    const std::vector<std::string> fixed = {project_id};
    auto snapshot_paths = read_paths(db, holder, db::queries::kFsSnapshotPaths, fixed);
    if (!snapshot_paths) return fail(std::move(snapshot_paths.error()));
    std::erase_if(*snapshot_paths, [&](const std::string& path) { return !monitor::is_ignored(ignore, path, false); });
    auto snapshot_rows =
        delete_in_chunks(db, holder, db::queries::kDeleteSnapshotRowsUnderPaths, fixed, *snapshot_paths);
    if (!snapshot_rows) return fail(std::move(snapshot_rows.error()));
    if (change_events != 0 || *snapshot_rows != 0) {
        // first() needs a count within the span, hence the min: 3 paths give 3, 12 give 5. The
        // sample is empty when only change rows were deleted.
        const auto sample = std::span(*snapshot_paths).first(std::min(kSampleSize, snapshot_paths->size()));
        logging::info(kTarget, "purged rows under paths the ignore policy excludes",
                      {{"project_id", project_id},
                       {"change_events", change_events},
                       {"snapshot_rows", *snapshot_rows},
                       {"snapshot_sample", fmt::format("{}", sample)}});
    }
    return {};
}

}  // namespace kestrune::services::reconcile
