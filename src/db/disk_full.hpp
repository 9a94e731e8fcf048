// Whether a database error is the disk refusing to grow the database's files (SQLITE_FULL, or the
// system's ENOSPC or EDQUOT behind an I/O error): nothing is wrong with the work or the program, and
// no write passes until room is freed on that disk.
#pragma once

#include <cerrno>

#include "core/app_error.hpp"

namespace kestrune::db {

inline bool is_disk_full_error(const AppError& error) {
    if (const auto* db_error = error.database()) return (db_error->code & 0xff) == 13 /* SQLITE_FULL */;
    if (const auto* io_error = error.io()) return io_error->errno_value == ENOSPC || io_error->errno_value == EDQUOT;
    return false;
}

}  // namespace kestrune::db
