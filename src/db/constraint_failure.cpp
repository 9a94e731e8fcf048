/*
 * Checks the primary code first to see whether any constraint failed, and only then lets the
 * extended code pick which.
 */
#include "db/constraint_failure.hpp"

#include <sqlite3.h>

namespace kestrune::db {

ConstraintFailure constraint_failure(const AppError& error) {
    const core::DbError* db_error = error.database();
    if (db_error == nullptr || (db_error->code & 0xff) != SQLITE_CONSTRAINT) return ConstraintFailure::None;
    switch (db_error->extended_code) {
        case SQLITE_CONSTRAINT_UNIQUE:
        case SQLITE_CONSTRAINT_PRIMARYKEY: return ConstraintFailure::Unique;
        case SQLITE_CONSTRAINT_FOREIGNKEY: return ConstraintFailure::ForeignKey;
        // A plain SQLITE_CONSTRAINT carrying no extended detail also lands here.
        default: return ConstraintFailure::Other;
    }
}

}  // namespace kestrune::db
