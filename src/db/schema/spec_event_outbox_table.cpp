#include "db/schema/spec_event_outbox_table.hpp"

#include "db/connection.hpp"

namespace kestrune::db::schema {

// `id` is the order the events reach the history in; AUTOINCREMENT never hands out one again, so
// the history's count of the ids it took never passes over a newer event. `timestamp` is the
// write's time, which the event keeps.
Result<void> create_spec_event_outbox_table(db::Connection& conn) {
    return conn.execute_batch(R"(CREATE TABLE IF NOT EXISTS spec_event_outbox (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    timestamp TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    entity_type TEXT NOT NULL,
    entity_id TEXT NOT NULL,
    event_type TEXT NOT NULL,
    field_changed TEXT,
    old_value TEXT,
    new_value TEXT,
    actor TEXT NOT NULL,
    actor_detail TEXT NOT NULL DEFAULT '',
    op_id TEXT
);
)");
}

}  // namespace kestrune::db::schema
