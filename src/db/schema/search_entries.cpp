/*
 * Moves a full-text index that holds its own text onto the `specs_entry` table, and keeps the two
 * in step through triggers, so that a change to an entry reaches `specs_fts` by itself.
 * ensure_search_entry_table picks the work from the stored definition of the index and from the
 * triggers present, and keeps the entries. make_search_index_anew keeps nothing and leaves both
 * tables empty, ready to be filled through `specs_entry`.
 */
#include "db/schema/search_entries.hpp"

#include <string>
#include <string_view>

#include "db/connection.hpp"
#include "db/savepoint.hpp"
#include "db/schema/column_probes.hpp"
#include "db/schema/main_base_schema.hpp"

namespace kestrune::db::schema {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::db::schema::search_entries";

// Each entry's tokens follow the entry; an update is its removal and its insertion.
constexpr std::string_view kEntryTriggers = R"sql(
CREATE TRIGGER IF NOT EXISTS trg_specs_entry_insert AFTER INSERT ON specs_entry BEGIN
    INSERT INTO specs_fts(rowid, entity_type, entity_id, name, content)
        VALUES (NEW.id, NEW.entity_type, NEW.entity_id, NEW.name, NEW.content);
END;
CREATE TRIGGER IF NOT EXISTS trg_specs_entry_delete AFTER DELETE ON specs_entry BEGIN
    INSERT INTO specs_fts(specs_fts, rowid, entity_type, entity_id, name, content)
        VALUES ('delete', OLD.id, OLD.entity_type, OLD.entity_id, OLD.name, OLD.content);
END;
CREATE TRIGGER IF NOT EXISTS trg_specs_entry_update AFTER UPDATE ON specs_entry BEGIN
    INSERT INTO specs_fts(specs_fts, rowid, entity_type, entity_id, name, content)
        VALUES ('delete', OLD.id, OLD.entity_type, OLD.entity_id, OLD.name, OLD.content);
    INSERT INTO specs_fts(rowid, entity_type, entity_id, name, content)
        VALUES (NEW.id, NEW.entity_type, NEW.entity_id, NEW.name, NEW.content);
END;
)sql";

// These names must match those in kEntryTriggers and in entry_triggers_present; a trigger missed
// here would still fire while the entries are moved.
constexpr std::string_view kDropEntryTriggers = R"sql(
DROP TRIGGER IF EXISTS trg_specs_entry_insert;
DROP TRIGGER IF EXISTS trg_specs_entry_delete;
DROP TRIGGER IF EXISTS trg_specs_entry_update;
)sql";

// Run with the entry table's triggers dropped: the copy must not index the entries twice.
constexpr std::string_view kMoveEntries = R"sql(
DELETE FROM specs_entry;
INSERT INTO specs_entry (id, entity_type, entity_id, name, content)
    SELECT rowid, entity_type, entity_id, name, content FROM specs_fts;
DROP TABLE specs_fts;
)sql";

// An FTS5 command, not a row: it throws the index's tokens away and reads them again from the
// content table.
constexpr std::string_view kRebuildIndex = "INSERT INTO specs_fts(specs_fts) VALUES ('rebuild');";
// This option appears in the CREATE text only when the index takes its text from another table.
constexpr std::string_view kOverEntryTable = "content_rowid";

// Trigger names are unique within a schema, so 3 means that all are there. With two of them the
// answer is false, and the caller's IF NOT EXISTS statements add just the third.
Result<bool> entry_triggers_present(db::Connection& conn) {
    auto count = conn.query_value(
        "SELECT COUNT(*) FROM sqlite_schema WHERE type = 'trigger' AND tbl_name = 'specs_entry' AND name IN "
        "('trg_specs_entry_insert', 'trg_specs_entry_delete', 'trg_specs_entry_update')");
    if (!count) return fail(count.error());
    const auto* n = *count ? std::get_if<std::int64_t>(&**count) : nullptr;
    return n && *n == 3;
}

// `batch`, then, when `rebuild`, the index made anew from the entries; then the entry triggers.
Result<void> set_up_entry_table(db::Connection& conn, std::string_view batch, bool rebuild) {
    // A savepoint, unlike BEGIN, can also be opened while a transaction is already running.
    return db::in_savepoint(conn, "search_entry_table", {kTarget, "search entry table: savepoint not rolled back"},
                            [&]() -> Result<void> {
        if (auto r = conn.execute_batch(batch); !r) return r;
        if (rebuild) {
            // The batch has dropped the old index by now, so the new one starts without tokens and
            // 'rebuild' fills it from the moved entries.
            if (auto r = conn.execute_batch(std::string(kCreateSpecsFts) + std::string(kRebuildIndex)); !r) return r;
            // The rows' delete triggers of earlier builds matched on the index; they now go by the entry table.
            if (auto r = ensure_fts_delete_triggers(conn); !r) return r;
        }
        return conn.execute_batch(kEntryTriggers);
    });
}

}  // namespace

// Does nothing when there is no `specs_fts`, or when it already reads from the entry table and has
// its triggers, so a repeated call costs only the probes.
Result<void> ensure_search_entry_table(db::Connection& conn) {
    auto sql = stored_table_sql(conn, "specs_fts");
    if (!sql) return fail(sql.error());
    if (!*sql) return {};
    if ((*sql)->find(kOverEntryTable) != std::string::npos) {
        auto present = entry_triggers_present(conn);
        if (!present) return fail(present.error());
        if (*present) return {};
        return set_up_entry_table(conn, "", false);
    }
    // The old index is the source of the entries, and each rowid becomes the entry's id: rows 7
    // and 9 become entries 7 and 9, not 1 and 2.
    return set_up_entry_table(conn, std::string(kDropEntryTriggers) + std::string(kMoveEntries), true);
}

// The triggers go first: with the index dropped, the delete trigger would have no table to write
// to and the DELETE would fail. No transaction is opened here, so a caller that needs all or
// nothing must hold one around the call.
Result<void> make_search_index_anew(db::Connection& conn) {
    const std::string batch = std::string(kDropEntryTriggers) + "DROP TABLE IF EXISTS specs_fts;\nDELETE FROM specs_entry;\n" +
                              std::string(kCreateSpecsFts) + std::string(kEntryTriggers);
    return conn.execute_batch(batch);
}

}  // namespace kestrune::db::schema
