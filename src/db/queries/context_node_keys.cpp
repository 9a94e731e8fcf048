#include "db/queries/context_node_keys.hpp"

#include "db/connection.hpp"
#include "db/rows/collect.hpp"

namespace kestrune::db::queries {

namespace {

// The project's node index ends in the row id: the page is a walk of the index from the key on.
constexpr std::string_view kNodeKeysAfter =
    "SELECT rowid, id FROM context_node WHERE project_id = ?1 AND rowid > ?2 ORDER BY rowid LIMIT ?3";

rows::StepOutcome<ContextNodeKey, AppError> next_node_key(Statement& statement) {
    return rows::step_wrapped<ContextNodeKey>(statement, [](const Statement& row) {
        rows::RowReader read(row);
        ContextNodeKey key;
        key.rowid = read.integer(0);
        key.id = read.text(1);
        return read.finish(std::move(key));
    });
}

}  // namespace

Result<std::vector<ContextNodeKey>> context_node_keys_after(Connection& connection, std::string_view project_id,
                                                            std::int64_t after_rowid, std::size_t limit) {
    return rows::select_rows(connection, kNodeKeysAfter, next_node_key, project_id, after_rowid, limit);
}

}  // namespace kestrune::db::queries
