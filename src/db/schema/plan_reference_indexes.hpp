// The indexes that let a task or phase row go without reading every row that may point at it.
//
// Deleting a task sets to null, or deletes, the rows of a dozen tables that name it; without an
// index on the naming column SQLite reads each of those tables whole for every task, so deleting
// a phase of 1,000 tasks beside a 200,000-row write ledger took a minute. A task's receipts and
// their verdicts go with it, so the rows that name those are indexed too. Columns that are mostly
// null (rows made outside any ticket) are indexed only where they name one.
#pragma once

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::schema {

// CREATE INDEX IF NOT EXISTS for each; runs after every step that creates those tables.
Result<void> create_plan_reference_indexes(db::Connection& conn);

}  // namespace kestrune::db::schema
