// Checkpoints of the main database's write-ahead log, taken off the commit path.
//
// Left to itself SQLite copies the WAL back into the database file inside the commit that pushes
// the WAL past 1,000 pages, so one write in a few hundred holds the main lock for the copy and its
// syncs (hundreds of milliseconds on a busy disk) while every hook call and page write waits. Once
// `start_wal_checkpointer` runs, the main connection's automatic checkpoint is off: a commit only
// notes the WAL's size, and the worker "kestrune-wal-checkpoints" runs a PASSIVE checkpoint on a
// connection of its own once the WAL has passed `pages`, and again each time it grew by another
// `pages` without starting over. A passive checkpoint waits for no reader and no writer and is
// not waited for: commits go on beside it.
//
// A passive checkpoint never starts the WAL over while writers keep coming (the writer that would
// restart it always finds frames not yet copied), so under load that lasts the file would grow
// without bound, and every read would search a longer WAL index. So once the WAL has passed
// `kWalRestartFactor` times `pages` after a passive checkpoint, the worker takes the main lock
// for a moment (no write of the main connection runs meanwhile) and runs a TRUNCATE checkpoint:
// it copies the few frames the passive one left (an eighth of the threshold at most; with more
// left it waits for the next threshold), syncs the database file and empties the log. It
// waits at most `kWalRestartWaitMs` for other connections' readers and writers (a sync engine, a
// topology pass's reader) and tries again at the next threshold when they kept it. The same
// truncation follows a quiet second without commits, so the file shrinks back after a load. The
// main connection's journal size limit bounds what a restart the writers make themselves leaves.
//
// Every commit stays as durable as the connection's setting makes it: a checkpoint syncs the log
// before it copies from it and the database file before it empties the log.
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
// The WAL's size, in thresholds, past which the worker empties it under the main lock.
inline constexpr int kWalRestartFactor = 4;
// How long an emptying checkpoint waits for other connections, holding the main lock.
inline constexpr int kWalRestartWaitMs = 100;

Result<void> start_wal_checkpointer(core::WorkerSet& workers, std::shared_ptr<DbMutex> db,
                                    int pages = kWalCheckpointPages);

}  // namespace kestrune::db
