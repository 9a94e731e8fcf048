// The index that answers "is this file of this commit already stored?" with one seek. Without it
// the test walks every stored row of the commit, so storing a commit of n files costs n² steps.
#pragma once

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::schema {

// Idempotent: creates the index when it is missing.
Result<void> create_change_event_commit_file_index(db::Connection& conn);

}  // namespace kestrune::db::schema
