#include "db/queries/file_mappings.hpp"

#include "db/connection.hpp"
#include "db/row_id.hpp"
#include "db/rows/collect.hpp"
#include "db/rows/row_steps.hpp"

namespace kestrune::db::queries {

namespace {
constexpr std::string_view kNodeHasMapping =
    "SELECT 1 FROM file_mapping WHERE project_id = ?1 AND context_node_id = ?2 LIMIT 1";
constexpr std::string_view kMappedNodes = "SELECT context_node_id FROM file_mapping WHERE project_id = ?1";
constexpr std::string_view kInsertMapping =
    "INSERT INTO file_mapping (id, project_id, glob_pattern, context_node_id) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kMappingRow =
    "SELECT id, project_id, glob_pattern, context_node_id, created_at FROM file_mapping WHERE id = ?1";

rows::StepOutcome<FileMapping, AppError> next_file_mapping_row(Statement& statement) {
    return rows::step_wrapped<FileMapping>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        FileMapping item{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4)};
        return r.finish(std::move(item));
    });
}
}  // namespace

Result<bool> node_has_file_mapping(Connection& connection, const std::string& project_id, const std::string& node_id) {
    auto found = connection.query_value(kNodeHasMapping, project_id, node_id);
    if (!found) return fail(found.error());
    return found->has_value();
}

Result<std::vector<std::string>> mapped_context_node_ids(Connection& connection, const std::string& project_id) {
    auto statement = connection.prepare(kMappedNodes);
    if (!statement) return fail(statement.error());
    statement->bind_all(project_id);
    return rows::collect_rows(*statement, rows::next_text_row_wrapped);
}

Result<FileMapping> insert_file_mapping(Connection& connection, const std::string& project_id,
                                        const std::string& glob_pattern, const std::string& node_id) {
    auto id = new_row_id(connection);
    if (!id) return fail(id.error());
    if (auto inserted = connection.execute(kInsertMapping, *id, project_id, glob_pattern, node_id); !inserted) {
        return fail(inserted.error());
    }
    auto statement = connection.prepare(kMappingRow);
    if (!statement) return fail(statement.error());
    statement->bind_all(*id);
    auto row = next_file_mapping_row(*statement);
    if (!row) return fail(std::move(row.error()));
    if (!*row) return fail(DbError{21 /*SQLITE_MISUSE*/, 21, "inserted file mapping could not be read back"});
    return std::move(**row);
}

}  // namespace kestrune::db::queries
