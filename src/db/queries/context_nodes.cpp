/*
 * Reads and writes context nodes as whole rows, and answers small questions about them by id, name
 * or state. Full reads share one column list and one row reader; the lookups by name fetch just an
 * id, and the yes-or-no checks look at whether a row came back. Page reads ask for one row more
 * than the page holds. The functions keep no state and pass database errors on, but the insert and
 * update do not read the row back.
 */
#include "db/queries/context_nodes.hpp"

#include <array>
#include <string_view>

#include "db/connection.hpp"
#include "db/rows/collect.hpp"
#include "db/rows/row_steps.hpp"
#include "util/text.hpp"

namespace kestrune::db::queries {

namespace {

// next_context_node_row reads these twelve columns by position, so a column added or moved here
// must be added or moved there too.
#define KESTRUNE_NODE_COLUMNS                                                                                        \
    "SELECT id, project_id, name, type, scope_level, scope_name, content, active, phase_id, task_id, created_at, " \
    "updated_at FROM context_node"

constexpr std::string_view kNodeById = KESTRUNE_NODE_COLUMNS " WHERE id = ?1";
constexpr std::string_view kNodesOfProject = KESTRUNE_NODE_COLUMNS " WHERE project_id = ?1 ORDER BY created_at";
constexpr std::string_view kNodesInScope = KESTRUNE_NODE_COLUMNS
    " WHERE project_id = ?1 AND scope_level = ?2 AND scope_name = ?3 ORDER BY created_at";
constexpr std::string_view kNodePage = KESTRUNE_NODE_COLUMNS " WHERE project_id = ?1 ORDER BY created_at DESC LIMIT ?2";
// The comparison is strict, so the node whose creation time serves as the cursor is not repeated
// on the next page.
constexpr std::string_view kNodePageAfter =
    KESTRUNE_NODE_COLUMNS " WHERE project_id = ?1 AND created_at < ?2 ORDER BY created_at DESC LIMIT ?3";
// One statement serves the first page and the later ones: a null ?2 switches the time test off.
constexpr std::string_view kActiveNodePage = KESTRUNE_NODE_COLUMNS
    " WHERE project_id = ?1 AND active = 1 AND (?2 IS NULL OR created_at < ?2) ORDER BY created_at DESC LIMIT ?3";
constexpr std::string_view kActiveNodeById =
    KESTRUNE_NODE_COLUMNS " WHERE id = ?1 AND project_id = ?2 AND active = 1 LIMIT 1";
#undef KESTRUNE_NODE_COLUMNS

constexpr std::string_view kProjectScopeNodeId =
    "SELECT id FROM context_node WHERE project_id = ?1 AND name = ?2 AND scope_level = 'project' "
    "AND scope_name = '' LIMIT 1";
// More than one node may bear the name; the oldest is taken, so the answer does not change when a
// later namesake is added.
constexpr std::string_view kNodeIdByName =
    "SELECT id FROM context_node WHERE project_id = ?1 AND name = ?2 ORDER BY created_at LIMIT 1";

// active, created_at and updated_at are left out, so a new row gets them from the table's
// defaults.
constexpr std::string_view kInsertNode =
    "INSERT INTO context_node (id, project_id, name, type, scope_level, scope_name, content, phase_id, task_id) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
// Every column but id, project_id and created_at is overwritten, so the caller must pass a fully
// loaded node: a field left at its default replaces the stored value.
constexpr std::string_view kUpdateNode =
    "UPDATE context_node SET name = ?1, type = ?2, scope_level = ?3, scope_name = ?4, content = ?5, active = ?6, "
    "phase_id = ?7, task_id = ?8, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?9";

// Pairs an entity kind with a probe that returns a row just when a node behind the entity is
// inactive. The selected 1 has no meaning of its own.
struct InactiveNodeQuery {
    std::string_view kind;
    std::string_view sql;
};
// An edge counts as inactive when either of its ends is. With both ends inactive its probe matches
// two rows, which changes nothing, since only the presence of a row is looked at.
constexpr std::array<InactiveNodeQuery, 3> kInactiveQueries{{
    {"context_node", "SELECT 1 FROM context_node WHERE id = ?1 AND active = 0"},
    {"context_edge",
     "SELECT 1 FROM context_edge e JOIN context_node n ON n.id IN (e.source_node_id, e.target_node_id) "
     "WHERE e.id = ?1 AND n.active = 0"},
    {"file_mapping",
     "SELECT 1 FROM file_mapping m JOIN context_node n ON n.id = m.context_node_id WHERE m.id = ?1 AND n.active = 0"},
}};

// Both types are listed together, without their content and in no set order.
constexpr std::string_view kSpecDocumentIds =
    "SELECT id FROM context_node WHERE project_id = ?1 AND active != 0 AND type IN ('standard', 'spec')";
constexpr std::string_view kNodeInProject = "SELECT 1 FROM context_node WHERE id = ?1 AND project_id = ?2";

rows::StepOutcome<ContextNode, AppError> next_context_node_row(Statement& statement) {
    return rows::step_wrapped<ContextNode>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        // Filled by position, so the indexes follow the field order of ContextNode as well as the
        // column list. Any non-zero active reads as true.
        ContextNode node{r.text(0),          r.text(1),          r.text(2),  r.text(3),
                         r.text(4),          r.text(5),          r.text(6),  r.integer(7) != 0,
                         r.optional_text(8), r.optional_text(9), r.text(10), r.text(11)};
        return r.finish(std::move(node));
    });
}

AppError node_not_found(const std::string& id) { return AppError::not_found("context_node not found: " + id); }

