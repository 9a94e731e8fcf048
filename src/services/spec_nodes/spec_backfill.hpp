// The spec back-fill at start: once per back-fill version, every project's mirror nodes and search
// entries are brought up to date, and the version reached is kept per project in
// `spec_backfill_done` (created here, not by the migrations; a project's row goes with it).
//
// One pass on its own worker ("kestrune-spec-backfill"): the projects are listed under one lock
// hold, then each pending one (no row, or a lower version) runs in steps of at most
// `kSearchRowsPerStep` rows (services/spec_nodes/project_search_steps.hpp), each in its own BEGIN
// IMMEDIATE transaction under its own hold, so that a request waiting for the lock goes between
// two steps however big the project; a 15 ms pause follows each project. The first step brings the
// mirror nodes up to date and the last marks the project: a project is marked only once every
// step is in. A failing step is rolled back alone, logged and counted, and the project is gone
// through again at the next start; an exit request ends the pass between two steps, the project
// unmarked. The listing or a step that meets another connection's write lock does not wait it out
// under the main lock: it is put off and tried again after a pause (db/busy_retry.hpp). All outcomes are logged (target "kestrune_lib::services::spec_backfill").
#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string_view>

namespace kestrune::core {
class WorkerSet;
}
namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::spec_nodes {

inline constexpr std::int64_t SPEC_BACKFILL_VERSION = 1;
inline constexpr std::string_view kSpecBackfillThreadName = "kestrune-spec-backfill";

struct SpecBackfillCounts {
    std::uint64_t total = 0;
    std::uint64_t skipped = 0;
    std::uint64_t failed = 0;
    bool listed = false;   // false: the listing failed and nothing ran
    bool stopped = false;  // an exit request ended the pass early (no summary logged)
};

// The pass itself, on the caller's thread.
SpecBackfillCounts spec_backfill(const std::shared_ptr<db::DbMutex>& db, std::stop_token stop);

// Starts the pass on its worker and returns at once; a worker that cannot start is logged
// ("spec backfill thread could not be spawned; skipped this boot").
void spawn_spec_backfill_thread(core::WorkerSet& workers, std::shared_ptr<db::DbMutex> db);

}  // namespace kestrune::services::spec_nodes
