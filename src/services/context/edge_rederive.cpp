/*
 * Runs a manual edge derivation for one project under a single hold of the database lock: check
 * the project, plan from the registered signals, then apply the plan.
 */
#include "services/context/edge_rederive.hpp"

#include "context_engine/edges/signals/registered_signals.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/projects.hpp"

namespace kestrune::services::context {

namespace edges = context_engine::edges;

Result<edges::DeriveOutcome> rederive_project_edges(const std::shared_ptr<db::DbMutex>& db, const char* holder,
                                                    const std::string& project_id) {
    auto guard = db::lock_db(db, holder);
    if (!guard) return fail(guard.error());
    // A run is recorded against its project, so an unknown one is the caller's error up front.
    if (auto known = db::queries::require_project(**guard, project_id); !known) return fail(known.error());
    const auto signals = edges::signals::registered_edge_signals();
    // A failed plan returns before anything is applied. Planning and applying share the guard, so
    // other users of this lock cannot come between them.
    auto plan = edges::plan_edge_derivation(signals, **guard, project_id);
    if (!plan) return fail(plan.error());
    return edges::apply_edge_derivation(**guard, project_id, edges::DeriveTrigger::Manual, std::move(*plan));
}

}  // namespace kestrune::services::context
