#include "services/snapshots/plan_snapshot.hpp"

#include "db/queries/spec_snapshot_state.hpp"
#include "db/queries/spec_snapshots.hpp"
#include "services/snapshots/spec_snapshot_body.hpp"

namespace kestrune::services::snapshots {

Result<std::string> capture_plan_body(db::Connection& main) {
    auto state = db::queries::capture_project_state(main);
    if (!state) return fail(state.error());
    std::string body;
    serialize_spec_snapshot_body(*state, body);
    return body;
}

Result<std::int64_t> store_plan_snapshot(db::Connection& main, db::Connection& version, std::string_view trigger,
                                         const std::optional<std::string>& label) {
    // The body is built whole before the insert: the version history never holds half a plan.
    auto body = capture_plan_body(main);
    if (!body) return fail(body.error());
    return db::queries::insert_spec_snapshot(version, *body, trigger, label);
}

}  // namespace kestrune::services::snapshots
