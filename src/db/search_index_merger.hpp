// Merging the plan's full-text index (`specs_fts`) in small steps, off the write path.
//
// No write merges the index's segments (db/schema/search_index_merging.hpp): the worker
// "kestrune-search-merge" does, every `period`, one step of about `kSearchMergeStepPages` pages at
// a time under the main lock (where a level holds enough segments, or a merge is under way), up
// to `kSearchMergeStepsPerTick` steps while the index has work, so a request waiting for the lock
// waits at most one step (a few milliseconds, but for the steps over big segments below) and is
// let in between steps. A step
// that meets another connection's write lock is put off to the next tick, not waited for under the
// lock. A step changes how the index is laid out, not what it holds: its commit
// takes no sync of its own (the next synced commit covers it; a power loss only undoes the step).
//
// An idle index costs no hold of the main lock: once a step found nothing to merge, a tick reads
// the index's layout beside the lock (db/side_reader.hpp) and takes the lock again only when a
// write has changed it since.
//
// Long steps wait for a quiet index (db/search_index_shape.hpp). While writes come, a step that
// would merge big segments (a bulk write's, or a level of tens of thousands of records) is left
// until a tick finds the layout the last one left, so that no write came for a whole period, or
// until a level holds `kSearchPutOffMergeSegments` segments (the index stays bounded however
// long the writes go on). A quiet tick takes the steps left, and folds a bulk write's segments
// that their level's ordinary merging would rewrite into one above every level, in steps of the
// same budget under holds of their own ("search_index::quiet_step"), each only while nobody waits
// for the lock and no write came since the step before. A write only pauses a fold: it is taken
// up where it stands at the next quiet tick, or at the bound.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::core {
class WorkerSet;
}

namespace kestrune::db {

class DbMutex;
class SideReader;

// A step's hold grows with its pages (at 40,000 tasks: median 14-16 ms, longest 35-52 ms with 64
// pages; 4-6.5 ms and 22-27 ms with 16), and a create waits behind whatever step runs when it
// comes. The ticks' pages stay the same: four times the steps of a quarter of the pages each.
inline constexpr int kSearchMergeStepPages = 16;
inline constexpr int kSearchMergeStepsPerTick = 16;
// A quiet tick goes on for more steps: each is taken only while nobody waits for the lock and no
// write came since the one before, and the quiet moment before the next writes may be short (a
// fold of the 40,000 tasks' index is some 60 steps).
inline constexpr int kSearchQuietStepsPerTick = 64;
inline constexpr std::chrono::milliseconds kSearchMergePeriod{250};

// What the worker remembers between its ticks. One thread ticks it.
class SearchIndexMerger {
public:
    // Opens its reader beside `db`; without one (an in-memory database, a file that cannot be
    // opened) every tick takes the lock.
    explicit SearchIndexMerger(std::shared_ptr<DbMutex> db);
    ~SearchIndexMerger();

    // Up to `kSearchMergeStepsPerTick` steps, each under its own hold of the lock; none, and no
    // hold, while the layout is the one the last step that found nothing left, but for the steps
    // of a fold of a quiet index.
    void tick();

private:
    // The tick's steps; false when work is left for the next tick.
    bool take_steps(bool quiet);

    std::shared_ptr<DbMutex> db_;
    std::shared_ptr<SideReader> reader_;
    // The layout the merger's own last hold left, when it stopped with nothing to do there now.
    std::optional<std::vector<std::uint8_t>> settled_layout_;
    // Work in `settled_layout_` left for a quiet tick: a fold, or a merge over big segments.
    bool left_for_quiet_ = false;
    // A fold found nothing to fold since the last write.
    bool fold_settled_ = false;
};

Result<void> start_search_index_merger(core::WorkerSet& workers, std::shared_ptr<DbMutex> db,
                                       std::chrono::milliseconds period = kSearchMergePeriod);

}  // namespace kestrune::db
