/*
 * Brings the hook-trigger, notice, packet, claim-label, flag-action and pending-move tables to the
 * shape of steps 39 to 42. Each step passes its body to `support::in_savepoint`, so an error
 * returned from the body undoes what that step had already done. The bodies look at the live
 * schema before they alter or rebuild, and use IF NOT EXISTS or IF EXISTS for the rest, so running
 * a finished step again changes nothing. A table that needs more than an added column is rebuilt:
 * create under a `_new` name, copy, drop the old one, rename.
 */
#include "db/schema/versioned_steps_hooks.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/schema/column_probes.hpp"
#include "db/schema/versioned_steps_claims.hpp"
#include "db/schema/versioned_steps_support.hpp"

namespace kestrune::db::schema {

namespace {

using support::ListForm;

// The cap on `detail` counts bytes, because length() of a BLOB does, while on TEXT it would count
// characters. `blob_oid` is NOT NULL so that rows without a blob still collide in the UNIQUE
// constraint; SQLite treats NULLs there as distinct.
constexpr std::string_view kHookTriggerTemplate = R"sql(
CREATE TABLE IF NOT EXISTS hook_trigger (
    id TEXT PRIMARY KEY NOT NULL,
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    session_id TEXT NOT NULL,
    task_id_at_call TEXT NULL REFERENCES task(id) ON DELETE SET NULL,
    kind TEXT NOT NULL CHECK (kind IN ({kinds})),
    path TEXT NOT NULL,
    blob_oid TEXT NOT NULL DEFAULT '',
    detail TEXT NOT NULL DEFAULT '' CHECK (length(CAST(detail AS BLOB)) <= {cap}),
    ts TEXT NOT NULL,
    notified INTEGER NOT NULL DEFAULT 0 CHECK (notified IN (0, 1)),
    UNIQUE (project_id, kind, path, blob_oid)
);
CREATE INDEX IF NOT EXISTS hook_trigger_task_idx ON hook_trigger(project_id, task_id_at_call, ts);
)sql";

// Holds no table name, so that `schema_v41` can use the same definition for the rebuilt table and
// for a fresh one, and the two cannot drift apart.
constexpr std::string_view kZerkPacketColumns = R"sql((
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    packet_hash TEXT NOT NULL,
    body BLOB NOT NULL,
    bytes INTEGER NOT NULL,
    last_used_at TEXT NOT NULL,
    PRIMARY KEY (project_id, packet_hash)
))sql";

constexpr std::string_view kFlagAction = R"sql(
CREATE TABLE IF NOT EXISTS flag_action (
    id TEXT PRIMARY KEY NOT NULL,
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    task_id TEXT NOT NULL REFERENCES task(id) ON DELETE CASCADE,
    receipt_id TEXT NULL REFERENCES ticket_receipt(id) ON DELETE SET NULL,
    label_key TEXT NULL,
    action TEXT NOT NULL CHECK (action IN ('keep', 'move_existing', 'move_new', 'send_back')),
    to_task_id TEXT NULL REFERENCES task(id) ON DELETE SET NULL,
    paths_json TEXT NOT NULL,
    created_at TEXT NOT NULL,
    verdict_id TEXT NULL REFERENCES receipt_verdict(id) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS flag_action_task_idx ON flag_action(task_id, label_key, created_at);
)sql";

// Names the columns on both sides, so the copy does not depend on the column order of the old
// table.
constexpr std::string_view kPendingMoveCopy =
    "INSERT INTO pending_move_new (id, project_id, receipt_id, path, from_task_id, to_task_id, blob_oid, session_id, "
    "source, status, created_at, decided_at)\n"
    "SELECT id, project_id, receipt_id, path, from_task_id, to_task_id, blob_oid, session_id, source, status, "
    "created_at, decided_at FROM pending_move;";

Result<void> alter_unless_bound(db::Connection& conn, std::string_view probe, std::string_view column,
                                std::string_view alter) {
    return support::add_column_if_missing(conn, probe, column, alter);
}

}  // namespace

Result<void> schema_v39(db::Connection& conn) {
    return support::in_savepoint(conn, "schema_v39", "schema_v39", 39, [&]() -> Result<void> {
        // SQLite adds a NOT NULL column only with a non-NULL default; existing utterances read 0.
        return add_column_unless_present(
            conn, "SELECT 1 FROM pragma_table_info('session_utterance') WHERE name = 'span_cut'",
            "ALTER TABLE session_utterance ADD COLUMN span_cut INTEGER NOT NULL DEFAULT 0");
    });
}

Result<void> schema_v40(db::Connection& conn) {
    return support::in_savepoint(conn, "schema_v40", "schema_v40", 40, [&]() {
        // Becomes 'test_deleted', 'test_weakened', 'declared_risky_delta' in the CHECK. The list
        // is fixed when the table is created: a kind added here later would not reach a database
        // that already has `hook_trigger`.
        const auto kinds =
            support::value_list({"test_deleted", "test_weakened", "declared_risky_delta"}, ListForm::Spaced);
        return conn.execute_batch(fmt::format(fmt::runtime(kHookTriggerTemplate), fmt::arg("kinds", kinds),
                                              fmt::arg("cap", support::kSpanByteCap)));
    });
}

