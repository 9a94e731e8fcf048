/*
 * Creates the session, receipt and utterance tables and widens older tables one column at a time.
 * The functions are built to be repeated: tables and indexes use IF NOT EXISTS, columns are probed
 * before they are added, and the purge and the seed find nothing to do once their rows are gone or
 * present. The column steps of `change_event` share one probe, with the column name bound to it.
 * `ensure_session_utterance_table` has to run before `create_session_utterance_project_ts_index`,
 * whose CREATE INDEX fails without the table.
 */
#include "db/schema/versioned_steps_sessions.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/schema/column_probes.hpp"
#include "db/schema/versioned_steps_support.hpp"
#include "logging/log.hpp"
#include "util/time.hpp"

namespace kestrune::db::schema {

namespace {

using support::ListForm;

// With foreign keys on, deleting a project removes its sessions, touches, intents and receipts,
// and the verdicts through their receipts. Deleting a task removes its receipts too, but only
// clears `task_id` on its intents. `work_intent.session_id` and `ticket_receipt.task_report_id`
// carry no foreign key, so they may name rows that do not exist.
constexpr std::string_view kSessionAndReceiptTables = R"sql(
CREATE TABLE IF NOT EXISTS agent_session (
    id TEXT PRIMARY KEY NOT NULL,
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    agent TEXT NOT NULL,
    first_seen TEXT NOT NULL,
    last_seen TEXT NOT NULL,
    last_message_excerpt TEXT NULL,
    cwd TEXT NULL
);
CREATE INDEX IF NOT EXISTS idx_agent_session_project ON agent_session(project_id);
CREATE TABLE IF NOT EXISTS session_touch (
    id TEXT PRIMARY KEY NOT NULL,
    session_id TEXT NOT NULL REFERENCES agent_session(id) ON DELETE CASCADE,
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    path TEXT NOT NULL,
    tool TEXT NOT NULL,
    ts TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_session_touch_session ON session_touch(session_id, ts);
CREATE INDEX IF NOT EXISTS idx_session_touch_project_ts ON session_touch(project_id, ts);
CREATE TABLE IF NOT EXISTS work_intent (
    id TEXT PRIMARY KEY NOT NULL,
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    task_id TEXT NULL REFERENCES task(id) ON DELETE SET NULL,
    session_id TEXT NULL,
    intent_text TEXT NOT NULL,
    source TEXT NOT NULL
        CHECK (source IN ('declare_intent','set_active_ticket','status_change','pin')),
    declared_at TEXT NOT NULL,
    closed_at TEXT NULL,
    cwd TEXT NULL
);
CREATE INDEX IF NOT EXISTS idx_work_intent_open ON work_intent(project_id, session_id, closed_at);
CREATE INDEX IF NOT EXISTS idx_work_intent_task ON work_intent(task_id);
CREATE TABLE IF NOT EXISTS ticket_receipt (
    id TEXT PRIMARY KEY NOT NULL,
    task_id TEXT NOT NULL REFERENCES task(id) ON DELETE CASCADE,
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    trigger TEXT NOT NULL CHECK (trigger IN ('review','done','manual')),
    built_at TEXT NOT NULL,
    judge TEXT NOT NULL,
    content_hash TEXT NOT NULL,
    touched_json TEXT NOT NULL,
    explained_json TEXT NOT NULL,
    unexplained_json TEXT NOT NULL,
    facts_json TEXT NOT NULL,
    detector_json TEXT NOT NULL,
    claims_json TEXT NULL,
    sources_json TEXT NOT NULL,
    proposal TEXT NOT NULL CHECK (proposal IN ('clean','review','unattributed')),
    task_report_id TEXT NULL
);
CREATE INDEX IF NOT EXISTS idx_ticket_receipt_task ON ticket_receipt(task_id, built_at DESC);
CREATE INDEX IF NOT EXISTS idx_ticket_receipt_project ON ticket_receipt(project_id);
CREATE TABLE IF NOT EXISTS receipt_verdict (
    id TEXT PRIMARY KEY NOT NULL,
    receipt_id TEXT NOT NULL REFERENCES ticket_receipt(id) ON DELETE CASCADE,
    verdict TEXT NOT NULL CHECK (verdict IN ('on_plan','off_plan','fix_spec')),
    note TEXT NULL,
    created_at TEXT NOT NULL,
    carried_from TEXT NULL REFERENCES ticket_receipt(id) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS idx_receipt_verdict_receipt ON receipt_verdict(receipt_id);
)sql";

// The cast to BLOB makes the cap count bytes, not characters. `session_id` has no reference to
// `agent_session`, so an utterance can be stored for a session that has no row there and is not
// deleted along with one.
constexpr std::string_view kUtteranceTemplate = R"sql(
CREATE TABLE IF NOT EXISTS session_utterance (
    id TEXT PRIMARY KEY NOT NULL,
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    session_id TEXT NOT NULL,
    task_id_at_call TEXT NULL REFERENCES task(id) ON DELETE SET NULL,
    source TEXT NOT NULL CHECK (source IN ({sources})),
    class TEXT NOT NULL CHECK (class IN ({classes})),
    span TEXT NOT NULL CHECK (length(CAST(span AS BLOB)) <= {cap}),
    paths_json TEXT NOT NULL DEFAULT '[]',
    ts TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS session_utterance_task_idx ON session_utterance(project_id, task_id_at_call, ts);
CREATE INDEX IF NOT EXISTS session_utterance_class_idx ON session_utterance(project_id, class, ts);
)sql";

// If `change_event` itself is missing this yields no row, just as for a missing column, so the
// ALTER runs and reports the error instead of the step passing silently.
constexpr std::string_view kChangeEventProbe = "SELECT 1 FROM pragma_table_info('change_event') WHERE name = ?1";

}  // namespace

Result<void> schema_v20(db::Connection& conn) {
    auto deleted = conn.execute("DELETE FROM drift_report WHERE trigger_kind = 'per_change'");
    if (!deleted) return fail(deleted.error());
    // `execute` gives the number of rows deleted, so a later run that finds nothing to purge logs
    // nothing.
    if (*deleted > 0) {
        logging::info("kestrune_lib::db::schema::schema_v20", "purged retired per_change drift reports",
                      {{"deleted", *deleted}});
    }
    return {};
}

Result<void> ensure_change_event_commit_columns(db::Connection& conn) {
    // All three are nullable without a default, so rows stored earlier read NULL, which stays
    // distinct from a real count of 0 lines.
    constexpr std::pair<std::string_view, std::string_view> columns[] = {
        {"commit_message", "ALTER TABLE change_event ADD COLUMN commit_message TEXT NULL;"},
        {"diff_insertions", "ALTER TABLE change_event ADD COLUMN diff_insertions INTEGER NULL;"},
        {"diff_deletions", "ALTER TABLE change_event ADD COLUMN diff_deletions INTEGER NULL;"},
    };
    for (const auto& [name, alter] : columns) {
        if (auto r = support::add_column_if_missing(conn, kChangeEventProbe, name, alter); !r) return r;
    }
    return {};
}

Result<void> ensure_session_and_receipt_tables(db::Connection& conn) {
    if (auto r = conn.execute_batch(kSessionAndReceiptTables); !r) return r;
    // CREATE TABLE IF NOT EXISTS leaves an older `receipt_verdict` as it was, so the column is
    // added separately. With foreign keys on, SQLite accepts an added REFERENCES column only if
    // its default is NULL.
    return add_column_unless_present(
        conn, "SELECT 1 FROM pragma_table_info('receipt_verdict') WHERE name = 'carried_from'",
        "ALTER TABLE receipt_verdict ADD COLUMN carried_from TEXT NULL REFERENCES ticket_receipt(id) ON DELETE SET NULL;");
}

Result<void> backfill_active_ticket_history(db::Connection& conn) {
    // One row of any project is enough to stop the seed. If no project has an active task, the
    // history stays empty and the next run tries again.
    auto has_rows = probe_yields_row(conn, "SELECT 1 FROM active_ticket_history LIMIT 1");
    if (!has_rows) return fail(has_rows.error());
    if (*has_rows) return {};
    // Each id is 16 random bytes written as 32 lowercase hex digits. The time is bound once, so
    // all seeded rows share the moment of this run, not the time at which each task became active.
    auto r = conn.execute(
        "INSERT INTO active_ticket_history (id, project_id, task_id, set_at)\n"
        "SELECT lower(hex(randomblob(16))), id, active_task_id, ?1\n"
        "FROM project WHERE active_task_id IS NOT NULL",
        util::time::now_rfc3339_millis());
    if (!r) return fail(r.error());
    return {};
}

Result<void> ensure_change_event_provenance_columns(db::Connection& conn) {
    const auto classes = support::value_list(
        {"legacy", "agent", "agent_shell", "vcs", "human_unknown", "trailer", "unverified", "upstream"}, ListForm::Tight);
    // Existing rows take 'legacy', so that word must stay in `classes`; otherwise rows using the
    // default would break the CHECK.
    const auto provenance = fmt::format(
        "ALTER TABLE change_event ADD COLUMN provenance_class TEXT NOT NULL DEFAULT 'legacy'\n"
        "CHECK (provenance_class IN ({}));",
        classes);
    // The first entry is a view into `provenance`, so that string must live until the loop is
    // done. Being built at run time, it also keeps this array from being constexpr.
    const std::pair<std::string_view, std::string_view> columns[] = {
        {"provenance_class", provenance},
        {"provenance_ref", "ALTER TABLE change_event ADD COLUMN provenance_ref TEXT;"},
        {"blob_oid", "ALTER TABLE change_event ADD COLUMN blob_oid TEXT;"},
    };
    for (const auto& [name, alter] : columns) {
        if (auto r = support::add_column_if_missing(conn, kChangeEventProbe, name, alter); !r) return r;
    }
    // Must follow the loop: on an older table `blob_oid` exists only once the loop has added it.
    return conn.execute_batch("CREATE INDEX IF NOT EXISTS change_event_blob_oid_idx ON change_event(project_id, blob_oid);");
}

Result<void> ensure_change_event_raw_path_column(db::Connection& conn) {
    return support::add_column_if_missing(conn, kChangeEventProbe, "file_path_raw",
                                          "ALTER TABLE change_event ADD COLUMN file_path_raw BLOB NULL;");
}

// What git ran of a shell command, when it differs from what the agent typed (its aliases
// expanded): the text the rules read; the activity view keeps `command`.
Result<void> ensure_ledger_command_git_reading_column(db::Connection& conn) {
    // The limit is in bytes: 1500 two-byte letters make 3000 bytes and are refused. Nothing is
    // shortened here, so a writer has to keep within the limit itself.
    return support::add_column_if_missing(
        conn, "SELECT 1 FROM pragma_table_info('write_ledger_command') WHERE name = ?1", "git_reading",
        "ALTER TABLE write_ledger_command ADD COLUMN git_reading TEXT NULL "
        "CHECK (git_reading IS NULL OR length(CAST(git_reading AS BLOB)) <= 2000);");
}

Result<void> ensure_change_event_heard_column(db::Connection& conn) {
    return support::add_column_if_missing(conn, kChangeEventProbe, "heard_at",
                                          "ALTER TABLE change_event ADD COLUMN heard_at TEXT NULL;");
}

Result<void> ensure_receipt_sections_column(db::Connection& conn) {
    // The default lets the NOT NULL column be added to a table with rows; older receipts then read
    // as an empty JSON object. This text does not pass through fmt, so its braces are not doubled.
    return add_column_unless_present(
        conn, "SELECT 1 FROM pragma_table_info('ticket_receipt') WHERE name = 'sections_json'",
        "ALTER TABLE ticket_receipt ADD COLUMN sections_json TEXT NOT NULL DEFAULT '{}';");
}

// The table is created without `span_cut`. `schema_v39` adds that column and fails if this table
// is not there yet.
Result<void> ensure_session_utterance_table(db::Connection& conn) {
    const auto sources =
        support::value_list({"tool_result", "command", "prompt", "stop_message", "intent"}, ListForm::Tight);
    const auto classes =
        support::value_list({"scope_admission", "risk_action", "path_mention", "prompt_scope"}, ListForm::Tight);
    // fmt::runtime moves the check of the template to run time: a placeholder without a matching
    // named argument throws here instead of stopping the build.
    return conn.execute_batch(fmt::format(fmt::runtime(kUtteranceTemplate), fmt::arg("sources", sources),
                                          fmt::arg("classes", classes), fmt::arg("cap", support::kSpanByteCap)));
}

Result<void> create_session_utterance_project_ts_index(db::Connection& conn) {
    // The two indexes made with the table put `task_id_at_call` or `class` between `project_id`
    // and `ts`, so neither can seek straight to a time range across a whole project.
    return conn.execute_batch(
        "CREATE INDEX IF NOT EXISTS session_utterance_project_ts_idx ON session_utterance(project_id, ts);");
}

}  // namespace kestrune::db::schema
