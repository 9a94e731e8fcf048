// The rows a room member's home is seeded with: the shared project P (room C, organisation O) with
// its phase PH and task T0, or a newcomer's bare membership. Free of the test framework, so that
// the benchmarks that start members seed them alike.
#pragma once

namespace kestrune::testing {

inline constexpr const char* kRoomMemberSeed =
    "INSERT INTO project (id, name, goal_statement, created_at, updated_at) VALUES "
    "('P', 'Shared', 'goal', '2020-01-01T00:00:00.000Z', '2020-01-01T00:00:00.000Z');"
    "INSERT INTO phase (id, project_id, name, phase_order, created_at, updated_at) VALUES "
    "('PH', 'P', 'One', 1, '2020-01-01T00:00:00.000Z', '2020-01-01T00:00:00.000Z');"
    "INSERT INTO task (id, phase_id, name, status, task_order, created_at, updated_at) VALUES "
    "('T0', 'PH', 'Seeded', 'in_progress', 1, '2020-01-01T00:00:00.000Z', '2020-01-01T00:00:00.000Z');"
    "INSERT INTO sync_state (project_id, cloud_project_id, org_id) VALUES ('P', 'C', 'O');";

// A newcomer that joined the room's project and holds none of its rows yet (its engine runs under
// the room's id until the operations bring the project's own).
inline constexpr const char* kRoomNewcomerSeed =
    "INSERT INTO sync_state (project_id, cloud_project_id, org_id, local_path) VALUES ('C', 'C', 'O', '/joined');";

}  // namespace kestrune::testing
