/*
 * Rebuilds tables whose CHECK lists or columns ALTER TABLE cannot change in place, and fills in
 * values that older rows lack. A rebuild looks in the table's stored CREATE text for a marker of
 * the old or new form, and if work is due it creates a "_new" table, copies the rows, drops the
 * old table and renames the new one. The ingestion and hook batches carry their own transaction,
 * while the task, context_edge and receipt_verdict rebuilds run with foreign keys off. The
 * row-filling steps select rows by conditions that finished rows no longer meet, so they can run
 * on each open.
 */
#include "db/schema/rebuilds.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/schema/column_probes.hpp"
#include "db/schema/foreign_steps.hpp"
#include "db/schema/search_entries.hpp"
#include "db/schema/versioned_steps_support.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

namespace kestrune::db::schema {

namespace {

using support::ListForm;

// A plain, case-sensitive search. SQLite keeps the CREATE text as it was written, so a needle must
// match quotes and blanks exactly: 'route', 'ci' is not found in a list written without the blank
// after the comma.
bool contains(const std::string& text, std::string_view needle) { return text.find(needle) != std::string::npos; }

// The stored text of a table the base batch has created; its absence is a failure.
Result<std::string> required_table_sql(db::Connection& conn, std::string_view table) {
    // There are two layers to unwrap: the result says whether the read worked, the optional inside
    // it whether the table exists.
    auto sql = stored_table_sql(conn, table);
    if (!sql) return fail(sql.error());
    if (!*sql) return fail(AppError::other(fmt::format("table {} is missing from the main database", table)));
    return std::move(**sql);
}

// Runs a batch that carries its own BEGIN and COMMIT; a failure inside rolls the transaction back so
// that the connection is not left inside it.
Result<void> run_transaction_batch(db::Connection& conn, std::string_view batch) {
    // The batch stops at its first failing statement, so the COMMIT at its end is not reached and
    // the transaction may still be open.
    auto result = conn.execute_batch(batch);
    // The outcome of the rollback is ignored: it fails when BEGIN itself failed or SQLite has
    // already rolled back, and the caller needs the first error.
    if (!result) (void)conn.execute_batch("ROLLBACK");
    return result;
}

// ---- legacy task status ------------------------------------------------------------------

constexpr std::string_view kTaskStatusRebuild = R"sql(
CREATE TABLE task_new (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    phase_id TEXT NOT NULL REFERENCES phase(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'backlog' CHECK (status IN ('backlog', 'pending', 'in_progress', 'review', 'done')),
    spec TEXT NOT NULL DEFAULT '',
    constraints TEXT NOT NULL DEFAULT '[]',
    acceptance_criteria TEXT NOT NULL DEFAULT '',
    context_dependencies TEXT NOT NULL DEFAULT '[]',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
INSERT INTO task_new (id, phase_id, name, status, spec, constraints, acceptance_criteria, context_dependencies, created_at, updated_at)
SELECT id, phase_id, name,
    CASE status
        WHEN 'complete' THEN 'done'
        WHEN 'blocked'  THEN 'pending'
        WHEN 'skipped'  THEN 'backlog'
        ELSE status
    END,
    spec, constraints, acceptance_criteria, context_dependencies, created_at, updated_at
FROM task;
DROP TABLE task;
ALTER TABLE task_new RENAME TO task;
)sql";

// ---- ingestion -----------------------------------------------------------------------------

constexpr std::string_view kItemCategoriesHead =
    "'tech_stack', 'doc', 'architecture', 'spec', 'file_mapping', 'config', 'entry_point', 'orphaned'";
// Differs from the item list only in lacking 'orphaned'. Each rebuild appends the same tail to
// both lists.
constexpr std::string_view kGapCategoriesHead =
    "'tech_stack', 'doc', 'architecture', 'spec', 'file_mapping', 'config', 'entry_point'";

// Items and gaps are swapped in one transaction, so their category lists cannot drift apart. The
// item rows are copied by position, so the old table must have the same thirteen columns in the
// same order; the scope columns are therefore added after the last of these rebuilds. The doubled
// braces come out of fmt as the single pair '{}', the JSON default. The indexes are created again
// because they went with the dropped tables.
constexpr std::string_view kIngestionRebuildTemplate = R"sql(
BEGIN;
CREATE TABLE ingestion_item_new (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    scan_id TEXT NOT NULL,
    pass INTEGER NOT NULL CHECK (pass IN (1, 2)),
    category TEXT NOT NULL CHECK (category IN ({item_categories})),
    source_path TEXT NOT NULL,
    title TEXT NOT NULL,
    content TEXT NOT NULL DEFAULT '{{}}',
    confidence REAL NOT NULL DEFAULT 1.0 CHECK (confidence >= 0.0 AND confidence <= 1.0),
    status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'accepted', 'rejected', 'edited')),
    change_type TEXT NOT NULL DEFAULT 'new' CHECK (change_type IN ('new', 'unchanged', 'updated', 'orphaned')),
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE TABLE ingestion_gap_new (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    scan_id TEXT NOT NULL,
    category TEXT NOT NULL CHECK (category IN ({gap_categories})),
    description TEXT NOT NULL,
    suggested_sources TEXT NOT NULL DEFAULT '[]',
    selected INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
INSERT INTO ingestion_item_new SELECT * FROM ingestion_item;
{gap_copy}
DROP TABLE ingestion_item;
DROP TABLE ingestion_gap;
ALTER TABLE ingestion_item_new RENAME TO ingestion_item;
ALTER TABLE ingestion_gap_new RENAME TO ingestion_gap;
CREATE INDEX IF NOT EXISTS idx_ingestion_item_project ON ingestion_item(project_id);
CREATE INDEX IF NOT EXISTS idx_ingestion_item_scan ON ingestion_item(scan_id);
CREATE INDEX IF NOT EXISTS idx_ingestion_item_status ON ingestion_item(scan_id, status);
CREATE INDEX IF NOT EXISTS idx_ingestion_gap_scan ON ingestion_gap(scan_id);
COMMIT;
)sql";

// Copies by position, so it fits only while the old table has exactly the nine columns of the new
// one.
constexpr std::string_view kGapCopyAll = "INSERT INTO ingestion_gap_new SELECT * FROM ingestion_gap;";
// Naming the nine columns lets the copy work on a gap table that has more of them, such as
// processed_at; the value of an extra column is not carried over.
constexpr std::string_view kGapCopyNamed =
    "INSERT INTO ingestion_gap_new (id, project_id, scan_id, category, description, suggested_sources, selected, "
    "created_at, updated_at)\nSELECT id, project_id, scan_id, category, description, suggested_sources, selected, "
    "created_at, updated_at FROM ingestion_gap;";

// Only the text of ingestion_item is examined, and it stands for ingestion_gap as well because the
// batch replaces both. With the four-name tail of the route step, items end up with 8 + 4 = 12
// allowed categories and gaps with 7 + 4 = 11.
Result<void> rebuild_ingestion(db::Connection& conn, std::string_view needle, std::string_view tail,
                               std::string_view gap_copy) {
    auto sql = required_table_sql(conn, "ingestion_item");
    if (!sql) return fail(sql.error());
    // The newest list also contains the needles of the two earlier steps, so on a current file all
    // three rebuilds stop here.
    if (contains(*sql, needle)) return {};
    // fmt::runtime turns off the compile-time check of the template, so a placeholder without a
    // matching argument name would show up only when the rebuild runs.
    const auto batch = fmt::format(fmt::runtime(kIngestionRebuildTemplate),
                                   fmt::arg("item_categories", fmt::format("{}, {}", kItemCategoriesHead, tail)),
                                   fmt::arg("gap_categories", fmt::format("{}, {}", kGapCategoriesHead, tail)),
                                   fmt::arg("gap_copy", gap_copy));
    return run_transaction_batch(conn, batch);
}

// ---- hook --------------------------------------------------------------------------------------

constexpr std::string_view kHookRebuild = R"sql(
BEGIN;
CREATE TABLE hook_new (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    trigger_event TEXT NOT NULL,
    tool_filter TEXT,
    action TEXT NOT NULL DEFAULT 'warn',
    drift_threshold TEXT NOT NULL DEFAULT 'medium' CHECK (drift_threshold IN ('low', 'medium', 'high')),
    fail_mode TEXT NOT NULL DEFAULT 'open' CHECK (fail_mode IN ('open', 'closed')),
    priority INTEGER NOT NULL DEFAULT 0,
    active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
INSERT INTO hook_new SELECT * FROM hook;
DROP TABLE hook;
ALTER TABLE hook_new RENAME TO hook;
CREATE INDEX IF NOT EXISTS idx_hook_project ON hook(project_id);
COMMIT;
)sql";

// ---- context edge ----------------------------------------------------------------------------

constexpr std::string_view kContextEdgeNew = R"sql(
CREATE TABLE context_edge_new (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    source_node_id TEXT NOT NULL REFERENCES context_node(id) ON DELETE CASCADE,
    target_node_id TEXT NOT NULL REFERENCES context_node(id) ON DELETE CASCADE,
    relationship TEXT NOT NULL CHECK (relationship IN ('depends_on', 'conflicts_with', 'supersedes', 'related_to')),
    origin TEXT NOT NULL DEFAULT 'manual' CHECK (origin IN ('manual', 'auto', 'quorbcoder')),
    confidence REAL CHECK (confidence IS NULL OR (confidence >= 0.0 AND confidence <= 1.0)),
    last_verified_at TEXT,
    signals_json TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    UNIQUE(source_node_id, target_node_id, relationship)
);
)sql";

// Kept apart from the CREATE statement because the copy, whose column list is built at run time,
// has to run between the two. The old table goes first to free its name for the rename.
constexpr std::string_view kContextEdgeSwap = R"sql(
DROP TABLE context_edge;
ALTER TABLE context_edge_new RENAME TO context_edge;
CREATE INDEX IF NOT EXISTS idx_context_edge_source ON context_edge(source_node_id);
CREATE INDEX IF NOT EXISTS idx_context_edge_target ON context_edge(target_node_id);
)sql";

