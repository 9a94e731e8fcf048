// Writing a proposal's payload into the plan item it targets, by kind:
//   constraint  constraints[N]  entry N of the project's constraints, made an object, payload merged
//   non_goal    non_goals[N]    entry N of the project's non_goals, made an object, payload merged
//   phase       phase id        the phase's path_globs: the JSON text of the payload's `path_globs`
//   decision    decision id     the decision's forbids: the JSON text of the payload's `forbids`
//   spec_doc    context node id one file mapping per distinct glob of `governs_globs`, unless the
//                               node already has a mapping (then nothing is written)
// A non-empty `item_text` must still equal the target's text (the entry's string or its member
// named after the kind, the phase's name, the decision's text), else the proposal is stale.
// A phase, decision or context node of another project counts as missing.
//
// JSON written here is compact with object members in ascending byte order of their names; list
// entries other than N are written back re-serialised. The spec_doc writes run inside the
// savepoint "enforcement_specdoc_apply", so a failure leaves no mapping behind; the other kinds
// write one statement. Works on a connection the caller holds; takes no lock.
#pragma once

#include "core/app_error.hpp"
#include "db/queries/enforcement.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::enforcement {

// True when the proposal needed no write (spec_doc with an existing mapping), else false.
Result<bool> apply_proposal(db::Connection& connection, const db::queries::EnforcementProposal& proposal);

}  // namespace kestrune::services::enforcement
