/*
 * Shapes the tables around claims, receipts, canaries and the write ledger: tables are made when
 * missing, and columns are added after a probe finds them absent. The `ensure_*` functions stand
 * alone, while `schema_v35` and `schema_v36` run their steps in a savepoint under a version
 * number. Value lists for the CHECKs are put into the SQL as text when a statement is built. A
 * probe of a missing table finds no column, so a table that is only altered here must exist before
 * its step runs.
 */
#include "db/schema/versioned_steps_claims.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/schema/column_probes.hpp"
#include "db/schema/versioned_steps_support.hpp"

namespace kestrune::db::schema {

namespace {

using support::ListForm;

// `length` of a text counts characters, so the cast to BLOB makes the cap one of bytes: "é" counts
// as 2, not 1. Deleting the task only clears `task_id_at_call`, while deleting the project removes
// the note. The text goes through fmt, so a literal brace in it would have to be doubled.
constexpr std::string_view kRiskScanNoteTemplate = R"sql(
CREATE TABLE IF NOT EXISTS risk_scan_note (
    id TEXT PRIMARY KEY NOT NULL,
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    session_id TEXT NOT NULL,
    task_id_at_call TEXT NULL REFERENCES task(id) ON DELETE SET NULL,
    reason TEXT NOT NULL CHECK (reason IN ({reasons})),
    span TEXT NOT NULL CHECK (length(CAST(span AS BLOB)) <= {cap}),
    ts TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS risk_scan_note_reason_idx ON risk_scan_note(project_id, reason, ts);
)sql";

// Starts at the parenthesis, so the caller puts the table's name in front. UNIQUE allows one row
// per path and pair of tasks: once a move of a path from A to B is stored, whatever its status, a
// second one is refused, but B to A is a different row. Deleting the receipt or either task
// removes the move.
constexpr std::string_view kPendingMoveColumnsTemplate = R"sql((
    id TEXT PRIMARY KEY NOT NULL,
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    receipt_id TEXT NOT NULL REFERENCES ticket_receipt(id) ON DELETE CASCADE,
    path TEXT NOT NULL,
    from_task_id TEXT NOT NULL REFERENCES task(id) ON DELETE CASCADE,
    to_task_id TEXT NOT NULL REFERENCES task(id) ON DELETE CASCADE,
    blob_oid TEXT NULL,
    session_id TEXT NULL,
    source TEXT NOT NULL CHECK (source IN ({sources})),
    status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ({statuses})),
    created_at TEXT NOT NULL,
    decided_at TEXT NULL,
    UNIQUE (project_id, from_task_id, to_task_id, path)
))sql";

constexpr std::string_view kTicketlessRiskNotice = R"sql(
CREATE TABLE IF NOT EXISTS ticketless_risk_notice (
    id TEXT PRIMARY KEY NOT NULL,
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    raised_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS ticketless_risk_notice_project_idx ON ticketless_risk_notice(project_id, raised_at);
)sql";

Result<void> alter_unless_column(db::Connection& conn, std::string_view table, std::string_view column,
                                 std::string_view alter) {
    return alter_unless_present(conn, table_has_column(conn, table, column), alter);
}

}  // namespace

std::string pending_move_columns() {
    // `fmt::runtime` puts off the check of the template to the call, so a placeholder without an
    // argument of its name throws there instead of failing the build. The default 'pending' has to
    // stay in the status list, or inserts that rely on it would fail the CHECK.
    return fmt::format(fmt::runtime(kPendingMoveColumnsTemplate),
                       fmt::arg("sources", support::value_list({"agent_justify", "same_blob", "user"}, ListForm::Tight)),
                       fmt::arg("statuses", support::value_list({"pending", "confirmed", "dismissed"}, ListForm::Tight)));
}

// A table with a `kind` column has the old shape and is dropped with its rows; nothing is copied
// over. The new shape has no `kind`, so the next run keeps its notes, and a missing table goes
// straight to the create.
Result<void> ensure_risk_scan_note_table(db::Connection& conn) {
    auto old_shape = probe_yields_row(conn, "SELECT 1 FROM pragma_table_info('risk_scan_note') WHERE name = 'kind'");
    if (!old_shape) return fail(old_shape.error());
    if (*old_shape) {
        if (auto r = conn.execute_batch("DROP TABLE risk_scan_note;"); !r) return r;
    }
    // The list is fixed into the CHECK when the table is made. A reason added here later doesn't
    // reach an existing table, which goes on refusing it.
    const auto reasons =
        support::value_list({"not_head", "read_only", "loopback_url", "inside_worktree"}, ListForm::Tight);
    return conn.execute_batch(fmt::format(fmt::runtime(kRiskScanNoteTemplate), fmt::arg("reasons", reasons),
                                          fmt::arg("cap", support::kSpanByteCap)));
}

