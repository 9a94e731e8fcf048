/*
 * Gathers marks for a whole project at once, so that a list of nodes can be marked by lookup
 * instead of a query per node. Imported ids come back as a set and first globs as a map, both
 * keyed by node id, while the active standards stay an ordered list. Each function runs one query
 * of its own and returns either the complete result or the error.
 */
#include "db/queries/context_node_marks.hpp"

#include <string_view>

#include "db/connection.hpp"
#include "db/rows/collect.hpp"
#include "db/rows/row_steps.hpp"

namespace kestrune::db::queries {

namespace {

// Both sync_op probes name the project and kind 'create' so that they run on the partial index
// idx_sync_op_entity_create; the literal mappings are collected once per query.
constexpr std::string_view kImportedNodeIds =
    "SELECT n.id FROM context_node n WHERE n.project_id = ?1 AND ("
    " EXISTS (SELECT 1 FROM sync_op o WHERE o.project_id = ?1 AND o.entity = 'context_node' AND o.entity_id = n.id"
    "   AND o.kind = 'create' AND o.actor = 'system'"
    "   AND (o.actor_detail = 'import' OR substr(o.actor_detail, -9) = ' (import)'))"
    " OR (n.id IN (SELECT m.context_node_id FROM file_mapping m WHERE m.project_id = ?1 AND m.glob_pattern != ''"
    "       AND instr(m.glob_pattern, '*') = 0 AND instr(m.glob_pattern, '?') = 0"
    "       AND instr(m.glob_pattern, '[') = 0 AND instr(m.glob_pattern, '{') = 0)"
    "   AND NOT EXISTS (SELECT 1 FROM sync_op o WHERE o.project_id = ?1 AND o.entity = 'context_node'"
    "       AND o.entity_id = n.id AND o.kind = 'create'"
    "       AND NOT (o.actor = 'system' AND o.actor_detail IN ('share-baseline', 'reseed-baseline')))))";

// The order carries the meaning: first_glob_by_node keeps the first row it meets for each node,
// and the id settles mappings created at the same time.
constexpr std::string_view kMappingsOldestFirst =
    "SELECT context_node_id, glob_pattern FROM file_mapping WHERE project_id = ?1 ORDER BY created_at, id";

constexpr std::string_view kActiveStandardNodes =
    "SELECT id, name FROM context_node WHERE project_id = ?1 AND active != 0 AND type = 'standard' "
    "ORDER BY created_at";

rows::StepOutcome<std::pair<std::string, std::string>, AppError> next_node_id_name_row(Statement& statement) {
    return rows::step_wrapped<std::pair<std::string, std::string>>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        std::pair<std::string, std::string> item{r.text(0), r.text(1)};
        return r.finish(std::move(item));
    });
}

}  // namespace

Result<std::vector<std::pair<std::string, std::string>>> active_standard_nodes(Connection& connection,
                                                                              const std::string& project_id) {
    return rows::select_rows(connection, kActiveStandardNodes, next_node_id_name_row, project_id);
}

// In the query, the suffix test takes the last nine characters because " (import)" is nine long: a
// detail of "cli (import)" matches, "imported" does not. The mapping rule counts only when no
// create operation outside the two baselines exists, so a recorded creation by someone else
// outweighs a literal mapping.
Result<std::unordered_set<std::string>> imported_context_node_ids(Connection& connection,
                                                                  const std::string& project_id) {
    auto ids = rows::select_rows(connection, kImportedNodeIds, rows::next_text_row_wrapped, project_id);
    if (!ids) return fail(ids.error());
    // The strings are moved out of the list, which is not used again.
    return std::unordered_set<std::string>(std::make_move_iterator(ids->begin()), std::make_move_iterator(ids->end()));
}

Result<std::unordered_map<std::string, std::string>> first_glob_by_node(Connection& connection,
                                                                        const std::string& project_id) {
    // Stepped by hand so that rows go straight into the map, without a list of all mappings in
    // between.
    auto statement = connection.prepare(kMappingsOldestFirst);
    if (!statement) return fail(statement.error());
    statement->bind_all(project_id);
    std::unordered_map<std::string, std::string> first;
    while (true) {
        auto more = statement->step();
        // A failure partway drops the entries gathered so far, so a partial map is not mistaken
        // for the full one.
        if (!more) return fail(more.error());
        if (!*more) break;
        // Later mappings of a node never replace its first.
        first.try_emplace(statement->column_text(0), statement->column_text(1));
    }
    return first;
}

}  // namespace kestrune::db::queries