// Takes the query's result directly, so a lookup can be passed through in one expression. An error
// stays an error; no row, and a value that is not text, both become the empty optional.
Result<std::optional<std::string>> node_text_value(Result<std::optional<Value>> value) {
    if (!value) return fail(value.error());
    if (!*value || !std::holds_alternative<std::string>(**value)) return std::optional<std::string>{};
    return std::optional<std::string>(std::get<std::string>(**value));
}

}  // namespace

Result<std::optional<ContextNode>> find_context_node(Connection& connection, const std::string& id) {
    return rows::select_first_row(connection, kNodeById, next_context_node_row, id);
}

Result<ContextNode> load_context_node(Connection& connection, const std::string& id) {
    // Built on find_context_node, so the two differ just in how a missing node is told: an empty
    // optional there, NotFound here.
    return rows::row_or(find_context_node(connection, id), node_not_found(id));
}

Result<std::vector<ContextNode>> list_project_context_nodes(Connection& connection, const std::string& project_id) {
    return rows::select_rows(connection, kNodesOfProject, next_context_node_row, project_id);
}

Result<std::vector<ContextNode>> list_scoped_context_nodes(Connection& connection, const std::string& project_id,
                                                           const std::string& scope_level,
                                                           const std::string& scope_name) {
    return rows::select_rows(connection, kNodesInScope, next_context_node_row, project_id, scope_level, scope_name);
}

Result<std::vector<ContextNode>> list_context_nodes_page(Connection& connection, const std::string& project_id,
                                                         std::uint32_t page_size,
                                                         const std::optional<std::string>& after) {
    // The extra row shows whether another page follows: a page size of 50 asks for 51, and 51 rows
    // back mean there is more. It is not trimmed here, so the caller must expect it. The cast
    // comes before the addition because 4294967295 + 1 would wrap to 0 in 32 bits.
    const std::int64_t rows_wanted = static_cast<std::int64_t>(page_size) + 1;
    if (after) return rows::select_rows(connection, kNodePageAfter, next_context_node_row, project_id, *after, rows_wanted);
    return rows::select_rows(connection, kNodePage, next_context_node_row, project_id, rows_wanted);
}

Result<std::vector<ContextNode>> list_active_context_nodes_page(Connection& connection, const std::string& project_id,
                                                                std::uint32_t page_size,
                                                                const std::optional<std::string>& after) {
    // Asks for one row beyond the page, as list_context_nodes_page does, but counts active nodes
    // alone, so inactive ones do not shorten a page.
    const std::int64_t rows_wanted = static_cast<std::int64_t>(page_size) + 1;
    return rows::select_rows(connection, kActiveNodePage, next_context_node_row, project_id, after, rows_wanted);
}

Result<std::optional<ContextNode>> load_active_context_node(Connection& connection, const std::string& project_id,
                                                            const std::string& id) {
    // A node that is inactive or belongs to another project gives the same empty result as an id
    // that does not exist.
    return rows::select_first_row(connection, kActiveNodeById, next_context_node_row, id, project_id);
}

Result<std::optional<std::string>> find_project_scope_node_id(Connection& connection, const std::string& project_id,
                                                              const std::string& name) {
    return node_text_value(connection.query_value(kProjectScopeNodeId, project_id, name));
}

Result<std::optional<std::string>> find_context_node_id_by_name(Connection& connection, const std::string& project_id,
                                                                const std::string& name) {
    return node_text_value(connection.query_value(kNodeIdByName, project_id, name));
}

Result<bool> belongs_to_inactive_node(Connection& connection, const std::string& entity_kind,
                                      const std::string& entity_id) {
    for (const InactiveNodeQuery& query : kInactiveQueries) {
        if (query.kind != entity_kind) continue;
        auto found = connection.query_value(query.sql, entity_id);
        if (!found) return fail(found.error());
        // The first entry of the right kind decides. An entity id that names no row finds nothing
        // and so gives false, the same as an entity whose nodes are active.
        return found->has_value();
    }
    // A kind outside the table is answered with false, without a query.
    return false;
}

Result<void> insert_context_node_row(Connection& connection, const NewContextNodeRow& row) {
    // The id comes from the caller, unlike in insert_auto_edge, which makes its own.
    auto inserted = connection.execute(kInsertNode, row.id, row.project_id, row.name, row.type, row.scope_level,
                                       row.scope_name, row.content, row.phase_id, row.task_id);
    if (!inserted) return fail(inserted.error());
    return {};
}

Result<void> update_context_node_row(Connection& connection, const ContextNode& node) {
    // The arguments follow ?1 to ?9, which puts the id last. The number of changed rows is not
    // examined, so an id that names no node still returns success.
    auto updated = connection.execute(kUpdateNode, node.name, node.type, node.scope_level, node.scope_name, node.content,
                                      static_cast<std::int64_t>(node.active ? 1 : 0), node.phase_id, node.task_id,
                                      node.id);
    if (!updated) return fail(updated.error());
    return {};
}

Result<std::vector<std::string>> list_spec_document_ids(Connection& connection, const std::string& project_id) {
    return rows::select_rows(connection, kSpecDocumentIds, rows::next_text_row_wrapped, project_id);
}

Result<bool> context_node_in_project(Connection& connection, const std::string& project_id, const std::string& node_id) {
    // The node is ?1 and the project ?2, the reverse of the parameters; both are strings, so the
    // compiler would not notice a swap.
    auto found = connection.query_value(kNodeInProject, node_id, project_id);
    if (!found) return fail(found.error());
    return found->has_value();
}

}  // namespace kestrune::db::queries
