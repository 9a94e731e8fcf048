// Applying one operation to the entity tables: the single entry through which this device's
// writes (remote = false) and received operations (remote = true) change a synced row.
//
// `apply_local_op` checks the operation, skips one whose op id is already recorded (one indexed
// lookup, before any transaction), then in one transaction applies it and records it in `sync_op`
// (a received one with its room sequence number, this device's own in the outbox), together with
// the owed-receipt mark of a task this device moved to review or done and, for a change that
// really changed a row, its search entry; after the commit come, for such a change only, the
// version-history projection and the post-commit effects. An error anywhere before the commit
// leaves the database as it was (a search entry that cannot be written is undone alone).
//
// Received operations are treated as content from outside: their local-only columns are stripped,
// their rows bound to the local project, and every row they touch or name (the owning path and
// the reference columns) must belong to that project, else the operation fails with
// "<entity>/<id>: remote content for project <P> targets a row of another project (<Q>)" (or "… a
// global (project-less) row"). Their conflicts are recorded (sync/conflicts.hpp).
//
// The caller holds the connection (the main one under the database lock, or the sync engine's
// own) and must not be inside a transaction other than the one it hands over.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/app_error.hpp"
#include "sync/domain_ops.hpp"
#include "sync/entities.hpp"
#include "db/queries/sync_ops.hpp"
#include "sync/local_op.hpp"

namespace kestrune::db {
class Connection;
}
namespace kestrune::db::queries {
class ApplyTransaction;
}

namespace kestrune::sync {

struct ApplyContext {
    std::filesystem::path data_dir;  // handed to the post-commit effects
    db::Connection& db;
    db::Connection* version_db = nullptr;  // none: no version history is written
    // A write of this device's own state made inside a local operation's transaction, after the
    // row change and before the commit (a hook's install targets beside its update): it stands or
    // falls with the operation. Never run for received operations.
    std::function<Result<void>(db::Connection&)> alongside{};
    // The operation's transaction when the caller opened it before building the operation (the
    // local-write road: the device counter the build takes then commits with the operation, one
    // sync to disk instead of two). `apply_local_op` takes it over, and commits or rolls it back.
    db::queries::ApplyTransaction* open_transaction = nullptr;
    // For a received operation: the engine's bookkeeping of it (its verified seal) inside the
    // transaction, after its `sync_op` row was written: it stands or falls with the operation.
    std::function<Result<void>(db::Connection&)> alongside_received{};
    // For a received create or update: reference columns its row or patch is written with as NULL,
    // because the room deleted the rows they name and that deletion clears them (the operation is
    // logged as sent).
    std::vector<std::string> cleared_references{};
    // For a received update that moves its row under a row the room deleted after it in its order
    // (a task into a phase deleted after the move): that deletion took the row along, so the
    // update removes it (the operation is logged as sent).
    bool row_taken_along = false;
};

struct ApplyResult {
    std::optional<nlohmann::json> row_before;  // updates whose row exists, and every delete that found one
    ApplyOutcome outcome = ApplyOutcome::Applied;
    std::vector<FieldChange> changes;  // domain operations only
};

// The `sync_op` row of an operation; a received one keeps its room number, this device's own
// goes to the outbox (seq NULL).
db::queries::SyncOpRow sync_op_row(const LocalOp& op, bool remote);

Result<ApplyOutcome> apply_local_op(const ApplyContext& context, const LocalOp& op, bool remote,
                                    std::span<const ExtraColumn> local_columns = {});

// How a received operation meets the rows here: as it arrives, in whatever order, over what this
// member already took (a later delete of its row may be here before it); or laid again in the
// room's order over a snapshot's rows, every later operation of the log laid after it.
enum class ReceivedOrder : std::uint8_t { AsArrived, RoomOrderReplay };

// The row changes alone, inside the caller's transaction or savepoint; never commits.
Result<ApplyResult> apply_op_to_rows(db::Connection& connection, const LocalOp& op, bool remote,
                                     std::span<const ExtraColumn> local_columns = {},
                                     std::span<const std::string> cleared_references = {},
                                     ReceivedOrder order = ReceivedOrder::AsArrived);

// References the room's deletion of the rows they name cleared: they land as NULL.
void clear_columns(nlohmann::json& values, std::span<const std::string> cleared);

// Passes when the row (or the parent its ownership runs through) is absent or belongs to `project_id`.
Result<void> check_row_ownership(db::Connection& connection, const RowSpec& spec, std::string_view id,
                                 std::string_view project_id);

// For kinds with a `project_id` column: an object of the row's members with `project_id` set.
nlohmann::json inject_project_id(const RowSpec& spec, std::string_view project_id, const nlohmann::json& row);

// For kinds with an `updated_at` column (context nodes excepted: their updates keep it): the
// patch's members with `updated_at` = `timestamp` unless
// the patch sets it itself.
nlohmann::json stamp_updated_at(const RowSpec& spec, const nlohmann::json& patch, std::string_view timestamp);

}  // namespace kestrune::sync
