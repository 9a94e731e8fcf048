/*
 * Keeps the local operation log: it gives out this device's id and counters, inserts `sync_op`
 * rows singly or in batches, reads a project's sync status and role, and wraps writes in
 * `ApplyTransaction`. A new operation typically needs a counter and a time before its row can be
 * written. None of the inserting or counting functions opens a transaction, so their several
 * statements take effect together only inside one that the caller holds. `ApplyTransaction`
 * provides that, as a real transaction or as a savepoint within an open one.
 */
#include "db/queries/sync_ops.hpp"

#include <string>
#include <utility>

#include <sqlite3.h>

#include "db/busy_error.hpp"
#include "db/connection.hpp"
#include "db/rows/column_read.hpp"
#include "logging/log.hpp"

namespace kestrune::db::queries {

namespace {

constexpr std::string_view kDeviceId = "SELECT device_id FROM device LIMIT 1";
constexpr std::string_view kNewDeviceId = "SELECT lower(hex(randomblob(16)))";
constexpr std::string_view kInsertDevice = "INSERT INTO device (device_id) VALUES (?1)";
// There is no WHERE clause: the `device` table is taken to hold a single row, as the LIMIT 1 above
// also assumes.
constexpr std::string_view kTakeCounters = "UPDATE device SET counter = counter + ?1 RETURNING device_id, counter";
constexpr std::string_view kNow = "SELECT strftime('%Y-%m-%dT%H:%M:%fZ','now')";
// An operation retired to local history (an earlier membership's) is not taken: the room's copy,
// brought again by a new membership, takes its row.
constexpr std::string_view kOpRecorded = "SELECT 1 FROM sync_op WHERE op_id = ?1 AND seq IS NOT -1";
constexpr std::string_view kInsertOpHead =
    "INSERT INTO sync_op (op_id, project_id, device_id, counter, seq, kind, entity, entity_id, payload, actor, "
    "actor_detail, created_at)";
constexpr std::string_view kInsertOp =
    "INSERT INTO sync_op (op_id, project_id, device_id, counter, seq, kind, entity, entity_id, payload, actor, "
    "actor_detail, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
// Removes a row only if it is retired. A pending, sequenced or rejected row with the same id
// stays.
constexpr std::string_view kDropRetired = "DELETE FROM sync_op WHERE op_id = ?1 AND seq = -1";
// Has to equal the number of columns in `kInsertOpHead` and of binds in `bind_op_row`. A new
// column means changing all of these and `kInsertOp` together, or batch rows would be bound at the
// wrong offsets.
constexpr int kInsertOpColumns = 12;
// Rows per statement of a batch: 3,072 parameters, well within SQLite's limit.
constexpr std::size_t kInsertOpChunk = 256;
constexpr std::string_view kSyncRole = "SELECT status, role_cache FROM sync_state WHERE project_id = ?1";
constexpr std::string_view kSyncStatus = "SELECT status FROM sync_state WHERE project_id = ?1";
constexpr std::string_view kRoleCache = "SELECT role_cache FROM sync_state WHERE project_id = ?1";
constexpr std::string_view kSynced = "SELECT 1 FROM sync_state WHERE project_id = ?1";
constexpr std::string_view kActiveTask = "SELECT active_task_id FROM project WHERE id = ?1";

constexpr std::string_view kTarget = "kestrune_lib::db::queries::sync_ops";

// For queries that must yield a row, so an empty result is an error here and not an empty value.
Result<std::string> text_value(Connection& connection, std::string_view sql) {
    auto statement = connection.prepare(sql);
    if (!statement) return fail(statement.error());
    auto has_row = statement->step();
    if (!has_row) return fail(has_row.error());
    if (!*has_row) return fail(DbError{1, 1, "query returned no rows"});
    auto text = rows::read_text(*statement, 0);
    if (!text) return fail(AppError(std::move(text.error())));
    return std::move(*text);
}

// The row's twelve values from parameter `first` on, in the column order of the insert.
void bind_op_row(Statement& statement, int first, const SyncOpRow& row) {
    // A row without a `seq` is bound as NULL, the state by which unsent operations are found.
    statement.bind(first, row.op_id)
        .bind(first + 1, row.project_id)
        .bind(first + 2, row.device_id)
        .bind(first + 3, row.counter)
        .bind(first + 4, row.seq ? Value(*row.seq) : Value(nullptr))
        .bind(first + 5, std::string(row.kind))
        .bind(first + 6, row.entity)
        .bind(first + 7, row.entity_id)
        .bind(first + 8, row.payload)
        .bind(first + 9, row.actor)
        .bind(first + 10, row.actor_detail)
        .bind(first + 11, row.created_at);
}

}  // namespace

// No row gives none, and the column value is itself optional, so an empty result does not prove
// that the row is missing. `project_is_synced` answers that question for `sync_state`.
Result<std::optional<std::string>> first_optional_text(Connection& connection, std::string_view sql,
                                                       std::string_view key) {
    auto statement = connection.prepare(sql);
    if (!statement) return fail(statement.error());
    statement->bind(1, std::string(key));
    auto has_row = statement->step();
    if (!has_row) return fail(has_row.error());
    if (!*has_row) return std::optional<std::string>{};
    auto text = rows::read_optional_text(*statement, 0);
    if (!text) return fail(AppError(std::move(text.error())));
    return std::move(*text);
}

// The first call creates the id from 16 random bytes, written as 32 lowercase hex digits, and
// stores it; later calls read the stored one.
Result<std::string> ensure_device_id(Connection& connection) {
    auto statement = connection.prepare(kDeviceId);
    if (!statement) return fail(statement.error());
    auto has_row = statement->step();
    if (!has_row) return fail(has_row.error());
    if (*has_row) {
        auto id = rows::read_text(*statement, 0);
        if (!id) return fail(AppError(std::move(id.error())));
        return std::move(*id);
    }
    auto id = text_value(connection, kNewDeviceId);
    if (!id) return id;
    if (auto inserted = connection.execute(kInsertDevice, *id); !inserted) return fail(inserted.error());
    return id;
}

Result<DeviceCounter> take_device_counter(Connection& connection) { return take_device_counters(connection, 1); }

// Reserves `count` consecutive values with one UPDATE and returns the first. The update belongs to
// any transaction that is open, so rolling that back gives the values back as well.
Result<DeviceCounter> take_device_counters(Connection& connection, std::int64_t count) {
    // A count of 0 would return a value that was not reserved, and a negative one would move the
    // counter backwards.
    if (count < 1) return fail(AppError::internal("device counter range must hold at least one value"));
    // Makes sure the row exists, since the UPDATE below would otherwise match nothing.
    if (auto id = ensure_device_id(connection); !id) return fail(id.error());
    auto statement = connection.prepare(kTakeCounters);
    if (!statement) return fail(statement.error());
    statement->bind(1, count);
    auto has_row = statement->step();
    if (!has_row) return fail(has_row.error());
    if (!*has_row) return fail(DbError{1, 1, "device counter update returned no row"});
    auto device = rows::read_text(*statement, 0);
    if (!device) return fail(AppError(std::move(device.error())));
    auto last = rows::read_integer(*statement, 1);
    if (!last) return fail(AppError(std::move(last.error())));
    // RETURNING hands the row over before the statement has run to its end.
    if (auto done = statement->run(); !done) return fail(done.error());
    // The database returns the last value of the range. With the counter at 40 and a count of 3 it
    // returns 43, and 43 - 3 + 1 = 41 is the first, so the caller owns 41, 42 and 43.
    return DeviceCounter{std::move(*device), *last - count + 1};
}

// UTC with milliseconds in a fixed width of 24 characters, so comparing two such texts also
// compares the times.
Result<std::string> database_now(Connection& connection) { return text_value(connection, kNow); }

// The query uses `IS NOT -1` because `<> -1` gives NULL for a pending row and would miss it.
// Pending and rejected operations both count as recorded.
Result<bool> sync_op_recorded(Connection& connection, std::string_view op_id) {
    auto found = connection.query_value(kOpRecorded, op_id);
    if (!found) return fail(found.error());
    return found->has_value();
}

Result<void> insert_sync_op(Connection& connection, const SyncOpRow& row) {
    auto statement = connection.prepare(kInsertOp);
    if (!statement) return fail(statement.error());
    bind_op_row(*statement, 1, row);
    // Clears the way for the room's copy of an operation that was retired under the same id. This
    // is a separate statement from the insert, so without a surrounding transaction a failed
    // insert does not bring the retired row back.
    if (auto dropped = connection.execute(kDropRetired, row.op_id); !dropped) return fail(dropped.error());
    if (auto inserted = statement->run(); !inserted) return fail(inserted.error());
    return {};
}

// Full chunks go first and the remainder row by row: 600 rows make two statements of 256 and then
// 88 single inserts. An empty span does nothing and succeeds. On an error the chunks already
// written are undone only by the caller's transaction.
Result<void> insert_sync_ops(Connection& connection, std::span<const SyncOpRow> rows) {
    // Rows go in several to a statement: every statement opens its own statement journal, which
    // takes a copy of each page it changes, and one row at a time copies the same few index pages
    // again for every row.
    static const std::string chunk_sql = [] {
        // Built once and reused, since the text is the same for each full chunk.
        std::string sql(kInsertOpHead);
        for (std::size_t row = 0; row < kInsertOpChunk; ++row) {
            sql += row == 0 ? " VALUES " : ", ";
            sql += "(";
            for (int column = 1; column <= kInsertOpColumns; ++column) {
                sql += column == 1 ? "?" : ", ?";
            }
            sql += ")";
        }
        return sql;
    }();
    while (rows.size() >= kInsertOpChunk) {
        auto statement = connection.prepare(chunk_sql);
        if (!statement) return fail(statement.error());
        int index = 1;
        for (const SyncOpRow& row : rows.first(kInsertOpChunk)) {
            bind_op_row(*statement, index, row);
            // The plain "?" marks are numbered through the whole statement, so the first row uses
            // parameters 1 to 12, the second 13 to 24, and so on.
            index += kInsertOpColumns;
        }
        if (auto inserted = statement->run(); !inserted) return fail(inserted.error());
        rows = rows.subspan(kInsertOpChunk);
    }
    for (const SyncOpRow& row : rows) {
        if (auto inserted = insert_sync_op(connection, row); !inserted) return fail(inserted.error());
    }
    return {};
}

// Reads both columns in one statement, so status and role come from the same state of the row.
// Without a row the result is none.
Result<std::optional<SyncRole>> read_sync_role(Connection& connection, std::string_view project_id) {
    auto statement = connection.prepare(kSyncRole);
    if (!statement) return fail(statement.error());
    statement->bind(1, std::string(project_id));
    auto has_row = statement->step();
    if (!has_row) return fail(has_row.error());
    if (!*has_row) return std::optional<SyncRole>{};
    auto status = rows::read_text(*statement, 0);
    if (!status) return fail(AppError(std::move(status.error())));
    auto role = rows::read_text(*statement, 1);
    if (!role) return fail(AppError(std::move(role.error())));
    return std::optional<SyncRole>{SyncRole{std::move(*status), std::move(*role)}};
}

Result<std::optional<std::string>> read_sync_status(Connection& connection, std::string_view project_id) {
    return first_optional_text(connection, kSyncStatus, project_id);
}

Result<std::optional<std::string>> read_role_cache(Connection& connection, std::string_view project_id) {
    return first_optional_text(connection, kRoleCache, project_id);
}

Result<bool> project_is_synced(Connection& connection, std::string_view project_id) {
    auto found = connection.query_value(kSynced, project_id);
    if (!found) return fail(found.error());
    return found->has_value();
}

// None can mean that the project does not exist as well as that it has no active task.
Result<std::optional<std::string>> read_active_task_id(Connection& connection, std::string_view project_id) {
    return first_optional_text(connection, kActiveTask, project_id);
}

// SQLite switches autocommit off while a transaction is open, and BEGIN would fail inside one, so
// a savepoint is used there. Nested savepoints share one name and SQLite acts on the innermost, so
// they must be finished in the reverse order of their start.
Result<ApplyTransaction> ApplyTransaction::begin(Connection& connection) {
    const bool nested = sqlite3_get_autocommit(connection.raw()) == 0;
    // The write lock from the start: a transaction that reads first and then writes fails at once
    // (no busy wait) when another connection, the page's or an engine's, committed in between.
    auto begun = connection.execute(nested ? "SAVEPOINT apply_op" : "BEGIN IMMEDIATE");
    // Only the outermost start is retried, and only once; a second busy error goes to the caller.
    if (!begun && !nested && is_busy_error(begun.error())) {
        // Held past the busy timeout by another connection (a long sync to disk, say): once more.
        logging::warn(kTarget, "database busy; trying the write once more", {{"error", begun.error().to_string()}});
        begun = connection.execute("BEGIN IMMEDIATE");
    }
    if (!begun) return fail(begun.error());
    return ApplyTransaction(&connection, nested);
}

// The source gives up its connection, so its destructor does not roll back the transaction that
// the new object now owns.
ApplyTransaction::ApplyTransaction(ApplyTransaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)), nested_(other.nested_) {}

