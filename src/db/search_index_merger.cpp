#include "db/search_index_merger.hpp"

#include <optional>

#include "core/worker.hpp"
#include "db/lock_guard.hpp"
#include "db/log_sync.hpp"
#include "db/queries/spec_search.hpp"
#include "logging/log.hpp"

namespace kestrune::db {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::db::search_index_merger";
constexpr const char* kWorkerName = "kestrune-search-merge";
constexpr const char* kStepHolder = "search_index::merge_step";

// One step under the lock; false when the index had nothing to merge or the step failed.
bool merge_one_step(DbMutex& db) {
    auto held = db_lock_guard(db, kStepHolder);
    if (held.poisoned) return false;
    const std::optional<UnsyncedCommits> unsynced = UnsyncedCommits::begin(*held.guard);
    auto merged = queries::merge_search_index_step(*held.guard, kSearchMergeStepPages);
    if (!merged) {
        logging::warn(kTarget, "search index merge step failed", {{"error", merged.error().to_string()}});
        return false;
    }
    return *merged;
}

}  // namespace

Result<void> start_search_index_merger(core::WorkerSet& workers, std::shared_ptr<DbMutex> db,
                                       std::chrono::milliseconds period) {
    auto started = core::Worker::every(workers, kWorkerName, period, [db] {
        for (int step = 0; step < kSearchMergeStepsPerTick && merge_one_step(*db); ++step) {
        }
    });
    if (!started) return fail(std::move(started.error()));
    return {};
}

}  // namespace kestrune::db
