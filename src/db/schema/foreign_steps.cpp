#include "db/schema/foreign_steps.hpp"

#include <array>
#include <initializer_list>
#include <utility>

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/schema/column_probes.hpp"
#include "db/row_id.hpp"
#include "db/search_entry_text.hpp"
#include "db/schema/versioned_steps_support.hpp"

namespace kestrune::db::schema {

namespace {

// The single {} after "outcome TEXT" takes outcome_check_clause(); any other literal brace put
// into this text would have to be doubled for fmt. A NULL outcome passes the CHECK, since IN over
// NULL gives NULL and SQLite refuses only a false result. The text shapes new tables only: a
// column added here does not reach a table that already exists.
constexpr std::string_view kZerkCheckTemplate = R"sql(
CREATE TABLE IF NOT EXISTS receipt_zerk_check (
    receipt_id TEXT PRIMARY KEY NOT NULL REFERENCES ticket_receipt(id) ON DELETE CASCADE,
    verdict TEXT,
    confidence REAL,
    p_on_plan REAL,
    p_off_plan REAL,
    p_fix_spec REAL,
    files_json TEXT,
    criteria_json TEXT,
    model TEXT,
    input_tokens INTEGER,
    credits REAL,
    diffs_sent INTEGER,
    error TEXT,
    checked_at TEXT,
    files_withheld INTEGER NOT NULL DEFAULT 0,
    criteria_text_json TEXT,
    attempts INTEGER NOT NULL DEFAULT 0,
    outcome TEXT {},
    packet_hash TEXT,
    diffed_paths_json TEXT
);
)sql";

// One column to add to `project`. The name is used twice, bound as a value in the probe and pasted
// as an identifier into the ALTER, so it must be spelled exactly as the column is.
struct ProjectColumn {
    std::string_view name;
    std::string_view declaration;
};

// Each declaration is NOT NULL with a default, because SQLite refuses to add a NOT NULL column
// without one; existing projects then read that default. The array size must follow the list: with
// too few entries the rest would be empty names and produce a malformed ALTER.
constexpr std::array<ProjectColumn, 9> kZerkProjectColumns = {{
    {"zerk_alert_floor", "REAL NOT NULL DEFAULT 0.3"},
    {"zerk_file_threshold", "REAL NOT NULL DEFAULT 0.5"},
    {"zerk_send_diffs", "INTEGER NOT NULL DEFAULT 1"},
    {"zerk_alert_on_deterministic", "INTEGER NOT NULL DEFAULT 0"},
    {"zerk_notify", "INTEGER NOT NULL DEFAULT 1"},
    {"zerk_send_prompts", "INTEGER NOT NULL DEFAULT 0"},
    {"zerk_budget_per_week", "REAL NOT NULL DEFAULT 1.0"},
    {"zerk_cost_ratio", "REAL NOT NULL DEFAULT 2.0"},
    {"zerk_max_file_guard", "REAL NOT NULL DEFAULT 0.0"},
}};

// The synonyms member does not own its words: an initializer_list points at a backing array, so a
// copied entry still depends on the static table it came from.
struct TaxonomyDefault {
    std::string_view canonical;
    std::string_view domain;
    std::initializer_list<std::string_view> synonyms;
};

// The built-in vocabulary, in seeding order.
const std::array<TaxonomyDefault, 20>& default_taxonomy() {
    // Synonyms are not unique across entries: "routes" stands under both api and routing, and
    // "schema" under both database and validation. Code that resolves a word must not assume that
    // this list gives it a single canonical term.
    static const std::array<TaxonomyDefault, 20> kDefaults = {{
        {"authentication", "security", {"auth", "login", "sign-in", "signin", "sign-up", "signup", "session", "oauth", "sso", "jwt", "credential", "password"}},
        {"authorization", "security", {"authz", "permissions", "roles", "rbac", "acl", "access-control", "privilege"}},
        {"database", "data", {"db", "data-layer", "storage", "persistence", "sql", "orm", "migration", "schema", "query", "table", "model"}},
        {"api", "backend", {"endpoints", "routes", "handlers", "rest", "graphql", "rpc", "backend", "server", "controller", "middleware"}},
        {"frontend", "ui", {"ui", "interface", "view", "component", "page", "screen", "layout", "markup", "template", "widget"}},
        {"styling", "ui", {"css", "styles", "theme", "design-tokens", "tailwind", "colors", "typography", "spacing", "responsive"}},
        {"testing", "quality", {"tests", "test", "spec", "specs", "unit-test", "integration-test", "e2e", "mock", "fixture", "assertion", "coverage"}},
        {"configuration", "infra", {"config", "settings", "env", "environment", "dotenv", "options", "flags", "constants"}},
        {"deployment", "infra", {"deploy", "ci", "cd", "pipeline", "release", "build", "bundle", "docker", "container"}},
        {"error-handling", "reliability", {"errors", "exceptions", "error-boundary", "fallback", "retry", "panic", "catch", "throw"}},
        {"state-management", "frontend", {"state", "store", "context", "reducer", "zustand", "redux", "atom", "signal", "reactive"}},
        {"routing", "frontend", {"router", "routes", "navigation", "path", "url", "middleware", "redirect", "link"}},
        {"security", "security", {"xss", "csrf", "injection", "sanitize", "validate", "encrypt", "hash", "token", "secret"}},
        {"documentation", "meta", {"docs", "readme", "comments", "jsdoc", "typedoc", "changelog", "guide", "manual"}},
        {"performance", "quality", {"optimization", "cache", "lazy-load", "bundle-size", "profiling", "benchmark", "memory", "latency"}},
        {"logging", "reliability", {"log", "logger", "trace", "debug", "monitor", "observability", "telemetry", "metrics", "analytics"}},
        {"validation", "data", {"validate", "schema", "zod", "constraint", "check", "sanitize", "parse", "verify"}},
        {"notification", "communication", {"notify", "alert", "toast", "message", "email", "push", "webhook", "event"}},
        {"file-system", "infra", {"file", "directory", "path", "fs", "read", "write", "upload", "download", "stream"}},
        {"versioning", "meta", {"version", "changelog", "semver", "release", "tag", "migration", "upgrade", "rollback"}},
    }};
    return kDefaults;
}

// Search-index contents, per entity type: name and the descriptive fields joined by one blank.
constexpr std::string_view kDeleteProjectEntries = R"sql(
DELETE FROM specs_entry WHERE
    (entity_type = 'project' AND entity_id = ?1)
 OR (entity_type = 'phase' AND entity_id IN (SELECT id FROM phase WHERE project_id = ?1))
 OR (entity_type = 'task' AND entity_id IN (SELECT t.id FROM task t JOIN phase p ON p.id = t.phase_id WHERE p.project_id = ?1))
 OR (entity_type = 'context_node' AND entity_id IN (SELECT id FROM context_node WHERE project_id = ?1))
)sql";

