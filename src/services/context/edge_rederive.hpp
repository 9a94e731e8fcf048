// Derives one project's automatic context edges on demand (the page's "Derive now"): plans and
// applies the derivation with the registered signals, trigger manual, on the main connection.
//
// The main database lock is held once, under `holder`, across both the plan and the apply, so
// the run sees and writes one state; every other user of the database waits meanwhile (the plan
// walks the repository's names and reads every node's content). Errors: NotFound "project not
// found: <id>" for an unknown project (nothing is recorded), Unavailable when the database is not
// open, Other for a poisoned lock, or the deriver's own. Safe to call from any thread.
#pragma once

#include <memory>
#include <string>

#include "context_engine/edges/deriver.hpp"
#include "core/app_error.hpp"

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::context {

Result<context_engine::edges::DeriveOutcome> rederive_project_edges(const std::shared_ptr<db::DbMutex>& db,
                                                                   const char* holder, const std::string& project_id);

}  // namespace kestrune::services::context
