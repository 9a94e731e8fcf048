#include "services/snapshots/plan_snapshot.hpp"

#include "db/queries/spec_snapshot_state.hpp"
#include "db/queries/spec_snapshots.hpp"
#include "services/snapshots/spec_snapshot_body.hpp"

namespace kestrune::services::snapshots {

Result<std::int64_t> store_plan_snapshot(db::Connection& main, db::Connection& version, std::string_view trigger,
                                         const std::optional<std::string>& label) {
    auto state = db::queries::capture_project_state(main);
    if (!state) return fail(state.error());
    // The body is built whole before the insert: the version history never holds half a plan.
    std::string body;
    serialize_spec_snapshot_body(*state, body);
    return db::queries::insert_spec_snapshot(version, body, trigger, label);
}

}  // namespace kestrune::services::snapshots
