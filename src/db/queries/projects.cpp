/*
 * Runs constant SQL against the project table and turns its rows into plain structs. Multi-column
 * reads give `select_rows` or `select_first_row` a `next_..._row` function that maps one row by
 * column index, while yes/no questions only look at whether `query_value` returned a value. Where
 * an unknown id is an error, it is the NotFound from `project_not_found`, raised on an absent row
 * or on a write that changed zero rows. The column order of a SELECT, the indexes in its row
 * function and the field order of the struct must agree, so changing one means changing all three.
 */
#include "db/queries/projects.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/rows/collect.hpp"

namespace kestrune::db::queries {

namespace {
// The repeated "!= ''" lets SQLite use the partial unique index on non-empty tokens; without it
// every MCP request scans the whole table.
constexpr std::string_view kProjectForToken = "SELECT id FROM project WHERE mcp_token = ?1 AND mcp_token != ''";
constexpr std::string_view kProjectExists = "SELECT 1 FROM project WHERE id = ?1";
// Links have a direction: a stored pair (A, B) answers for origin A and target B, not for origin B
// and target A.
constexpr std::string_view kProjectsLinked =
    "SELECT 1 FROM related_project WHERE project_id = ?1 AND related_project_id = ?2";
constexpr std::string_view kProjectTokens = "SELECT id, mcp_token, agent_adapter_id FROM project ORDER BY id";
constexpr std::string_view kProjectRow = "SELECT id, constraints, non_goals FROM project WHERE id = ?1";
// A NULL bound to `?2` or `?3` makes `coalesce` fall back to the stored column, so an update that
// sets only `non_goals` leaves `constraints` as it was. An empty string is not NULL and does
// overwrite. `updated_at` moves even when both are NULL.
constexpr std::string_view kUpdateProjectRow =
    "UPDATE project SET constraints = coalesce(?2, constraints), non_goals = coalesce(?3, non_goals), "
    "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE id = ?1";

// Pasted by literal concatenation into the single-record query and the six page queries, so that
// one row function can read them all. `next_project_record` reads these columns as 0 to 13; a new
// column belongs at the end unless its indexes are renumbered too.
#define KESTRUNE_PROJECT_COLUMNS                                                                              \
    "id, name, description, goal_statement, tech_stack, constraints, non_goals, agent_adapter_id, active_task_id, " \
    "report_hook_enabled, created_at, updated_at, mcp_token, owner_id"
constexpr std::string_view kProjectRecord = "SELECT " KESTRUNE_PROJECT_COLUMNS " FROM project WHERE id = ?1";
// One statement per cursor form; the owner rule is always there, so no WHERE is ever empty.
constexpr std::string_view kPageOwned = "SELECT " KESTRUNE_PROJECT_COLUMNS
                                        " FROM project WHERE (owner_id = ?1 OR owner_id IS NULL) "
                                        "ORDER BY created_at DESC, id DESC LIMIT ?2";
// The parentheses around the owner rule are needed because AND binds tighter than OR: without
// them, projects with no owner would pass whatever their `created_at`, and come back on every
// page.
constexpr std::string_view kPageOwnedAfterTime =
    "SELECT " KESTRUNE_PROJECT_COLUMNS
    " FROM project WHERE created_at < ?2 AND (owner_id = ?1 OR owner_id IS NULL) "
    "ORDER BY created_at DESC, id DESC LIMIT ?3";
// The key test mirrors the sort order, so no row is repeated or skipped between pages. With rows
// (T2, b), (T2, a), (T1, z) and the cursor at (T2, b), row a passes by its smaller id at the same
// time, z by its earlier time, and b itself does not.
constexpr std::string_view kPageOwnedAfterKey =
    "SELECT " KESTRUNE_PROJECT_COLUMNS
    " FROM project WHERE (created_at < ?2 OR (created_at = ?2 AND id < ?3)) AND (owner_id = ?1 OR owner_id IS NULL) "
    "ORDER BY created_at DESC, id DESC LIMIT ?4";
// The unowned forms take no owner, so their parameters are numbered one lower than in the owned
// forms: here the limit is `?1`, not `?2`.
constexpr std::string_view kPageUnowned = "SELECT " KESTRUNE_PROJECT_COLUMNS
                                          " FROM project WHERE owner_id IS NULL "
                                          "ORDER BY created_at DESC, id DESC LIMIT ?1";
constexpr std::string_view kPageUnownedAfterTime = "SELECT " KESTRUNE_PROJECT_COLUMNS
                                                   " FROM project WHERE created_at < ?1 AND owner_id IS NULL "
                                                   "ORDER BY created_at DESC, id DESC LIMIT ?2";
constexpr std::string_view kPageUnownedAfterKey =
    "SELECT " KESTRUNE_PROJECT_COLUMNS
    " FROM project WHERE (created_at < ?1 OR (created_at = ?1 AND id < ?2)) AND owner_id IS NULL "
    "ORDER BY created_at DESC, id DESC LIMIT ?3";
#undef KESTRUNE_PROJECT_COLUMNS
constexpr std::string_view kProjectNameExists = "SELECT 1 FROM project WHERE name = ?1 LIMIT 1";
constexpr std::string_view kProjectOwner = "SELECT owner_id FROM project WHERE id = ?1";
constexpr std::string_view kProjectOwners = "SELECT id, owner_id FROM project ORDER BY id";
constexpr std::string_view kDeleteProject = "DELETE FROM project WHERE id = ?1";
// A column only this device keeps: on a shared project its change leaves `updated_at`, which
// every member must hold alike, as it is.
constexpr std::string_view kReplaceToken =
    "UPDATE project SET mcp_token = ?1, "
    "updated_at = CASE WHEN EXISTS (SELECT 1 FROM sync_state WHERE project_id = ?2) THEN updated_at "
    "ELSE strftime('%Y-%m-%dT%H:%M:%fZ', 'now') END WHERE id = ?2";
// `?2` is the project id in both the `sync_state` lookup and the WHERE, so it is bound once. The
// new value comes first here, whereas `kUpdateProjectRow` takes the id as `?1`.
constexpr std::string_view kSetAdapter =
    "UPDATE project SET agent_adapter_id = ?1, "
    "updated_at = CASE WHEN EXISTS (SELECT 1 FROM sync_state WHERE project_id = ?2) THEN updated_at "
    "ELSE strftime('%Y-%m-%dT%H:%M:%fZ', 'now') END WHERE id = ?2";

// The row functions differ in their error type: those built on `step_wrapped` give an AppError,
// those on `step_kept` a DbError.
rows::StepOutcome<ProjectRecord, AppError> next_project_record(Statement& statement) {
    return rows::step_wrapped<ProjectRecord>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        // The braces fill the struct by position, and neighbouring fields are mostly strings, so
        // two swapped columns would still compile and silently trade values. Columns 8 and 13 are
        // read as optional to keep NULL apart from an empty string.
        ProjectRecord item{r.text(0),  r.text(1),          r.text(2),  r.text(3),  r.text(4),
                           r.text(5),  r.text(6),          r.text(7),  r.optional_text(8),
                           r.integer(9) != 0, r.text(10), r.text(11), r.text(12), r.optional_text(13)};
        return r.finish(std::move(item));
    });
}

