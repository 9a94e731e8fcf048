#include "services/snapshots/milestone_snapshot.hpp"

#include <fmt/format.h>

#include "db/queries/spec_snapshot_state.hpp"
#include "db/queries/spec_snapshots.hpp"
#include "services/snapshots/spec_snapshot_body.hpp"

namespace kestrune::services::snapshots {

std::string milestone_label(const std::string& phase_name) {
    return fmt::format("milestone: phase '{}' completed", phase_name);
}

Result<std::int64_t> create_milestone_snapshot(db::Connection& main, db::Connection& version, const std::string& label) {
    auto state = db::queries::capture_project_state(main);
    if (!state) return fail(state.error());
    std::string body;
    serialize_spec_snapshot_body(*state, body);
    return db::queries::insert_spec_snapshot(version, body, "milestone", label);
}

}  // namespace kestrune::services::snapshots
