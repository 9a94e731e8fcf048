/*
 * Runs one retention pass over the projects that have packets, on a background worker. The project
 * list is read under its own short lock hold; each project is then pruned in a separate turn that
 * takes the lock anew, so other users of the database get in between. Errors are logged and the
 * loop moves on, and the stop token is looked at before each project.
 */
#include "services/judgement/packet_sweep.hpp"

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "core/poison_mutex.hpp"
#include "core/worker.hpp"
#include "db/busy_retry.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/zerk_packets.hpp"
#include "logging/log.hpp"
#include "services/judgement/packet_store.hpp"
#include "util/time.hpp"

namespace kestrune::services::judgement {

namespace {

constexpr std::string_view kPruneTarget = "kestrune_lib::db::zerk_packet_prune";
constexpr std::string_view kStoreTarget = "kestrune_lib::services::receipt::zerk::packet_store";
constexpr auto kPauseAfterProject = std::chrono::milliseconds(15);
constexpr const char* kLockLabel = "zerk_packet_sweep";
constexpr db::PutOffNote kPutOff{kPruneTarget,
                                 "zerk packet sweep at start: prune put off: another connection holds the write lock"};

AppError poisoned_lock() {
    return AppError::internal(fmt::format("db lock poisoned: {}", core::kPoisonedLockText));
}

// Turns a poisoned lock into an ordinary error and hands the guard to the caller, so the lock
// stays held for as long as the caller keeps the returned value.
Result<db::DbLockGuard> lock_sweep(db::DbMutex& db) {
    auto held = db::db_lock_guard(db, kLockLabel);
    if (held.poisoned) return fail(poisoned_lock());
    return std::move(held.guard);
}

// The guard is released on return, so the list is a snapshot: a project that gets its first packet
// afterwards is not visited by this sweep.
Result<std::vector<std::string>> list_projects(db::DbMutex& db) {
    auto held = lock_sweep(db);
    if (!held) return fail(std::move(held.error()));
    return db::queries::projects_with_packets(**held);
}

}  // namespace

std::uint64_t zerk_packet_sweep(db::DbMutex& db, std::stop_token stop) {
    // Taken once, so every project is measured against the same age limits however long the sweep
    // lasts.
    const std::string now = util::time::now_rfc3339_millis();
    std::uint64_t deleted = 0;
    auto projects = list_projects(db);
    if (!projects) {
        logging::warn(kPruneTarget, "zerk packet sweep at start: projects not listed",
                      {{"error", projects.error().to_string()}});
        // An empty list lets the function run on to its normal end: the loop is skipped and the
        // closing line reports 0 deleted.
        projects = std::vector<std::string>{};
    }
    for (const auto& project_id : *projects) {
        // The exit teardown waits for this worker: an exit ends the sweep between projects.
        if (stop.stop_requested()) {
            logging::info(kStoreTarget, "zerk packet sweep at start stopped by exit", {{"deleted", deleted}});
            return deleted;
        }
        // Another connection's write lock is not waited out under the main lock, with every request
        // queued behind the sweep: the prune is put off and tried again after a pause.
        auto pruned = db::write_turn(
            stop, [&] { return lock_sweep(db); }, kPutOff, {{"project_id", project_id}},
            [&](db::Connection& connection) { return prune_zerk_packets(connection, project_id, now); });
        if (pruned) {
            // The inner optional is empty when the project's pass was not due, which counts as
            // zero deleted and not as a failure.
            deleted += pruned->value_or(0);
        } else {
            logging::warn(kPruneTarget, "zerk packet sweep at start: project not pruned",
                          {{"project_id", project_id}, {"error", pruned.error().to_string()}});
        }
        // The pause also follows a failed project, and this scope holds no guard during it, so
        // waiting requests can take the lock.
        std::this_thread::sleep_for(kPauseAfterProject);
    }
    logging::info(kStoreTarget, "zerk packet sweep at start done", {{"deleted", deleted}});
    return deleted;
}

// The worker's closure owns a shared pointer to the database mutex, which keeps it alive until the
// thread is done with it. With a null pointer no worker is started.
void start_packet_sweep(core::WorkerSet& workers, std::shared_ptr<db::DbMutex> db) {
    if (!db) return;
    auto started = core::Worker::start(workers, std::string(kPacketSweepThreadName),
                                       [db = std::move(db)](std::stop_token stop) { zerk_packet_sweep(*db, stop); });
    if (!started) {
        logging::warn(kStoreTarget, "zerk packet sweep thread could not be spawned; skipped this start",
                      {{"error", started.error().to_string()}});
    }
}

}  // namespace kestrune::services::judgement
