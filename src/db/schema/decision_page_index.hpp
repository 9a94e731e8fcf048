// The index behind a page of a project's decisions, newest first with the id as tie-breaker: a
// page reads its rows in index order instead of sorting the whole log. Idempotent; runs on every
// open.
#pragma once

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::schema {

Result<void> create_decision_page_index(db::Connection& conn);

}  // namespace kestrune::db::schema
