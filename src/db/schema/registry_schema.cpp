#include "db/schema/registry_schema.hpp"

#include <string_view>

#include "db/connection.hpp"
#include "db/schema/column_probes.hpp"

namespace kestrune::db::schema {

namespace {

// `account` is spelt without clerk_user_id: on a new file too, that column comes from
// ensure_clerk_user_id_column. The strftime defaults give UTC text with milliseconds, ending like
// T12:34:56.789Z, so timestamps in this form sort as text in time order.
constexpr std::string_view kRegistryBatch = R"(CREATE TABLE IF NOT EXISTS account (
    id TEXT PRIMARY KEY,
    email TEXT NOT NULL,
    created_at TEXT DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE TABLE IF NOT EXISTS workspace (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    description TEXT DEFAULT '',
    created_at TEXT DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE TABLE IF NOT EXISTS project_registry (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    path TEXT NOT NULL,
    account_id TEXT NOT NULL REFERENCES account(id),
    active INTEGER NOT NULL DEFAULT 1,
    last_opened TEXT,
    agent_adapter TEXT,
    workspace_id TEXT REFERENCES workspace(id),
    discoverable INTEGER NOT NULL DEFAULT 0,
    created_at TEXT DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_registry_account ON project_registry(account_id);
CREATE TABLE IF NOT EXISTS project_link (
    id TEXT PRIMARY KEY,
    workspace_id TEXT NOT NULL REFERENCES workspace(id) ON DELETE CASCADE,
    source_project_id TEXT NOT NULL REFERENCES project_registry(id) ON DELETE CASCADE,
    target_project_id TEXT NOT NULL REFERENCES project_registry(id) ON DELETE CASCADE,
    coupling_level TEXT NOT NULL DEFAULT 'awareness' CHECK (coupling_level IN ('awareness', 'dependency', 'read', 'governance')),
    direction TEXT NOT NULL DEFAULT 'bi' CHECK (direction IN ('uni', 'bi')),
    created_by TEXT NOT NULL DEFAULT 'user' CHECK (created_by IN ('user', 'agent')),
    created_at TEXT DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_project_link_workspace ON project_link(workspace_id);
CREATE TABLE IF NOT EXISTS project_link_shared_node (
    link_id TEXT NOT NULL REFERENCES project_link(id) ON DELETE CASCADE,
    context_node_id TEXT NOT NULL,
    source_project_id TEXT NOT NULL REFERENCES project_registry(id) ON DELETE CASCADE,
    node_name TEXT NOT NULL DEFAULT '',
    node_type TEXT NOT NULL DEFAULT 'rule',
    content TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (link_id, context_node_id)
);
CREATE TABLE IF NOT EXISTS workspace_context_node (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    workspace_id TEXT NOT NULL REFERENCES workspace(id) ON DELETE CASCADE,
    kind TEXT NOT NULL DEFAULT 'rule' CHECK (kind IN ('rule', 'spec', 'standard')),
    scope_label TEXT DEFAULT '',
    content TEXT NOT NULL,
    rationale TEXT DEFAULT '',
    created_at TEXT DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_workspace_context_node_workspace ON workspace_context_node(workspace_id);
CREATE TABLE IF NOT EXISTS org_context (
    org_id TEXT NOT NULL,
    org_role TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
)";

// SQLite adds a NOT NULL column only with a non-null default; rows already there read as 0.
constexpr std::string_view kAddDiscoverable = "ALTER TABLE project_registry ADD COLUMN discoverable INTEGER NOT NULL DEFAULT 0;";

// Takes workspace_id to be the older of the two columns: a table without it is taken to lack
// discoverable too and gets both, a table with only workspace_id gets the second, and a table with
// both is left alone.
Result<void> add_missing_registry_columns(Connection& conn) {
    auto names = table_column_names(conn, "project_registry");
    if (!names) return fail(names.error());
    if (!names->contains("workspace_id")) {
        // With foreign keys on, SQLite accepts an added REFERENCES column only if its default is
        // NULL, so existing rows start without a workspace.
        return conn.execute_batch(
            "ALTER TABLE project_registry ADD COLUMN workspace_id TEXT REFERENCES workspace(id);\n"
            "ALTER TABLE project_registry ADD COLUMN discoverable INTEGER NOT NULL DEFAULT 0;");
    }
    if (!names->contains("discoverable")) return conn.execute_batch(kAddDiscoverable);
    return {};
}

}  // namespace

// The probe and both ALTERs share one transaction, so a failure at the second column does not
// leave the first behind. SQLite refuses a BEGIN inside a transaction, so the caller must not have
// one open; that error returns before the ROLLBACK, which would otherwise end the caller's
// transaction.
Result<void> ensure_registry_columns(Connection& conn) {
    if (auto begun = conn.execute_batch("BEGIN;"); !begun) return begun;
    Result<void> outcome = add_missing_registry_columns(conn);
    if (outcome) outcome = conn.execute_batch("COMMIT;");
    // Also reached when COMMIT itself fails, since that can leave the transaction open. The
    // rollback's own result is dropped so that the first error is the one returned.
    if (!outcome) (void)conn.execute_batch("ROLLBACK;");
    return outcome;
}

// Needs `account` to exist: for an absent table the probe finds no row, just as for an absent
// column.
Result<void> ensure_clerk_user_id_column(Connection& conn) {
    return add_column_unless_present(conn, "SELECT 1 FROM pragma_table_info('account') WHERE name = 'clerk_user_id'",
                                     "ALTER TABLE account ADD COLUMN clerk_user_id TEXT");
}

static_assert(kRegistryDbSchemaVersion == 4, "the version statement below spells the schema version out");

Result<void> init_registry_schema(Connection& conn) {
    if (auto r = conn.execute_batch("PRAGMA journal_mode=WAL;"); !r) return r;
    if (auto r = conn.execute_batch("PRAGMA foreign_keys = ON;"); !r) return r;
    if (auto r = conn.execute_batch(kRegistryBatch); !r) return r;
    if (auto r = ensure_registry_columns(conn); !r) return r;
    if (auto r = ensure_clerk_user_id_column(conn); !r) return r;
    return conn.execute_batch("PRAGMA user_version = 4;");
}

}  // namespace kestrune::db::schema
