#include "services/spec_nodes/spec_backfill.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/app_error.hpp"
#include "core/poison_mutex.hpp"
#include "core/worker.hpp"
#include "db/busy_error.hpp"
#include "db/busy_retry.hpp"
#include "db/busy_wait_off.hpp"
#include "db/lock_guard.hpp"
#include "db/log_sync.hpp"
#include "logging/log.hpp"
#include "services/spec_nodes/project_search_steps.hpp"
#include "services/spec_nodes/spec_node_sync.hpp"

namespace kestrune::services::spec_nodes {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::spec_backfill";
constexpr const char* kLockLabel = "spec_backfill";
constexpr auto kPauseAfterProject = std::chrono::milliseconds(15);

constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS spec_backfill_done (project_id TEXT PRIMARY KEY REFERENCES project(id) ON DELETE "
    "CASCADE, version INTEGER NOT NULL, done_at TEXT NOT NULL)";
constexpr std::string_view kPendingProjects =
    "SELECT p.id FROM project p LEFT JOIN spec_backfill_done d ON d.project_id = p.id "
    "WHERE d.version IS NULL OR d.version < ?1 ORDER BY p.created_at";
// A project deleted between two steps has nothing left to mark.
constexpr std::string_view kMarkDone =
    "INSERT INTO spec_backfill_done (project_id, version, done_at) SELECT ?1, ?2, "
    "strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE EXISTS (SELECT 1 FROM project WHERE id = ?1) "
    "ON CONFLICT(project_id) DO UPDATE SET version = excluded.version, done_at = excluded.done_at";

AppError poisoned_lock() { return AppError::internal(fmt::format("db lock poisoned: {}", core::kPoisonedLockText)); }

// Another connection's write lock is not waited out under the main lock, with every request
// queued behind the pass: the work is put off and taken up again after a pause.
void note_if_put_off(const AppError& error, std::string_view work) {
    if (!db::is_busy_error(error)) return;
    logging::debug(kTarget, "spec backfill put off: another connection holds the write lock",
                   {{"work", std::string(work)}});
}

struct Listing {
    std::uint64_t total = 0;
    std::vector<std::string> pending;
};

Result<Listing> list_projects(db::DbMutex& db) {
    auto held = db::db_lock_guard(db, kLockLabel);
    if (held.poisoned) return fail(poisoned_lock());
    db::Connection& connection = *held.guard;
    const db::BusyWaitOff no_wait(connection);
    if (auto created = connection.execute(kCreateTable); !created) {
        note_if_put_off(created.error(), "listing");
        return fail(created.error());
    }
    Listing listing;
    auto total = connection.query_value("SELECT COUNT(*) FROM project");
    if (!total) return fail(total.error());
    if (*total) {
        if (const auto* count = std::get_if<std::int64_t>(&**total)) listing.total = static_cast<std::uint64_t>(*count);
    }
    auto pending = connection.prepare(kPendingProjects);
    if (!pending) return fail(pending.error());
    pending->bind_all(SPEC_BACKFILL_VERSION);
    for (;;) {
        auto row = pending->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        listing.pending.push_back(pending->column_text(0));
    }
    return listing;
}

bool in_transaction(db::Connection& connection) { return sqlite3_get_autocommit(connection.raw()) == 0; }

void roll_back_if_open(db::Connection& connection) {
    if (in_transaction(connection)) (void)connection.execute_batch("ROLLBACK");
}

// One step in its own transaction: the first also brings the mirror nodes up to date, and the one
// that reaches the end marks the project, so that nothing counts as done before all of it is in.
Result<SearchStepCursor> step_in_transaction(db::Connection& connection, const std::string& project_id,
                                             const SearchStepCursor& from, bool first) {
    if (auto begun = connection.execute_batch("BEGIN IMMEDIATE"); !begun) return fail(begun.error());
    if (first) {
        if (auto synced = sync_project_spec_nodes(connection, project_id); !synced) return fail(synced.error());
    }
    auto next = reindex_project_search_step(connection, project_id, from, kSearchRowsPerStep);
    if (!next) return next;
    if (next->done()) {
        if (auto marked = connection.execute(kMarkDone, project_id, SPEC_BACKFILL_VERSION); !marked) {
            return fail(marked.error());
        }
    }
    if (auto committed = connection.execute_batch("COMMIT"); !committed) return fail(committed.error());
    return next;
}

enum class ProjectEnd { Done, Stopped };

// The project in steps, each under a hold of its own, its commit synced once the lock is let go:
// a request waiting for the lock goes between two steps. A failed step is rolled back alone; the
// steps before it rewrote entries from their rows and stay, and the next start goes through the
// whole project again.
Result<ProjectEnd> backfill_project(const std::shared_ptr<db::DbMutex>& db, const std::string& project_id,
                                    std::stop_token stop) {
    SearchStepCursor cursor;
    for (bool first = true; !cursor.done(); first = false) {
        if (!first && stop.stop_requested()) return ProjectEnd::Stopped;
        auto next = db::retry_while_busy(stop, [&] {
            db->bulk_writers().pass();
            return db::write_then_sync(db, kLockLabel, [&](db::Connection& connection) {
                const db::BusyWaitOff no_wait(connection);
                auto stepped = step_in_transaction(connection, project_id, cursor, first);
                roll_back_if_open(connection);
                if (!stepped) note_if_put_off(stepped.error(), "step");
                return stepped;
            });
        });
        if (!next) return fail(next.error());
        cursor = std::move(*next);
    }
    return ProjectEnd::Done;
}

}  // namespace

SpecBackfillCounts spec_backfill(const std::shared_ptr<db::DbMutex>& db, std::stop_token stop) {
    const auto started = std::chrono::steady_clock::now();
    SpecBackfillCounts counts;
    auto listing = db::retry_while_busy(stop, [&] { return list_projects(*db); });
    if (!listing) {
        logging::warn(kTarget, "spec backfill: could not list projects; skipped this boot",
                      {{"error", listing.error().to_string()}});
        return counts;
    }
    counts.listed = true;
    counts.total = listing->total;
    counts.skipped = listing->total > listing->pending.size() ? listing->total - listing->pending.size() : 0;
    const auto stopped_by_exit = [&counts] {
        counts.stopped = true;
        logging::info(kTarget, "spec backfill stopped by exit", {{"failed", counts.failed}});
        return counts;
    };
    for (const auto& project_id : listing->pending) {
        // The exit teardown waits for this worker: an exit ends the pass between projects, or
        // between two steps of one.
        if (stop.stop_requested()) return stopped_by_exit();
        auto done = backfill_project(db, project_id, stop);
        if (!done) {
            ++counts.failed;
            logging::warn(kTarget, "spec backfill failed (non-fatal)",
                          {{"project_id", project_id}, {"error", done.error().to_string()}});
        } else if (*done == ProjectEnd::Stopped) {
            return stopped_by_exit();
        }
        std::this_thread::sleep_for(kPauseAfterProject);
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    logging::info(kTarget, fmt::format("spec backfill: {} projects, {} skipped, {} failed, took {} ms", counts.total,
                                       counts.skipped, counts.failed, elapsed));
    return counts;
}

void spawn_spec_backfill_thread(core::WorkerSet& workers, std::shared_ptr<db::DbMutex> db) {
    if (!db) return;
    auto started = core::Worker::start(workers, std::string(kSpecBackfillThreadName),
                                       [db = std::move(db)](std::stop_token stop) { spec_backfill(db, stop); });
    if (!started) {
        logging::warn(kTarget, "spec backfill thread could not be spawned; skipped this boot",
                      {{"error", started.error().to_string()}});
    }
}

}  // namespace kestrune::services::spec_nodes
