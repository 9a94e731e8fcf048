/*
 * Records which paths an agent session's tool calls touched and answers questions about them. An
 * insert settles the time and the session's project first, then writes the row and prunes the
 * project's old touches and idle sessions inside one savepoint, so a failed prune fails the insert
 * too. The two reads stand alone and change nothing.
 */
#include "db/queries/touches.hpp"

#include "db/connection.hpp"
#include "db/queries/sessions.hpp"
#include "db/row_id.hpp"
#include "db/rows/collect.hpp"
#include "db/savepoint.hpp"
#include "db/stored_values.hpp"

namespace kestrune::db::queries {

namespace {

constexpr RollbackReport kRollbackReport{"kestrune_lib::db::session_touch", "session_touch savepoint rollback failed"};

constexpr std::string_view kInsert =
    "INSERT INTO session_touch (id, session_id, project_id, path, tool, ts) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
// Strictly older than the cutoff: a touch exactly at it stays. The comparison holds only because
// stored times and the cutoff share one form.
constexpr std::string_view kPrune = "DELETE FROM session_touch WHERE project_id = ?1 AND ts < ?2";
}  // namespace

// An exact time leaves a handful of rows: the seek on (project, time) needs no index of its own.
const std::string_view kShellTouchLookup =
    "SELECT 1 FROM session_touch WHERE project_id = ?1 AND path = ?2 AND ts = ?3 AND session_id = ?4 "
    "AND tool IN (?5, ?6)";

Result<std::string> insert_session_touch(Connection& connection, const NewSessionTouch& touch) {
    // The canonical text, not the caller's, is what gets stored, so a later exact lookup has to
    // pass that form.
    auto ts = canonical_timestamp("session_touch.ts", touch.ts);
    if (!ts) return fail(ts.error());
    if (auto owned = check_session_project(connection, touch.session_id, touch.project_id); !owned) {
        return fail(owned.error());
    }
    return in_savepoint(connection, "session_touch_insert", kRollbackReport, [&]() -> Result<std::string> {
        auto id = new_time_ordered_row_id(connection);
        if (!id) return id;
        auto inserted = connection.execute(kInsert, *id, touch.session_id, touch.project_id, touch.path, touch.tool, *ts);
        if (!inserted) return fail(inserted.error());
        // One cutoff serves both prunes, so touches and sessions are judged against the same
        // moment.
        const std::string cutoff = retention_cutoff();
        if (auto pruned = connection.execute(kPrune, touch.project_id, cutoff); !pruned) return fail(pruned.error());
        if (auto idle = prune_idle_agent_sessions(connection, touch.project_id, cutoff); !idle) {
            return fail(idle.error());
        }
        return id;
    });
}

Result<bool> shell_touch_exists(Connection& connection, std::string_view project_id, std::string_view session_id,
                                std::string_view path, std::string_view ts) {
    auto found = connection.query_value(kShellTouchLookup, project_id, path, ts, session_id, "Bash", "run_shell_command");
    if (!found) return fail(found.error());
    // No matching row is a plain false; only a failed query is an error.
    return found->has_value();
}

Result<std::vector<SessionTouch>> session_touches(Connection& connection, std::string_view project_id,
                                                  std::string_view session_id, std::int64_t limit) {
    // Touches with equal times fall back to rowid, which keeps their order, and what the limit
    // cuts off, stable.
    static constexpr std::string_view kSessionTouches =
        "SELECT id, path, tool, ts FROM session_touch WHERE project_id = ?1 AND session_id = ?2 "
        "ORDER BY ts DESC, rowid DESC LIMIT ?3";
    return rows::select_rows(connection, kSessionTouches, [](Statement& stmt) {
        return rows::step_wrapped<SessionTouch>(stmt, [](const Statement& r) {
            rows::RowReader read(r);
            SessionTouch row{read.text(0), read.text(1), read.text(2), read.text(3)};
            return read.finish(std::move(row));
        });
    }, project_id, session_id, limit);
}

}  // namespace kestrune::db::queries
