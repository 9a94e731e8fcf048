// Whether a database error is another connection holding the database past the busy timeout
// (SQLITE_BUSY or SQLITE_LOCKED): nothing is wrong with the request or the program, and the same
// work may pass a moment later.
#pragma once

#include "core/app_error.hpp"

namespace kestrune::db {

inline bool is_busy_error(const AppError& error) {
    const auto* db_error = error.database();
    if (!db_error) return false;
    const int primary = db_error->code & 0xff;
    return primary == 5 /* SQLITE_BUSY */ || primary == 6 /* SQLITE_LOCKED */;
}

}  // namespace kestrune::db
