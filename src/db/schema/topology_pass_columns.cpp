/*
 * Adds the pass columns to the node and edge tables, then makes the published-pass table, the
 * partial indexes and the two views. It runs in that order because an index can't be made on a
 * column that isn't there yet. The views set a row's pass numbers against the project's number in
 * `topology_published`, so raising that one number shows a whole pass at once. Nothing here
 * publishes a pass; it only lays down the shape.
 */
#include "db/schema/topology_pass_columns.hpp"

#include "db/connection.hpp"
#include "db/schema/column_probes.hpp"

namespace kestrune::db::schema {

namespace {

// One column to add. `table` and `column` feed the probe and `alter` is the statement for a
// missing column, so all three must name the same one.
struct AddedColumn {
    const char* table;
    const char* column;
    const char* alter;
};

// `pass_born` is NOT NULL, so SQLite wants a default to add it; with 0, rows already there show
// even in a project that has published nothing. The other columns start NULL, which the views read
// as not gone and nothing staged: `NULL <= 4` isn't true, so the CASE falls to the row's own
// value. Edges get no `staged_updated_at`, as their view gives no `updated_at`.
constexpr AddedColumn kColumns[] = {
    {"topology_node", "pass_born", "ALTER TABLE topology_node ADD COLUMN pass_born INTEGER NOT NULL DEFAULT 0"},
    {"topology_node", "pass_gone", "ALTER TABLE topology_node ADD COLUMN pass_gone INTEGER"},
    {"topology_node", "pass_staged", "ALTER TABLE topology_node ADD COLUMN pass_staged INTEGER"},
    {"topology_node", "staged_source_file", "ALTER TABLE topology_node ADD COLUMN staged_source_file TEXT"},
    {"topology_node", "staged_source_line", "ALTER TABLE topology_node ADD COLUMN staged_source_line INTEGER"},
    {"topology_node", "staged_attrs_json", "ALTER TABLE topology_node ADD COLUMN staged_attrs_json TEXT"},
    {"topology_node", "staged_updated_at", "ALTER TABLE topology_node ADD COLUMN staged_updated_at TEXT"},
    {"topology_edge", "pass_born", "ALTER TABLE topology_edge ADD COLUMN pass_born INTEGER NOT NULL DEFAULT 0"},
    {"topology_edge", "pass_gone", "ALTER TABLE topology_edge ADD COLUMN pass_gone INTEGER"},
    {"topology_edge", "pass_staged", "ALTER TABLE topology_edge ADD COLUMN pass_staged INTEGER"},
    {"topology_edge", "staged_source_file", "ALTER TABLE topology_edge ADD COLUMN staged_source_file TEXT"},
    {"topology_edge", "staged_source_line", "ALTER TABLE topology_edge ADD COLUMN staged_source_line INTEGER"},
    {"topology_edge", "staged_attrs_json", "ALTER TABLE topology_edge ADD COLUMN staged_attrs_json TEXT"},
};

// The partial indexes find a pass's leftovers without scanning the project: rows of an
// unpublished pass, rows gone and updates staged are few once a pass has settled.
constexpr std::string_view kTablesIndexesViews = R"(
CREATE TABLE IF NOT EXISTS topology_published (
    project_id TEXT PRIMARY KEY REFERENCES project(id) ON DELETE CASCADE,
    pass INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_topology_node_pass_born ON topology_node(project_id, pass_born) WHERE pass_born > 0;
CREATE INDEX IF NOT EXISTS idx_topology_node_pass_gone ON topology_node(project_id, pass_gone) WHERE pass_gone IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_topology_node_pass_staged ON topology_node(project_id, pass_staged) WHERE pass_staged IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_topology_edge_pass_born ON topology_edge(project_id, pass_born) WHERE pass_born > 0;
CREATE INDEX IF NOT EXISTS idx_topology_edge_pass_gone ON topology_edge(project_id, pass_gone) WHERE pass_gone IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_topology_edge_pass_staged ON topology_edge(project_id, pass_staged) WHERE pass_staged IS NOT NULL;
CREATE VIEW IF NOT EXISTS topology_node_visible AS
SELECT n.id AS id, n.project_id AS project_id, n.kind AS kind, n.name AS name, n.qualifier AS qualifier,
    CASE WHEN n.pass_staged <= COALESCE(p.pass, 0) THEN n.staged_source_file ELSE n.source_file END AS source_file,
    CASE WHEN n.pass_staged <= COALESCE(p.pass, 0) THEN n.staged_source_line ELSE n.source_line END AS source_line,
    CASE WHEN n.pass_staged <= COALESCE(p.pass, 0) THEN n.staged_attrs_json ELSE n.attrs_json END AS attrs_json,
    n.created_at AS created_at,
    CASE WHEN n.pass_staged <= COALESCE(p.pass, 0) THEN n.staged_updated_at ELSE n.updated_at END AS updated_at
FROM topology_node n LEFT JOIN topology_published p ON p.project_id = n.project_id
WHERE n.pass_born <= COALESCE(p.pass, 0) AND (n.pass_gone IS NULL OR n.pass_gone > COALESCE(p.pass, 0));
CREATE VIEW IF NOT EXISTS topology_edge_visible AS
SELECT e.id AS id, e.project_id AS project_id, e.source_id AS source_id, e.target_id AS target_id,
    e.relation AS relation, e.extractor AS extractor,
    CASE WHEN e.pass_staged <= COALESCE(p.pass, 0) THEN e.staged_source_file ELSE e.source_file END AS source_file,
    CASE WHEN e.pass_staged <= COALESCE(p.pass, 0) THEN e.staged_source_line ELSE e.source_line END AS source_line,
    CASE WHEN e.pass_staged <= COALESCE(p.pass, 0) THEN e.staged_attrs_json ELSE e.attrs_json END AS attrs_json,
    e.created_at AS created_at
FROM topology_edge e LEFT JOIN topology_published p ON p.project_id = e.project_id
WHERE e.pass_born <= COALESCE(p.pass, 0) AND (e.pass_gone IS NULL OR e.pass_gone > COALESCE(p.pass, 0));
)";

}  // namespace

Result<void> ensure_topology_pass_columns(db::Connection& conn) {
    for (const AddedColumn& added : kColumns) {
        // Each column is probed by itself, so a run that stopped partway goes on with those still
        // missing. An error returns before the batch below, whose indexes need the columns.
        if (auto done = alter_unless_present(conn, table_has_column(conn, added.table, added.column), added.alter);
            !done) {
            return done;
        }
    }
    // With pass 4 published, a row born in 5 is hidden, one gone in 5 still shows and one gone in
    // 4 doesn't; an update staged in 5 leaves the old values showing until 5 is published. IF NOT
    // EXISTS keeps a view that is already there, so a change to its text doesn't reach an existing
    // database.
    return conn.execute_batch(kTablesIndexesViews);
}

}  // namespace kestrune::db::schema
