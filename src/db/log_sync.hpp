// Commits whose sync to disk is taken later, by the caller, instead of inside COMMIT.
//
// On a connection in WAL mode whose setting syncs every commit (FULL or EXTRA), `UnsyncedCommits`
// lowers it to NORMAL while it lives: a commit then only appends to the log file, and the
// connection's own setting comes back when it goes. A commit left unsynced is already in the log,
// so a killed process keeps it; only a power loss can take it, and never a commit before one that
// was synced (a sync covers the whole log file). `sync_log_file` is that later sync.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "core/app_error.hpp"
#include "db/lock_guard.hpp"

namespace kestrune::db {

class UnsyncedCommits {
public:
    // None when the connection keeps its commits as they are: not in WAL mode, without a file, or
    // with a setting that syncs no commit (NORMAL, OFF).
    static std::optional<UnsyncedCommits> begin(Connection& connection);
    UnsyncedCommits(UnsyncedCommits&& other) noexcept;
    UnsyncedCommits& operator=(UnsyncedCommits&&) = delete;
    // Puts the connection's setting back; a failure is logged at error level.
    ~UnsyncedCommits();

    // The log file the commits went to; it stays in place while the connection is open.
    const std::string& log_file() const { return log_; }

private:
    UnsyncedCommits(Connection* connection, std::string log, std::string_view setting);
    Connection* connection_;
    std::string log_;
    std::string_view setting_;  // the pragma that puts the connection's own setting back
};

// Syncs a database's log file (through a descriptor of its own): every commit written to it before
// is then on disk.
Result<void> sync_log_file(const std::string& log);

// Starts writing the log file's unwritten pages to the disk and returns without waiting for them,
// so that a later sync of the log (a request's commit) finds little left to write: a sync waits
// for every page of the file written before it, a bulk writer's as much as its own. Best effort:
// nothing is promised on disk until a sync, and a failure leaves the pages to that sync.
void start_log_write_back(const std::string& log);

// Syncs the connection's database file itself: every page a checkpoint copied into it before is
// then on disk. The file's unwritten pages first go to the disk `kWriteBackStepBytes` of the file
// at a time, no more than two steps under way at once: a checkpoint's copy (megabytes of scattered
// pages) written back in one go fills the disk's queue, and every commit's sync of the log
// meanwhile waits behind all of it, where in steps it waits behind two. `hurry` (may be empty) is
// asked before each step: once it is true (a writer that the slower steps would hold up is at
// work), the sync writes the rest back at once.
Result<void> sync_database_file(Connection& connection, const std::function<bool()>& hurry = {});

// The span of the database file written back at a time before its sync.
inline constexpr std::int64_t kWriteBackStepBytes = std::int64_t{512} << 10;
// A larger file is written back in this many steps, each longer.
inline constexpr std::int64_t kMaxWriteBackSteps = 512;

// The descriptor SQLite holds open on the connection's database file (the one the steps above
// write back through); none for a database without a file or on a file system not SQLite's unix one.
std::optional<int> database_file_descriptor(Connection& connection);

// Runs `write` (returning a Result) on the main connection under the labelled lock, its commits
// left unsynced, and syncs the log once the lock is let go, before returning: the caller's answer
// still waits for its commits to be on disk, but the next writer takes the lock while this sync is
// under way, and syncs that overlap share the disk's flush. A failed sync fails a successful write
// with that error (its rows are committed, but a power loss may take them).
template <typename Write>
auto write_then_sync(const std::shared_ptr<DbMutex>& db, const char* holder, Write&& write,
                     std::source_location at = std::source_location::current())
    -> decltype(write(std::declval<Connection&>())) {
    using Written = decltype(write(std::declval<Connection&>()));
    std::string log;
    Written written = [&]() -> Written {
        auto connection = lock_db(db, holder, at);
        if (!connection) return std::unexpected(std::move(connection.error()));
        const std::optional<UnsyncedCommits> unsynced = UnsyncedCommits::begin(**connection);
        if (unsynced) log = unsynced->log_file();
        return write(**connection);
    }();
    if (log.empty() || !written) return written;
    if (auto synced = sync_log_file(log); !synced) return std::unexpected(std::move(synced.error()));
    return written;
}

}  // namespace kestrune::db
