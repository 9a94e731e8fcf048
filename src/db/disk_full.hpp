// Whether a database error is the disk refusing to grow the database's files (SQLITE_FULL): nothing
// is wrong with the work or the program, and no write passes until room is freed on that disk.
#pragma once

#include "core/app_error.hpp"

namespace kestrune::db {

inline bool is_disk_full_error(const AppError& error) {
    const auto* db_error = error.database();
    return db_error && (db_error->code & 0xff) == 13 /* SQLITE_FULL */;
}

}  // namespace kestrune::db
