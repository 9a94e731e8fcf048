#include "db/queries/sync_spec_events.hpp"

#include <optional>

#include <fmt/format.h>

#include "db/connection.hpp"

namespace kestrune::db::queries {

namespace {
constexpr std::string_view kInsertEvent =
    "INSERT INTO spec_event (entity_type, entity_id, event_type, field_changed, old_value, new_value, actor, "
    "actor_detail, snapshot_id, op_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
constexpr int kSqliteConstraint = 19;
}  // namespace

Result<std::int64_t> log_spec_event(Connection& version_db, const SpecEventRow& row) {
    auto inserted = version_db.execute(kInsertEvent, row.entity_type, row.entity_id, row.event_type, row.field_changed,
                                       row.old_value, row.new_value, row.actor, row.actor_detail, row.snapshot_id,
                                       // An event made outside any operation (a project deletion) has no op id.
                                       row.op_id.empty() ? std::optional<std::string_view>{} : std::optional{row.op_id});
    if (!inserted) {
        if (const auto* db_error = inserted.error().database(); db_error && (db_error->code & 0xff) == kSqliteConstraint) {
            return fail(AppError::other(fmt::format("constraint violation logging event: {}/{}/{}", row.entity_type,
                                                    row.event_type, row.actor)));
        }
        return fail(inserted.error());
    }
    return version_db.last_insert_rowid();
}

}  // namespace kestrune::db::queries
