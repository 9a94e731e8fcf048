// The program's own writes inside projects kept with the record: once a second the worker
// "kestrune-own-writes" stores the writer's new notes (integrations/own_writes.hpp) in the main
// database, and its last run comes as it stops, so a write just before an exit is kept too. A
// catch-up or a rescan then tells the program's write from a change of the project after a
// restart, or at an activation long after the write, when the in-memory note is gone.
#pragma once

#include <chrono>
#include <memory>

#include "core/app_error.hpp"
#include "services/monitor/watched_change.hpp"

namespace kestrune::core {
class WorkerSet;
}
namespace kestrune::db {
class Connection;
class DbMutex;
}  // namespace kestrune::db

namespace kestrune::services::changes {

inline constexpr std::chrono::milliseconds kOwnWriteKeepPeriod{1000};

// Stores the notes written since the last call; nothing when there are none. Notes that cannot be
// stored are logged as lost.
void keep_own_write_notes(db::DbMutex& db);

Result<void> start_own_write_keeper(core::WorkerSet& workers, std::shared_ptr<db::DbMutex> db);

// Whether a working-tree change found on disk is the program's own write: the file is as a write
// of the program's left it, by the in-memory note or the one kept with the record (unless a change
// of the file was recorded after that write). The caller holds the database lock.
bool is_programs_own_write(db::Connection& connection, const monitor::WatchedChange& change);

}  // namespace kestrune::services::changes
