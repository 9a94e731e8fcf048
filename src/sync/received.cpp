#include "sync/received.hpp"

namespace kestrune::sync {

namespace {

// SQLite's primary result codes for a refused value: a constraint (CHECK, NOT NULL, UNIQUE,
// foreign key) and a datatype mismatch.
constexpr int kSqliteConstraint = 19;
constexpr int kSqliteMismatch = 20;

}  // namespace

bool is_content_failure(const AppError& error) {
    const core::DbError* db = error.database();
    if (!db) return true;
    return db->code == kSqliteConstraint || db->code == kSqliteMismatch;
}

}  // namespace kestrune::sync