// Leaving the scope without `commit` undoes the work, which makes every early return on an error a
// rollback. A failure can only be logged here.
ApplyTransaction::~ApplyTransaction() {
    if (!connection_) return;
    if (auto undone = rollback(); !undone) {
        logging::warn(kTarget, "apply transaction rollback failed", {{"error", undone.error().to_string()}});
    }
}

Result<void> ApplyTransaction::commit() {
    // The object counts as finished from here on, even if the commit fails, so the destructor does
    // not try a second rollback and another call gets an error.
    Connection* connection = std::exchange(connection_, nullptr);
    if (!connection) return fail(AppError::internal("apply transaction already finished"));
    if (nested_) {
        // Releasing only merges the changes into the enclosing transaction; they last only if that
        // one commits.
        if (auto released = connection->execute("RELEASE apply_op"); !released) return fail(released.error());
        return {};
    }
    if (auto committed = connection->execute("COMMIT"); !committed) {
        // A failed COMMIT (busy, for one) leaves the transaction open: end it here so that the
        // connection can begin the next one.
        (void)connection->execute("ROLLBACK");
        return fail(committed.error());
    }
    return {};
}

Result<void> ApplyTransaction::rollback() {
    Connection* connection = std::exchange(connection_, nullptr);
    if (!connection) return fail(AppError::internal("apply transaction already finished"));
    // Some errors (a full disk, an I/O failure) end the transaction themselves.
    if (sqlite3_get_autocommit(connection->raw()) != 0) return {};
    if (nested_) {
        // ROLLBACK TO undoes the changes but leaves the savepoint open, so the RELEASE has to
        // follow. Both run before either result is checked, so a failed undo does not skip the
        // release.
        auto undone = connection->execute("ROLLBACK TO apply_op");
        auto released = connection->execute("RELEASE apply_op");
        if (!undone) return fail(undone.error());
        if (!released) return fail(released.error());
        return {};
    }
    if (auto undone = connection->execute("ROLLBACK"); !undone) return fail(undone.error());
    return {};
}

}  // namespace kestrune::db::queries