// These are the columns of context_edge_new, and every name here must exist there, since the copy
// uses the same list for both tables.
constexpr std::array<std::string_view, 9> kContextEdgeColumns = {
    "id", "source_node_id", "target_node_id", "relationship", "origin",
    "confidence", "last_verified_at", "signals_json", "created_at",
};

// ---- receipt verdict ---------------------------------------------------------------------------

constexpr std::string_view kVerdictRebuildTemplate = R"sql(
CREATE TABLE receipt_verdict_new (
    id TEXT PRIMARY KEY NOT NULL,
    receipt_id TEXT NOT NULL REFERENCES ticket_receipt(id) ON DELETE CASCADE,
    verdict TEXT NOT NULL CHECK (verdict IN ({})),
    note TEXT NULL,
    created_at TEXT NOT NULL,
    carried_from TEXT NULL REFERENCES ticket_receipt(id) ON DELETE SET NULL
);
INSERT INTO receipt_verdict_new (rowid, id, receipt_id, verdict, note, created_at, carried_from)
SELECT rowid, id, receipt_id, verdict, note, created_at, carried_from FROM receipt_verdict;
DROP TABLE receipt_verdict;
ALTER TABLE receipt_verdict_new RENAME TO receipt_verdict;
CREATE INDEX IF NOT EXISTS idx_receipt_verdict_receipt ON receipt_verdict(receipt_id);
)sql";