// Phases come in phase_order, which sets the order in which the rebuild inserts their entries;
// equal phase_order values have no fixed order among themselves.
constexpr std::string_view kPhasesOfProject =
    "SELECT id FROM phase WHERE project_id = ?1 ORDER BY phase_order";

}  // namespace

// Changing the list affects newly created tables only, because CREATE TABLE IF NOT EXISTS leaves
// the CHECK of an existing table alone.
std::string outcome_check_clause() {
    return fmt::format("CHECK (outcome IN ({}))",
                       support::value_list({"answered", "refused", "skipped", "unanswered"}, support::ListForm::Spaced));
}

// On a new database the CREATE already supplies both columns, so the probes find them and no ALTER
// runs; on an older table the CREATE does nothing and the probes decide. The CREATE has to come
// first, since a missing table would read as a missing column and the ALTER would then fail.
Result<void> ensure_zerk_check_columns(db::Connection& conn) {
    // fmt::runtime moves the check of the template to run time: a stray brace in the SQL compiles
    // and throws fmt::format_error here.
    if (auto r = conn.execute_batch(fmt::format(fmt::runtime(kZerkCheckTemplate), outcome_check_clause())); !r) return r;
    constexpr std::string_view probe = "SELECT 1 FROM pragma_table_info('receipt_zerk_check') WHERE name = ?1";
    if (auto r = support::add_column_if_missing(
            conn, probe, "files_withheld",
            "ALTER TABLE receipt_zerk_check ADD COLUMN files_withheld INTEGER NOT NULL DEFAULT 0;");
        !r)
        return r;
    // This column is nullable and has no default, so existing checks read NULL, whereas
    // files_withheld reads 0 for them.
    return support::add_column_if_missing(conn, probe, "criteria_text_json",
                                          "ALTER TABLE receipt_zerk_check ADD COLUMN criteria_text_json TEXT;");
}

// Every column is probed on its own, so a run that stopped half way is completed by the next one:
// with five of the nine present, four ALTERs run.
Result<void> ensure_zerk_columns(db::Connection& conn) {
    for (const auto& column : kZerkProjectColumns) {
        // SQL parameters cannot stand for identifiers or declarations, so the ALTER is formatted.
        // The first entry gives "ALTER TABLE project ADD COLUMN zerk_alert_floor REAL NOT NULL
        // DEFAULT 0.3;".
        auto r = support::add_column_if_missing(
            conn, "SELECT 1 FROM pragma_table_info('project') WHERE name = ?1", column.name,
            fmt::format("ALTER TABLE project ADD COLUMN {} {};", column.name, column.declaration));
        if (!r) return r;
    }
    return {};
}

