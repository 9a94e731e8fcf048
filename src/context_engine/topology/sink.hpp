// The topology sink: the one worker that keeps every project's stored code topology current.
//
// Producers (the change consumer, the import's apply step, the rebuild routes, the rescan
// scheduler) offer `TopologyDeriveRequest`s on the bounded request channel without waiting. The
// sink gathers them into batches — flushed 250 ms after the latest request and never later than
// 5 s after the first — keeps one entry per project (the stronger trigger wins), and then runs one
// pass per entry, one after the other: read the repository path, walk and extract without any
// database lock, persist in short batches under the lock, broadcast a `TopologyEvent` when nodes or edges changed,
// and derive the project's automatic context edges (edge_derive_step.hpp), whether or not the
// topology changed. A pass is long blocking work, so the sink owns a named thread ("kestrune-topology")
// registered with the exit teardown, never a thread of the HTTP pool. Every outcome of a pass is
// reported through the log; no pass is retried (a turn of one that meets another connection's
// write lock is: persist.hpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "context_engine/topology/extraction.hpp"
#include "context_engine/topology/persist.hpp"
#include "context_engine/topology/topology_event.hpp"
#include "context_engine/topology/walk.hpp"
#include "core/app_error.hpp"
#include "services/changes/change_channels.hpp"

namespace kestrune::core {
class Worker;
class WorkerSet;
}  // namespace kestrune::core

namespace kestrune::db {
class Connection;
class DbMutex;
class DbLockGuard;
}  // namespace kestrune::db

namespace kestrune::context_engine::topology {

using services::changes::TopologyDeriveRequest;
using services::changes::TopologyTrigger;

inline constexpr std::string_view kSinkTarget = "kestrune_lib::context_engine::topology::sink";
inline constexpr std::string_view kSinkThreadName = "kestrune-topology";
inline constexpr char kRunOnceLabel[] = "topology_sink::run_once";
inline constexpr char kApplyLabel[] = "topology_sink::apply";

// manual 4 > apply 3 > scheduled 2 > watcher 1.
int trigger_merge_priority(TopologyTrigger trigger);

struct PendingDerive {
    std::string project_id;
    TopologyTrigger trigger;
    bool operator==(const PendingDerive&) const = default;
};
// At most one entry per project, in the order the projects first arrived in the batch.
using PendingList = std::vector<PendingDerive>;

// Adds the request's project, or raises its entry's trigger when the request's is stronger
// (equal or weaker leaves it). The request's changed paths are not read.
void merge_derive_request(PendingList& pending, const TopologyDeriveRequest& request);

// The steps a pass calls into its neighbours; `real_pass_steps` is the program's. Tests of the
// sink's own behaviour hand in their own; without `derive_edges` a pass ends after its event.
struct TopologyPassSteps {
    std::function<Result<std::optional<std::string>>(db::Connection&, const std::string& project_id)> repo_path;
    std::function<Result<WalkOutput>(const ExtractorRegistry&, const std::optional<std::string>& repo_path,
                                     const std::string& project_id)>
        walk;
    // Takes the lock itself, batch by batch, through the `PassDatabase` it is handed.
    std::function<Result<PersistOutcome>(const PassDatabase&, const ExtractorRegistry&, const std::string& project_id,
                                         TopologyTrigger, const WalkOutput&)>
        persist;
    // Runs after every stored pass; `database_file` is the main connection's file, none in memory.
    std::function<void(db::DbMutex&, const std::string& project_id, TopologyTrigger,
                       const std::optional<std::string>& database_file, std::stop_token stop)>
        derive_edges;
};
TopologyPassSteps real_pass_steps();

// The main database lock under `holder`; a poisoned lock is released and becomes AppError Other
// "db lock poisoned: poisoned lock: another task failed inside".
Result<db::DbLockGuard> lock_main_db(db::DbMutex& db, const char* holder);

// Logs a failed pass or edge derivation as an error, unless the project was deleted after the
// pass was queued: its rows are gone on purpose, so the pass is dropped with a debug line.
void log_pass_failure(db::DbMutex& db, std::string_view what, const AppError& error, const std::string& project_id);

// One pass for one project (see the file comment); returns when it is stored or has failed. `stop`
// (the program's exit) ends a pass whose turn waits for another connection's write lock.
void run_once(const ExtractorRegistry& registry, db::DbMutex& db, const TopologyEventSender& events,
              const std::string& project_id, TopologyTrigger trigger, const TopologyPassSteps& steps,
              std::stop_token stop = {});

struct SinkTiming {
    std::chrono::milliseconds quiet{250};  // flush this long after the latest request
    std::chrono::milliseconds cap{5000};   // and never later than this after the batch's first
};

struct TopologySinkConfig {
    std::shared_ptr<db::DbMutex> db;
    // The application state's channel; by default one of its own that nobody listens to.
    TopologyEventSender events = core::make_broadcast<TopologyEvent>(kTopologyEventCapacity);
    TopologyPassSteps steps = real_pass_steps();
    SinkTiming timing{};
    std::function<ExtractorRegistry()> registry = build_extractor_registry;
};

// The sink's loop: returns when the request channel closes (after flushing what is pending) or
// when `stop` is requested (what is pending is dropped; a pass in progress runs to its end,
// unless a turn of it waits for another connection's write lock).
void run_topology_sink(const TopologySinkConfig& config, services::changes::TopologyReceiver requests,
                       std::stop_token stop);

// Starts the loop on its own worker thread, registered with `workers`.
Result<std::shared_ptr<core::Worker>> start_topology_sink(core::WorkerSet& workers, TopologySinkConfig config,
                                                          services::changes::TopologyReceiver requests);

}  // namespace kestrune::context_engine::topology
