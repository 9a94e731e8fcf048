// The operation log and what it is built from: this device's identity and counter, the database
// clock, the `sync_op` rows, the per-project `sync_state` as it stands, and the one transaction in
// which an operation is applied and recorded.
//
// Constant SQL with bound values; the caller holds the connection. Failures are the database's
// own errors.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// The room positions that are not a sequence number; the seq triggers admit exactly these, NULL
// and positive values.
inline constexpr std::int64_t kSeqRetired = -1;
inline constexpr std::int64_t kSeqRejected = -2;

// The first column of the first row of `sql` (one parameter, `key`) as text; none for no row or NULL.
Result<std::optional<std::string>> first_optional_text(Connection& connection, std::string_view sql,
                                                       std::string_view key);

// This device's id, creating the one device row (counter 0) when there is none.
Result<std::string> ensure_device_id(Connection& connection);

struct DeviceCounter {
    std::string device_id;
    std::int64_t counter = 0;
};
// Takes the next counter value (one statement, so two connections never share a value).
Result<DeviceCounter> take_device_counter(Connection& connection);
// Takes the next `count` values (at least one) in that one statement; `counter` is the first.
Result<DeviceCounter> take_device_counters(Connection& connection, std::int64_t count);

// The database clock as stored timestamps are written: UTC, milliseconds, "Z".
Result<std::string> database_now(Connection& connection);

// Whether the operation is recorded, other than as retired local history.
Result<bool> sync_op_recorded(Connection& connection, std::string_view op_id);

struct SyncOpRow {
    std::string op_id, project_id, device_id;
    std::int64_t counter = 0;
    std::optional<std::int64_t> seq;
    std::string_view kind;  // "create", "update", "delete", "domain"
    std::string entity, entity_id;
    std::string payload;  // compact JSON
    std::string actor, actor_detail, created_at;
};
// `applied_at` and the seal columns take their defaults. An operation retired to local history
// under the same id is replaced (the room brought it again); any other row of that id refuses it.
Result<void> insert_sync_op(Connection& connection, const SyncOpRow& row);
// Each row in order through one prepared statement; the first failure stops it.
Result<void> insert_sync_ops(Connection& connection, std::span<const SyncOpRow> rows);

// The project's `sync_state` as it stands; none when the project is not shared.
struct SyncRole {
    std::string status;
    std::string role;
};
Result<std::optional<SyncRole>> read_sync_role(Connection& connection, std::string_view project_id);
Result<std::optional<std::string>> read_sync_status(Connection& connection, std::string_view project_id);
Result<std::optional<std::string>> read_role_cache(Connection& connection, std::string_view project_id);
Result<bool> project_is_synced(Connection& connection, std::string_view project_id);

// The project's active task; none when unset or when there is no such project.
Result<std::optional<std::string>> read_active_task_id(Connection& connection, std::string_view project_id);

// "BEGIN DEFERRED" … "COMMIT"; a transaction neither committed nor rolled back when its guard goes
// is rolled back. Inside a caller's transaction or savepoint (a receipt version stored with its
// report) it is the savepoint "apply_op" instead: the operation then stands or falls with the
// caller's work, which commits it.
class ApplyTransaction {
public:
    static Result<ApplyTransaction> begin(Connection& connection);
    ApplyTransaction(ApplyTransaction&& other) noexcept;
    ApplyTransaction& operator=(ApplyTransaction&&) = delete;
    ~ApplyTransaction();

    Result<void> commit();
    // Rolls back; a failing ROLLBACK is returned (the database ends the transaction itself on the
    // errors that leave it unusable).
    Result<void> rollback();
    // False once committed, rolled back or handed to another holder.
    bool open() const { return connection_ != nullptr; }
    // True when it is a savepoint inside a caller's transaction, whose commit is the caller's.
    bool nested() const { return nested_; }

private:
    ApplyTransaction(Connection* connection, bool nested) : connection_(connection), nested_(nested) {}
    Connection* connection_;
    bool nested_ = false;
};

}  // namespace kestrune::db::queries
