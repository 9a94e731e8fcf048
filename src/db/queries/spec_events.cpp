/*
 * Reads one record's part of the event log, either as the list of its changes or as the single row
 * text its latest usable delete kept. Both reads match entity type and id together and take the
 * highest id first.
 */
#include "db/queries/spec_events.hpp"

#include "db/connection.hpp"
#include "db/rows/collect.hpp"
#include "db/rows/row_steps.hpp"

namespace kestrune::db::queries {

namespace {

// A macro lets the literal join with the LIMIT clause at compile time, and both statements keep
// the same columns in the same order for the row reader they share.
#define KESTRUNE_ENTITY_EVENTS                                                                                  \
    "SELECT id, timestamp, entity_type, entity_id, event_type, field_changed, old_value, new_value, actor, "  \
    "actor_detail, snapshot_id, op_id FROM spec_event WHERE entity_type = ?1 AND entity_id = ?2 ORDER BY id DESC"

constexpr std::string_view kEntityEvents = KESTRUNE_ENTITY_EVENTS;
constexpr std::string_view kEntityEventsLimited = KESTRUNE_ENTITY_EVENTS " LIMIT ?3";

#undef KESTRUNE_ENTITY_EVENTS

// Empty deletes are filtered out before the LIMIT applies: if delete 12 kept NULL and delete 7
// kept text, the text of 7 is found.
constexpr std::string_view kNewestDeletedRow =
    "SELECT old_value FROM spec_event WHERE entity_type = ?1 AND entity_id = ?2 AND event_type = 'delete' "
    "AND old_value IS NOT NULL AND old_value <> '' ORDER BY id DESC LIMIT 1";

}  // namespace

Result<std::vector<SpecEvent>> list_entity_spec_events(Connection& version_db, std::string_view entity_type,
                                                       std::string_view entity_id, std::optional<std::int64_t> limit) {
    // An absent limit needs its own statement, because SQLite rejects a NULL LIMIT with an error.
    if (!limit) return rows::select_rows(version_db, kEntityEvents, rows::next_spec_event_row, entity_type, entity_id);
    return rows::select_rows(version_db, kEntityEventsLimited, rows::next_spec_event_row, entity_type, entity_id,
                             *limit);
}

Result<std::optional<std::string>> newest_deleted_row_text(Connection& version_db, std::string_view entity_type,
                                                           std::string_view entity_id) {
    auto value = version_db.query_value(kNewestDeletedRow, entity_type, entity_id);
    if (!value) return fail(value.error());
    if (!*value) return std::optional<std::string>{};
    if (const auto* text = std::get_if<std::string>(&**value)) return std::optional<std::string>(*text);
    // A value stored as another class is no row text.
    return std::optional<std::string>{};
}

}  // namespace kestrune::db::queries
