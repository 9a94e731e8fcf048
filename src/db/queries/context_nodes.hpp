// The context_node table: the `ContextNode` record, its whole-row reads, id lookups, and the plain
// row writes (insert, patch, delete) under the checks of the node store (services/context).
//
// The plain writes record no operation and touch no search index: writers of the shared record
// go through the local-write road instead. Constant SQL with bound values only; the caller holds
// the database lock for the whole call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// The name of a project's architecture overview node (project scope, empty scope name).
inline constexpr std::string_view kArchitectureNodeName = "__kestrune_architecture_overview";

// Twelve fields in table (and JSON) order.
struct ContextNode {
    std::string id;
    std::string project_id;
    std::string name;
    std::string type;         // "rule", "spec" or "standard"
    std::string scope_level;  // "project", "domain" or "feature"
    std::string scope_name;   // "" at project scope
    std::string content;
    bool active = true;  // false: retired, kept in the table and the page's list, never given to agents
    std::optional<std::string> phase_id;
    std::optional<std::string> task_id;
    std::string created_at;
    std::string updated_at;
    bool operator==(const ContextNode&) const = default;
};

// ---- whole-row reads (active and inactive unless named otherwise) ----

// None when no row has the id.
Result<std::optional<ContextNode>> find_context_node(Connection& connection, const std::string& id);
// NotFound "context_node not found: <id>" when no row has the id.
Result<ContextNode> load_context_node(Connection& connection, const std::string& id);
// Oldest first.
Result<std::vector<ContextNode>> list_project_context_nodes(Connection& connection, const std::string& project_id);
// Oldest first; exact comparisons.
Result<std::vector<ContextNode>> list_scoped_context_nodes(Connection& connection, const std::string& project_id,
                                                           const std::string& scope_level,
                                                           const std::string& scope_name);
// Newest `created_at` first, only rows strictly older than `after` when given, at most
// `page_size` + 1 rows so that the caller learns whether another page follows.
Result<std::vector<ContextNode>> list_context_nodes_page(Connection& connection, const std::string& project_id,
                                                         std::uint32_t page_size,
                                                         const std::optional<std::string>& after);
// The same over active nodes only.
Result<std::vector<ContextNode>> list_active_context_nodes_page(Connection& connection, const std::string& project_id,
                                                                std::uint32_t page_size,
                                                                const std::optional<std::string>& after);
// None for a missing node, an inactive one or one of another project.
Result<std::optional<ContextNode>> load_active_context_node(Connection& connection, const std::string& project_id,
                                                            const std::string& id);

// ---- id lookups ----

// The node with this exact name at project scope with an empty scope name, whatever its type and
// active flag; the first the database returns when several exist.
Result<std::optional<std::string>> find_project_scope_node_id(Connection& connection, const std::string& project_id,
                                                              const std::string& name);
// The oldest node of the project with this exact name, at any scope.
Result<std::optional<std::string>> find_context_node_id_by_name(Connection& connection, const std::string& project_id,
                                                                const std::string& name);

// Whether an entity of the version history belongs to a retired node: the node itself
// ("context_node"), either end of an edge ("context_edge"), the mapped node ("file_mapping").
// Every other kind, and an entity that no longer exists, is false without error.
Result<bool> belongs_to_inactive_node(Connection& connection, const std::string& entity_kind,
                                      const std::string& entity_id);

// ---- plain row writes ----

struct NewContextNodeRow {
    std::string id;
    std::string project_id;
    std::string name;
    std::string type;
    std::string scope_level;
    std::string scope_name;
    std::string content;
    std::optional<std::string> phase_id;
    std::optional<std::string> task_id;
};
// `active`, `created_at` and `updated_at` take the column defaults. Foreign keys and the table's
// checks fail as database errors.
Result<void> insert_context_node_row(Connection& connection, const NewContextNodeRow& row);

// Rewrites the eight changeable columns of `node.id` and stamps `updated_at` with now.
Result<void> update_context_node_row(Connection& connection, const ContextNode& node);

// ---- older narrow reads ----

// The ids of the project's spec documents: its active nodes of type `standard` or `spec`, in no
// particular order.
Result<std::vector<std::string>> list_spec_document_ids(Connection& connection, const std::string& project_id);

// True when a node with this id exists and belongs to the project.
Result<bool> context_node_in_project(Connection& connection, const std::string& project_id, const std::string& node_id);

}  // namespace kestrune::db::queries
