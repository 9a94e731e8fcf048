// One project's search entries rewritten from its rows a bounded number of rows at a time, so that
// the caller can commit and let the main lock go between steps: the project's own entry, then each
// phase's followed by its tasks', then its context nodes'. Each row's entry is read back from the
// row as a committed write's is (its entries replaced, duplicates included), its old entries going
// in the same step as its new one comes: a search between two steps finds every row it found
// before. Rows written between steps may be passed over; the write that made them wrote their
// entries.
//
// Runs on the caller's connection under the database lock it holds; opens no transaction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "db/queries/phases.hpp"
#include "db/queries/tasks.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::spec_nodes {

// Rows a step rewrites, however big the project: at 40,000 tasks a step holds the lock 9.5-13 ms at
// the median and 37-44 ms at the longest on a shared machine, where the whole project in one
// transaction held it 0.9-1.2 s (bench/spec_backfill_waiters.sh).
inline constexpr std::size_t kSearchRowsPerStep = 500;

// Where the next step begins; the default is the start.
struct SearchStepCursor {
    enum class Stage { Project, Phases, Nodes, Done };
    Stage stage = Stage::Project;
    std::optional<db::queries::PhasePageKey> phase;      // the phase under way, or the last one finished
    bool in_phase = false;                               // that phase's tasks are under way
    std::optional<db::queries::TaskPageKey> after_task;  // the last task of the phase rewritten
    std::int64_t node_rowid = 0;                         // the last context node rewritten

    bool done() const { return stage == Stage::Done; }
};

// Rewrites the entries of at most `rows` rows from `from` on and gives the cursor past them; a
// failure leaves the caller's cursor where it was.
Result<SearchStepCursor> reindex_project_search_step(db::Connection& held, const std::string& project_id,
                                                     SearchStepCursor from, std::size_t rows);

}  // namespace kestrune::services::spec_nodes