// Writes one row per canonical term and one per synonym, all with a NULL project_id and source
// 'system'. The authentication entry has 12 synonyms and so makes 13 inserts.
Result<void> seed_taxonomy_defaults(db::Connection& conn) {
    for (const auto& entry : default_taxonomy()) {
        auto id = new_row_id(conn);
        if (!id) return fail(id.error());
        // ?2 fills both canonical and synonym, so a lookup by synonym also finds the canonical
        // word itself. OR IGNORE skips rows that break a NOT NULL or CHECK rule as well as
        // duplicates, so a bad entry would vanish without an error.
        auto own = conn.execute(
            "INSERT OR IGNORE INTO taxonomy_entry (id, project_id, canonical, synonym, domain, source) "
            "VALUES (?1, NULL, ?2, ?2, ?3, 'system')",
            *id, entry.canonical, entry.domain);
        if (!own) return fail(own.error());
        for (auto synonym : entry.synonyms) {
            // Every insert takes its own id, including one that is then ignored, whose id is
            // simply dropped.
            auto sid = new_row_id(conn);
            if (!sid) return fail(sid.error());
            auto r = conn.execute(
                "INSERT OR IGNORE INTO taxonomy_entry (id, project_id, canonical, synonym, domain, source) "
                "VALUES (?1, NULL, ?2, ?3, ?4, 'system')",
                *sid, entry.canonical, synonym, entry.domain);
            if (!r) return fail(r.error());
        }
    }
    return {};
}

// Existing projects take 'weekly', so the default has to stay in the CHECK list. The line break
// and blanks inside the statement become part of the CREATE text that SQLite stores for `project`.
Result<void> ensure_repo_rescan_cadence_column(db::Connection& conn) {
    return add_column_unless_present(
        conn, "SELECT 1 FROM pragma_table_info('project') WHERE name = 'repo_rescan_cadence'",
        "ALTER TABLE project ADD COLUMN repo_rescan_cadence TEXT NOT NULL DEFAULT 'weekly'\n"
        "                CHECK (repo_rescan_cadence IN ('manual', 'daily', 'weekly', 'monthly'));");
}

// Reports stored before the column existed read NULL, which passes the CHECK, so readers must
// allow for a report without a source.
Result<void> migrate_drift_report_source(db::Connection& conn) {
    return add_column_unless_present(conn, "SELECT 1 FROM pragma_table_info('drift_report') WHERE name = 'source'",
                                     "ALTER TABLE drift_report ADD COLUMN source TEXT\n"
                                     "                CHECK (source IN ('user', 'agent', 'schedule'));");
}

// Inserts the project's own entry, then each phase followed by its tasks, then the context nodes.
// The repeated statements take their parent's id as ?1.
Result<void> reindex_project_search(db::Connection& conn, std::string_view project_id) {
    // Without this probe an unknown id would match no rows in the statements below and the rebuild
    // would report success.
    auto found = probe_with_name(conn, "SELECT 1 FROM project WHERE id = ?1", project_id);
    if (!found) return fail(found.error());
    if (!*found) return fail(AppError::other(fmt::format("project not found: {}", project_id)));

    // Runs before any insert so that an entity does not end up with both its old and its new
    // entry.
    if (auto r = conn.execute(kDeleteProjectEntries, project_id); !r) return fail(r.error());
    // These texts depend on constants only, so they are built on the first call and reused. What
    // ?1 means differs: the project's id here and for the nodes, the phase's id for phases and
    // tasks.
    static const std::string insert_project = insert_search_entries_sql("project", kProjectEntryContent, "WHERE id = ?1");
    static const std::string insert_phase = insert_search_entries_sql("phase", kPhaseEntryContent, "WHERE id = ?1");
    static const std::string insert_tasks =
        insert_search_entries_sql("task", kTaskEntryContent, "WHERE phase_id = ?1 ORDER BY task_order, created_at");
    static const std::string insert_nodes =
        insert_search_entries_sql("context_node", kNodeEntryContent, "WHERE project_id = ?1 ORDER BY created_at");
    if (auto r = conn.execute(insert_project, project_id); !r) return fail(r.error());

    std::vector<std::string> phases;
    {
        // The ids are copied out and the statement leaves scope before the inserts begin, so the
        // loop below does not depend on an open cursor.
        auto stmt = conn.prepare(kPhasesOfProject);
        if (!stmt) return fail(stmt.error());
        stmt->bind_all(project_id);
        for (;;) {
            // step() has three outcomes here: an error ends the rebuild, false means no more rows,
            // true means an id can be read.
            auto row = stmt->step();
            if (!row) return fail(row.error());
            if (!*row) break;
            phases.push_back(stmt->column_text(0));
        }
    }
    // With phase A holding two tasks and phase B none, the order is A, its two tasks, B. The task
    // insert for B selects no rows, which is not a failure.
    for (const auto& phase_id : phases) {
        if (auto r = conn.execute(insert_phase, phase_id); !r) return fail(r.error());
        if (auto r = conn.execute(insert_tasks, phase_id); !r) return fail(r.error());
    }
    if (auto r = conn.execute(insert_nodes, project_id); !r) return fail(r.error());
    return {};
}

}  // namespace kestrune::db::schema
