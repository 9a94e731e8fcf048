// Checkpoints of the main database's write-ahead log, taken off the commit path.
//
// Left to itself SQLite copies the WAL back into the database file inside the commit that pushes
// the WAL past 1,000 pages, so one write in a few hundred holds the main lock for the copy and its
// syncs (hundreds of milliseconds on a busy disk) while every hook call and page write waits. Once
// `start_wal_checkpointer` runs, the main connection's automatic checkpoint is off: a commit only
// notes the WAL's size, and the worker "kestrune-wal-checkpoints" runs a PASSIVE checkpoint on a
// connection of its own whenever the WAL has passed `pages`. A passive checkpoint waits for no
// reader and no writer and is not waited for: commits go on beside it, and the WAL starts over
// at the first write after a checkpoint that copied all of it. A truncating or restarting
// checkpoint is never taken here (only at exit, once every request has ended).
//
// When the worker stops, the main connection gets its automatic checkpoint back before the worker
// ends. A database without a file (in memory) keeps the automatic checkpoint.
#pragma once

#include <memory>

#include "core/app_error.hpp"

namespace kestrune::core {
class WorkerSet;
}

namespace kestrune::db {

class DbMutex;

// SQLite's own automatic threshold: the WAL stays as small as it would without the worker.
inline constexpr int kWalCheckpointPages = 1000;

Result<void> start_wal_checkpointer(core::WorkerSet& workers, std::shared_ptr<DbMutex> db,
                                    int pages = kWalCheckpointPages);

}  // namespace kestrune::db
