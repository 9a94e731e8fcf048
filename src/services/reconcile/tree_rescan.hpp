// The tree rescan: events the file watcher lost (a kernel queue overflow, its own queue full, a
// root that went away and came back), or a folder that left the tree or moved within it (inotify
// names only the folder), are recovered by comparing the part of the tree the request names with
// the project's file-system snapshot and storing every difference as a "manual_sync" change of one
// batch: a file_add, file_modify or file_delete per file (a folder moved out is a delete per file
// it held, a folder renamed within the tree deletes under the old name and adds under the new).
//
// Each change moves its snapshot row in the savepoint that stores it (the batch ingest's cursor
// step), so a change is recorded once whatever follows: a second rescan finds nothing left, and
// live deletions stored before a folder's request leave it nothing to record. The walk runs
// without the main lock; the changes are stored in chunks of `ingest_chunk`, each under its own
// hold and savepoint, so hook calls interleave. At most one rescan or start-up reconciliation of
// a project runs at a time: a rescan waits for a running one and then runs. Blocking; the change
// consumer runs it on its own thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/app_error.hpp"
#include "services/changes/change_consumer.hpp"
#include "services/changes/rescan_echoes.hpp"
#include "services/monitor/watched_change.hpp"
#include "services/reconcile/tree_snapshot.hpp"

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::reconcile {

inline constexpr const char* kRescanHolder = "tree_rescan::rescan_tree";

struct RescanOutcome {
    std::optional<std::string> batch_id;  // set once a chunk was stored
    std::uint32_t stored = 0;             // rows the batch ingest stored (agent artefacts are not)
    std::size_t differences = 0;          // differences found
    std::size_t walked = 0;               // files the walk found
    ChunkStats chunks;
    // The state each difference of a stored chunk recorded, for the consumer's echo filter.
    changes::RescannedPaths recorded;
};

// Runs the request against the project's snapshot. `request.on_walk_start` is called just before
// the walk (not at all when the request names nothing inside the tree, the root cannot be listed,
// or the stop token fires while waiting for another run). Fails when the root cannot be listed or
// a chunk cannot be stored (the chunks before it stay).
Result<RescanOutcome> rescan_tree(db::DbMutex& db, const std::string& project_id, const monitor::RescanRequest& request,
                                  std::stop_token stop = {}, const TreeChunkLimits& limits = {});

// True for a difference the caller has recorded in another form already.
using RecordedElsewhere = std::function<bool(const changes::SnapshotDiff&)>;

// The road both take: compares `part` of the tree with the project's snapshot and stores every
// difference as a "manual_sync" change of the batch `batch_id` (a new one when none is given), in
// chunks of `limits.ingest_chunk`, each change moving its snapshot row; `walk_starting` is called
// just before the walk. A difference `elsewhere` names only moves its snapshot row (first, in
// chunks of `limits.write_chunk`). The caller keeps other rescans and reconciliations of the
// project away. Fails when the root cannot be listed or a chunk cannot be written (the chunks
// before it stay).
Result<RescanOutcome> record_tree_differences(db::DbMutex& db, const char* holder, const std::string& project_id,
                                              const std::filesystem::path& root, const TreePart& part,
                                              const monitor::IgnoreSet& ignore, std::optional<std::string> batch_id,
                                              std::stop_token stop, const TreeChunkLimits& limits,
                                              const std::function<void()>& walk_starting = {},
                                              const RecordedElsewhere& elsewhere = {});

// `rescan_tree` on `db` as the change consumer calls it, answering what was recorded per path.
changes::TreeRescan tree_rescan_for_consumer(std::shared_ptr<db::DbMutex> db);

// "overflow", "queue_full", "root_returned", "folder_moved": the reason as logs name it.
std::string_view rescan_reason_text(monitor::RescanReason reason);

}  // namespace kestrune::services::reconcile
