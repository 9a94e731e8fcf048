// Rolling the planning records of the main database back to a stored snapshot.
//
// A snapshot is the whole planning state: rows of the restored kinds that it lacks are deleted,
// whatever their project, and every row it holds is written back under its id (updated when it
// differs, inserted when gone), all in one "BEGIN IMMEDIATE" transaction of the main database,
// together with the search entries of the rows written (db/rollback/restore_search.hpp). After the
// commit one "restore" event per restored project goes into the version history (actor "system",
// detail "rollback"). No sync operation is recorded, so a project shared through sync must not
// change: when the snapshot would change one, the restore answers Conflict "rollback would change
// shared project <id>" and writes nothing.
//
// The caller holds the main database lock and then the version database's mutex for the whole
// call; nothing here takes or releases a lock.
#pragma once

#include <cstdint>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {
struct ProjectState;
}

namespace kestrune::db::rollback {

// A restore's result, and whether the main database was committed: a restore event that fails
// after the commit fails the restore with the main database already restored.
struct RestoreOutcome {
    Result<void> result;
    bool committed = false;
};

// Restores a snapshot body already read (db/rollback/snapshot_read.hpp): the reading takes no lock,
// so a caller does it before taking the main lock, whose hold it would otherwise double at tens
// of thousands of tasks. `snapshot_id` goes into the restore events.
RestoreOutcome restore_state(Connection& main, Connection& version, const queries::ProjectState& state,
                             std::int64_t snapshot_id);

}  // namespace kestrune::db::rollback
