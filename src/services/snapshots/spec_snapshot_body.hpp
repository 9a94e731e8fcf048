// The exact text of a spec snapshot: one compact JSON object with the eight lists of a
// `ProjectState` (projects, phases, tasks, decisions, hooks, context_nodes, context_edges,
// file_mappings), always all of them, in that order; every record with all its members in a fixed
// order, absent options as null. Texts that hold JSON stay strings; a hook's install targets are
// a real array. The version history stores this text and reads it back to show and restore a
// snapshot, so the form is fixed byte for byte.
//
// A project's `mcp_token` is written as it is: a restore re-creates a deleted project with its own
// token. Bodies are therefore secrets: the version database stays private to the user, its
// snapshot routes are internal and no body is ever logged.
#pragma once

#include <string>

#include "db/queries/spec_snapshot_state.hpp"

namespace kestrune::services::snapshots {

// Appends the body to `out`; never fails (invalid UTF-8 is written as U+FFFD).
void serialize_spec_snapshot_body(const db::queries::ProjectState& state, std::string& out);

}  // namespace kestrune::services::snapshots
