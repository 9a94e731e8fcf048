// Makes a project's stored topology agree with one pass: records the pass as an extraction run,
// works out in memory what differs from the stored graph, and writes only that.
//
// The writes go in batches, each one transaction under one short hold of the main lock, and stay
// out of readers' sight until the pass is published together with its finished run; a pass that
// fails part-way leaves its run open and the visible topology as it was, and its leftovers are
// cleared before the next pass writes. The stored graph is read without the lock when the database
// has a file to open a snapshot reader on. Runs on the sink's thread; holds no lock when called.
//
// Each turn under the lock (the run's row, a batch, the publish) takes the write lock up front with
// the busy wait off: one that meets another connection's write lock (an outside writer, a sync
// engine's connection) gives the main lock back at once, before it wrote anything, and is taken
// again after a pause off the lock (db/busy_retry.hpp), so no request waits behind it and the
// pass still goes on in order, each row written once. An exit meanwhile ends the pass there, as a
// failed pass: readers keep the topology published before it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "context_engine/topology/extraction.hpp"
#include "context_engine/topology/walk.hpp"
#include "core/app_error.hpp"
#include "db/lock_guard.hpp"
#include "services/changes/change_channels.hpp"

namespace kestrune::context_engine::topology {

struct PersistOutcome {
    std::string run_id;
    std::vector<std::string> errors;
    std::int64_t nodes_upserted = 0;
    std::int64_t edges_upserted = 0;
    std::int64_t nodes_deleted = 0;
    std::int64_t edges_deleted = 0;
    std::int64_t nodes_changed = 0;  // returned only
    std::int64_t edges_changed = 0;  // returned only
    std::int64_t files_processed = 0;
};

// How a pass reaches the main database.
struct PassDatabase {
    // Takes the main lock for one batch (a poisoned lock is the error).
    std::function<Result<db::DbLockGuard>()> lock;
    // The main database's file, for a snapshot reader; absent (an in-memory database), the stored
    // graph is read under the lock.
    std::optional<std::string> file;
    // The program's exit: a turn put off behind another connection's write lock is not taken again.
    std::stop_token stop;
};

// A batch commits and lets the lock go after `rows` row writes, once it has touched about `pages`
// pages, or once `hold` has passed, so no hold of a large pass keeps other holders waiting long.
// Most of a large batch's hold is its commit, which writes each page the batch changed to the log;
// how many pages a row changes depends on the file's page size and on the rows' tables and keys (a
// pass's new rows take rising ids and fill pages one after another, while its updates and marks
// land wherever their rows lie). So each kind of row is batched by what its last batch touched a
// row. A batch's commit is not synced under the lock (its rows stay out of readers' sight
// until the pass is published, whose synced commit covers the log they are in); the pass syncs the
// log itself, off the lock, once a few budgets' pages are unsynced, so that no later holder of the
// lock inherits a long sync.
struct PassBatching {
    std::int64_t rows = 300;
    std::chrono::milliseconds hold{20};
    std::int64_t pages = 1200;
};

Result<PersistOutcome> persist_topology_extraction(const PassDatabase& database, const ExtractorRegistry& registry,
                                                   const std::string& project_id,
                                                   services::changes::TopologyTrigger trigger, const WalkOutput& walk,
                                                   const PassBatching& batching = {});

}  // namespace kestrune::context_engine::topology
