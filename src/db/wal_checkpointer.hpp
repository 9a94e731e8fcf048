// Checkpoints of the main database's write-ahead log, taken off the commit path.
//
// Left to itself SQLite copies the WAL back into the database file inside the commit that pushes
// the WAL past 1,000 pages, so one write in a few hundred holds the main lock for the copy and its
// syncs (hundreds of milliseconds on a busy disk) while every hook call and page write waits. Once
// `start_wal_checkpointer` runs, the main connection's automatic checkpoint is off: a commit only
// notes the WAL's size, and the worker "kestrune-wal-checkpoints" runs a PASSIVE checkpoint on a
// connection of its own once the WAL has passed `pages`, and again each time it grew by another
// `pages` without starting over. A passive checkpoint waits for no reader and no writer and is
// not waited for: commits go on beside it. The worker syncs the database file after it, still
// off the lock (SQLite syncs it only after a checkpoint that copied the whole log).
//
// A passive checkpoint never starts the WAL over while writers keep coming (the writer that would
// restart it always finds frames not yet copied), so under load that lasts the file would grow
// without bound, and every read would search a longer WAL index. So once the WAL has passed
// `kWalRestartFactor` times `pages` after a passive checkpoint, the worker takes the main lock
// for a moment (no write of the main connection runs meanwhile) and runs a passive checkpoint
// again: it copies the few frames left by a second passive checkpoint off the lock (an eighth of
// the threshold at most; with more left it waits for the next threshold) and syncs the database
// file, which holds only those frames' pages unsynced, so the whole log is
// copied and the main connection's next write starts it over (SQLite restarts a log at a write
// that finds it all copied and no reader still reading from it). It waits for no reader: one
// that keeps the log (a sync engine, a topology pass's reader) leaves it to the next threshold.
// The main connection's journal size limit cuts a file that outgrew the restart size back to a
// half more than it at the restart; one of about that size is left as it is.
// After a quiet second without commits the worker copies and syncs the log off the lock, then
// empties it under the main lock (a TRUNCATE checkpoint that waits at most `kWalRestartWaitMs`
// for other connections, and copies nothing left to copy), so the file shrinks back after a load.
// Neither the emptying nor the catch-up copies much under the lock: when more was written since
// their pass off the lock than a tail of the threshold, they pass off it again first.
//
// Every commit stays as durable as the connection's setting makes it: a checkpoint syncs the log
// before it copies from it, and the database file before it counts the frames as copied, which
// is what lets a log be emptied or started over.
//
// When the worker stops, the main connection gets its automatic checkpoint back before the worker
// ends. A database without a file (in memory) keeps the automatic checkpoint.
//
// `start_history_checkpointer` does the same for the version history's log (worker
// "kestrune-history-checkpoints"), whose writers take the version database's mutex instead of the
// main lock: each write's events are delivered to the history inside the write's main-lock hold,
// so a checkpoint inside a delivery (one in some 250 task creates) held every request for its copy
// and syncs.
#pragma once

#include <functional>
#include <memory>

#include "core/app_error.hpp"
#include "core/poison_mutex.hpp"

namespace kestrune::core {
class WorkerSet;
}

namespace kestrune::db {

class Connection;
class DbMutex;
using GuardedConnection = core::PoisonMutex<std::unique_ptr<Connection>>;

// SQLite's own automatic threshold: the WAL stays as small as it would without the worker.
inline constexpr int kWalCheckpointPages = 1000;
// The WAL's size, in thresholds, past which the worker has the main connection start it over.
inline constexpr int kWalRestartFactor = 8;
// How long the emptying checkpoint after a load waits for other connections, holding the main lock:
// a reader that keeps the log longer (a sync engine's, a topology pass's) leaves the emptying to
// the next quiet period rather than have every request wait out the whole wait behind it.
inline constexpr int kWalRestartWaitMs = 20;

// `pages` 0: as many bytes as `kWalCheckpointPages` pages of SQLite's default 4 KiB, whatever the
// file's page size (a file of smaller pages would otherwise be checkpointed, and synced, more often).
Result<void> start_wal_checkpointer(core::WorkerSet& workers, std::shared_ptr<DbMutex> db, int pages = 0);

// `after_checkpoint` (may be empty) runs on the worker after each checkpoint, holding no lock.
Result<void> start_history_checkpointer(core::WorkerSet& workers, std::shared_ptr<GuardedConnection> version_db,
                                        std::function<void()> after_checkpoint = {}, int pages = kWalCheckpointPages);

}  // namespace kestrune::db