// Numbers the tasks of a phase from 1, newest first, by counting the newer tasks plus those of the
// same time whose id is not greater, which includes the task itself. With a made at 10:00 and b
// and c both at 11:00, b gets 1, c gets 2 and a gets 3. The smallest result is 1, so a numbered
// row no longer matches task_order = 0.
constexpr std::string_view kTaskOrderNumbering = R"sql(
UPDATE task SET task_order = (
    SELECT COUNT(*)
    FROM task t2
    WHERE t2.phase_id = task.phase_id
      AND (t2.created_at > task.created_at
           OR (t2.created_at = task.created_at AND t2.id <= task.id))
)
WHERE task_order = 0;
)sql";

constexpr int kMcpTokenBytes = 32;

// A failing random source becomes an error instead of an empty token, because an empty string in
// mcp_token means that none has been set.
Result<std::string> new_mcp_token() {
    auto token = util::random::random_hex(kMcpTokenBytes);
    if (!token) return fail(AppError::other("the system random source failed to produce an MCP token"));
    return std::move(*token);
}

// Collects the first column of every row before returning, so callers can write to the same table
// without a read still open on it.
Result<std::vector<std::string>> read_texts(db::Connection& conn, std::string_view sql) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(stmt.error());
    std::vector<std::string> out;
    for (;;) {
        auto row = stmt->step();
        // A step has three outcomes: an error, false at the end of the rows, or true with a row to
        // read.
        if (!row) return fail(row.error());
        if (!*row) break;
        out.push_back(stmt->column_text(0));
    }
    return out;
}

