// A migrated main database and an in-memory version history, with helpers that append events the
// way the version-history writer does (no project) and seed planning rows.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/poison_mutex.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/schema/version_schema.hpp"
#include "services/history/spec_event_stamping.hpp"
#include "support/main_db.hpp"

namespace kestrune::services::history::testing {

// Migrates the connection before handing it over to VersionDb, which then owns it. Failure throws,
// because this runs as a member initialiser, where no test assertion could stop the test.
inline std::unique_ptr<VersionDb> migrated_version_db() {
    auto conn = db::Connection::open_memory();
    if (!conn || !db::schema::migrate_version_db(*conn)) throw std::runtime_error("version db");
    return std::make_unique<VersionDb>(std::make_unique<db::Connection>(std::move(*conn)));
}

// Each instance has its own pair of databases. Events land in version without a project and stay
// so until stamp_missing_projects is run on both.
struct HistoryDbs {
    std::shared_ptr<db::DbMutex> main = kestrune::testing::shared_migrated_main_db();
    std::unique_ptr<VersionDb> version = migrated_version_db();

    // Takes the lock for this batch only, so calls can follow one another freely.
    void main_sql(std::string_view sql) {
        auto held = db::db_lock_guard(*main, "test::seed");
        if (auto done = held.guard->execute_batch(sql); !done) throw std::runtime_error(done.error().to_string());
    }

    // Returns the new row's id, counting from 1 in a fresh database. An empty timestamp means the
    // current time.
    std::int64_t event(std::string_view type, std::string_view id, std::string_view event_type = "update",
                       std::optional<std::string> value = std::nullopt, std::string_view timestamp = {},
                       std::optional<std::string> op_id = std::nullopt) {
        auto conn = version->lock();
        // A delete keeps its value in old_value, and every other event type in new_value; the
        // unused column is NULL.
        const bool is_delete = event_type == "delete";
        auto done = (**conn)->execute(
            "INSERT INTO spec_event (timestamp, entity_type, entity_id, event_type, old_value, new_value, actor, op_id) "
            "VALUES (coalesce(nullif(?1, ''), strftime('%Y-%m-%dT%H:%M:%fZ', 'now')), ?2, ?3, ?4, ?5, ?6, 'user', ?7)",
            timestamp, type, id, event_type, is_delete ? value : std::nullopt, is_delete ? std::nullopt : value, op_id);
        if (!done) throw std::runtime_error(done.error().to_string());
        // Read under the same lock as the insert, so it is this row's id.
        return (**conn)->last_insert_rowid();
    }

    // No value means that the event exists but is not stamped; an unknown id throws.
    std::optional<std::string> stamp_of(std::int64_t event_id) {
        auto conn = version->lock();
        auto value = (**conn)->query_value("SELECT project_id FROM spec_event WHERE id = ?1", event_id);
        if (!value || !*value) throw std::runtime_error("no such event");
        if (auto* text = std::get_if<std::string>(&**value)) return *text;
        return std::nullopt;
    }

    // Gives 0 while there is no cursor row.
    std::int64_t stamp_cursor() {
        auto conn = version->lock();
        auto value = (**conn)->query_value("SELECT last_examined_id FROM spec_event_stamp_cursor WHERE id = 1");
        if (!value || !*value) return 0;
        return std::get<std::int64_t>(**value);
    }
};

}  // namespace kestrune::services::history::testing
