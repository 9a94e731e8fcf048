#include "db/schema/write_ledger_lookups.hpp"

#include <string_view>

#include "db/connection.hpp"
#include "db/savepoint.hpp"
#include "db/schema/versioned_steps_support.hpp"

namespace kestrune::db::schema {

namespace {

constexpr std::string_view kFilePathTable = "write_ledger_file_path";

// The latest file write of (project, path) is found through write_ledger_file_path_ts_idx, so deleting the row
// that held it costs one seek; without it each deletion would read every write of the path. The
// same index, walked back from the newest write, gives a new row its path's previous content:
// the newest file write of a path is nearly always one of the same work tree with a blob, so a
// second index of (project, path) in work-tree order saved no reads and cost every write a page.
//
// Every index a hook call's rows enter costs the call a page of the log or more, so the indexes
// that serve only some rows hold only those: a blob is looked up only by its content id (shell
// rows and deletions have none), and a write's agent only for a subagent's writes (the main
// agent's have none). Their earlier full forms are dropped. The repository connection a call's
// admission reads first comes in creation order from its project's index, with no sort. A
// session's touches of a path at a time were indexed by (project, path, time) for the one lookup
// that asks for them, which seeks (project, time) or (session, time) as exactly; that index goes.
constexpr std::string_view kObjects = R"sql(
DROP INDEX IF EXISTS write_ledger_oid_idx;
DROP INDEX IF EXISTS write_ledger_agent_idx;
DROP INDEX IF EXISTS idx_repo_connection_project;
DROP INDEX IF EXISTS write_ledger_prior_blob_idx;
DROP INDEX IF EXISTS idx_session_touch_path;
CREATE INDEX IF NOT EXISTS write_ledger_blob_idx ON write_ledger(project_id, path, blob_oid) WHERE blob_oid IS NOT NULL;
CREATE INDEX IF NOT EXISTS write_ledger_subagent_idx
    ON write_ledger(project_id, session_id, agent_id, ts) WHERE agent_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_repo_connection_project_created ON repo_connection(project_id, created_at);
CREATE INDEX IF NOT EXISTS write_ledger_file_path_ts_idx ON write_ledger(project_id, path, ts) WHERE kind = 'file';
CREATE TABLE IF NOT EXISTS write_ledger_file_path (
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    path TEXT NOT NULL,
    last_ts TEXT NOT NULL,
    PRIMARY KEY (project_id, path)
) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS write_ledger_file_path_insert AFTER INSERT ON write_ledger WHEN NEW.kind = 'file'
BEGIN
    INSERT INTO write_ledger_file_path (project_id, path, last_ts) VALUES (NEW.project_id, NEW.path, NEW.ts)
        ON CONFLICT (project_id, path) DO UPDATE SET last_ts = excluded.last_ts WHERE excluded.last_ts > last_ts;
END;
CREATE TRIGGER IF NOT EXISTS write_ledger_file_path_delete AFTER DELETE ON write_ledger WHEN OLD.kind = 'file'
BEGIN
    DELETE FROM write_ledger_file_path WHERE project_id = OLD.project_id AND path = OLD.path
        AND NOT EXISTS (SELECT 1 FROM write_ledger
                        WHERE project_id = OLD.project_id AND path = OLD.path AND kind = 'file');
    UPDATE write_ledger_file_path
        SET last_ts = (SELECT MAX(ts) FROM write_ledger
                       WHERE project_id = OLD.project_id AND path = OLD.path AND kind = 'file')
        WHERE project_id = OLD.project_id AND path = OLD.path AND last_ts = OLD.ts;
END;
CREATE TRIGGER IF NOT EXISTS write_ledger_file_path_update AFTER UPDATE OF project_id, path, kind, ts ON write_ledger
BEGIN
    DELETE FROM write_ledger_file_path WHERE OLD.kind = 'file' AND project_id = OLD.project_id AND path = OLD.path
        AND NOT EXISTS (SELECT 1 FROM write_ledger
                        WHERE project_id = OLD.project_id AND path = OLD.path AND kind = 'file');
    UPDATE write_ledger_file_path
        SET last_ts = (SELECT MAX(ts) FROM write_ledger
                       WHERE project_id = OLD.project_id AND path = OLD.path AND kind = 'file')
        WHERE OLD.kind = 'file' AND project_id = OLD.project_id AND path = OLD.path AND last_ts = OLD.ts;
    INSERT INTO write_ledger_file_path (project_id, path, last_ts) SELECT NEW.project_id, NEW.path, NEW.ts
        WHERE NEW.kind = 'file'
        ON CONFLICT (project_id, path) DO UPDATE SET last_ts = excluded.last_ts WHERE excluded.last_ts > last_ts;
END;
)sql";

constexpr RollbackReport kRollbackReport{"kestrune_lib::db::schema::ensure_write_ledger_lookups",
                                        "write ledger lookups savepoint rollback failed"};

constexpr std::string_view kFillFilePaths =
    "INSERT INTO write_ledger_file_path (project_id, path, last_ts) "
    "SELECT project_id, path, MAX(ts) FROM write_ledger WHERE kind = 'file' GROUP BY project_id, path";

}  // namespace

Result<void> ensure_write_ledger_lookups(db::Connection& conn) {
    // One unit: a table left without its first filling would hide every path written before it,
    // and an index dropped without its replacement would leave its lookups reading whole tables.
    return in_savepoint(conn, "write_ledger_lookups", kRollbackReport, [&]() -> Result<void> {
        auto existed = support::table_exists(conn, kFilePathTable);
        if (!existed) return fail(existed.error());
        if (auto created = conn.execute_batch(kObjects); !created) return created;
        if (*existed) return {};
        auto filled = conn.execute(kFillFilePaths);
        if (!filled) return fail(filled.error());
        return {};
    });
}

}  // namespace kestrune::db::schema