rows::StepOutcome<ProjectTokenRow, DbError> next_project_token_row(Statement& statement) {
    return rows::step_kept<ProjectTokenRow>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        ProjectTokenRow item{r.text(0), r.text(1), r.optional_text(2)};
        return r.finish(std::move(item));
    });
}

rows::StepOutcome<ProjectOwnerRow, DbError> next_project_owner_row(Statement& statement) {
    return rows::step_kept<ProjectOwnerRow>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        ProjectOwnerRow item{r.text(0), r.optional_text(1)};
        return r.finish(std::move(item));
    });
}

rows::StepOutcome<Project, AppError> next_project_row(Statement& statement) {
    return rows::step_wrapped<Project>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        Project item{r.text(0), r.text(1), r.text(2)};
        return r.finish(std::move(item));
    });
}

AppError project_not_found(const std::string& project_id) {
    return AppError::not_found(fmt::format("project not found: {}", project_id));
}
}  // namespace

// Two layers come back: a failed result means the query did not run, an empty optional inside a
// good one means no row matched. Selecting the constant 1 keeps NULL columns out of the question.
Result<bool> project_exists(Connection& connection, const std::string& project_id) {
    auto found = connection.query_value(kProjectExists, project_id);
    if (!found) return fail(found.error());
    return found->has_value();
}

Result<void> require_project(Connection& connection, const std::string& project_id) {
    auto known = project_exists(connection, project_id);
    if (!known) return fail(known.error());
    if (!*known) return fail(project_not_found(project_id));
    return {};
}

// An unknown token is an ordinary answer here, so no row gives an empty optional rather than
// NotFound. One step is enough, because the unique index on non-empty tokens allows at most one
// match.
Result<std::optional<std::string>> project_for_token(Connection& connection, const std::string& token) {
    auto statement = connection.prepare(kProjectForToken);
    if (!statement) return fail(statement.error());
    statement->bind_all(token);
    auto row = statement->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<std::string>{};
    // The text is read while the statement is still on its row; the returned string must own its
    // characters, since the statement ends with this function.
    auto id = rows::read_text(*statement, 0);
    if (!id) return fail(AppError(std::move(id.error())));
    return std::optional<std::string>{std::move(*id)};
}

Result<bool> projects_linked(Connection& connection, const std::string& origin, const std::string& target) {
    auto linked = connection.query_value(kProjectsLinked, origin, target);
    if (!linked) return fail(linked.error());
    return linked->has_value();
}

