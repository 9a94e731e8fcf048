// Opening the program's SQLite databases, and the pre-migration backups made beside them.
//
// `open_database` runs the one open sequence every database shares: bring a file made with other
// pages to the spec's page size (page_resize.hpp), back the file up when a migration is due (user_version above 0 and below the target), open it read-write (creating it
// 0600), set the busy timeout, note the version before migrating, run the database's schema
// runner, run the start-up health check, and hand the connection out. The check is the full one
// unless the file carries a holding clean-exit mark (clean_exit.hpp), which the open takes first.
// On a failed health check the file's user_version is set back to the value noted before the
// runner ran, and the open fails with the health text as `AppError` Other. Logs (target "kestrune_lib::db", field `database` =
// the label of the `DatabaseSpec`) "database connection opened" / "database connection failed".
//
// The connection given to `migrate` has a 5000 ms busy timeout and no other setting: each runner
// begins with "PRAGMA journal_mode=WAL;" and "PRAGMA foreign_keys = ON;" itself, so a file that is
// not a database fails in the runner (its error, nothing logged here), not as a failed open. The
// runner must write its own user_version at the end of a successful run. Openers keep no state and take no lock: they run on
// the calling thread and the connection belongs to the caller.
//
// Backups are named "<stem>.backup-v<version>-<unix ms>.<ext>" (ext "db" when the file has none),
// live beside the database, are created 0600, and only the 3 newest (by modification time) of a
// database are kept. A backup is copied under the working name "<stem>.partial-backup-<pid>-<its
// name>" and renamed once complete, so a backup that fails or is killed is never one: only complete
// backups are counted (not empty, no journal beside them, no SQLite side file), and every open
// first removes what a killed copy left (working files of runs that ended, empty "backups" or ones
// with a journal, and those journals).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "core/app_error.hpp"
#include "db/connection.hpp"

namespace kestrune::db {

inline constexpr int kDbBusyTimeoutMs = 5000;
inline constexpr std::size_t kBackupsKept = 3;

struct DatabaseSpec {
    // The database's name in log fields and health findings: "kestrune.db", "version.db", "registry.db".
    std::string_view label;
    // The user_version this build's schema runner brings the file to.
    std::int64_t schema_version = 0;
    // Brings the schema to `schema_version`; its error is returned by the opener unchanged.
    std::function<Result<void>(Connection&)> migrate;
    // Optional step after a passed health check (the main database's judgement-settings count).
    // It cannot fail the open: it logs its own outcome.
    std::function<void(Connection&)> after_open;
    // The page size a new file is made with (0: SQLite's own). A file that holds pages already
    // keeps its size, unless `resize_pages`.
    int new_file_page_bytes = 0;
    // A file made with other pages is copied into pages of `new_file_page_bytes` first
    // (db/page_resize.hpp), or keeps its own when that fails. Only for an open that no other
    // connection of the process can be holding the file during: the copy replaces it.
    bool resize_pages = false;
};

// The whole open sequence described above.
Result<Connection> open_database(const std::filesystem::path& path, const DatabaseSpec& spec);

// The file's user_version, read through a read-only connection without changing the file; 0 when
// the file is missing, cannot be opened or read, or holds a negative value.
// A second connection that only reads, for work that must not hold the main lock while it reads
// much: read-only, URI names allowed, busy timeout 5000 ms, query_only; nothing is created. Under
// WAL it sees one consistent snapshot per statement while the main connection writes.
Result<Connection> open_snapshot_reader(const std::filesystem::path& database_file);

// Opens a read transaction on a snapshot reader and makes its first read, which fixes what the
// transaction sees: every commit made before the call, none after. A caller that must see a write
// still inside another connection's transaction calls this under the lock that write holds.
Result<void> begin_fixed_read(Connection& reader);

// A second connection for checkpoints only: a long run of writes under the main lock turns the
// main connection's automatic checkpoints off and copies the WAL into the file through this one
// between its transactions, so no hold of the lock pays for a checkpoint. Nothing is created;
// busy timeout 5000 ms.
Result<Connection> open_checkpointer(const std::filesystem::path& database_file);

std::uint32_t db_file_user_version(const std::filesystem::path& path);

// Removes what interrupted backups left (INFO "removed what an interrupted backup left", `file`),
// then makes the pre-migration backup when the file's version is above 0 and below `target_version`,
// and logs the outcome ("pre-migration backup created" / "pre-migration backup failed; proceeding
// without backup"). Never fails: the open goes on either way.
void backup_before_migration(const std::filesystem::path& path, std::int64_t target_version, std::string_view label);

// Copies the database with SQLite's online backup (100 pages per step, a busy or locked source is
// not waited for) into a new 0600 working file beside it, names it as a backup once complete, then
// prunes the database's backups to 3.
// Errors (AppError Other): "cannot back up missing database: …", "database path has no parent
// directory: …", "database path has no filename stem: …", "backup: open source for read failed:
// …: …", "backup: sqlite backup API failed: …", "backup: the complete copy could not be named …: …".
Result<std::filesystem::path> backup_db_file(const std::filesystem::path& path, std::uint32_t version);

// The backup of a file that is about to be replaced whole: the file itself, given its backup name
// as a second hard link (complete at once, and no copy of its size), then the backups pruned as
// above. Fails with "backup: cannot link …" (e.g. a file system without hard links).
Result<std::filesystem::path> link_db_backup(const std::filesystem::path& path, std::uint32_t version);

// Deletes all but the `keep` newest backups of the database at `path` (equal times keep listing
// order). Never fails; entries it cannot read or delete are left alone.
void prune_db_backups(const std::filesystem::path& path, std::size_t keep);

// The newest backup of the database at `path` (first listed among equal times), or none.
std::optional<std::filesystem::path> latest_db_backup(const std::filesystem::path& path);

}  // namespace kestrune::db
