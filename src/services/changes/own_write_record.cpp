/*
 * Moves the in-memory notes of the program's own writes into the database and answers from both
 * places. A worker drains the notes on each run and stores them as one batch under the database
 * lock; a run without notes leaves the lock alone. The check asks the in-memory notes first and
 * queries the stored ones only when those do not match.
 */
#include "services/changes/own_write_record.hpp"

#include <vector>

#include "core/worker.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/own_writes.hpp"
#include "db/savepoint.hpp"
#include "integrations/own_writes.hpp"
#include "logging/log.hpp"

namespace kestrune::services::changes {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::changes::own_writes";
constexpr char kWorkerName[] = "kestrune-own-writes";
constexpr const char* kHolder = "own_writes::keep";

// The guard lives until the function returns, so the lock covers the whole savepoint, trimming
// included.
Result<void> store_notes(db::DbMutex& db, const std::vector<integrations::OwnWriteNote>& notes) {
    auto held = db::lock_db(db, kHolder);
    if (!held) return fail(held.error());
    db::Connection& connection = **held;
    return db::in_savepoint(connection, "own_writes", {kTarget, "own writes: rollback failed"}, [&]() -> Result<void> {
        for (const auto& note : notes) {
            if (auto kept = db::queries::keep_own_write(connection, {note.path, note.digest, note.written_at}); !kept) {
                // The first failed insert ends the batch and skips the trim; the error reaches the
                // caller through the savepoint.
                return kept;
            }
        }
        return db::queries::trim_own_writes(connection, integrations::kOwnWritesKept);
    });
}

}  // namespace

void keep_own_write_notes(db::DbMutex& db) {
    const auto notes = integrations::take_unkept_own_writes();
    if (notes.empty()) return;
    if (auto stored = store_notes(db, notes); !stored) {
        logging::error(kTarget, "the program's own writes were not kept; a catch-up after a restart may record them",
                       {{"writes", notes.size()}, {"path", notes.front().path}, {"error", stored.error().to_string()}});
    }
}

Result<void> start_own_write_keeper(core::WorkerSet& workers, std::shared_ptr<db::DbMutex> db) {
    // The closure holds its own shared pointer, so the database outlives every run of the worker.
    auto started = core::Worker::every_and_at_stop(workers, kWorkerName, kOwnWriteKeepPeriod,
                                                   [db] { keep_own_write_notes(*db); });
    if (!started) return fail(std::move(started.error()));
    return {};
}

bool is_programs_own_write(db::Connection& connection, const monitor::WatchedChange& change) {
    if (change.git_commit_hash || change.abs_path.empty()) return false;
    if (integrations::is_as_own_write_left_it(change.abs_path)) return true;
    auto kept = db::queries::own_write_last_of(connection, integrations::own_write_key(change.abs_path),
                                               change.project_id, change.file_path);
    if (!kept) {
        logging::warn(kTarget, "the program's kept writes could not be read; the change is recorded",
                      {{"path", change.file_path}, {"error", kept.error().to_string()}});
        // A failed lookup counts as not ours: an extra recorded change is preferred to a silently
        // dropped one.
        return false;
    }
    return *kept && integrations::holds_as_noted(change.abs_path, (*kept)->digest);
}

}  // namespace kestrune::services::changes
