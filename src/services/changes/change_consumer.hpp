// The change consumer: the one background worker ("change_consumer") that turns the live stream of
// observed changes into change_event rows, in arrival order. For each change
// it drops agent artefacts, directories, and a watched modify whose file a later write's change,
// still to come, records (monitor/content_heard.hpp), offers the path to the topology sink without waiting,
// decides the change's provenance (before the database lock), then under one hold of the main
// lock stores, stamps and marks how far the project has been observed. Changes queued back to back
// are stored as runs, many under one hold and one transaction (change_runs.hpp).
//
// A rescan request on the channel (the file watcher lost events, or a folder left the tree or moved
// within it) is served in its place, on the same thread, through the tree rescan wired at boot:
// everything sent before it is stored first. For a short while afterwards, a live change that
// only repeats what the rescan recorded is skipped (rescan_echoes.hpp). A request of a project
// that is no longer the active one is dropped.
//
// A change that cannot be stored is logged as lost and the next one is handled; the worker ends
// when every sender is gone and the queue is drained, or at the exit teardown.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/app_error.hpp"
#include "services/changes/change_stamping.hpp"
#include "services/changes/change_store.hpp"
#include "services/changes/consumer_hold.hpp"
#include "services/changes/rescan_echoes.hpp"
#include "services/monitor/watched_change.hpp"

namespace kestrune::core {
class Worker;
class WorkerSet;
}  // namespace kestrune::core
namespace kestrune::db {
class DbMutex;
}
namespace kestrune::services::monitor {
class WatcherManager;
}

namespace kestrune::services::changes {

class ChangeChannels;

// Compares the part of a project's tree a request names with its snapshot and stores the
// differences; answers what it recorded per path. Calls the request's `on_walk_start` just before
// its walk. Blocking; `stop` asks it to end early.
using TreeRescan = std::function<Result<RescannedPaths>(const std::string& project_id,
                                                        const monitor::RescanRequest& request, std::stop_token stop)>;

struct ConsumerContext {
    std::shared_ptr<db::DbMutex> db;
    // The active project's witness and agent-artifact list, and which project is active (without
    // it every rescan request is served).
    std::shared_ptr<monitor::WatcherManager> watchers;
    std::shared_ptr<ChangeChannels> channels;
    // Serves rescan requests; without it they are dropped with a warning.
    TreeRescan rescan;
    // Where a test holds changes back (the boot passes the environment setting's); none holds.
    ConsumerHold hold{};
    // Told of each admitted change of a project's root ".gitignore" (the developer's or a pull's,
    // never the program's own write), with the project's id; must not wait. May be empty.
    std::function<void(const std::string& project_id)> root_gitignore_changed{};
};

// True when the change names a directory on disk (never for commits and deletions; a link or a
// missing path is no directory).
bool is_directory_event(const monitor::WatchedChange& change);

// Handles changes from `receiver` until it closes; used by the worker and by benchmarks.
void run_change_consumer(const ConsumerContext& context, monitor::ChangeReceiver& receiver, std::stop_token stop);

// Starts the worker on the channels' receiving end (refused when it was taken already).
Result<std::shared_ptr<core::Worker>> start_change_consumer(core::WorkerSet& workers, ConsumerContext context);

}  // namespace kestrune::services::changes
