/*
 * Fills in the project of logged events a batch at a time. The cursor read gives the id to list
 * from, the listing gives the rows still without a project, and the inference gathers what the log
 * knows about one entity. It returns evidence only; the caller picks the project and hands the
 * stamps back with the last id it examined. Writing the stamps raises the cursor in the same
 * savepoint, so the next listing starts after them.
 */
#include "db/queries/spec_event_stamps.hpp"

#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/rows/collect.hpp"
#include "db/savepoint.hpp"
#include "util/json/reader.hpp"

namespace kestrune::db::queries {

namespace {

constexpr std::string_view kReadCursor = "SELECT last_examined_id FROM spec_event_stamp_cursor WHERE id = 1";
// A row needs both an id above the cursor and no project, so one that was examined but left
// unstamped does not come back once the cursor has passed it.
constexpr std::string_view kListUnstamped =
    "SELECT id, entity_type, entity_id FROM spec_event WHERE id > ?1 AND project_id IS NULL ORDER BY id ASC "
    "LIMIT ?2";
// Deletes first, newest first within each kind: the last word the history has on the record.
constexpr std::string_view kEntityValues =
    "SELECT CASE event_type WHEN 'delete' THEN old_value ELSE new_value END FROM spec_event "
    "WHERE entity_type = ?1 AND entity_id = ?2 AND event_type IN ('create', 'delete') "
    "ORDER BY CASE event_type WHEN 'delete' THEN 0 ELSE 1 END, id DESC";
// Has no ORDER BY: whichever stamped row SQLite meets first serves as evidence.
constexpr std::string_view kStampedProject =
    "SELECT project_id FROM spec_event WHERE entity_type = ?1 AND entity_id = ?2 AND project_id IS NOT NULL LIMIT 1";
constexpr std::string_view kStampEvent = "UPDATE spec_event SET project_id = ?1 WHERE id = ?2 AND project_id IS NULL";
// The first call inserts row 1; later ones keep the larger id. With 120 stored, a batch that ends
// at 100 leaves 120.
constexpr std::string_view kRaiseCursor =
    "INSERT INTO spec_event_stamp_cursor (id, last_examined_id) VALUES (1, ?1) "
    "ON CONFLICT(id) DO UPDATE SET last_examined_id = max(last_examined_id, excluded.last_examined_id)";
constexpr std::string_view kStampSavepoint = "stamp_spec_events";

rows::StepOutcome<UnstampedEvent, AppError> next_unstamped(Statement& statement) {
    return rows::step_wrapped<UnstampedEvent>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        UnstampedEvent item{r.integer(0), r.text(1), r.text(2)};
        return r.finish(std::move(item));
    });
}

// The inner optional is the column's NULL, which stays distinct from the end of the rows.
rows::StepOutcome<std::optional<std::string>, AppError> next_optional_text(Statement& statement) {
    return rows::step_wrapped<std::optional<std::string>>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        auto value = r.optional_text(0);
        return r.finish(std::move(value));
    });
}

using TextMembers = std::map<std::string, std::string>;

// Expects an object. From {"project_id":"p1","name":"","position":3} only project_id is kept, as
// the empty text and the number are dropped.
TextMembers text_members(const nlohmann::json& object) {
    TextMembers members;
    for (const auto& [key, value] : object.items()) {
        if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
            members.emplace(key, value.get<std::string>());
        }
    }
    return members;
}

Result<std::optional<TextMembers>> first_object_value(Connection& version_db, const std::string& entity_type,
                                                         const std::string& entity_id) {
    auto statement = version_db.prepare(kEntityValues);
    if (!statement) return fail(statement.error());
    statement->bind_all(entity_type, entity_id);
    // Walks the candidates in the statement's order until one parses as an object. If delete 9
    // kept NULL and create 3 recorded an object, the members of create 3 are returned.
    for (;;) {
        auto text = next_optional_text(*statement);
        if (!text) return fail(std::move(text.error()));
        if (!*text) return std::optional<TextMembers>{};
        // The check above means no row is left; here a row exists but its value is NULL, so the
        // next one is tried.
        if (!**text) continue;
        auto parsed = util::json::parse(***text);
        if (parsed && parsed->is_object()) return std::optional<TextMembers>(text_members(*parsed));
    }
}

}  // namespace

Result<std::int64_t> read_stamp_cursor(Connection& version_db) {
    auto value = version_db.query_value(kReadCursor);
    if (!value) return fail(value.error());
    if (!*value) return std::int64_t{0};
    // SQLite may hold text in an integer column. That is reported as an error, since falling back
    // to 0 would restart the listing at the first event.
    if (const auto* id = std::get_if<std::int64_t>(&**value)) return *id;
    return fail(AppError(DbError{20, 20, "spec_event_stamp_cursor.last_examined_id is not an integer"}));
}

Result<std::vector<UnstampedEvent>> list_unstamped_spec_events(Connection& version_db, std::int64_t after_id,
                                                               std::int64_t limit) {
    return rows::select_rows(version_db, kListUnstamped, next_unstamped, after_id, limit);
}

Result<EntityEvidence> infer_spec_event_project(Connection& version_db, const std::string& entity_type,
                                                const std::string& entity_id) {
    EntityEvidence evidence;
    auto value = first_object_value(version_db, entity_type, entity_id);
    if (!value) return fail(std::move(value.error()));
    evidence.value = std::move(*value);
    auto stamped = rows::select_first_row(version_db, kStampedProject, next_optional_text, entity_type, entity_id);
    if (!stamped) return fail(std::move(stamped.error()));
    if (*stamped) evidence.stamped_project = std::move(**stamped);
    return evidence;
}

Result<void> stamp_spec_event_projects(Connection& version_db, const std::vector<EventStamp>& stamps,
                                       std::int64_t last_examined_id) {
    // Stamps and cursor have to land together: a cursor raised without its stamps would hide those
    // rows from later listings.
    auto savepoint = Savepoint::begin(version_db, kStampSavepoint);
    if (!savepoint) return fail(savepoint.error());
    for (const auto& stamp : stamps) {
        if (auto done = version_db.execute(kStampEvent, stamp.project_id, stamp.event_id); !done) {
            return fail(done.error());  // the guard rolls the batch back
        }
    }
    // Runs for an empty batch too, so rows that got no stamp still count as examined.
    if (auto raised = version_db.execute(kRaiseCursor, last_examined_id); !raised) return fail(raised.error());
    return savepoint->release();
}

}  // namespace kestrune::db::queries