// Nullable and without a default, so checks stored earlier read NULL here, which keeps them apart
// from those with a hash.
Result<void> ensure_zerk_check_packet_hash_column(db::Connection& conn) {
    return add_column_unless_present(
        conn, "SELECT 1 FROM pragma_table_info('receipt_zerk_check') WHERE name = 'packet_hash'",
        "ALTER TABLE receipt_zerk_check ADD COLUMN packet_hash TEXT;");
}

Result<void> ensure_zerk_check_diffed_paths_column(db::Connection& conn) {
    return add_column_unless_present(
        conn, "SELECT 1 FROM pragma_table_info('receipt_zerk_check') WHERE name = 'diffed_paths_json'",
        "ALTER TABLE receipt_zerk_check ADD COLUMN diffed_paths_json TEXT;");
}

// The index leads with project and status, so one project's moves of one status come out in order
// of `created_at` without a sort.
Result<void> ensure_pending_move_table(db::Connection& conn) {
    return conn.execute_batch(
        fmt::format("CREATE TABLE IF NOT EXISTS pending_move {};\n"
                    "CREATE INDEX IF NOT EXISTS pending_move_project_idx ON pending_move(project_id, status, created_at);",
                    pending_move_columns()));
}

// Holds a task id without a foreign key, so deleting the task neither clears the value nor removes
// the label.
Result<void> ensure_claim_belongs_to_task_column(db::Connection& conn) {
    return add_column_unless_present(
        conn, "SELECT 1 FROM pragma_table_info('claim_labels') WHERE name = 'belongs_to_task_id'",
        "ALTER TABLE claim_labels ADD COLUMN belongs_to_task_id TEXT;");
}

// Each column is probed even inside the versioned step, so a database that already has some of
// them gets only the rest.
Result<void> schema_v35(db::Connection& conn) {
    return support::in_savepoint(conn, "schema_v35", "schema_v35", 35, [&]() -> Result<void> {
        const auto tiers = support::value_list({"cross", "same_dir"}, ListForm::Spaced);
        auto has_source = table_has_column(conn, "claim_labels", "source");
        if (!has_source) return fail(has_source.error());
        if (!*has_source) {
            const auto sources = support::value_list({"sheet", "verdict", "attention"}, ListForm::Spaced);
            // The fill sits in the same branch as the ALTER, so it runs only when the column is
            // new and can't overwrite a source stored later. The CASE takes its first match:
            // 'attention:x' without `ms_to_tap` becomes 'attention', not 'verdict', and a plain
            // hash with 850 becomes 'sheet'. A NULL source passes the CHECK, so the column can be
            // added before the rows are filled.
            auto r = conn.execute_batch(fmt::format(
                "ALTER TABLE claim_labels ADD COLUMN source TEXT NULL CHECK (source IN ({}));\n"
                "UPDATE claim_labels SET source = CASE\n"
                "WHEN claim_hash LIKE 'attention:%' THEN 'attention'\n"
                "WHEN ms_to_tap IS NULL THEN 'verdict'\n"
                "ELSE 'sheet' END;",
                sources));
            if (!r) return r;
        }
        if (auto r = alter_unless_column(conn, "claim_labels", "interrupt_receipt_id",
                                         "ALTER TABLE claim_labels ADD COLUMN interrupt_receipt_id TEXT NULL;");
            !r)
            return r;
        // Canaries already stored become 'cross', while the slots below start with 'same_dir' as
        // their next tier. Both CHECKs use the one `tiers` list, so a value that fits one column
        // fits the other, and each default must stay in it.
        if (auto r = alter_unless_column(
                conn, "canary", "tier",
                fmt::format("ALTER TABLE canary ADD COLUMN tier TEXT NOT NULL DEFAULT 'cross' CHECK (tier IN ({}));", tiers));
            !r)
            return r;
        if (auto r = alter_unless_column(
                conn, "canary_slots", "next_tier",
                fmt::format("ALTER TABLE canary_slots ADD COLUMN next_tier TEXT NOT NULL DEFAULT 'same_dir' "
                            "CHECK (next_tier IN ({}));",
                            tiers));
            !r)
            return r;
        return conn.execute_batch(kTicketlessRiskNotice);
    });
}

// Ledger rows from before this step hold NULL, which stays distinct from a stored 0.
Result<void> schema_v36(db::Connection& conn) {
    return support::in_savepoint(conn, "schema_v36", "schema_v36", 36, [&]() {
        return add_column_unless_present(
            conn, "SELECT 1 FROM pragma_table_info('write_ledger') WHERE name = 'bound_by_confirmation'",
            "ALTER TABLE write_ledger ADD COLUMN bound_by_confirmation INTEGER NULL;");
    });
}

// Unlike the nullable columns above, this one gives earlier receipts an empty JSON array, so a
// reader can parse the value without a NULL case.
Result<void> ensure_receipt_attested_column(db::Connection& conn) {
    return add_column_unless_present(
        conn, "SELECT 1 FROM pragma_table_info('ticket_receipt') WHERE name = 'agent_attested_json'",
        "ALTER TABLE ticket_receipt ADD COLUMN agent_attested_json TEXT NOT NULL DEFAULT '[]';");
}

}  // namespace kestrune::db::schema
