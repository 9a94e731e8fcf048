/*
 * Runs the owed digest rebuilds on a background worker: the queue hands over a batch, and each
 * project in it is rebuilt in id order from the rows as they then stand.
 */
#include "integrations/digest/digest_rebuilder.hpp"

#include <utility>

#include "db/lock_guard.hpp"
#include "integrations/digest/digest_writer.hpp"
#include "logging/log.hpp"

namespace kestrune::integrations::digest {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::integrations::digest::digest_writer";
constexpr const char* kWorkerName = "kestrune-digests";

// One hold per project, so that a burst of rebuilds never keeps a request waiting for all of them.
void rebuild_owed(const std::shared_ptr<db::DbMutex>& db, const OwedDigests& owed) {
    for (const auto& [project_id, fallback] : owed) {
        // Declared inside the loop body, so the lock is released before the next project asks for
        // it.
        auto held = db::lock_db(db, "digest::rebuild");
        if (!held) {
            logging::warn(kTarget, "session digests not rebuilt",
                          {{"project_id", project_id}, {"error", held.error().to_string()}});
            // Ends the batch: with a, b and c owed and the lock failing at b, a is rebuilt, b is
            // logged, c is not tried.
            return;
        }
        rebuild_session_digest(**held, fallback, project_id);
    }
}

}  // namespace

Result<void> start_digest_rebuilder(core::WorkerSet& workers, std::shared_ptr<db::DbMutex> db,
                                    std::shared_ptr<DigestRebuildQueue> queue) {
    // The callback holds its own share of the mutex, which therefore lives as long as the callback
    // does.
    return core::start_owed_work_writer<OwedDigests>(
        workers, kWorkerName, std::move(queue),
        [db = std::move(db)](const OwedDigests& owed) { rebuild_owed(db, owed); }, kDigestRebuildWindow);
}

}  // namespace kestrune::integrations::digest