// Keeps an alert only if its receipt is the task's latest: no other receipt of that task has a
// later built_at or, at the same built_at, a higher rowid. The inner join on receipt_zerk_check
// leaves out receipts that have no check row.
constexpr std::string_view kLatestAlertRows = R"sql(
SELECT p.receipt_id, p.justification_json, c.files_json
FROM policy_ledger p
JOIN ticket_receipt r ON r.id = p.receipt_id
JOIN receipt_zerk_check c ON c.receipt_id = p.receipt_id
WHERE p.rung = 'alert'
  AND NOT EXISTS (
      SELECT 1 FROM ticket_receipt r2
      WHERE r2.task_id = r.task_id
        AND (r2.built_at > r.built_at OR (r2.built_at = r.built_at AND r2.rowid > r.rowid))
  )
)sql";

// One row of kLatestAlertRows, with the fields in the order of its SELECT. An empty files_json
// stands for SQL NULL and leads to no flagged files.
struct AlertRow {
    std::string receipt_id;
    std::string justification_json;
    std::optional<std::string> files_json;
};

// The flagged file names of a judgement's files object, '/'-separated, sorted by bytes, unique.
std::vector<std::string> flagged_files(const std::optional<std::string>& files_json) {
    // The limit itself counts as flagged: 0.5 is kept, 0.49 is not.
    constexpr double kFlaggedScore = 0.5;
    std::vector<std::string> names;
    if (!files_json) return names;
    // The last argument turns exceptions off, so broken JSON yields a discarded value, which is
    // treated like an object without files.
    auto files = nlohmann::json::parse(*files_json, nullptr, false);
    if (files.is_discarded() || !files.is_object()) return names;
    for (const auto& [name, score] : files.items()) {
        // The type test has to come first, since get<double>() throws on a value that is not a
        // number, such as the string "0.9".
        if (!score.is_number() || score.get<double>() < kFlaggedScore) continue;
        std::string path = name;
        std::replace(path.begin(), path.end(), '\\', '/');
        names.push_back(std::move(path));
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace

// Turns the old status words into the current set: complete becomes done, blocked becomes pending
// and skipped becomes backlog. Another value is copied as it is and must pass the new CHECK, or
// the rebuild fails.
Result<void> rebuild_legacy_task_status(db::Connection& conn) {
    auto exists = support::table_exists(conn, "task");
    if (!exists || !*exists) return {};
    auto sql = stored_table_sql(conn, "task");
    if (!sql) return fail(sql.error());
    if (!*sql) return {};
    const std::string& text = **sql;
    // All three tests must hold for the table to count as current; a list that has the new words
    // but still allows 'complete' is rebuilt too.
    if (contains(text, "'backlog'") && contains(text, "'review'") && !contains(text, "'complete'")) return {};

    // With foreign keys on, dropping task would first delete its rows implicitly and so cascade
    // into the tables that refer to them.
    return support::with_foreign_keys_off(conn, [&]() -> Result<void> {
        if (auto r = conn.execute_batch(kTaskStatusRebuild); !r) return r;
        // Switching foreign keys back on does not make SQLite check rows that are already there,
        // so broken references have to be looked for here.
        auto dangling = support::has_dangling_foreign_keys(conn);
        if (!dangling) return fail(dangling.error());
        if (*dangling) return fail(AppError::other("task status migration left dangling foreign keys"));
        return {};
    });
}

// The needle is the whole four-name run, so a list that ends before 'route' is rebuilt.
Result<void> rebuild_ingestion_with_route(db::Connection& conn) {
    return rebuild_ingestion(conn, "'schema', 'structure', 'environment', 'route'",
                             "'schema', 'structure', 'environment', 'route'", kGapCopyAll);
}

// The pair 'route', 'ci' is the marker because 'route' alone is already present after the previous
// rebuild.
Result<void> rebuild_ingestion_with_ci(db::Connection& conn) {
    return rebuild_ingestion(conn, "'route', 'ci'", "'schema', 'structure', 'environment', 'route', 'ci'", kGapCopyAll);
}

// Unlike the two rebuilds before it, this one copies the gap rows by column name.
Result<void> rebuild_ingestion_with_relationship(db::Connection& conn) {
    return rebuild_ingestion(conn, "'relationship'",
                             "'schema', 'structure', 'environment', 'route', 'ci', 'relationship'", kGapCopyNamed);
}

// Here the needle marks the old form, so finding it starts the rebuild. The new table puts no
// CHECK on action. Rows are copied by position into eleven columns, so this must run before
// add_hook_v4_columns_if_missing widens the table.
Result<void> drop_hook_action_check(db::Connection& conn) {
    auto sql = required_table_sql(conn, "hook");
    if (!sql) return fail(sql.error());
    if (!contains(*sql, "action IN ('allow', 'warn', 'block')")) return {};
    return run_transaction_batch(conn, kHookRebuild);
}

Result<void> rebuild_context_edge_with_origin(db::Connection& conn) {
    auto sql = stored_table_sql(conn, "context_edge");
    if (!sql) return fail(sql.error());
    if (!*sql) return {};
    // Both marks are needed: a table with an origin column but without 'related_to' in its
    // relationship list is still rebuilt.
    if (contains(**sql, "origin TEXT") && contains(**sql, "'related_to'")) return {};

    auto old_columns = ordered_column_names(conn, "context_edge");
    if (!old_columns) return fail(old_columns.error());
    // Only names from the fixed list above reach the SQL text; a column the old table lacks takes
    // the new table's default.
    std::string copied;
    // Builds the list of columns that both tables have. If the old table has only id, the two node
    // ids, relationship and created_at, those five are copied; origin then becomes 'manual',
    // signals_json '{}' and confidence NULL.
    for (auto column : kContextEdgeColumns) {
        if (std::find(old_columns->begin(), old_columns->end(), column) == old_columns->end()) continue;
        if (!copied.empty()) copied += ", ";
        copied += column;
    }
    // The same argument fills both places, so source and target columns cannot get out of step.
    const auto copy = fmt::format("INSERT INTO context_edge_new ({0}) SELECT {0} FROM context_edge;", copied);
    auto has_edge_changes = support::table_exists(conn, "edge_change_event");
    if (!has_edge_changes) return fail(has_edge_changes.error());

    // With foreign keys on, dropping the old table would run its implicit delete and null every
    // edge_change_event.prior_edge_id; with them off the references simply follow the name.
    return support::with_foreign_keys_off(conn, [&]() -> Result<void> {
        if (auto r = conn.execute_batch(kContextEdgeNew); !r) return r;
        if (auto r = conn.execute_batch(copy); !r) return r;
        if (auto r = conn.execute_batch(kContextEdgeSwap); !r) return r;
        // Two directions are checked: the nodes that the copied edges name, and the edges that
        // edge_change_event names.
        for (std::string_view table : {std::string_view("context_edge"), std::string_view("edge_change_event")}) {
            // The event table is optional here, so its check is skipped when the earlier probe did
            // not find it.
            if (table == "edge_change_event" && !*has_edge_changes) continue;
            auto dangling = support::has_dangling_foreign_keys(conn, table);
            if (!dangling) return fail(dangling.error());
            if (*dangling) return fail(AppError::other("context edge migration left dangling foreign keys"));
        }
        return {};
    });
}

// SQLite cannot extend a CHECK list in place, so allowing 'not_mine' takes a rebuild. The copy
// includes rowid because a table with a TEXT primary key numbers its rows separately, and a copy
// without it could give them new numbers.
Result<void> add_receipt_verdict_not_mine(db::Connection& conn) {
    auto sql = stored_table_sql(conn, "receipt_verdict");
    if (!sql) return fail(sql.error());
    if (!*sql || contains(**sql, "'not_mine'")) return {};
    const auto verdicts = support::value_list({"on_plan", "off_plan", "fix_spec", "not_mine"}, ListForm::Tight);
    const auto batch = fmt::format(fmt::runtime(kVerdictRebuildTemplate), verdicts);
    // Foreign keys are off so that dropping the old table sets off no delete actions in tables
    // that refer to verdicts.
    return support::with_foreign_keys_off(conn, [&]() { return conn.execute_batch(batch); });
}

Result<void> upgrade_specs_fts_tokenizer(db::Connection& conn) {
    auto sql = stored_table_sql(conn, "specs_fts");
    if (!sql) return fail(sql.error());
    if (!*sql) return {};
    // Compared in lower case so that the tokenizer's name is recognised however the CREATE text
    // spells it.
    if (contains(util::text::to_lower_ascii(**sql), "porter")) return {};

    // The new index and its refilling belong to one transaction. If a project fails to index, the
    // old table text comes back with the rollback, still without "porter", so the next open starts
    // the upgrade again.
    if (auto begun = conn.execute_batch("BEGIN"); !begun) return begun;
    // The lambda gathers the early returns into one result, so that COMMIT or ROLLBACK is decided
    // in a single place below.
    auto work = [&]() -> Result<void> {
        if (auto r = make_search_index_anew(conn); !r) return r;
        auto has_projects = support::table_exists(conn, "project");
        if (!has_projects) return fail(has_projects.error());
        // Without a project table there is nothing to index, and the empty new index is committed.
        if (!*has_projects) return {};
        auto ids = read_texts(conn, "SELECT id FROM project");
        if (!ids) return fail(ids.error());
        for (const auto& id : *ids) {
            if (auto r = reindex_project_search(conn, id); !r) return r;
        }
        return {};
    };
    auto result = work();
    if (result) result = conn.execute_batch("COMMIT");
    // Also reached when COMMIT itself failed, since that can leave the transaction open.
    if (!result) (void)conn.execute_batch("ROLLBACK");
    return result;
}

// The numbering runs even when the column was already there, so a task still at the default 0 gets
// its number on the next open.
Result<void> ensure_task_order(db::Connection& conn) {
    if (auto r = add_column_unless_present(conn, "SELECT 1 FROM pragma_table_info('task') WHERE name = 'task_order'",
                                           "ALTER TABLE task ADD COLUMN task_order INTEGER NOT NULL DEFAULT 0;");
        !r)
        return r;
    return conn.execute_batch(kTaskOrderNumbering);
}

Result<void> ensure_project_mcp_tokens(db::Connection& conn) {
    // New and old rows start with an empty token, so the unique index has to leave '' out;
    // otherwise two projects without a token would already collide.
    if (auto r = add_column_unless_present(
            conn, "SELECT 1 FROM pragma_table_info('project') WHERE name = 'mcp_token'",
            "ALTER TABLE project ADD COLUMN mcp_token TEXT NOT NULL DEFAULT '';\n"
            "CREATE UNIQUE INDEX IF NOT EXISTS idx_project_mcp_token ON project(mcp_token) WHERE mcp_token != '';");
        !r)
        return r;
    // Selects what is still unset rather than relying on the column being new, so a run that
    // stopped after some of the projects continues with the rest.
    auto ids = read_texts(conn, "SELECT id FROM project WHERE mcp_token = ''");
    if (!ids) return fail(ids.error());
    for (const auto& id : *ids) {
        auto token = new_mcp_token();
        if (!token) return fail(token.error());
        if (auto r = conn.execute("UPDATE project SET mcp_token = ?1 WHERE id = ?2", *token, id); !r) return fail(r.error());
    }
    return {};
}

Result<void> remove_retired_system_hooks(db::Connection& conn) {
    auto exists = support::table_exists(conn, "hook");
    if (!exists || !*exists) return {};
    // Both statements below name system_origin and would fail to prepare on a table that lacks it.
    auto has_origin = probe_yields_row(conn, "SELECT 1 FROM pragma_table_info('hook') WHERE name = 'system_origin'");
    if (!has_origin) return fail(has_origin.error());
    if (!*has_origin) return {};
    // The system_origin test keeps a hook that a user created under the same name.
    if (auto r = conn.execute("DELETE FROM hook WHERE system_origin = 1 AND name = 'kestrune-context-injection'"); !r)
        return fail(r.error());
    // The comparison with '[]' leaves rows that are already cleared alone, so a repeated run
    // writes nothing.
    if (auto r = conn.execute("UPDATE hook SET install_targets = '[]' WHERE system_origin = 1 AND install_targets <> '[]'");
        !r)
        return fail(r.error());
    return {};
}

// Adds the flagged files as "scope_notified" to the justification of alerts that lack it, and
// returns how many alerts it updated. Rows with unreadable JSON are skipped, not reported as
// errors.
Result<std::int64_t> backfill_scope_notified(db::Connection& conn) {
    std::vector<AlertRow> rows;
    {
        // The inner block ends the SELECT before the updates begin, so policy_ledger is not
        // changed while it is being read.
        auto stmt = conn.prepare(kLatestAlertRows);
        if (!stmt) return fail(stmt.error());
        for (;;) {
            auto row = stmt->step();
            if (!row) return fail(row.error());
            if (!*row) break;
            AlertRow alert{stmt->column_text(0), stmt->column_text(1), std::nullopt};
            // Keeps SQL NULL apart from an empty string.
            if (!stmt->column_is_null(2)) alert.files_json = stmt->column_text(2);
            rows.push_back(std::move(alert));
        }
    }

    std::int64_t changed = 0;
    for (const auto& row : rows) {
        auto justification = nlohmann::json::parse(row.justification_json, nullptr, false);
        if (justification.is_discarded() || !justification.is_object()) continue;
        // A non-empty array means the alert is done; a missing, empty or differently typed value
        // lets it go on.
        if (auto it = justification.find("scope_notified");
            it != justification.end() && it->is_array() && !it->empty())
            continue;
        // A justification that carries a rules_version is left as it is; a null one counts as
        // absent.
        if (auto it = justification.find("rules_version"); it != justification.end() && !it->is_null()) continue;
        auto files = flagged_files(row.files_json);
        if (files.empty()) continue;
        // With files of {"src\\a.cpp": 0.9, "b.cpp": 0.2} this stores ["src/a.cpp"]. The list is
        // never empty here, which is what makes the next run skip the row.
        justification["scope_notified"] = files;
        // nlohmann::json keeps object members in ascending name order; compact dump.
        const auto text = justification.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        auto updated = conn.execute("UPDATE policy_ledger SET justification_json = ?1 WHERE receipt_id = ?2", text,
                                    row.receipt_id);
        // Returns without undoing earlier updates; those rows already hold their list and are
        // passed over next time.
        if (!updated) return fail(updated.error());
        ++changed;
    }
    return changed;
}

}  // namespace kestrune::db::schema
