// Writing the version history's `spec_event` rows: the one writer of the change log (the sync
// projection's created, deleted or changed fields, a project's deletion, a rollback's restores).
// On the version-history connection, which the caller holds; each row is one insert on its own,
// outside any transaction.
//
// A write's events may instead be staged in the main database's `spec_event_outbox`, inside the
// write's own transaction, and delivered to the history after it: the history counts the outbox
// ids it holds (`spec_event_intake`), so a delivery cut short is made again without doubles.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "db/rows/spec_event.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

struct SpecEventRow {
    std::string_view entity_type, entity_id;
    std::string_view event_type;  // "create", "update", "delete", "restore"
    std::optional<std::string> field_changed = std::nullopt, old_value = std::nullopt, new_value = std::nullopt;
    std::string_view actor, actor_detail = {};  // an empty detail is stored as ''
    std::string_view op_id = {};                // empty: the change came from no operation
    std::optional<std::int64_t> snapshot_id = std::nullopt;  // the snapshot a restore brought back
};

// Returns the new row's id; `id`, `timestamp` and `project_id` are left to the table. A row the
// table's checks refuse fails with "constraint violation logging event: <entity>/<event>/<actor>"
// and writes nothing.
Result<std::int64_t> log_spec_event(Connection& version_db, const SpecEventRow& row);

// An event waiting in the main database's outbox, in the history's row form: `id` is its outbox
// id, `timestamp` its write's time, and it has no `snapshot_id`.
using StagedSpecEvent = rows::SpecEvent;

// Main database: stages `row` (its `snapshot_id` is not kept: only restores have one, and they are
// logged directly).
Result<void> stage_spec_event(Connection& main_db, const SpecEventRow& row);
// Main database: the staged events after `after_id`, oldest first.
Result<std::vector<StagedSpecEvent>> staged_spec_events_after(Connection& main_db, std::int64_t after_id);
// Main database: the oldest staged event's id; none when the outbox is empty.
Result<std::optional<std::int64_t>> oldest_staged_spec_event(Connection& main_db);
Result<void> drop_staged_spec_events_through(Connection& main_db, std::int64_t last_id);

// Version database: the last outbox id delivered (0 before any).
Result<std::int64_t> spec_events_delivered_through(Connection& version_db);
Result<void> record_spec_events_delivered(Connection& version_db, std::int64_t last_id);
// Version database: logs a staged event with its own time. False (nothing written) when the
// table's checks refuse it.
Result<bool> log_staged_spec_event(Connection& version_db, const StagedSpecEvent& event);

}  // namespace kestrune::db::queries
