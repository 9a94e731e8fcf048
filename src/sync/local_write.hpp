// The local-write road: the one way a feature writes a row of a synced kind (project, phase, task,
// task_comment, decision, context_node, context_edge, file_mapping, hook, enforcement_proposal,
// task_report, taxonomy_entry).
//
// A writer holds the main database lock for its whole request and calls, on that connection and
// outside any transaction of its own:
//     auto before = road.read_row(conn, "hook", id);            // the base of an update
//     auto done = road.update(conn, project_id, "hook", id, new_values, *before, actor);
//     ... then reads the row back for its answer.
// Each call checks the member's role on a shared project (refusals "read-only: …" and
// "maintainer-only: …", which the API edge answers 403), takes this device's next counter, applies
// the change and records it in `sync_op` in one transaction, writes the version history, runs the
// derived effects, announces the change to the page (`entities-changed` with the entity's name)
// and wakes the sync engine of a shared project. A failure before the commit leaves nothing
// written; once committed, the write stands and its outcome is answered.
//
// Rows are JSON objects keyed by column name; booleans (`active`) travel as JSON booleans. The
// road takes the version-history lock itself, after the caller's main lock (or, made by
// `holding_version`, writes through a caller's own hold of it).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/app_error.hpp"
#include "core/poison_mutex.hpp"
#include "db/connection.hpp"
#include "sync/op_kinds.hpp"

namespace kestrune::sync {

class EntityEvents;

// Who asks for the write: `kind` "user", "agent" or "system" and a free detail (the
// X-Kestrune-Actor header's parts). On a shared project with someone signed in, the stored detail
// names that account.
struct WriteActor {
    std::string_view kind;
    std::string_view detail;
};

struct WriteResult {
    bool recorded = false;  // false: an update equal to the stored row; nothing was written
    std::string op_id;      // "<device_id>:<counter>" when recorded
    ApplyOutcome outcome = ApplyOutcome::Applied;
};

// A column value only this device keeps, inserted with a create (project creation's token, say).
using LocalColumn = std::pair<std::string, db::Value>;

// A write of this device's own rows that must stand or fall with the operation (the claims filed
// with a report): run on the held connection inside the operation's transaction, after the row
// change and before the commit. Its failure undoes the operation.
using AlongsideWrite = std::function<Result<void>(db::Connection&)>;

class LocalWriteRoad {
public:
    using VersionDb = core::PoisonMutex<std::unique_ptr<db::Connection>>;

    // `events` and `version_db` may be null (nothing announced, no version history); both outlive
    // the road. `data_dir` is handed to the session digests.
    LocalWriteRoad(std::shared_ptr<EntityEvents> events, VersionDb* version_db, std::filesystem::path data_dir);

    // `row`: the complete new row with a text `id` (a new row id); a row without `created_at` gets
    // the operation's time. `alongside`, when given, is written in the create's own transaction.
    Result<WriteResult> create(db::Connection& held, std::string_view project_id, std::string_view entity,
                               nlohmann::json row, WriteActor actor, std::span<const LocalColumn> local_columns = {},
                               AlongsideWrite alongside = {}) const;

    // `new_values`: the requested columns; only those that differ from `base` (the row read with
    // `read_row` before) are written. Nothing differs: not recorded, no counter taken.
    // `local_columns`: values of the kind's device-only columns (a hook's install_targets), written
    // in the change's own transaction, or alone when nothing else differs; they are never part of
    // the operation. A refused or failed change writes none of them.
    Result<WriteResult> update(db::Connection& held, std::string_view project_id, std::string_view entity,
                               std::string_view entity_id, nlohmann::json new_values, nlohmann::json base,
                               WriteActor actor, std::span<const LocalColumn> local_columns = {}) const;

    Result<WriteResult> remove(db::Connection& held, std::string_view project_id, std::string_view entity,
                               std::string_view entity_id, WriteActor actor) const;

    // A domain action ("reorder_tasks" with {"phase_id", "orders"}, …) on the row `entity_id`.
    Result<WriteResult> domain(db::Connection& held, std::string_view project_id, std::string_view entity,
                               std::string_view entity_id, std::string_view name, nlohmann::json args,
                               WriteActor actor) const;

    // The same road for a caller that already holds the version-history lock (taken after its main
    // lock, the program's order) and keeps it across several steps: its writes use `held_version`
    // (null: no version history) instead of locking again, which would wait on the caller forever.
    // The returned road must not outlive that hold.
    LocalWriteRoad holding_version(db::Connection* held_version) const;

    // The stored row as writers pass it as a base: booleans as JSON booleans; none when absent.
    Result<std::optional<nlohmann::json>> read_row(db::Connection& held, std::string_view entity,
                                                   std::string_view entity_id) const;

    // After a write whose operation kind does not run it already (creates and deletes): the
    // version history's automatic snapshot when one is due. Takes the version-history lock after
    // the caller's main lock; a failure (a poisoned lock among them) is only logged at error level,
    // and the write stands. Defined in sync/auto_snapshot.cpp.
    void auto_snapshot_best_effort(db::Connection& held) const;

private:
    std::shared_ptr<EntityEvents> events_;
    VersionDb* version_db_;
    std::filesystem::path data_dir_;
    // Set on a road made by `holding_version`: the connection its caller's hold gives.
    bool version_held_ = false;
    db::Connection* held_version_ = nullptr;
};

}  // namespace kestrune::sync