Result<std::vector<ProjectTokenRow>> list_project_tokens(Connection& connection) {
    return rows::select_rows(connection, kProjectTokens, next_project_token_row);
}

Result<Project> get_project_row(Connection& connection, const std::string& project_id) {
    // The NotFound error is an argument, so its message is built on every call, also when the row
    // is found.
    return rows::row_or(rows::select_first_row(connection, kProjectRow, next_project_row, project_id),
                        project_not_found(project_id));
}

Result<Project> update_project_row(Connection& connection, const std::string& project_id, const ProjectUpdate& update) {
    auto changed = connection.execute(kUpdateProjectRow, project_id, update.constraints, update.non_goals);
    if (!changed) return fail(changed.error());
    // SQLite counts a matched row as changed even when the new values equal the old ones, so zero
    // can only mean that the id is unknown.
    if (*changed == 0) return fail(project_not_found(project_id));
    return get_project_row(connection, project_id);
}

Result<ProjectRecord> read_project(Connection& connection, const std::string& project_id) {
    return rows::row_or(rows::select_first_row(connection, kProjectRecord, next_project_record, project_id),
                        project_not_found(project_id));
}

Result<std::vector<ProjectRecord>> list_project_page(Connection& connection, std::uint32_t limit,
                                                     const std::optional<ProjectPageKey>& after,
                                                     const std::optional<std::string>& owner) {
    // Widened before the addition: in 32 bits a limit of 4294967295 plus one would wrap to 0 and
    // fetch nothing. A limit of 20 asks for 21 rows.
    const std::int64_t fetch = static_cast<std::int64_t>(limit) + 1;
    // Owner and cursor form pick one of six statements, and the arguments must follow that
    // statement's own numbering. Owner "u1" with a cursor holding only a time runs
    // `kPageOwnedAfterTime` with the owner as `?1`, the time as `?2` and the fetch count as `?3`.
    if (owner) {
        if (!after) return rows::select_rows(connection, kPageOwned, next_project_record, *owner, fetch);
        if (!after->id) {
            return rows::select_rows(connection, kPageOwnedAfterTime, next_project_record, *owner, after->created_at,
                                     fetch);
        }
        return rows::select_rows(connection, kPageOwnedAfterKey, next_project_record, *owner, after->created_at,
                                 *after->id, fetch);
    }
    if (!after) return rows::select_rows(connection, kPageUnowned, next_project_record, fetch);
    if (!after->id) return rows::select_rows(connection, kPageUnownedAfterTime, next_project_record, after->created_at, fetch);
    return rows::select_rows(connection, kPageUnownedAfterKey, next_project_record, after->created_at, *after->id, fetch);
}

Result<bool> project_name_exists(Connection& connection, const std::string& name) {
    auto found = connection.query_value(kProjectNameExists, name);
    if (!found) return fail(found.error());
    return found->has_value();
}

Result<std::optional<std::string>> project_owner(Connection& connection, const std::string& project_id) {
    auto statement = connection.prepare(kProjectOwner);
    if (!statement) return fail(statement.error());
    statement->bind_all(project_id);
    auto row = statement->step();
    if (!row) return fail(row.error());
    // No row and a NULL owner are kept apart: the first is NotFound, the second a success holding
    // an empty optional.
    if (!*row) return fail(project_not_found(project_id));
    auto owner = rows::read_optional_text(*statement, 0);
    if (!owner) return fail(AppError(std::move(owner.error())));
    return std::move(*owner);
}

Result<std::vector<ProjectOwnerRow>> list_project_owners(Connection& connection) {
    return rows::select_rows(connection, kProjectOwners, next_project_owner_row);
}

// A second delete of the same id finds no row and returns NotFound. SQLite runs the schema's
// cascades only on a connection with foreign keys switched on.
Result<void> delete_project_row(Connection& connection, const std::string& project_id) {
    auto deleted = connection.execute(kDeleteProject, project_id);
    if (!deleted) return fail(deleted.error());
    if (*deleted == 0) return fail(project_not_found(project_id));
    return {};
}

// The old token stops matching as soon as this is written, as a project has one token column. A
// non-empty token already held by another project breaks the unique index and comes back as the
// error of `execute`.
Result<void> replace_project_mcp_token(Connection& connection, const std::string& project_id, const std::string& token) {
    auto changed = connection.execute(kReplaceToken, token, project_id);
    if (!changed) return fail(changed.error());
    if (*changed == 0) return fail(project_not_found(project_id));
    return {};
}

// The row count is not looked at, so an unknown id changes nothing and still succeeds;
// `require_project` is the call that reports one.
Result<void> set_project_agent_adapter(Connection& connection, const std::string& project_id,
                                       const std::string& adapter_id) {
    auto changed = connection.execute(kSetAdapter, adapter_id, project_id);
    if (!changed) return fail(changed.error());
    return {};
}

}  // namespace kestrune::db::queries
