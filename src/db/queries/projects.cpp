#include "db/queries/projects.hpp"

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

rows::StepOutcome<ProjectTokenRow, DbError> next_project_token_row(Statement& statement) {
    return rows::step_kept<ProjectTokenRow>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        ProjectTokenRow item{r.text(0), r.text(1), r.optional_text(2)};
        return r.finish(std::move(item));
    });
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

}  // namespace kestrune::db::queries
