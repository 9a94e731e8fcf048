#include "db/queries/sync_spec_events.hpp"

#include <optional>

#include "db/connection.hpp"

namespace kestrune::db::queries {

namespace {
constexpr std::string_view kInsertEvent =
    "INSERT INTO spec_event (entity_type, entity_id, event_type, field_changed, old_value, new_value, actor, "
    "actor_detail, snapshot_id, op_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, NULL, ?9)";
}  // namespace

Result<void> insert_spec_event(Connection& version_db, const SpecEventRow& row) {
    auto inserted = version_db.execute(kInsertEvent, row.entity_type, row.entity_id, row.event_type, row.field_changed,
                                       row.old_value, row.new_value, row.actor, row.actor_detail,
                                       // An event made outside any operation (a project deletion) has no op id.
                                       row.op_id.empty() ? std::optional<std::string_view>{} : std::optional{row.op_id});
    if (!inserted) return fail(inserted.error());
    return {};
}

}  // namespace kestrune::db::queries
