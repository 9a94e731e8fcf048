#include "db/queries/repo_connections.hpp"

#include "db/connection.hpp"
#include "db/rows/row_steps.hpp"

namespace kestrune::db::queries {

namespace {
constexpr std::string_view kFirstPath =
    "SELECT path FROM repo_connection WHERE project_id = ?1 ORDER BY created_at, rowid LIMIT 1";
}

Result<std::optional<std::string>> first_repo_connection_path(Connection& connection, std::string_view project_id) {
    auto statement = connection.prepare(kFirstPath);
    if (!statement) return fail(statement.error());
    statement->bind_all(project_id);
    auto row = rows::next_text_row_wrapped(*statement);
    if (!row) return fail(std::move(row.error()));
    return std::move(*row);
}

}  // namespace kestrune::db::queries
