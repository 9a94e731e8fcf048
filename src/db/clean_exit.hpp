// The mark a clean exit leaves beside a database, and its reading at the next open.
//
// At a clean exit the program folds the write-ahead log back into the file, truncates the log and
// writes "<database file>-clean-exit" (0600, replaced atomically): the file's device, inode,
// size, modification and change times. At the next open the mark is read and removed before
// anything touches the database; it holds only when the file still has every one of those values
// and its write-ahead log is absent or empty. Any later write breaks it by itself: a commit adds
// frames to the log, and folding them back changes the file's times. The change time cannot be set
// back by any program, so a file written, copied over or touched by anything else fails the mark.
//
// A holding mark therefore says: this file is, byte for byte, the one this program closed, and
// every write it ever had came through SQLite in this program since the last full check. The
// start-up health check then needs only the structural check (see health.hpp).
#pragma once

#include <filesystem>

#include "core/app_error.hpp"

namespace kestrune::db {

class Connection;

// "<database file>-clean-exit".
std::filesystem::path clean_exit_mark_path(const std::filesystem::path& database_file);

// Folds the log back (TRUNCATE) and, when that left it empty, writes the mark of the file the
// connection has open. Conflict when the checkpoint could not finish (a reader or writer still
// busy): then no mark is written and the next open checks the whole file.
Result<void> record_clean_exit(Connection& connection);

// Reads and removes the mark; true when it holds for the file as it is now. A mark that cannot
// be removed does not hold (it could outlive the writes this open is about to make).
bool take_clean_exit_mark(const std::filesystem::path& database_file);

}  // namespace kestrune::db
