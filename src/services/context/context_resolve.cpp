/*
 * Selects the guidance for a scope in two stages: a locked read of the project's nodes, then a
 * grouping that needs no database and can be used on its own list of nodes. The result holds
 * copies, so it outlives both the list and the lock.
 */
#include "services/context/context_resolve.hpp"

#include "db/lock_guard.hpp"

namespace kestrune::services::context {

namespace {

bool applies_to_scope(const ContextNode& node, std::string_view scope) {
    if (node.scope_level == "project") return true;
    const std::string_view own = node.scope_name;
    // The size test comes first because it makes the index below valid. The hyphen test stops
    // plain prefixes: "billing" does not apply to "billings", where the byte after the prefix is
    // "s".
    if (scope == own) return true;
    // Upward only: the asked scope extends the node's by "-" and a suffix.
    return scope.size() > own.size() && scope.starts_with(own) && scope[own.size()] == '-';
}

}  // namespace

ScopedContext group_nodes_for_scope(const std::vector<ContextNode>& nodes, std::string_view scope) {
    ScopedContext grouped;
    for (const ContextNode& node : nodes) {
        if (!node.active || !applies_to_scope(node, scope)) continue;
        if (node.type == "rule") {
            grouped.rules.push_back(node);
        } else if (node.type == "spec") {
            grouped.specs.push_back(node);
        } else if (node.type == "standard") {
            grouped.standards.push_back(node);
        }
    }
    return grouped;
}

Result<ScopedContext> resolve_scoped_context(const std::shared_ptr<db::DbMutex>& db, const char* holder,
                                             const std::string& project_id, std::string_view scope) {
    auto connection = db::lock_db(db, holder);
    if (!connection) return fail(connection.error());
    auto nodes = db::queries::list_project_context_nodes(**connection, project_id);
    if (!nodes) return fail(nodes.error());
    // The lock is still held while the nodes are grouped and is released on return.
    return group_nodes_for_scope(*nodes, scope);
}

}  // namespace kestrune::services::context
