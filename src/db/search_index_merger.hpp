// Merging the plan's full-text index (`specs_fts`) in small steps, off the write path.
//
// No write merges the index's segments (db/schema/search_index_merging.hpp): the worker
// "kestrune-search-merge" does, every `period`, one step of about `kSearchMergeStepPages` pages at
// a time under the main lock (where a level holds enough segments, or a merge is under way), up
// to `kSearchMergeStepsPerTick` steps while the index has work, so a request waiting for the lock
// waits at most one step (a few milliseconds at 40,000 tasks) and is let in between steps. A step changes how the index is laid out, not what it holds: its commit
// takes no sync of its own (the next synced commit covers it; a power loss only undoes the step).
#pragma once

#include <chrono>
#include <memory>

#include "core/app_error.hpp"

namespace kestrune::core {
class WorkerSet;
}

namespace kestrune::db {

class DbMutex;

inline constexpr int kSearchMergeStepPages = 64;
inline constexpr int kSearchMergeStepsPerTick = 4;
inline constexpr std::chrono::milliseconds kSearchMergePeriod{250};

Result<void> start_search_index_merger(core::WorkerSet& workers, std::shared_ptr<DbMutex> db,
                                       std::chrono::milliseconds period = kSearchMergePeriod);

}  // namespace kestrune::db