Result<void> schema_v41(db::Connection& conn) {
    return support::in_savepoint(conn, "schema_v41", "schema_v41", 41, [&]() -> Result<void> {
        constexpr std::string_view notice_columns[] = {
            "shown INTEGER NOT NULL DEFAULT 1 CHECK (shown IN (0, 1))",
            "summary INTEGER NOT NULL DEFAULT 0 CHECK (summary IN (0, 1))",
        };
        for (auto definition : notice_columns) {
            // Takes the text before the first space, so "shown INTEGER NOT NULL ..." gives
            // "shown". A definition must therefore start with its column name.
            const auto name = definition.substr(0, definition.find(' '));
            auto r = alter_unless_bound(conn, "SELECT 1 FROM pragma_table_info('ticketless_risk_notice') WHERE name = ?1",
                                        name, fmt::format("ALTER TABLE ticketless_risk_notice ADD COLUMN {}", definition));
            if (!r) return r;
        }

        // A `created_at` column marks the old packet table. A missing table gives no row either
        // and is left to the CREATE further down.
        auto old_packets = probe_yields_row(conn, "SELECT 1 FROM pragma_table_info('zerk_packet') WHERE name = 'created_at'");
        if (!old_packets) return fail(old_packets.error());
        if (*old_packets) {
            // The old creation time becomes the first `last_used_at`, which is NOT NULL and has no
            // default. The copy must come before the DROP, and the rename last.
            auto r = conn.execute_batch(fmt::format(
                "CREATE TABLE zerk_packet_new {};\n"
                "INSERT INTO zerk_packet_new (project_id, packet_hash, body, bytes, last_used_at)\n"
                "SELECT project_id, packet_hash, body, bytes, created_at FROM zerk_packet;\n"
                "DROP TABLE zerk_packet;\n"
                "ALTER TABLE zerk_packet_new RENAME TO zerk_packet;",
                kZerkPacketColumns));
            if (!r) return r;
        }
        // Runs for a fresh, a rebuilt and a current table alike. The index has to follow the
        // rebuild, since DROP TABLE takes a table's indexes with it.
        if (auto r = conn.execute_batch(fmt::format(
                "CREATE TABLE IF NOT EXISTS zerk_packet {};\n"
                "CREATE INDEX IF NOT EXISTS zerk_packet_project_idx ON zerk_packet(project_id, last_used_at);",
                kZerkPacketColumns));
            !r)
            return r;

        for (std::string_view column : {std::string_view("evidence_json"), std::string_view("packet_hash")}) {
            auto r = alter_unless_bound(conn, "SELECT 1 FROM pragma_table_info('claim_labels') WHERE name = ?1", column,
                                        fmt::format("ALTER TABLE claim_labels ADD COLUMN {} TEXT", column));
            if (!r) return r;
        }
        return conn.execute_batch(
            "DROP INDEX IF EXISTS claim_labels_packet_hash_idx;\n"
            "CREATE INDEX IF NOT EXISTS claim_labels_receipt_idx ON claim_labels(receipt_id);");
    });
}

Result<void> schema_v42(db::Connection& conn) {
    return support::in_savepoint(conn, "schema_v42", "schema_v42", 42, [&]() -> Result<void> {
        if (auto r = conn.execute_batch(kFlagAction); !r) return r;
        // A table just created above already has the column; this is for a `flag_action` that
        // existed without it.
        auto has_verdict = probe_yields_row(conn, "SELECT 1 FROM pragma_table_info('flag_action') WHERE name = 'verdict_id'");
        if (!has_verdict) return fail(has_verdict.error());
        if (!*has_verdict) {
            auto r = conn.execute_batch(
                "ALTER TABLE flag_action ADD COLUMN verdict_id TEXT NULL REFERENCES receipt_verdict(id) ON DELETE SET NULL");
            if (!r) return r;
        }
        // Only decides whether to rebuild: a failed read means no rebuild, not a failed step.
        auto stored = stored_table_sql(conn, "pending_move");
        // True only when the stored CREATE text was read, the table exists and its text lacks
        // 'user' with the quotes, as a source list without that value does.
        const bool old_shape = stored && *stored && (*stored)->find("'user'") == std::string::npos;
        if (old_shape) {
            // SQLite cannot change a CHECK in place, hence the rebuild. The project index is
            // created again because it went with the dropped table.
            auto r = conn.execute_batch(fmt::format(
                "CREATE TABLE pending_move_new {};\n{}\nDROP TABLE pending_move;\n"
                "ALTER TABLE pending_move_new RENAME TO pending_move;\n"
                "CREATE INDEX IF NOT EXISTS pending_move_project_idx ON pending_move(project_id, status, created_at);",
                pending_move_columns(), kPendingMoveCopy));
            if (!r) return r;
        }
        // Stands outside the rebuild so that both shapes get it. `pending_move` must exist by now,
        // or this fails and the step is undone.
        return conn.execute_batch(
            "CREATE INDEX IF NOT EXISTS pending_move_to_idx ON pending_move(project_id, to_task_id, status, path)");
    });
}

}  // namespace kestrune::db::schema
