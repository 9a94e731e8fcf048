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
}  // namespace

Result<bool> node_has_file_mapping(Connection& connection, const std::string& project_id, const std::string& node_id) {
    auto found = connection.query_value(kNodeHasMapping, project_id, node_id);
    if (!found) return fail(found.error());
    return found->has_value();
}

Result<std::vector<std::string>> mapped_context_node_ids(Connection& connection, const std::string& project_id) {
    return rows::select_rows(connection, kMappedNodes, rows::next_text_row_wrapped, project_id);
}

Result<std::string> insert_file_mapping(Connection& connection, const std::string& project_id,
                                        const std::string& glob_pattern, const std::string& node_id) {
    auto id = new_row_id(connection);
    if (!id) return fail(id.error());
    if (auto inserted = connection.execute(kInsertMapping, *id, project_id, glob_pattern, node_id); !inserted) {
        return fail(inserted.error());
    }
    return std::move(*id);
}

}  // namespace kestrune::db::queries
