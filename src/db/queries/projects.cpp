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
constexpr std::string_view kProjectsLinked =
    "SELECT 1 FROM related_project WHERE project_id = ?1 AND related_project_id = ?2";
constexpr std::string_view kProjectTokens = "SELECT id, mcp_token, agent_adapter_id FROM project ORDER BY id";
constexpr std::string_view kProjectRow = "SELECT id, constraints, non_goals FROM project WHERE id = ?1";
constexpr std::string_view kUpdateProjectRow =
    "UPDATE project SET constraints = coalesce(?2, constraints), non_goals = coalesce(?3, non_goals), "
    "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE id = ?1";

rows::StepOutcome<ProjectTokenRow, DbError> next_project_token_row(Statement& statement) {
    return rows::step_kept<ProjectTokenRow>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        ProjectTokenRow item{r.text(0), r.text(1), r.optional_text(2)};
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

Result<bool> project_exists(Connection& connection, const std::string& project_id) {
    auto found = connection.query_value(kProjectExists, project_id);
    if (!found) return fail(found.error());
    return found->has_value();
}

Result<std::optional<std::string>> project_for_token(Connection& connection, const std::string& token) {
    auto statement = connection.prepare(kProjectForToken);
    if (!statement) return fail(statement.error());
    statement->bind_all(token);
    auto row = statement->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<std::string>{};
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
    auto statement = connection.prepare(kProjectTokens);
    if (!statement) return fail(statement.error());
    auto rows = rows::collect_rows(*statement, next_project_token_row);
    if (!rows) return fail(AppError(std::move(rows.error())));
    return std::move(*rows);
}

Result<Project> get_project_row(Connection& connection, const std::string& project_id) {
    return rows::row_or(rows::select_first_row(connection, kProjectRow, next_project_row, project_id),
                        project_not_found(project_id));
}

Result<Project> update_project_row(Connection& connection, const std::string& project_id, const ProjectUpdate& update) {
    auto changed = connection.execute(kUpdateProjectRow, project_id, update.constraints, update.non_goals);
    if (!changed) return fail(changed.error());
    if (*changed == 0) return fail(project_not_found(project_id));
    return get_project_row(connection, project_id);
}

}  // namespace kestrune::db::queries
